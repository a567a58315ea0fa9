// The check for a newer version of the program: the maker's version file
// fetched on a worker thread, its answer posted to a window as a log line.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/CStringW.h"
#include "platform/WinTypes.h"

// The address of the version file when no other is set.
extern const wchar_t* const kDefaultVersionUrl;
// Answers larger than this are no version file.
constexpr size_t kMaxVersionFile = 8192;

// The log line for a version file against the running build: "... is
// available. (note)" when the file names a higher build, "... is up to
// date!" otherwise; empty when the file is not a version file (its first
// line four unsigned numbers "a.b.c.d" and nothing else, then a note line
// and a third line).
CStringW VersionCheckLine(const std::string& file, unsigned runningBuild);

class CUpdateCheck {
public:
    CUpdateCheck() = default;
    // Aborts a running check and waits for its thread.
    ~CUpdateCheck();
    CUpdateCheck(const CUpdateCheck&) = delete;
    CUpdateCheck& operator=(const CUpdateCheck&) = delete;

    // Fetches url (http or https) and posts the answer's line as TXM_LOG_LINE
    // to window; nothing is posted for a failed request or a bad answer.
    // False (and nothing started) while an earlier check still runs.
    bool Start(HWND window, const std::string& url, unsigned runningBuild);
    bool IsRunning() const { return m_bRunning; }

private:
    void Join();
    std::thread m_Thread;
    std::atomic<bool> m_bAbort{false};
    std::atomic<bool> m_bRunning{false};
};
