// When a "TX_peer_exchange" connection asks its peer for peers: at the first
// tick after the extension handshake, then every 300 s; while a request is
// unanswered (at most 20 s) nothing else is asked.
#pragma once

#include <chrono>
#include <cstdint>

namespace TrelvanixExtension {

class tx_pex_request_timer {
public:
    // A monotonic clock: a change of the wall clock neither stops nor
    // hurries the requests.
    using clock = std::chrono::steady_clock;
    using time_point = std::chrono::time_point<clock, std::chrono::seconds>;

    static constexpr std::uint32_t default_count = 20;
    static constexpr std::chrono::seconds answer_timeout{20};
    static constexpr std::chrono::seconds request_interval{300};

    explicit tx_pex_request_timer(time_point now);

    // Once a second: the count to request now, 0 for no request. A request
    // returned here counts as sent.
    std::uint32_t on_tick(time_point now);

    // An answer (a list or "no peers") arrived.
    void on_answer() { m_waiting = false; }

    bool waiting() const { return m_waiting; }

    static time_point now() { return std::chrono::time_point_cast<std::chrono::seconds>(clock::now()); }

private:
    std::uint32_t request(time_point now, std::uint32_t count);

    time_point m_lastRequest;
    bool m_waiting = false;
    std::uint32_t m_pending = default_count;
};

} // namespace TrelvanixExtension
