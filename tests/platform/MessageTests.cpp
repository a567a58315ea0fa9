/*
 * Tests for the message queue and the Win32-style functions built on it. Covered here are posts
 * whose lParam payload the queue owns and frees, range-limited peeks, posts and sends from other
 * threads, timer messages that are not queued twice, foreground grants carried by thread messages,
 * registered message ids, global atoms, and events and threads. The Receiver window records the
 * ids and payload values it handles. Tracked counts its live instances, so a test can check that
 * every payload has been freed.
 */
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "platform/Sync.h"
#include "platform/WinApp.h"
#include "platform/Wnd.h"

namespace {

// The live count is static and atomic because one test creates instances from four threads at
// once.
struct Tracked {
    static inline std::atomic<int> alive{0};
    int value;
    explicit Tracked(int v) : value(v) { ++alive; }
    ~Tracked() { --alive; }
};

class Receiver : public CWnd {
public:
    // Holds the handled message ids in dispatch order, so a test can check both which messages
    // arrived and their order.
    std::vector<UINT> seen;
    std::vector<int> values;
    int timerRuns = 0;
    LRESULT OnValue(WPARAM, LPARAM lParam) {
        seen.push_back(0x8100);
        values.push_back(reinterpret_cast<const Tracked*>(lParam)->value);
        return 7;
    }
    // Returns twice wParam, so a caller can check the value that SendMessageW hands back: 21 gives
    // 42.
    LRESULT OnPlain(WPARAM wParam, LPARAM) {
        seen.push_back(0x8101);
        return LRESULT(wParam * 2);
    }
    bool Make() { return CreateEx(0, L"T", L"receiver", 0, CRect(0, 0, 10, 10), nullptr, 0) != FALSE; }

protected:
    // Counts each WM_TIMER that is dispatched to this window.
    void OnTimer(UINT_PTR) override { ++timerRuns; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Receiver, CWnd)
ON_MESSAGE(0x8100, &Receiver::OnValue)
ON_MESSAGE(0x8101, &Receiver::OnPlain)
END_MESSAGE_MAP()

} // namespace

TEST(MessageQueue, OwnedPayloadIsFreedAfterTheHandler) {
    Receiver r;
    ASSERT_TRUE(r.Make());
    ASSERT_TRUE(PostMessageOwningLParam(r.m_hWnd, 0x8100, 0, std::make_unique<Tracked>(41)));
    // While the message is queued, the queue keeps the payload alive.
    EXPECT_EQ(Tracked::alive, 1);
    Platform::PumpMessagesUntil([&] { return !r.values.empty(); }, 30000);
    ASSERT_EQ(r.values.size(), 1u);
    EXPECT_EQ(r.values[0], 41);
    // Once the handler has run, the queue frees the payload, which brings the live count back to
    // zero.
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(MessageQueue, PayloadsOfDeadWindowsAreFreed) {
    HWND stale;
    {
        Receiver r;
        ASSERT_TRUE(r.Make());
        stale = r.m_hWnd;
        PostMessageOwningLParam(r.m_hWnd, 0x8100, 0, std::make_unique<Tracked>(1));
        EXPECT_EQ(Tracked::alive, 1);
        r.DestroyWindow();
        EXPECT_EQ(Tracked::alive, 0); // queued message dropped with the window
    }
    EXPECT_FALSE(IsWindow(stale));
    // Posting to a destroyed window fails, and the payload it was handed is freed anyway, so the
    // live count stays at zero.
    EXPECT_FALSE(PostMessageOwningLParam(stale, 0x8100, 0, std::make_unique<Tracked>(2)));
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(MessageQueue, PeekRemovesOnlyTheAskedRange) {
    Receiver r;
    ASSERT_TRUE(r.Make());
    PostMessageW(r.m_hWnd, 0x8101, 1, 0);
    // This message sits between the two 0x8101 posts, so the peek below has to take it out of the
    // middle of the queue.
    PostMessageW(r.m_hWnd, 0x80cd, 0, 0);
    PostMessageW(r.m_hWnd, 0x8101, 2, 0);
    MSG m;
    // No message with this id was posted, so nothing matches the range.
    EXPECT_FALSE(PeekMessageW(&m, r.m_hWnd, 0x80ce, 0x80ce, PM_REMOVE));
    ASSERT_TRUE(PeekMessageW(&m, r.m_hWnd, 0x80cd, 0x80cd, PM_REMOVE));
    EXPECT_EQ(m.message, 0x80cdu);
    // After the removal, a peek that does not remove finds no 0x80cd left.
    EXPECT_FALSE(PeekMessageW(&m, r.m_hWnd, 0x80cd, 0x80cd, PM_NOREMOVE));
    Platform::PumpMessagesUntil([&] { return r.seen.size() == 2; }, 30000);
    // Both 0x8101 messages survive the peeks and keep their order.
    EXPECT_EQ(r.seen, (std::vector<UINT>{0x8101, 0x8101}));
}

TEST(MessageQueue, PostFromManyThreadsKeepsEveryMessage) {
    Receiver r;
    ASSERT_TRUE(r.Make());
    std::vector<std::thread> threads;
    // Four threads post 250 messages each, 1000 in all; each payload value is t * 1000 + i.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i)
                PostMessageOwningLParam(r.m_hWnd, 0x8100, 0, std::make_unique<Tracked>(t * 1000 + i));
        });
    for (auto& t : threads) t.join();
    Platform::PumpMessagesUntil([&] { return r.values.size() == 1000; }, 30000);
    EXPECT_EQ(r.values.size(), 1000u);
    EXPECT_EQ(Tracked::alive, 0);
}

TEST(MessageQueue, SendMessageFromAnotherThreadRunsOnTheUiThread) {
    Receiver r;
    ASSERT_TRUE(r.Make());
    std::atomic<LRESULT> result{0};
    std::thread t([&] { result = SendMessageW(r.m_hWnd, 0x8101, 21, 0); });
    // SendMessageW blocks its thread until the UI thread handles the message, so the result only
    // becomes nonzero while this pump runs.
    Platform::PumpMessagesUntil([&] { return result.load() != 0; }, 30000);
    t.join();
    EXPECT_EQ(result.load(), 42);
}

TEST(MessageQueue, TimerMessagesDoNotPileUp) {
    Receiver r;
    ASSERT_TRUE(r.Make());
    // A 10 ms timer, with id 5, is not pumped for 100 ms, which covers about ten intervals.
    r.SetTimer(5, 10, nullptr);
    // Not pumping for a while: only one WM_TIMER may be queued.
    Sleep(100);
    Platform::PumpMessages(1); // lets the timeout sources fire
    size_t queued = Platform::QueuedMessageCount();
    EXPECT_LE(queued, 1u);
    Platform::PumpMessagesUntil([&] { return r.timerRuns >= 3; }, 30000);
    r.KillTimer(5);
    int runs = r.timerRuns;
    // After KillTimer, 100 ms of pumping must not run the handler again.
    Platform::PumpMessages(100);
    EXPECT_EQ(r.timerRuns, runs);
}

// A later start's right to bring a window forward rides with its message:
// the handler of that message sees it, no other handler does.
TEST(MessageQueue, AThreadMessageCarriesItsRightToComeForwardWhileHandled) {
    struct App : CWinApp {
        std::vector<std::optional<Platform::ForegroundGrant>> seen;
        // Only 0x8200 messages are recorded, along with the grant current while they are handled;
        // returning TRUE keeps them from being dispatched any further.
        BOOL PreTranslateMessage(MSG* msg) override {
            if (msg->message != 0x8200) return CWinApp::PreTranslateMessage(msg);
            const Platform::ForegroundGrant* grant = Platform::CurrentForegroundGrant();
            seen.push_back(grant ? std::optional(*grant) : std::nullopt);
            return TRUE;
        }
    } app;
    const Platform::ForegroundGrant grant{"launcher-7_TIME5", 5};
    ASSERT_TRUE(Platform::PostThreadMessageWithGrant(0x8200, 0, 0, grant));
    // A plain thread post carries no grant, and neither does a post with an empty grant.
    ASSERT_TRUE(PostThreadMessageW(0x8200, 0, 0));
    ASSERT_TRUE(Platform::PostThreadMessageWithGrant(0x8200, 0, 0, {}));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return app.seen.size() == 3; }, 30000));
    EXPECT_EQ(app.seen[0], grant);
    EXPECT_FALSE(app.seen[1]);
    EXPECT_FALSE(app.seen[2]);
    // Once handling is over, no grant remains current.
    EXPECT_EQ(Platform::CurrentForegroundGrant(), nullptr);
}

TEST(RegisteredMessages, SameNameSameIdCaseInsensitive) {
    UINT a = RegisterWindowMessageW(L"TaskbarCreated");
    EXPECT_GE(a, 0xC000u);
    // The lookup ignores case, so the lowercase name gets the same id.
    EXPECT_EQ(RegisterWindowMessageW(L"taskbarcreated"), a);
    EXPECT_NE(RegisterWindowMessageW(L"Trelvanix"), a);
}

TEST(GlobalAtoms, LimitsAndDeletion) {
    // A 256-character name is refused, while 255 characters is accepted and read back at its full
    // length.
    EXPECT_EQ(GlobalAddAtomW(std::wstring(256, L'x').c_str()), 0);
    ATOM atom = GlobalAddAtomW(std::wstring(255, L'y').c_str());
    ASSERT_NE(atom, 0);
    wchar_t buf[256];
    EXPECT_EQ(GlobalGetAtomNameW(atom, buf, 256), 255u);
    SetLastError(0);
    // GlobalDeleteAtom returns 0 on success and leaves the last error untouched.
    EXPECT_EQ(GlobalDeleteAtom(atom), 0);
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(0);
    GlobalDeleteAtom(atom);
    EXPECT_NE(GetLastError(), 0u); // already gone
}

// Paths here tell case apart: names that differ only in case are two atoms,
// each read back as it was added; the same name twice is one atom that takes
// two deletions.
TEST(GlobalAtoms, NamesKeepTheirCase) {
    using AddFunction = ATOM (*)(const wchar_t*);
    const struct {
        const char* what;
        AddFunction add;
    } adders[] = {{"GlobalAddAtomW", &GlobalAddAtomW}, {"AddHandOverAtom", &Platform::AddHandOverAtom}};
    for (const auto& adder : adders) {
        SCOPED_TRACE(adder.what);
        const ATOM upper = adder.add(L"/t/A.torrent");
        const ATOM lower = adder.add(L"/t/a.torrent");
        const ATOM again = adder.add(L"/t/A.torrent");
        ASSERT_NE(upper, 0);
        ASSERT_NE(lower, 0);
        EXPECT_NE(upper, lower);
        // Adding the same name again returns the same atom, which then has a second reference.
        EXPECT_EQ(again, upper);
        for (const auto& [atom, name] :
             {std::pair{upper, L"/t/A.torrent"}, std::pair{lower, L"/t/a.torrent"}}) {
            wchar_t buf[256] = {};
            // The returned count is the name's length, 12 characters, without the terminator.
            EXPECT_EQ(GlobalGetAtomNameW(atom, buf, 256), 12u);
            EXPECT_EQ(std::wstring(buf), name);
        }
        // This makes three deletions: two for upper, which includes again, and one for lower.
        for (ATOM atom : {upper, lower, again}) {
            SetLastError(0);
            EXPECT_EQ(GlobalDeleteAtom(atom), 0);
            EXPECT_EQ(GetLastError(), 0u);
        }
        SetLastError(0);
        GlobalDeleteAtom(upper);
        EXPECT_NE(GetLastError(), 0u); // both references gone
    }
}

TEST(SyncObjects, EventsThreadsAndTimeouts) {
    // An auto-reset event that starts unsignalled: one successful wait resets it.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 10), WAIT_TIMEOUT);
    SetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT); // auto-reset
    struct Param {
        HANDLE go;
    } p{e};
    // The lambda captures nothing, so it converts to the plain function pointer that CreateThread
    // takes; the thread waits on the event and then exits with 5.
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void* v) -> DWORD {
            WaitForSingleObject(static_cast<Param*>(v)->go, INFINITE);
            return 5;
        },
        &p, 0, nullptr);
    // The thread is still blocked on the event, so its handle is not yet signalled.
    EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
    SetEvent(e);
    // A thread handle becomes signalled once the thread exits, which happens after the event is
    // set.
    EXPECT_EQ(WaitForSingleObject(t, 2000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    EXPECT_EQ(code, 5u);
    CloseHandle(t);
    CloseHandle(e);
}
