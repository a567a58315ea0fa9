// The program as a process of a test: its data folder and main log below
// the test's private root, its start (waited for until its message loop
// runs) and a FIFO that the program stops at on named steps (see
// host/TestStep.h).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace ProgramProcess {

constexpr int kExitMs = 60000;

inline std::string DataFolder() {
    return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/";
}
inline std::string MainLogPath() {
    return DataFolder() + "Trelvanix.log.txt";
}

// A FIFO that the program stops at (see host/TestStep.h).
class CStepFifo {
public:
    CStepFifo() : m_path(TestSupport::MakeTempDir("fifo") + "steps") { mkfifo(m_path.c_str(), 0600); }
    std::string Env() const { return "TRELVANIX_TEST_STEP_FIFO=" + m_path; }

    // The step the program stopped at; empty when it ended first or the time ran out.
    std::string Reached(TestSupport::CChildProcess& program) {
        int fd = open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return {};
        std::string text;
        bool closed = false;
        TestSupport::WaitUntil(
            [&] {
                char buffer[256];
                ssize_t n;
                while ((n = read(fd, buffer, sizeof buffer)) > 0)
                    text.append(buffer, size_t(n));
                // End of file after the line: the program closed its end.
                closed = n == 0 && !text.empty() && text.back() == '\n';
                return closed || program.WaitExit(0) != -1;
            },
            std::chrono::milliseconds(kExitMs));
        close(fd);
        if (!closed) return {};
        text.pop_back();
        return text;
    }
    // Lets the program go on from the step it waits at.
    bool Continue() {
        return TestSupport::WaitUntil([&] {
            int fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return false; // not reading yet
            close(fd);
            return true;
        });
    }

private:
    std::string m_path;
};

// Starts the program and waits until its message loop runs (its fresh main
// log says it loads the saved torrents): from then on it handles SIGTERM
// through its saving close.
inline void StartProgram(TestSupport::CChildProcess& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& env = {}) {
    std::filesystem::remove(MainLogPath());
    std::vector<std::string> argv = {TRELVANIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    ASSERT_TRUE(program.Start(argv, TestSupport::SChildOptions{{}, env, false}));
    ASSERT_TRUE(TestSupport::WaitUntil([&] {
        return TorrentTestKit::Utf16File(MainLogPath()).find(L"Loading the saved torrents") !=
                   std::wstring::npos ||
               program.WaitExit(0) != -1;
    }));
    ASSERT_EQ(program.WaitExit(0), -1) << "the program ended at its start";
}

} // namespace ProgramProcess
