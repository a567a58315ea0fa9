#include "extensions/TxPexRequestTimer.h"

namespace TrelvanixExtension {

// The first request must not wait for the interval: the last one is dated
// well before the connection.
tx_pex_request_timer::tx_pex_request_timer(time_point now) : m_lastRequest(now - std::chrono::minutes(57)) {}

std::uint32_t tx_pex_request_timer::on_tick(time_point now) {
    if (m_waiting) {
        if (now - m_lastRequest > answer_timeout) m_waiting = false;
        return 0;
    }
    if (m_pending != 0) {
        const std::uint32_t count = m_pending;
        m_pending = 0;
        return request(now, count);
    }
    if (now - m_lastRequest > request_interval) return request(now, default_count);
    return 0;
}

std::uint32_t tx_pex_request_timer::request(time_point now, std::uint32_t count) {
    m_lastRequest = now;
    m_waiting = true;
    return count;
}

} // namespace TrelvanixExtension
