// Name lookups with the system's resolver (loopback names only) and with
// the test hook: answers come back as posted messages, cancelled lookups
// never answer, and an answer for a window that is gone is dropped.
#include <map>

#include <gtest/gtest.h>

#include "platform/HostLookup.h"
#include "platform/Messages.h"
#include "platform/Wnd.h"

namespace {

constexpr UINT kDone = 0x8400;

class Receiver : public CWnd {
public:
    std::map<UINT_PTR, Platform::SHostLookupResult> answers;
    LRESULT OnDone(WPARAM wParam, LPARAM lParam) {
        answers[UINT_PTR(wParam)] = *reinterpret_cast<const Platform::SHostLookupResult*>(lParam);
        return 0;
    }
    bool Make() { return CreateEx(0, L"T", L"lookups", 0, CRect(0, 0, 10, 10), nullptr, 0) != FALSE; }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Receiver, CWnd)
ON_MESSAGE(kDone, &Receiver::OnDone)
END_MESSAGE_MAP()

struct HostLookup : ::testing::Test {
    Receiver r;
    // Asserting here stops the test when the receiving window cannot be made, so no lookup is ever
    // started without a window to answer to.
    void SetUp() override { ASSERT_TRUE(r.Make()); }
    // The hook is cleared so that later tests use the system's resolver again; the window is
    // destroyed only if it still exists, because one test destroys it itself before the fixture
    // ends.
    void TearDown() override {
        Platform::SetHostLookupHook(nullptr);
        if (r.m_hWnd) r.DestroyWindow();
    }
    // Pumps messages until an answer keyed by this task has been stored or 30000 ms pass, and
    // reports which of the two happened.
    bool WaitFor(UINT_PTR task) {
        return Platform::PumpMessagesUntil([&] { return r.answers.count(task) != 0; }, 30000);
    }
};

} // namespace

// All four lookups are started before any message is pumped, so the test can tell that each call
// returns at once instead of resolving inside the call.
TEST_F(HostLookup, TheSystemResolverAnswersWithoutBlocking) {
    const struct {
        const char* query;
        bool reverse;
        bool ok;
        const char* answer; // the name, or the preferred address
    } cases[] = {
        {"localhost", false, true, "127.0.0.1"},
        {"127.0.0.1", true, true, "localhost"},
        {"tracker.invalid", false, false, ""},
        {".invalid", false, false, ""},
    };
    std::vector<UINT_PTR> tasks;
    for (const auto& c : cases) {
        // A reverse case turns an address into a name with LookupHostName; the others turn a name
        // into addresses with LookupHostAddresses.
        const UINT_PTR task = c.reverse ? Platform::LookupHostName(r.m_hWnd, kDone, c.query)
                                        : Platform::LookupHostAddresses(r.m_hWnd, kDone, c.query);
        // A task of zero would mean no lookup was started.
        ASSERT_NE(task, 0u) << c.query;
        tasks.push_back(task);
    }
    // All of them pending at once: nothing was answered inside the calls.
    EXPECT_EQ(Platform::PendingHostLookups(), std::size(cases));
    EXPECT_TRUE(r.answers.empty());
    // The answers are awaited in table order, but they may arrive in any order, because each one
    // is stored under its own task.
    for (size_t i = 0; i < tasks.size(); ++i) {
        const auto& c = cases[i];
        ASSERT_TRUE(WaitFor(tasks[i])) << c.query;
        const Platform::SHostLookupResult& a = r.answers[tasks[i]];
        EXPECT_EQ(a.query, c.query);
        EXPECT_EQ(a.reverse, c.reverse);
        EXPECT_EQ(a.ok, c.ok) << c.query << ": " << a.error;
        // A failed lookup has to carry some error text; its name and address are not checked.
        if (!c.ok) {
            EXPECT_FALSE(a.error.empty()) << c.query;
            continue;
        }
        if (c.reverse)
            EXPECT_EQ(a.name, c.answer);
        else
            EXPECT_EQ(a.PreferredAddress(), c.answer);
    }
    EXPECT_EQ(Platform::PendingHostLookups(), 0u);
}

// A reverse lookup of text that is not an address, or of an empty string, starts nothing, and
// cancelling a task that was never issued returns false.
TEST_F(HostLookup, BadInputStartsNothing) {
    EXPECT_EQ(Platform::LookupHostName(r.m_hWnd, kDone, "not an address"), 0u);
    EXPECT_EQ(Platform::LookupHostName(r.m_hWnd, kDone, ""), 0u);
    EXPECT_EQ(Platform::LookupHostAddresses(r.m_hWnd, kDone, ""), 0u);
    EXPECT_EQ(Platform::PendingHostLookups(), 0u);
    EXPECT_FALSE(Platform::CancelHostLookup(12345));
}

TEST_F(HostLookup, ACancelledLookupNeverAnswers) {
    const UINT_PTR cancelled = Platform::LookupHostName(r.m_hWnd, kDone, "127.0.0.1");
    ASSERT_NE(cancelled, 0u);
    // The first cancel removes the task and returns true; the second finds nothing to cancel and
    // returns false.
    EXPECT_TRUE(Platform::CancelHostLookup(cancelled));
    EXPECT_FALSE(Platform::CancelHostLookup(cancelled));
    EXPECT_EQ(Platform::PendingHostLookups(), 0u);
    // A later lookup of the same address answers; the cancelled one does not.
    const UINT_PTR later = Platform::LookupHostName(r.m_hWnd, kDone, "127.0.0.1");
    ASSERT_TRUE(WaitFor(later));
    // Pumping for a further 50 ms gives a stray answer for the cancelled task time to arrive, if
    // one were posted.
    Platform::PumpMessages(50);
    EXPECT_EQ(r.answers.count(cancelled), 0u);
}

TEST_F(HostLookup, TheHookHoldsRecordsAndAnswers) {
    std::vector<std::pair<std::string, bool>> seen;
    // Because the hook returns true, each lookup stays pending until the test answers it with
    // AnswerHostLookup, and no real resolution happens.
    Platform::SetHostLookupHook([&](UINT_PTR, const std::string& query, bool reverse) {
        seen.emplace_back(query, reverse);
        return true;
    });
    const UINT_PTR name = Platform::LookupHostName(r.m_hWnd, kDone, "::1");
    const UINT_PTR addresses = Platform::LookupHostAddresses(r.m_hWnd, kDone, "tracker.test");
    const UINT_PTR dropped = Platform::LookupHostName(r.m_hWnd, kDone, "10.0.0.1");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], std::make_pair(std::string("::1"), true));
    EXPECT_EQ(seen[1], std::make_pair(std::string("tracker.test"), false));
    EXPECT_EQ(Platform::PendingHostLookups(), 3u);

    // When the lookup succeeds, the text is the answer; when it fails, the text becomes the error.
    EXPECT_TRUE(Platform::AnswerHostLookup(name, true, "host.test"));
    EXPECT_TRUE(Platform::AnswerHostLookup(addresses, false, "no such host"));
    EXPECT_FALSE(Platform::AnswerHostLookup(name, true, "again.test")); // answered already
    ASSERT_TRUE(WaitFor(addresses));
    ASSERT_TRUE(WaitFor(name));
    EXPECT_TRUE(r.answers[name].ok);
    EXPECT_EQ(r.answers[name].name, "host.test");
    EXPECT_FALSE(r.answers[addresses].ok);
    EXPECT_EQ(r.answers[addresses].error, "no such host");

    // Answered after its window went: the message is dropped with its result.
    r.DestroyWindow();
    // The answer is still accepted after the window is gone; its message is then dropped, so
    // nothing remains queued or pending.
    EXPECT_TRUE(Platform::AnswerHostLookup(dropped, true, "gone.test"));
    Platform::PumpMessages(50);
    EXPECT_EQ(Platform::QueuedMessageCount(), 0u);
    EXPECT_EQ(Platform::PendingHostLookups(), 0u);
}
