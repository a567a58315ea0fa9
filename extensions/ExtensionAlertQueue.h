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

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "extensions/ExtensionAlert.h"

namespace TrelvanixExtension {

class extension_alert_queue {
public:
    static constexpr std::size_t default_limit = 1000;

    explicit extension_alert_queue(std::size_t limit = default_limit);

    // Alerts whose category is not in the mask are not posted (all
    // categories at first).
    void set_alert_mask(lt::alert_category_t mask);
    lt::alert_category_t alert_mask() const;
    bool should_post(lt::alert_category_t category) const;

    // Any thread. Queues the alert; when the queue is full (or the alert's
    // category is masked out) the alert is dropped and false returned; full
    // drops are counted.
    bool post_alert(std::unique_ptr<extension_alert> alert);

    // Any thread, normally the user-interface thread: replaces `alerts` with
    // everything queued, oldest first, and empties the queue.
    void pop_alerts(std::vector<std::unique_ptr<extension_alert>>& alerts);

    // Alerts dropped because the queue was full, since it was made.
    std::uint64_t dropped_alerts() const;

private:
    const std::size_t m_limit;
    mutable std::mutex m_mutex;
    lt::alert_category_t m_mask = lt::alert_category::all;
    std::deque<std::unique_ptr<extension_alert>> m_alerts;
    std::uint64_t m_dropped = 0;
};

} // namespace TrelvanixExtension
