// The program (its binary) as a process of a test, with a fresh profile in
// the test's private folders, a payload on a tracker on 127.0.0.1 and a seed
// whose upload the test holds back and lets go: the set-up of the tests that
// start, close and kill the program and check what it left behind.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"

namespace TorrentTestKit {

// The program's test build, which stops at the steps of a CStepFifo.
std::string TestStepsProgram();

// A FIFO that the program stops at, at the steps its test hook names (see
// host/TestStep.h).
class CStepFifo {
public:
    CStepFifo();
    std::string Env() const { return "TRELVANIX_TEST_STEP_FIFO=" + m_path; }
    // The step the program stopped at; empty when it ended first or the time ran out.
    std::string Reached(CChildProcess& program);
    // Lets the program go on from the step it waits at.
    bool Continue();

private:
    std::string m_path;
};

class CProgramProcess {
public:
    virtual ~CProgramProcess() = default;
    static constexpr size_t kPiece = 64 << 10;
    static constexpr int kPieces = 64;
    static constexpr size_t kSize = kPiece * kPieces;
    // The seed's upload limit while the program downloads, and while the test
    // checks the program's state and kills it (nothing more arrives then).
    static constexpr int kSlow = 256 << 10;
    static constexpr int kHeld = 1;
    static constexpr int kExitMs = 60000;

    std::string downloadDir, seedDir, torrentPath, content;
    std::string hash; // upper-case hex, as the program names its files
    // The binary StartProgram runs: the program's test build unless a test
    // names another.
    std::string binary = TestStepsProgram();
    CTracker tracker;
    CChildProcess seed;

    // The program's data folder and main log (in the test's private HOME).
    static std::string DataFolder();
    static std::string MainLogPath();

    // A fresh profile (what moreProfile writes on top of the loopback one),
    // the payload (pseudo-random from payloadSeed) on the tracker and the
    // slow seed.
    void Prepare(unsigned payloadSeed, const std::function<void(CWinApp&)>& moreProfile = {});
    void Finish();

    // The program's registry file as text.
    std::wstring Registry();
    bool CompleteShutdown(bool complete) {
        return Registry().find(complete ? L"\"Complete Shutdown\"=dword:00000001"
                                        : L"\"Complete Shutdown\"=dword:00000000") != std::wstring::npos;
    }
    std::uint64_t SeedUploaded();
    void SeedLimit(int bytesPerSecond);
    // Pieces of the payload on disk that are the seed's.
    int PiecesOnDisk();

    // Starts the program and waits until its message loop runs (its main
    // window shows the title its timer writes, and the load of the saved
    // torrents has been taken up): from then on it handles SIGTERM through
    // its saving close.
    // A fixture adds its own checks of the start.
    virtual void StartProgram(CChildProcess& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {});
    // A run that adds the torrent, gets a part of it and closes normally.
    void DownloadPartlyAndClose();
    // A run killed (SIGKILL) while its close waits at step.
    void KillAtCloseStep(CStepFifo& fifo, const std::string& step);
    // The next start restores the torrent and completes it; it closes normally.
    void RestartCompletes();
};

} // namespace TorrentTestKit
