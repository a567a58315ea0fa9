/*
 * Timers keyed by window and id live in m_timers, and their due times live in buckets in m_due;
 * Arm and Remove keep the two in step. TakeDue reports each due timer that is not yet pending and
 * re-arms it one interval later, so timers that fire together share a bucket again. Deliver clears
 * pending when its serial still matches. NextWake's answer is cached until a change clears
 * m_wakeKnown.
 */
#include "platform/TimerQueue.h"

#include <algorithm>

namespace Platform {

namespace {
// For a 100 ms interval this is 12500 us; from 120 ms up, the 15000 us cap wins.
std::int64_t Slack(std::int64_t interval) {
    return std::min(CTimerQueue::kCoalesceUs, interval / 8);
}
} // namespace

void CTimerQueue::Arm(const SKey& key, STimer& t, std::int64_t due) {
    t.due = due;
    t.order = m_nextOrder++;
    // Entries are appended with rising order, which keeps each bucket sorted for Remove's binary
    // search; a new bucket takes m_spare's storage.
    auto [it, made] = m_due.try_emplace(due);
    SBucket& b = it->second;
    if (made) {
        b.entries.swap(m_spare);
        b.interval = t.interval;
    } else if (t.interval != b.interval) {
        b.uniform = false;
    }
    b.entries.push_back(SEntry{t.order, key, t.interval});
    m_wakeKnown = false;
}

void CTimerQueue::Remove(std::map<SKey, STimer>::iterator it) {
    auto b = m_due.find(it->second.due);
    if (b != m_due.end()) {
        auto& entries = b->second.entries;
        const std::uint64_t order = it->second.order;
        auto e = std::lower_bound(entries.begin(), entries.end(), order,
                                  [](const SEntry& x, std::uint64_t o) { return x.order < o; });
        if (e != entries.end() && e->order == order) entries.erase(e);
        if (entries.empty()) m_due.erase(b);
    }
    m_timers.erase(it);
    m_wakeKnown = false;
}

void CTimerQueue::Set(HWND hwnd, UINT_PTR id, UINT elapseMs, std::int64_t nowUs) {
    const SKey key{hwnd, id};
    Kill(hwnd, id);
    STimer& t = m_timers[key];
    // Zero counts as 1 ms, so a re-armed timer always lands after the bucket TakeDue is taking.
    t.interval = std::int64_t(elapseMs ? elapseMs : 1) * 1000;
    // A new serial makes Deliver refuse messages that the replaced setting left queued.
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
    // Keys order by window first, so one window's timers sit next to each other from id 0; next is
    // taken before Remove erases it.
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
    const std::int64_t first = m_due.begin()->first;
    // Example: with a 100 ms interval and the first timer due at 1000000, until is 1012500. A
    // same-interval bucket at 1005000 moves wake there, and a bucket at 1010000 led by another
    // interval stops the walk.
    const std::int64_t interval = m_due.begin()->second.entries.front().interval;
    const std::int64_t until = first + Slack(interval);
    std::int64_t wake = first;
    for (auto it = m_due.begin(); it != m_due.end() && it->first <= until; ++it) {
        const SBucket& b = it->second;
        if (b.uniform) {
            if (b.interval != interval) break;
            wake = it->first;
            continue;
        }
        bool other = false;
        for (const SEntry& e : b.entries) {
            if (e.interval != interval) {
                other = true;
                break;
            }
            wake = it->first;
        }
        if (other) break;
    }
    m_wake = wake;
    return m_wake;
}

void CTimerQueue::TakeDue(std::int64_t nowUs, std::vector<SFired>& fired) {
    while (!m_due.empty() && m_due.begin()->first <= nowUs) {
        std::vector<SEntry> entries;
        entries.swap(m_due.begin()->second.entries);
        m_due.erase(m_due.begin());
        m_wakeKnown = false;
        for (const SEntry& e : entries) {
            auto found = m_timers.find(e.key);
            if (found == m_timers.end()) continue; // (a killed timer leaves no entry)
            STimer& t = found->second;
            // A pending timer is re-armed but not reported again.
            if (!t.pending) {
                t.pending = true;
                fired.push_back(SFired{e.key.hwnd, e.key.id, t.serial});
            }
            Arm(e.key, t, nowUs + t.interval);
        }
        entries.clear();
        // The larger storage stays as m_spare.
        if (entries.capacity() > m_spare.capacity()) m_spare.swap(entries);
    }
}

bool CTimerQueue::Deliver(const SFired& fired) {
    auto it = m_timers.find(SKey{fired.hwnd, fired.id});
    if (it == m_timers.end() || it->second.serial != fired.serial) return false;
    it->second.pending = false;
    return true;
}

} // namespace Platform
