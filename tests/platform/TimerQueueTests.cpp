// The rules of the user-interface thread's timer queue, on a made-up clock:
// which timers fire in which wakeup, in which order, and what killing or
// setting a timer from a handler does.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "platform/TimerQueue.h"

using Platform::CTimerQueue;

namespace {

struct SSet {
    int atMs;
    char timer;
    UINT ms;
};
// What a timer's handler does each time it runs: kills a timer (ms 0) or
// sets one.
struct SAction {
    char timer;
    UINT ms;
};

struct SCase {
    const char* name;
    std::vector<SSet> sets;
    std::map<char, std::vector<SAction>> handlers;
    int untilMs;
    // Each wakeup as "time:timers handled", wakeups apart by " | ".
    const char* expected;
};

// The timers are ids of one window.
HWND Window() {
    return reinterpret_cast<HWND>(0x10000);
}

// Runs the queue as the main loop does: it sleeps until the queue's next
// wakeup (or the next setting of the case), takes what is due and handles
// the messages in order.
std::string RunCase(const SCase& c) {
    CTimerQueue queue;
    std::vector<SSet> sets = c.sets;
    std::stable_sort(sets.begin(), sets.end(), [](const SSet& a, const SSet& b) { return a.atMs < b.atMs; });
    size_t nextSet = 0;
    std::string out;
    for (int guard = 0; guard < 1000; ++guard) {
        std::int64_t now = std::int64_t(c.untilMs) * 1000 + 1;
        if (auto wake = queue.NextWake()) now = std::min(now, *wake);
        if (nextSet < sets.size()) now = std::min(now, std::int64_t(sets[nextSet].atMs) * 1000);
        if (now > std::int64_t(c.untilMs) * 1000) break;
        while (nextSet < sets.size() && std::int64_t(sets[nextSet].atMs) * 1000 <= now) {
            queue.Set(Window(), UINT_PTR(sets[nextSet].timer), sets[nextSet].ms, now);
            ++nextSet;
        }
        std::vector<CTimerQueue::SFired> fired;
        queue.TakeDue(now, fired);
        std::string wakeup;
        for (const auto& f : fired) {
            if (!queue.Deliver(f)) continue;
            const char timer = char(f.id);
            wakeup += wakeup.empty() ? "" : " ";
            wakeup += timer;
            auto h = c.handlers.find(timer);
            if (h == c.handlers.end()) continue;
            for (const SAction& a : h->second) {
                if (a.ms == 0)
                    queue.Kill(Window(), UINT_PTR(a.timer));
                else
                    queue.Set(Window(), UINT_PTR(a.timer), a.ms, now);
            }
        }
        if (wakeup.empty()) continue;
        out += out.empty() ? "" : " | ";
        out += std::to_string(now / 1000) + ":" + wakeup;
    }
    return out;
}

const SCase kCases[] = {
    {"earlier due first, one due time in the order set",
     {{0, 'A', 100}, {0, 'B', 30}, {0, 'C', 100}},
     {},
     100,
     "30:B | 60:B | 90:B | 100:A C"},
    {"one interval within 15 ms of the first: one wakeup, the earlier wait; they stay together",
     {{0, 'A', 500}, {3, 'B', 500}, {15, 'C', 500}, {16, 'D', 500}},
     {},
     1100,
     "515:A B C | 516:D | 1016:A B C D"},
    {"another interval is neither joined nor delayed",
     {{0, 'A', 500}, {3, 'B', 500}, {0, 'E', 501}},
     {},
     600,
     "500:A | 501:E | 503:B"},
    {"a short interval waits at most an eighth of it",
     {{0, 'A', 40}, {5, 'B', 40}, {6, 'C', 40}},
     {},
     50,
     "45:A B | 46:C"},
    {"a timer killed by a handler in the same wakeup does not run",
     {{0, 'A', 100}, {0, 'B', 100}},
     {{'A', {{'B', 0}}}},
     300,
     "100:A | 200:A | 300:A"},
    {"a timer that kills itself runs once", {{0, 'A', 100}}, {{'A', {{'A', 0}}}}, 500, "100:A"},
    {"a timer set again by its own handler counts from then",
     {{0, 'A', 100}},
     {{'A', {{'A', 250}}}},
     700,
     "100:A | 350:A | 600:A"},
    {"a timer set anew while its message waits: the old message is dropped",
     {{0, 'A', 100}, {0, 'B', 100}},
     {{'A', {{'B', 30}, {'A', 0}}}},
     200,
     "100:A | 130:B | 160:B | 190:B"},
};

} // namespace

TEST(TimerQueue, Rules) {
    for (const SCase& c : kCases)
        EXPECT_EQ(RunCase(c), c.expected) << c.name;
}
