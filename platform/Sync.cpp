/*
 * Gives Win32-style handles for events, unnamed mutexes and threads, each a HANDLE__ subclass
 * whose virtual Wait does the blocking, so WaitForSingleObject and CloseHandle work on any of them
 * through the base class. SetEvent, ResetEvent, ReleaseMutex and GetExitCodeThread find their
 * object with dynamic_cast and return FALSE for a handle of another kind. A thread's finish is
 * recorded in a ThreadState shared by the handle and the running lambda. A named mutex is passed
 * on to the single-instance lock, and the last error is kept per thread.
 */
#include "platform/Sync.h"

#include "platform/Handle.h"
#include "platform/SingleInstance.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Per thread, like the Win32 last error: a value set on one thread is never seen by another, and
// each thread starts at 0.
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD err) { t_lastError = err; }


namespace {

template <class Pred>
bool WaitOn(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms, Pred pred) {
    // INFINITE waits with no time limit instead of becoming a duration; both forms recheck pred
    // after every wake-up, so a spurious wake-up never ends a wait early.
    if (ms == INFINITE) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

struct EventObject : HANDLE__ {
    std::mutex m;
    std::condition_variable cv;
    bool manual = false;
    bool signalled = false;
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> l(m);
        // An auto-reset event is cleared by the waiter that takes it, still under the lock, so one
        // SetEvent lets only one of several notified waiters through; a manual-reset event stays
        // set for all of them until ResetEvent.
        if (!WaitOn(cv, l, ms, [&] { return signalled; })) return WAIT_TIMEOUT;
        if (!manual) signalled = false;
        return WAIT_OBJECT_0;
    }
};

struct MutexObject : HANDLE__ {
    // Recursive, so the thread holding it may wait on it again, as with a Win32 mutex; each
    // successful Wait needs its own ReleaseMutex.
    std::recursive_timed_mutex m;
    DWORD Wait(DWORD ms) override {
        if (ms == INFINITE) {
            m.lock();
            return WAIT_OBJECT_0;
        }
        return m.try_lock_for(std::chrono::milliseconds(ms)) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
};

// Held by both the handle and the thread's lambda through shared_ptr, so the thread can still
// record its finish after the handle has been closed.
struct ThreadState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    DWORD exitCode = STILL_ACTIVE;
};

struct ThreadObject : HANDLE__ {
    std::shared_ptr<ThreadState> state;
    std::thread thread;
    // Joins only a thread that has already finished, so the join returns at once, and never the
    // current thread, since joining oneself throws; a running thread is detached and keeps going.
    ~ThreadObject() override {
        if (!thread.joinable()) return;
        bool finished;
        {
            std::lock_guard<std::mutex> l(state->m);
            finished = state->done;
        }
        if (finished && thread.get_id() != std::this_thread::get_id())
            thread.join();
        else
            thread.detach();
    }
    DWORD Wait(DWORD ms) override {
        std::unique_lock<std::mutex> l(state->m);
        return WaitOn(state->cv, l, ms, [&] { return state->done; }) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
};

// CreateThread's ids start at 1 and rise by one per call; they are not the kernel ids
// GetCurrentThreadId returns.
std::atomic<DWORD> g_nextThreadId{1};

} // namespace

HANDLE CreateEventW(void*, BOOL manualReset, BOOL initialState, const wchar_t*) {
    auto* e = new EventObject;
    e->manual = manualReset != 0;
    e->signalled = initialState != 0;
    return e;
}

BOOL SetEvent(HANDLE event) {
    auto* e = dynamic_cast<EventObject*>(event);
    if (!e) return FALSE;
    {
        std::lock_guard<std::mutex> l(e->m);
        e->signalled = true;
    }
    e->cv.notify_all();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto* e = dynamic_cast<EventObject*>(event);
    if (!e) return FALSE;
    std::lock_guard<std::mutex> l(e->m);
    e->signalled = false;
    return TRUE;
}

HANDLE CreateMutexW(void*, BOOL initialOwner, const wchar_t* name) {
    if (name && *name) return Platform::CreateNamedMutex(name);
    auto* m = new MutexObject;
    // The creating thread owns it at once when initialOwner is set.
    if (initialOwner) m->m.lock();
    return m;
}

BOOL ReleaseMutex(HANDLE mutex) {
    auto* m = dynamic_cast<MutexObject*>(mutex);
    if (!m) return FALSE;
    m->m.unlock();
    return TRUE;
}

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD, DWORD* threadId) {
    auto* t = new ThreadObject;
    t->state = std::make_shared<ThreadState>();
    DWORD id = g_nextThreadId++;
    if (threadId) *threadId = id;
    // Copied so the lambda keeps its own reference to the state, independent of the handle object
    // t.
    std::shared_ptr<ThreadState> state = t->state;
    try {
        // done and the exit code are set under the lock before notify_all, so a waiter testing
        // done under the same lock cannot miss the finish.
        t->thread = std::thread([state, start, parameter] {
            DWORD code = start(parameter);
            {
                std::lock_guard<std::mutex> l(state->m);
                state->done = true;
                state->exitCode = code;
            }
            state->cv.notify_all();
        });
    } catch (...) {
        delete t;
        return nullptr;
    }
    return t;
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
    auto* t = dynamic_cast<ThreadObject*>(thread);
    if (!t || !exitCode) return FALSE;
    // Gives STILL_ACTIVE (259) until the thread's function has returned.
    std::lock_guard<std::mutex> l(t->state->m);
    *exitCode = t->state->exitCode;
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    if (!handle) return WAIT_FAILED;
    return handle->Wait(milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
    if (!handle) return FALSE;
    // Deletes through the virtual destructor, so closing a thread handle runs ThreadObject's
    // join-or-detach.
    delete handle;
    return TRUE;
}

DWORD timeGetTime() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The monotonic clock ignores changes of the wall clock; the millisecond count is cut to 32
    // bits, so it returns to 0 about every 49.7 days (4294967.296 s).
    return DWORD(std::uint64_t(ts.tv_sec) * 1000u + std::uint64_t(ts.tv_nsec / 1000000));
}

DWORD GetTickCount() { return timeGetTime(); }

void Sleep(DWORD milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

// The kernel's id of the calling thread, a different numbering from the ids CreateThread hands
// out.
DWORD GetCurrentThreadId() { return DWORD(::syscall(SYS_gettid)); }
