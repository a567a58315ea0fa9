/*
 * Runs one process-wide message queue for the user-interface thread on GLib, together with the
 * window-handle table, timers, registered message names and an atom table, all held in one State
 * that is never destroyed. A custom GSource on the default main context drives the queue. Its
 * prepare and check steps report runnable messages or due timers. Its dispatch step queues
 * WM_TIMER messages for due timers, then passes each runnable message to the pre-translate and
 * dispatch hooks. Other threads add messages under the lock and wake the context. A cross-thread
 * SendMessageW blocks on a slot that DispatchOne fills. InitUiThread must run first on the
 * user-interface thread.
 */
#include "platform/Messages.h"

#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <glib.h>

#include "platform/Sync.h"
#include "platform/TimerQueue.h"

namespace {

struct Queued {
    MSG msg{};
    // Owning payload; it lives exactly as long as this queue entry, so dropping the entry frees
    // it.
    std::shared_ptr<void> payload;
    // A cross-thread SendMessage: the result goes here.
    struct SendSlot {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        LRESULT result = 0;
    };
    // Non-null only for a SendMessageW from another thread; such entries skip preTranslate and are
    // never removed by PeekMessageW or ReleaseWindowHandle, so the waiting sender is always
    // released.
    std::shared_ptr<SendSlot> send;
    // A timer message: which setting of which timer it belongs to.
    bool isTimer = false;
    // Checked by Deliver so a WM_TIMER from an older setting or a killed timer is dropped.
    std::uint64_t timerSerial = 0;
    // The right to come forward it brings along.
    std::shared_ptr<const Platform::ForegroundGrant> grant;
};

struct State {
    std::mutex lock;
    std::deque<Queued> queue;
    std::unordered_map<HWND, void*> windows;
    // Handles start at 0x10000 and grow by 4; the counter only rises, so a released handle is
    // never handed out again.
    std::uintptr_t nextHandle = 0x10000;
    Platform::CTimerQueue timers; // UI thread only
    GSource* source = nullptr;
    std::thread::id uiThread;
    Platform::DispatchHook dispatch = nullptr;
    Platform::PreTranslateHook preTranslate = nullptr;
    // Running GMainLoops, innermost last; EndNestedLoop quits only the back one.
    std::vector<GMainLoop*> loops; // UI thread only
    int exitCode = 0;
    bool quitRequested = false;
    std::mutex regLock;
    // A name's index plus 0xC000 is its registered message id.
    std::vector<std::wstring> registered;
    std::mutex atomLock;
    struct Atom {
        std::wstring name;
        int refs = 0;
    };
    std::map<ATOM, Atom> atoms;
};

State& S() {
    static State* s = new State; // never destroyed: threads may post during exit
    return *s;
}

// Same length, and each character equal after towlower.
bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::towlower(wint_t(a[i])) != std::towlower(wint_t(b[i]))) return false;
    return true;
}

void DispatchOne(Queued& q);

// The right to come forward of the message being handled (UI thread only).
const Platform::ForegroundGrant* g_currentGrant = nullptr;

// While a popup menu is open only timers and cross-thread sends run.
std::atomic<int> g_hold{0};

bool Runnable(const Queued& q) {
    return g_hold.load() == 0 || q.isTimer || q.send;
}

// Without a hold any queued message counts; with one, held entries are skipped.
bool AnyRunnable() {
    std::lock_guard<std::mutex> g(S().lock);
    if (g_hold.load() == 0) return !S().queue.empty();
    for (const Queued& q : S().queue)
        if (Runnable(q)) return true;
    return false;
}

// The timers are part of the message source: it wakes the loop when the
// next of them is due and posts their WM_TIMER messages.
bool TimersDue(std::int64_t now, gint* timeout) {
    std::optional<std::int64_t> wake = S().timers.NextWake();
    if (!wake) return false;
    if (*wake <= now) return true;
    if (timeout) {
        // Monotonic time is in microseconds; rounding up avoids waking early: 1500 us left gives
        // (1500+999)/1000 = 2 ms.
        const std::int64_t ms = (*wake - now + 999) / 1000;
        *timeout = gint(std::min<std::int64_t>(ms, G_MAXINT));
    }
    return false;
}

gboolean SourcePrepare(GSource*, gint* timeout) {
    *timeout = -1;
    if (AnyRunnable()) return TRUE;
    return TimersDue(g_get_monotonic_time(), timeout);
}

gboolean SourceCheck(GSource*) {
    return AnyRunnable() || TimersDue(g_get_monotonic_time(), nullptr);
}

void PostDueTimers() {
    std::vector<Platform::CTimerQueue::SFired> fired;
    // Timers are touched without S().lock because they are used on the UI thread only; the lock
    // guards just the queue push.
    S().timers.TakeDue(g_get_monotonic_time(), fired);
    if (fired.empty()) return;
    const DWORD time = timeGetTime();
    std::lock_guard<std::mutex> g(S().lock);
    for (const auto& f : fired) {
        Queued q;
        q.msg = MSG{f.hwnd, WM_TIMER, f.id, 0, time, POINT{0, 0}};
        q.isTimer = true;
        q.timerSerial = f.serial;
        S().queue.push_back(std::move(q));
    }
}

gboolean SourceDispatch(GSource*, GSourceFunc, gpointer) {
    PostDueTimers();
    // Handle what is queued now; messages posted by the handlers wait for
    // the next round so that input and painting are never starved.
    size_t budget;
    {
        std::lock_guard<std::mutex> g(S().lock);
        // The budget is the queue length once due timers are in, so messages posted by handlers in
        // this round wait for the next.
        budget = S().queue.size();
    }
    while (budget--) {
        Queued q;
        {
            std::lock_guard<std::mutex> g(S().lock);
            auto it = S().queue.begin();
            // Held messages are passed over, not moved, so they keep their order for when the hold
            // ends.
            while (it != S().queue.end() && !Runnable(*it))
                ++it;
            if (it == S().queue.end()) break;
            q = std::move(*it);
            S().queue.erase(it);
        }
        // Runs outside the lock, so handlers may post, send or peek.
        DispatchOne(q);
    }
    return G_SOURCE_CONTINUE;
}

GSourceFuncs g_funcs = {SourcePrepare, SourceCheck, SourceDispatch, nullptr, nullptr, nullptr};

void EnsureSource() {
    std::lock_guard<std::mutex> g(S().lock);
    if (S().source) return;
    S().source = g_source_new(&g_funcs, sizeof(GSource));
    g_source_set_priority(S().source, G_PRIORITY_DEFAULT);
    // Nested loops started inside a handler (menus, modal dialogs) must still dispatch this
    // source, which GLib otherwise blocks while its own dispatch is running.
    g_source_set_can_recurse(S().source, TRUE);
    g_source_attach(S().source, nullptr);
}

// A message posted on the user-interface thread needs no wakeup: that
// thread is not waiting, and its loop looks at the queue before it waits.
void Wake() {
    if (!Platform::IsUiThread()) g_main_context_wakeup(nullptr);
}

void DispatchOne(Queued& q) {
    // A timer killed or set anew while its message was queued: dropped.
    if (q.isTimer && !S().timers.Deliver({q.msg.hwnd, q.msg.wParam, q.timerSerial})) return;
    LRESULT result = 0;
    bool handled = false;
    // Nested loops run inside a handler: each message has its own right.
    const Platform::ForegroundGrant* outerGrant = g_currentGrant;
    g_currentGrant = q.grant.get();
    if (!q.send && S().preTranslate && S().preTranslate(q.msg)) handled = true;
    // A message for a window that is gone is not dispatched, but a waiting sender is still
    // released with result 0.
    if (!handled && q.msg.hwnd && IsWindow(q.msg.hwnd) && S().dispatch) result = S().dispatch(q.msg);
    g_currentGrant = outerGrant;
    if (q.send) {
        // done is set under the slot mutex so the sender's wait predicate sees it together with
        // the result.
        std::lock_guard<std::mutex> g(q.send->m);
        q.send->done = true;
        q.send->result = result;
        q.send->cv.notify_all();
    }
    // The payload is released when q goes out of scope.
}

bool Enqueue(Queued&& q) {
    // Creating the source here lets messages posted before InitUiThread still be dispatched once a
    // loop runs.
    EnsureSource();
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().queue.push_back(std::move(q));
    }
    Wake();
    return true;
}

} // namespace

BOOL PostMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(hWnd, message, wParam, lParam, nullptr);
}

BOOL PostMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<void> payload) {
    if (!IsWindow(hWnd)) {
        // The payload is freed because the parameter owning it goes out of scope.
        SetLastError(1400); // invalid window handle; the payload is freed here
        return FALSE;
    }
    Queued q;
    q.msg = MSG{hWnd, message, wParam, lParam, timeGetTime(), POINT{0, 0}};
    q.payload = std::move(payload);
    return Enqueue(std::move(q)) ? TRUE : FALSE;
}

BOOL PostThreadMessageW(UINT message, WPARAM wParam, LPARAM lParam) {
    Queued q;
    q.msg = MSG{nullptr, message, wParam, lParam, timeGetTime(), POINT{0, 0}};
    return Enqueue(std::move(q)) ? TRUE : FALSE;
}

namespace Platform {

BOOL PostThreadMessageWithGrant(UINT message, WPARAM wParam, LPARAM lParam, ForegroundGrant grant) {
    Queued q;
    q.msg = MSG{nullptr, message, wParam, lParam, timeGetTime(), POINT{0, 0}};
    if (!grant.Empty()) q.grant = std::make_shared<const ForegroundGrant>(std::move(grant));
    return Enqueue(std::move(q)) ? TRUE : FALSE;
}

const ForegroundGrant* CurrentForegroundGrant() {
    return g_currentGrant;
}

} // namespace Platform

LRESULT SendMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!IsWindow(hWnd)) return 0;
    if (Platform::IsUiThread()) {
        MSG m{hWnd, message, wParam, lParam, timeGetTime(), POINT{0, 0}};
        // On the UI thread the call bypasses the queue, preTranslate and any hold.
        return S().dispatch ? S().dispatch(m) : 0;
    }
    Queued q;
    q.msg = MSG{hWnd, message, wParam, lParam, timeGetTime(), POINT{0, 0}};
    auto slot = std::make_shared<Queued::SendSlot>();
    q.send = slot;
    Enqueue(std::move(q));
    std::unique_lock<std::mutex> l(slot->m);
    // Blocks until DispatchOne fills the slot; the entry is never dropped, even if the window goes
    // away.
    slot->cv.wait(l, [&] { return slot->done; });
    return slot->result;
}

BOOL PeekMessageW(MSG* msg, HWND hWnd, UINT first, UINT last, UINT removeFlags) {
    std::lock_guard<std::mutex> g(S().lock);
    for (auto it = S().queue.begin(); it != S().queue.end(); ++it) {
        if (it->send) continue;
        if (hWnd && it->msg.hwnd != hWnd) continue;
        // Both bounds 0 accept any id; the hold is not applied here.
        if ((first || last) && (it->msg.message < first || it->msg.message > last)) continue;
        if (msg) *msg = it->msg;
        if (removeFlags & PM_REMOVE) {
            // A removed timer message still counts as delivered for its timer.
            if (it->isTimer) S().timers.Deliver({it->msg.hwnd, it->msg.wParam, it->timerSerial});
            S().queue.erase(it);
        }
        return TRUE;
    }
    return FALSE;
}

UINT RegisterWindowMessageW(const wchar_t* name) {
    if (!name || !*name) return 0;
    std::lock_guard<std::mutex> g(S().regLock);
    auto& reg = S().registered;
    for (size_t i = 0; i < reg.size(); ++i)
        if (SameNoCase(reg[i], name)) return UINT(0xC000 + i);
    reg.emplace_back(name);
    return UINT(0xC000 + reg.size() - 1);
}

UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, void*) {
    if (!IsWindow(hWnd)) return 0;
    // Id 0 becomes 1, which is also the value returned.
    if (id == 0) id = 1;
    EnsureSource();
    S().timers.Set(hWnd, id, elapse, g_get_monotonic_time());
    return id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR id) {
    // A WM_TIMER already queued for it is dropped when it comes up.
    return S().timers.Kill(hWnd, id) ? TRUE : FALSE;
}

BOOL IsWindow(HWND hWnd) {
    if (!hWnd) return FALSE;
    std::lock_guard<std::mutex> g(S().lock);
    return S().windows.count(hWnd) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
    S().exitCode = exitCode;
    S().quitRequested = true;
    // Quits every running loop, outer ones too; quitRequested makes later RunMainLoop and
    // RunNestedLoop calls return at once.
    for (GMainLoop* loop : S().loops)
        g_main_loop_quit(loop);
}

namespace {

ATOM AddAtom(const wchar_t* name, size_t maxLength) {
    if (!name || !*name) return 0;
    std::wstring n(name);
    if (n.size() > maxLength) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::lock_guard<std::mutex> g(S().atomLock);
    // Names match with their case: they carry paths, and "A.torrent" and
    // "a.torrent" are two files here.
    for (auto& [atom, a] : S().atoms)
        if (a.name == n) {
            // An existing name is not added again: the same atom is returned with one more
            // reference.
            ++a.refs;
            return atom;
        }
    // Ids are tried upward from 0xC000 and the first unused one is taken; the result is 0 when
    // none is found.
    for (ATOM candidate = 0xC000; candidate != 0; ++candidate) {
        if (!S().atoms.count(candidate)) {
            S().atoms[candidate] = State::Atom{n, 1};
            return candidate;
        }
    }
    return 0;
}

} // namespace

ATOM GlobalAddAtomW(const wchar_t* name) {
    return AddAtom(name, 255);
}

namespace Platform {
ATOM AddHandOverAtom(const wchar_t* text) {
    return AddAtom(text, kMaxHandOverChars);
}
} // namespace Platform

UINT GlobalGetAtomNameW(ATOM atom, wchar_t* buffer, int size) {
    std::lock_guard<std::mutex> g(S().atomLock);
    auto it = S().atoms.find(atom);
    if (it == S().atoms.end() || !buffer || size <= 0) {
        SetLastError(6); // invalid handle
        return 0;
    }
    size_t n = it->second.name.size();
    // Truncates to size-1 characters plus a terminator: a 10-character name with size 4 gives 3
    // characters, and 3 is returned.
    if (n > size_t(size - 1)) n = size_t(size - 1);
    it->second.name.copy(buffer, n);
    buffer[n] = L'\0';
    return UINT(n);
}

ATOM GlobalDeleteAtom(ATOM atom) {
    std::lock_guard<std::mutex> g(S().atomLock);
    auto it = S().atoms.find(atom);
    if (it == S().atoms.end()) {
        SetLastError(6);
        // An unknown atom is returned unchanged to signal failure; success returns 0.
        return atom;
    }
    // The atom is erased only when its last reference is deleted.
    if (--it->second.refs <= 0) S().atoms.erase(it);
    return 0;
}

namespace Platform {

void InitUiThread() {
    S().uiThread = std::this_thread::get_id();
    EnsureSource();
}

bool IsUiThread() {
    return S().uiThread == std::this_thread::get_id();
}

int RunMainLoop() {
    if (S().quitRequested) return S().exitCode;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Pushed so PostQuitMessage and EndNestedLoop can find it; popped once it returns.
    S().loops.push_back(loop);
    g_main_loop_run(loop);
    S().loops.pop_back();
    g_main_loop_unref(loop);
    return S().exitCode;
}

void RunNestedLoop() {
    if (S().quitRequested) return;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    S().loops.push_back(loop);
    g_main_loop_run(loop);
    S().loops.pop_back();
    g_main_loop_unref(loop);
}

void HoldPostedMessages(bool hold) {
    if (hold)
        ++g_hold;
    else if (--g_hold == 0)
        Wake();
}

void EndNestedLoop() {
    if (!S().loops.empty()) g_main_loop_quit(S().loops.back());
}

bool PumpMessagesUntil(const std::function<bool()>& done, DWORD ms) {
    DWORD start = timeGetTime();
    for (;;) {
        if (done && done()) return true;
        // Unsigned subtraction keeps the elapsed time right across a wrap of timeGetTime. At the
        // limit the last done() result is returned, or true with no predicate.
        if (DWORD(timeGetTime() - start) >= ms) return done ? done() : true;
        // Non-blocking iteration; a 2 ms sleep when nothing was dispatched keeps the loop from
        // spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
    }
}

void PumpMessages(DWORD ms) {
    PumpMessagesUntil(nullptr, ms);
}

size_t QueuedMessageCount() {
    std::lock_guard<std::mutex> g(S().lock);
    return S().queue.size();
}

bool GetRegisteredMessageName(UINT id, std::wstring& name) {
    std::lock_guard<std::mutex> g(S().regLock);
    // The subtraction runs only after the lower-bound check, so it cannot underflow.
    if (id < 0xC000 || id - 0xC000 >= S().registered.size()) return false;
    name = S().registered[id - 0xC000];
    return true;
}

void SetWindowDispatch(DispatchHook hook) {
    S().dispatch = hook;
}
void SetPreTranslate(PreTranslateHook hook) {
    S().preTranslate = hook;
}

HWND AllocateWindowHandle(void* window) {
    std::lock_guard<std::mutex> g(S().lock);
    HWND h = reinterpret_cast<HWND>(S().nextHandle);
    S().nextHandle += 4;
    S().windows[h] = window;
    return h;
}

void ReleaseWindowHandle(HWND hWnd) {
    KillAllTimers(hWnd);
    // Entries are moved here and destroyed after the lock is released, so a payload destructor
    // that posts or checks a window does not try to take S().lock while it is held.
    std::deque<Queued> dropped; // payloads freed outside the lock
    {
        std::lock_guard<std::mutex> g(S().lock);
        S().windows.erase(hWnd);
        for (auto it = S().queue.begin(); it != S().queue.end();) {
            // Cross-thread sends stay queued so their senders are still released.
            if (it->msg.hwnd == hWnd && !it->send) {
                dropped.push_back(std::move(*it));
                it = S().queue.erase(it);
            } else {
                ++it;
            }
        }
    }
}

void RebindWindowHandle(HWND hWnd, void* window) {
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().windows.find(hWnd);
    // An unknown handle is ignored.
    if (it != S().windows.end()) it->second = window;
}

void* WindowFromHandle(HWND hWnd) {
    std::lock_guard<std::mutex> g(S().lock);
    auto it = S().windows.find(hWnd);
    return it == S().windows.end() ? nullptr : it->second;
}

void KillAllTimers(HWND hWnd) {
    S().timers.KillAll(hWnd);
}

} // namespace Platform
