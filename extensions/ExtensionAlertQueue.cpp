#include "extensions/ExtensionAlertQueue.h"

namespace TrelvanixExtension {

extension_alert_queue::extension_alert_queue(std::size_t limit) : m_limit(limit) {}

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

void extension_alert_queue::pop_alerts(std::vector<std::unique_ptr<extension_alert>>& alerts) {
    alerts.clear();
    std::lock_guard<std::mutex> lock(m_mutex);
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
