/*
 * Implements the mutex-guarded queue and its two-level budget for log lines. post_alert and
 * push_locked both stop at m_limit; only these full-queue refusals raise m_dropped.
 * admit_peer_line charges a line first to the sender's own window, keyed by peer_line_source, and
 * then to the window shared by all peers. pop_alerts expires passed windows, queueing their
 * summaries, and then hands over the queue. Windows roll only inside admit_peer_line and
 * pop_alerts, so a summary appears at the first of these calls after its window ends.
 */
#include "extensions/ExtensionAlertQueue.h"

#include <utility>

namespace TrelvanixExtension {

extension_alert_queue::extension_alert_queue(std::size_t limit, std::function<clock::time_point()> now)
    : m_limit(limit), m_now(std::move(now)) {}

void extension_alert_queue::set_alert_mask(lt::alert_category_t mask) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mask = mask;
}

lt::alert_category_t extension_alert_queue::alert_mask() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mask;
}

bool extension_alert_queue::should_post(lt::alert_category_t category) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return (m_mask & category) != lt::alert_category_t{};
}

bool extension_alert_queue::post_alert(std::unique_ptr<extension_alert> alert) {
    if (!alert) return false;
    std::unique_ptr<extension_alert> dropped; // freed outside the lock
    std::lock_guard<std::mutex> lock(m_mutex);
    // An alert whose category is masked out is refused without counting toward dropped_alerts.
    if ((m_mask & alert->category()) == lt::alert_category_t{}) {
        dropped = std::move(alert);
        return false;
    }
    if (m_alerts.size() >= m_limit) {
        ++m_dropped;
        dropped = std::move(alert);
        return false;
    }
    m_alerts.push_back(std::move(alert));
    return true;
}

// The caller holds m_mutex and has checked the mask already. Only the size limit is applied here.
void extension_alert_queue::push_locked(std::unique_ptr<extension_alert> alert) {
    if (m_alerts.size() >= m_limit) {
        ++m_dropped;
        return;
    }
    m_alerts.push_back(std::move(alert));
}

void extension_alert_queue::roll_all_lines_locked(clock::time_point now) {
    // A window lasts from its first taken line. Example: started at t=0, a call at t=10s rolls it,
    // and the summary is queued only when something was dropped and the peer category is enabled.
    if (!m_allLines.started || now - m_allLines.start < peer_line_window) return;
    if (m_allLines.dropped != 0 && (m_mask & lt::alert_category::peer) != lt::alert_category_t{})
        push_locked(std::make_unique<lines_dropped_alert>(m_allLines.dropped));
    // Resetting to not started means the next take opens a new window at its own time, not at this
    // roll.
    m_allLines = SAllLines{};
}

// With 50 lines per window, the 51st and later requests add their message counts to dropped. A
// peer summary standing for 7 messages that finds the budget spent adds 7.
bool extension_alert_queue::take_all_line_locked(clock::time_point now, std::uint64_t messages) {
    if (!m_allLines.started) {
        m_allLines.started = true;
        m_allLines.start = now;
    }
    if (m_allLines.lines < all_peer_lines_per_window) {
        ++m_allLines.lines;
        return true;
    }
    m_allLines.dropped += messages;
    return false;
}

// A peer summary spends a line of the all-peers budget. If none is left, its count moves into the
// all-peers total instead. Under a mask without peer, nothing is counted.
void extension_alert_queue::report_dropped_locked(const SPeerLines& peer, clock::time_point now) {
    if (peer.dropped == 0) return;
    if ((m_mask & lt::alert_category::peer) == lt::alert_category_t{}) return;
    if (take_all_line_locked(now, peer.dropped))
        push_locked(std::make_unique<peer_lines_dropped_alert>(peer.handle, peer.endpoint, peer.dropped));
}

bool extension_alert_queue::admit_peer_line(const lt::torrent_handle& handle, const lt::tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const clock::time_point now = m_now();
    roll_all_lines_locked(now);
    auto [it, added] = m_peerLines.try_emplace(peer_line_source(endpoint.address()));
    SPeerLines& peer = it->second;
    // A new source, or one whose window has passed, starts a fresh window. An expired window
    // reports its drops first, so they are not lost in the reset.
    if (added || now - peer.start >= peer_line_window) {
        if (!added) report_dropped_locked(peer, now);
        peer = SPeerLines{};
        peer.start = now;
    }
    // The peer's own limit is checked before the shared one, so a peer already over its limit
    // spends none of the shared budget. Example: the 11th message in a window is counted here, and
    // the handle and endpoint of that last dropped message are kept for the summary.
    if (peer.lines >= peer_lines_per_window) {
        ++peer.dropped;
        peer.handle = handle;
        peer.endpoint = endpoint;
        return false;
    }
    // A refusal here counts the message in the all-peers total, not in the peer's dropped count.
    if (!take_all_line_locked(now, 1)) return false;
    ++peer.lines;
    return true;
}

void extension_alert_queue::pop_alerts(std::vector<std::unique_ptr<extension_alert>>& alerts) {
    // Cleared before locking, so on return `alerts` holds only what this call took.
    alerts.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
    const clock::time_point now = m_now();
    // Passed windows are summarised before the move below, so their summaries leave in this same
    // pop.
    roll_all_lines_locked(now);
    for (auto it = m_peerLines.begin(); it != m_peerLines.end();) {
        if (now - it->second.start < peer_line_window) {
            ++it;
            continue;
        }
        report_dropped_locked(it->second, now);
        // Expired entries are erased, so the map holds only sources seen within their current
        // window.
        it = m_peerLines.erase(it);
    }
    alerts.reserve(m_alerts.size());
    for (auto& a : m_alerts)
        alerts.push_back(std::move(a));
    m_alerts.clear();
}

std::uint64_t extension_alert_queue::dropped_alerts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

} // namespace TrelvanixExtension
