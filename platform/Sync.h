// Threads, events, mutexes and waits with time-outs (Win32 shapes on std::thread).
#pragma once

#include "platform/WinTypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

// Unnamed events and mutexes. Names are not supported here: the single
// instance guard has its own lock (SingleInstance.h).
HANDLE CreateEventW(void* securityAttributes, BOOL manualReset, BOOL initialState, const wchar_t* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
HANDLE CreateMutexW(void* securityAttributes, BOOL initialOwner, const wchar_t* name);
BOOL ReleaseMutex(HANDLE mutex);

// Starts a thread. The handle is signalled when the thread's function has
// returned. Closing the handle of a running thread detaches it: threads are
// never killed.
HANDLE CreateThread(void* securityAttributes, size_t stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD creationFlags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
constexpr DWORD STILL_ACTIVE = 259;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL CloseHandle(HANDLE handle);

// Milliseconds of a monotonic clock, wrapping at 2^32 like the multimedia timer.
DWORD timeGetTime();
DWORD GetTickCount();
void Sleep(DWORD milliseconds);
DWORD GetCurrentThreadId();
