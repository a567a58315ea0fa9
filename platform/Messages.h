// The user-interface thread's message queue on GLib's main loop.
//
// PostMessageW may be called from any thread. A posted message can carry an
// owning payload: the queue keeps it alive until the message has been
// handled, and frees it when the message is dropped (a window that no longer
// exists, a message removed unhandled, the program ending). Handlers read the
// payload through wParam/lParam and never delete it themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Geometry.h"
#include "platform/WinTypes.h"

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

BOOL PostMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL PostMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, std::shared_ptr<void> payload);

// Posts a message whose lParam is the given heap object; the queue owns it.
template <class T>
BOOL PostMessageOwningLParam(HWND hWnd, UINT message, WPARAM wParam, std::unique_ptr<T> object) {
    LPARAM lp = reinterpret_cast<LPARAM>(object.get());
    return PostMessageW(hWnd, message, wParam, lp, std::shared_ptr<T>(std::move(object)));
}
// Posts a message whose wParam is the given heap object; the queue owns it.
template <class T>
BOOL PostMessageOwningWParam(HWND hWnd, UINT message, std::unique_ptr<T> object, LPARAM lParam) {
    WPARAM wp = reinterpret_cast<WPARAM>(object.get());
    return PostMessageW(hWnd, message, wp, lParam, std::shared_ptr<T>(std::move(object)));
}

// A message with no window: it reaches only the application's
// PreTranslateMessage.
BOOL PostThreadMessageW(UINT message, WPARAM wParam, LPARAM lParam);

namespace Platform {
// The right to bring a window forward that a later start of the program
// passes along (a broadcast with BSF_ALLOWSFW on Windows): the launcher's
// startup-notification id when it gave one, and the X server time of the
// user's action that made the start (0: none).
struct ForegroundGrant {
    std::string startupId;
    std::uint32_t userTime = 0;
    bool Empty() const { return startupId.empty() && userTime == 0; }
    bool operator==(const ForegroundGrant&) const = default;
};
// A thread message that carries such a right: while it is being handled,
// CurrentForegroundGrant() returns it (and SetForegroundWindow uses it).
BOOL PostThreadMessageWithGrant(UINT message, WPARAM wParam, LPARAM lParam, ForegroundGrant grant);
// The right of the message being handled on the user-interface thread, or null.
const ForegroundGrant* CurrentForegroundGrant();
} // namespace Platform

// Runs the window's handler. On the user-interface thread it runs at once;
// from another thread the call waits until the user-interface thread has run it.
LRESULT SendMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Looks for a queued message for hWnd (or any window when null) whose id is
// in [first, last] (both 0: any message).
BOOL PeekMessageW(MSG* msg, HWND hWnd, UINT first, UINT last, UINT removeFlags);

// Registered message ids, from 0xC000 on, unique per name (case-insensitive).
UINT RegisterWindowMessageW(const wchar_t* name);

// Timers post WM_TIMER (wParam = id) to the window; at most one WM_TIMER of
// a timer is queued at a time.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR id, UINT elapse, void* unused);
BOOL KillTimer(HWND hWnd, UINT_PTR id);

BOOL IsWindow(HWND hWnd);
void PostQuitMessage(int exitCode);

// Process-local atom table with the Windows rules that matter here: names of
// 1 to 255 characters, reference counted; GlobalDeleteAtom returns 0 and
// leaves the last error 0 on success. Unlike Windows, names that differ only
// in case are different atoms (they are paths, and paths tell case apart).
ATOM GlobalAddAtomW(const wchar_t* name);
UINT GlobalGetAtomNameW(ATOM atom, wchar_t* buffer, int size);
ATOM GlobalDeleteAtom(ATOM atom);

namespace Platform {
// A hand-over between two starts may be longer than an atom name: such a
// text gets an atom of its own kind (up to kMaxHandOverChars characters),
// read and deleted with the functions above.
constexpr size_t kMaxHandOverChars = 4095;
ATOM AddHandOverAtom(const wchar_t* text);
} // namespace Platform

namespace Platform {

// Marks the calling thread as the user-interface thread (done once at start).
void InitUiThread();
bool IsUiThread();
// Runs the main loop until PostQuitMessage; returns its exit code.
int RunMainLoop();
// Runs a nested loop until EndNestedLoop (modal dialogs).
void RunNestedLoop();
void EndNestedLoop();
// Holds back posted messages other than timers while set (nested: counted).
void HoldPostedMessages(bool hold);
// Processes pending events and messages for up to ms milliseconds, or until
// done() returns true. For tests and bounded waits on the UI thread.
bool PumpMessagesUntil(const std::function<bool()>& done, DWORD ms);
void PumpMessages(DWORD ms);
// Number of queued messages (tests).
size_t QueuedMessageCount();

// Hooks set by the window and application classes.
using DispatchHook = LRESULT (*)(const MSG& msg);
using PreTranslateHook = bool (*)(MSG& msg);
void SetWindowDispatch(DispatchHook hook);
void SetPreTranslate(PreTranslateHook hook);

// The name a registered message id was made from.
bool GetRegisteredMessageName(UINT id, std::wstring& name);

// Window handle bookkeeping for the window class.
HWND AllocateWindowHandle(void* window);
void ReleaseWindowHandle(HWND hWnd);
void* WindowFromHandle(HWND hWnd);
// Makes the handle name another window object (subclassing).
void RebindWindowHandle(HWND hWnd, void* window);
void KillAllTimers(HWND hWnd);

} // namespace Platform
