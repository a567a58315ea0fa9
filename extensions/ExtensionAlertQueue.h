// The bounded queue that carries the extensions' alerts from libtorrent's
// network thread to the user-interface thread.
//
// The main window creates one queue, hands it to the session plugins that
// post alerts (session_chat_plugin, the database query plugin), gives it the
// session's alert mask whenever it sets that mask, and drains it in its alert
// handling beside the session's own alerts:
//
//     std::vector<std::unique_ptr<extension_alert>> alerts;
//     queue->pop_alerts(alerts);
//     for (auto& a : alerts)
//         if (auto* chat = dynamic_cast<chat_message_alert*>(a.get())) ...
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <libtorrent/address.hpp>

#include "extensions/ExtensionAlert.h"

namespace TrelvanixExtension {

class extension_alert_queue {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::size_t default_limit = 1000;
    // Each of a peer's chat messages and database query answers becomes a
    // line in the main log and its torrent's log, written on the window's
    // thread: a peer (by address; an IPv6 peer by its /64, which one host
    // may hold whole) makes at most this many lines per window. What it
    // sends beyond them is counted and reported in one line ("<n> messages
    // from <address> dropped") once the window has passed.
    static constexpr int peer_lines_per_window = 10;
    static constexpr std::chrono::seconds peer_line_window{10};
    // All peers together make at most this many lines per window (the
    // summaries of single peers included): a sender that takes a new
    // address for every few messages is held here. What goes beyond is
    // counted into one line ("<n> messages dropped") once the window has
    // passed.
    static constexpr int all_peer_lines_per_window = 50;

    explicit extension_alert_queue(std::size_t limit = default_limit,
                                   std::function<clock::time_point()> now = clock::now);

    // Alerts whose category is not in the mask are not posted (all
    // categories at first).
    void set_alert_mask(lt::alert_category_t mask);
    lt::alert_category_t alert_mask() const;
    bool should_post(lt::alert_category_t category) const;

    // Any thread. Queues the alert; when the queue is full (or the alert's
    // category is masked out) the alert is dropped and false returned; full
    // drops are counted.
    bool post_alert(std::unique_ptr<extension_alert> alert);

    // Network thread, before a plugin makes a line of a message from the
    // peer at `endpoint` of the torrent `handle`: true when the peer's line
    // may be posted; false when the peer has had its lines of the current
    // window (the message is counted for the summary line).
    bool admit_peer_line(const lt::torrent_handle& handle, const lt::tcp::endpoint& endpoint);

    // Any thread, normally the user-interface thread: replaces `alerts` with
    // everything queued, oldest first, and empties the queue. The summary
    // lines of the windows that have passed are queued first.
    void pop_alerts(std::vector<std::unique_ptr<extension_alert>>& alerts);

    // Alerts dropped because the queue was full, since it was made.
    std::uint64_t dropped_alerts() const;

private:
    struct SPeerLines {
        clock::time_point start; // of the peer's current window
        int lines = 0;
        std::uint64_t dropped = 0;
        // Of the last message that was dropped: where the summary goes.
        lt::torrent_handle handle;
        lt::tcp::endpoint endpoint;
    };
    struct SAllLines {
        bool started = false;
        clock::time_point start;
        int lines = 0;
        std::uint64_t dropped = 0;
    };
    // Queues the summary line of a window in which messages were dropped
    // (when the lines of all peers leave room for it; else its count goes
    // into the summary of all peers).
    void report_dropped_locked(const SPeerLines& peer, clock::time_point now);
    // Starts a new window of all peers' lines when the last one has passed,
    // queueing its summary first.
    void roll_all_lines_locked(clock::time_point now);
    // Takes one line of the budget of all peers for a line that stands for
    // `messages` messages; false (the messages counted) when it is spent.
    bool take_all_line_locked(clock::time_point now, std::uint64_t messages);
    void push_locked(std::unique_ptr<extension_alert> alert);

    const std::size_t m_limit;
    const std::function<clock::time_point()> m_now;
    mutable std::mutex m_mutex;
    lt::alert_category_t m_mask = lt::alert_category::all;
    std::deque<std::unique_ptr<extension_alert>> m_alerts;
    std::uint64_t m_dropped = 0;
    std::map<lt::address, SPeerLines> m_peerLines;
    SAllLines m_allLines;
};

} // namespace TrelvanixExtension
