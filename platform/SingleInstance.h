// The single-instance guard and hand-over between two starts of the program.
//
// A named mutex is a lock file held with flock in the per-user runtime
// folder; the first holder also listens on a Unix socket beside it. A later
// start sends its command-line tail over that socket, and with it its right
// to bring the running program's window forward (its launcher's startup id,
// or the X server time of its start); the running process checks that the
// sender is the same user, reads a bounded message, and delivers the text as
// the registered message of the same name with a global atom in wParam, as a
// broadcast on Windows would, the right riding along with the message.
#pragma once

#include <string>

#include "platform/CStringW.h"
#include "platform/Messages.h"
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

// The largest command line a running instance accepts, in bytes.
constexpr size_t kMaxHandOverBytes = 4096;
// What may follow it: the right to come forward, in bytes.
constexpr size_t kMaxHandOverTrailerBytes = 512;
// The longest startup id passed along, in bytes.
constexpr size_t kMaxStartupIdBytes = 255;
// How long a later start waits for the running instance to take its
// hand-over (connection and command line together), in milliseconds: long
// enough to ride out a running instance that is busy for a moment, short
// enough that a start against a frozen one ends soon.
constexpr unsigned kHandOverTimeoutMs = 5000;
// How many later starts may wait for the running instance to take them, so
// that a file manager opening many files at once finds room while the
// running instance is busy; a start finding none waits kHandOverTimeoutMs.
constexpr int kHandOverBacklog = 128;
// Broadcast flag: the recipient may bring its window forward.
constexpr DWORD BSF_ALLOWSFW = 0x80;

// Adds a received piece to a hand-over; false (nothing added) when the
// hand-over would grow beyond kMaxHandOverBytes + kMaxHandOverTrailerBytes.
bool AppendHandOverBytes(std::string& bytes, const char* data, size_t size);

// The bytes a later start sends: its command line in UTF-8 (may be empty),
// then, for each part of the right to come forward that it has, a NUL and a
// field "startup-id=<id>" or "time=<decimal X server time>". A start of an
// older version sends the command line alone.
std::string EncodeHandOver(const std::string& textUtf8, const ForegroundGrant& grant);

// Validates a received hand-over: a command line of at most 4096 bytes of
// UTF-8 without control characters (or none), then fields as above: a
// startup id of printable UTF-8 up to kMaxStartupIdBytes, a time from 1 to
// 2^32-1, each at most once; a field of another name is passed over.
// Returns false to refuse it whole.
bool DecodeHandOver(const std::string& bytes, CStringW& text, ForegroundGrant& grant);

// The right to come forward of this process: the startup id its launcher
// gave (DESKTOP_STARTUP_ID) and the time the id names, or else a fresh X
// server time of its own (the user has just started it). Empty without an
// X display.
ForegroundGrant OwnForegroundGrant();

// True when the process at the other end of the connected Unix socket runs
// as this process's user (SO_PEERCRED); false when that cannot be told.
bool IsSameUserPeer(int socketFd);

} // namespace Platform

// Delivers message/wParam to the running instance that holds the named mutex
// of the same name as the registered message. wParam is a global atom whose
// text travels along (0: no text); with BSF_ALLOWSFW in flags this process's
// right to come forward travels along too. Returns -1 when no instance was
// reached: with the last error ERROR_TIMEOUT when the running instance did
// not take the hand-over within kHandOverTimeoutMs (the caller tells the
// user), else after logging why.
long BroadcastSystemMessageW(DWORD flags, DWORD* recipients, UINT message, WPARAM wParam, LPARAM lParam);
