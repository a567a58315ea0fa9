#include "platform/TimerQueue.h"

#include <algorithm>

namespace Platform {

namespace {
std::int64_t Slack(std::int64_t interval) {
    return std::min(CTimerQueue::kCoalesceUs, interval / 8);
}
} // namespace

void CTimerQueue::Arm(const SKey& key, STimer& t, std::int64_t due) {
    t.due = due;
    t.order = m_nextOrder++;
    m_due.emplace(t.due, t.order, key);
    m_wakeKnown = false;
}

void CTimerQueue::Remove(std::map<SKey, STimer>::iterator it) {
    m_due.erase(SDueEntry{it->second.due, it->second.order, it->first});
    m_timers.erase(it);
    m_wakeKnown = false;
}

void CTimerQueue::Set(HWND hwnd, UINT_PTR id, UINT elapseMs, std::int64_t nowUs) {
    const SKey key{hwnd, id};
    Kill(hwnd, id);
    STimer& t = m_timers[key];
    t.interval = std::int64_t(elapseMs ? elapseMs : 1) * 1000;
    t.serial = ++m_nextSerial;
    Arm(key, t, nowUs + t.interval);
}

bool CTimerQueue::Kill(HWND hwnd, UINT_PTR id) {
    auto it = m_timers.find(SKey{hwnd, id});
    if (it == m_timers.end()) return false;
    Remove(it);
    return true;
}

void CTimerQueue::KillAll(HWND hwnd) {
    auto it = m_timers.lower_bound(SKey{hwnd, 0});
    while (it != m_timers.end() && it->first.hwnd == hwnd) {
        auto next = std::next(it);
        Remove(it);
        it = next;
    }
}

std::optional<std::int64_t> CTimerQueue::NextWake() const {
    if (m_wakeKnown) return m_wake;
    m_wakeKnown = true;
    m_wake.reset();
    if (m_due.empty()) return m_wake;
    // The earliest timer waits for the later ones of its interval that are
    // due within its slack, up to the first timer of another interval.
    auto it = m_due.begin();
    const std::int64_t first = std::get<0>(*it);
    const std::int64_t interval = m_timers.at(std::get<2>(*it)).interval;
    const std::int64_t until = first + Slack(interval);
    std::int64_t wake = first;
    for (; it != m_due.end() && std::get<0>(*it) <= until; ++it) {
        if (m_timers.at(std::get<2>(*it)).interval != interval) break;
        wake = std::get<0>(*it);
    }
    m_wake = wake;
    return m_wake;
}

void CTimerQueue::TakeDue(std::int64_t nowUs, std::vector<SFired>& fired) {
    std::vector<SKey> due;
    while (!m_due.empty() && std::get<0>(*m_due.begin()) <= nowUs) {
        due.push_back(std::get<2>(*m_due.begin()));
        m_due.erase(m_due.begin());
    }
    if (due.empty()) return;
    m_wakeKnown = false;
    for (const SKey& key : due) {
        STimer& t = m_timers.at(key);
        if (!t.pending) {
            t.pending = true;
            fired.push_back(SFired{key.hwnd, key.id, t.serial});
        }
        Arm(key, t, nowUs + t.interval);
    }
}

bool CTimerQueue::Deliver(const SFired& fired) {
    auto it = m_timers.find(SKey{fired.hwnd, fired.id});
    if (it == m_timers.end() || it->second.serial != fired.serial) return false;
    it->second.pending = false;
    return true;
}

} // namespace Platform
