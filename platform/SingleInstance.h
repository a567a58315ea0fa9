// The single-instance guard and hand-over between two starts of the program.
//
// A named mutex is a lock file held with flock in the per-user runtime
// folder; the first holder also listens on a Unix socket beside it. A later
// start sends its command-line tail over that socket; the running process
// checks that the sender is the same user, reads at most 4096 bytes, and
// delivers the text as the registered message of the same name with a
// global atom in wParam, as a broadcast on Windows would.
#pragma once

#include "platform/CStringW.h"
#include "platform/WinTypes.h"

namespace Platform {

// Creates the named mutex. Sets the last error to ERROR_ALREADY_EXISTS when
// another process holds it. When the lock cannot be made at all (the
// runtime folder cannot be made or written, the lock file not opened or
// locked) it returns null with ERROR_LOCK_FAILED, and InstanceLockProblem
// tells why, naming the folder.
HANDLE CreateNamedMutex(const wchar_t* name);
CStringW InstanceLockProblem();

// Folder holding the lock and the socket for a name (with trailing '/').
CStringW InstanceFolder(const wchar_t* name);

// The largest hand-over a running instance accepts, in bytes.
constexpr size_t kMaxHandOverBytes = 4096;

// Adds a received piece to a hand-over; false (nothing added) when the
// hand-over would grow beyond kMaxHandOverBytes.
bool AppendHandOverBytes(std::string& bytes, const char* data, size_t size);

// Validates a received hand-over: at most 4096 bytes of UTF-8 without
// control characters. Returns false to refuse it.
bool DecodeHandOver(const std::string& bytes, CStringW& text);

// True when the process at the other end of the connected Unix socket runs
// as this process's user (SO_PEERCRED); false when that cannot be told.
bool IsSameUserPeer(int socketFd);

} // namespace Platform

// Delivers message/wParam to the running instance that holds the named mutex
// of the same name as the registered message. wParam is a global atom whose
// text travels along (0: no text). Returns -1 when no instance was reached.
long BroadcastSystemMessageW(DWORD flags, DWORD* recipients, UINT message, WPARAM wParam, LPARAM lParam);
