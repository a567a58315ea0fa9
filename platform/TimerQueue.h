// The user-interface thread's timers (SetTimer/KillTimer) as one queue of
// due times: the main loop asks it when to wake next and takes what is due
// then, so that a thousand windows' timers cost one wakeup where they fall
// due together, not a main-loop source each.
//
// Timers of the same interval that fall due within a few milliseconds of
// each other fire in one wakeup, as the system's coarse timer tick makes
// them do on Windows: the earlier ones wait for the later ones (never the
// other way round: no timer fires before its time). A timer that fired is
// due again one interval after that wakeup, so timers that fired together
// stay together.
//
// The queue has no clock of its own: times are microseconds of a monotonic
// clock the caller reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/WinTypes.h"

namespace Platform {

class CTimerQueue {
public:
    // How long the earliest of a group of timers of one interval waits for
    // the others: at most a Windows timer tick (15.6 ms), and at most an
    // eighth of the interval.
    static constexpr std::int64_t kCoalesceUs = 15000;

    struct SFired {
        HWND hwnd;
        UINT_PTR id;
        std::uint64_t serial; // which setting of the timer fired
    };

    // Sets the timer (hwnd, id) to fire every elapseMs from now on; a timer
    // of the same window and id is replaced (a message it left queued is
    // no longer handled).
    void Set(HWND hwnd, UINT_PTR id, UINT elapseMs, std::int64_t nowUs);
    bool Kill(HWND hwnd, UINT_PTR id);
    void KillAll(HWND hwnd);

    // When the queue wants to run next; nothing while no timer is set.
    std::optional<std::int64_t> NextWake() const;
    // The timers due at nowUs, in the order of their due times (timers due
    // at the same time in the order they were set); each is due again at
    // nowUs + its interval. A timer whose last message was not handled yet
    // is due again but not given.
    void TakeDue(std::int64_t nowUs, std::vector<SFired>& fired);
    // The message of a fired timer comes up: true when it is to be handled
    // (the timer was neither killed nor set anew since it fired). From now
    // on the timer can fire again.
    bool Deliver(const SFired& fired);

private:
    struct SKey {
        HWND hwnd;
        UINT_PTR id;
        bool operator<(const SKey& o) const { return hwnd != o.hwnd ? hwnd < o.hwnd : id < o.id; }
    };
    struct STimer {
        std::int64_t due = 0;
        std::int64_t interval = 0; // microseconds
        std::uint64_t order = 0;   // when it was set or last fired
        std::uint64_t serial = 0;  // which setting
        bool pending = false;      // its message waits in the queue
    };
    struct SEntry {
        std::uint64_t order;
        SKey key;
        std::int64_t interval;
    };
    // The timers due at one time, in the order they were set or fired:
    // timers that fired together are due together again, in one bucket.
    struct SBucket {
        std::vector<SEntry> entries;
        std::int64_t interval = 0; // of the first entry
        bool uniform = true;       // every entry added had that interval
    };

    void Arm(const SKey& key, STimer& t, std::int64_t due);
    void Remove(std::map<SKey, STimer>::iterator it);

    std::map<SKey, STimer> m_timers;
    std::map<std::int64_t, SBucket> m_due;
    std::vector<SEntry> m_spare; // a fired bucket's room, for the next one
    std::uint64_t m_nextOrder = 0;
    std::uint64_t m_nextSerial = 0;
    // NextWake's answer until the due times change.
    mutable std::optional<std::int64_t> m_wake;
    mutable bool m_wakeKnown = true;
};

} // namespace Platform
