// The program as a process: killed (SIGKILL) during a download and during
// its save at close, the next start restores every torrent, and every state
// file is either the old or the new version. Each kill first proves the
// state it interrupts: the download is partial (the seed is held back), the
// save is in progress (the program waits at a step of its close).
#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/host/ProgramProcess.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;
using TestSupport::WaitUntil;

namespace {

// Every state file of the data folder is whole: the queue file parses and
// holds the torrent's section, resume and piece files are complete.
void ExpectStateFilesWhole(const std::string& hash) {
    const std::string folder = CProgramProcess::DataFolder();
    CIniFile queue;
    CStringW error;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(folder + "TorrentQueue.txt"), &error));
    EXPECT_TRUE(queue.HasSection(L"Trelvanix"));
    EXPECT_TRUE(queue.HasSection(TestSupport::Wide(hash)));
    std::string resume = TestSupport::ReadBytes(folder + hash + ".ResumeData");
    if (!resume.empty()) {
        lt::error_code ec;
        lt::read_resume_data(resume, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    std::string filter = TestSupport::ReadBytes(folder + hash + ".FilterData");
    if (!filter.empty()) {
        EXPECT_EQ(filter.size(), size_t(CProgramProcess::kPieces));
    }
}

struct ProcessFixture : ::testing::Test, CProgramProcess {
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Prepare(33)); }
    void TearDown() override { Finish(); }

    bool HasResumeData() { return std::filesystem::exists(DataFolder() + hash + ".ResumeData"); }

    // A first run adds the torrent, gets a part of it and closes normally:
    // the resume data of a partial download exist.
    void FirstRunPartlyDone() {
        ASSERT_NO_FATAL_FAILURE(DownloadPartlyAndClose());
        ASSERT_TRUE(HasResumeData());
        ASSERT_TRUE(CompleteShutdown(true)) << Registry();
    }

    // The next start restores the torrent (rechecked) and completes it.
    void ExpectRestartCompletes() {
        ASSERT_NO_FATAL_FAILURE(RestartCompletes());
        EXPECT_TRUE(CompleteShutdown(true)) << Registry();
    }
};

} // namespace

TEST_F(ProcessFixture, KilledDuringDownload) {
    ASSERT_NO_FATAL_FAILURE(FirstRunPartlyDone());
    // The second run goes on downloading ...
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {}));
    const std::uint64_t before = SeedUploaded();
    SeedLimit(kSlow);
    ASSERT_TRUE(WaitUntil([&] { return SeedUploaded() >= before + kSize / 8; }));
    SeedLimit(kHeld);
    // ... and is killed while the download is partial.
    ASSERT_TRUE(HasResumeData());
    ASSERT_LT(PiecesOnDisk(), kPieces);
    run.Signal(SIGKILL);
    EXPECT_EQ(run.WaitExit(kExitMs), 128 + SIGKILL);
    EXPECT_LT(PiecesOnDisk(), kPieces);
    // The run never finished: the next one does not trust resume data.
    EXPECT_TRUE(CompleteShutdown(false)) << Registry();
    ExpectStateFilesWhole(hash);
    ASSERT_NO_FATAL_FAILURE(ExpectRestartCompletes());
}

TEST_F(ProcessFixture, KilledDuringTheSaveAtClose) {
    // A first run closes cleanly, so old state files exist.
    ASSERT_NO_FATAL_FAILURE(FirstRunPartlyDone());
    // Each later run is killed at one step inside its close.
    CStepFifo fifo;
    for (const std::string step : {"close: resume data asked", "close: queue file next"}) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(KillAtCloseStep(fifo, step));
        EXPECT_TRUE(CompleteShutdown(false)) << Registry();
        ExpectStateFilesWhole(hash);
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRestartCompletes());
}

// A logout or Ctrl+C while the folder dialog waits for the user: the dialog
// is dismissed (nothing is added) and the program closes through its saving
// close instead of waiting for an answer.
TEST_F(ProcessFixture, TerminationSignalDismissesTheFolderDialog) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "the folder dialog needs a display";
    {
        CWinApp app(L"Trelvanix");
        app.SetRegistryKey(L"Brenvolt");
        app.WriteProfileInt(L"Paths", L"ASDMode", 2); // always ask
    }
    auto dialogOpen = [] {
        CChildProcess tree;
        if (!tree.Start({"xwininfo", "-root", "-tree"})) return false;
        tree.WaitExit(kExitMs);
        return tree.Output().find("\"Browse For Folder\"") != std::string::npos;
    };
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}));
    ASSERT_TRUE(WaitUntil(dialogOpen));
    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitExit(kExitMs), 0); // (a program still waiting for an answer is ended by Stop)
    EXPECT_FALSE(dialogOpen());
    EXPECT_TRUE(CompleteShutdown(true)) << Registry();
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt")));
    EXPECT_FALSE(queue.HasSection(TestSupport::Wide(hash)));
}

// The program as built for users has no test steps: with a FIFO named in its
// environment it closes without ever opening it (its open for writing would
// wait for a reader for ever). The test build, run the same way, stops at
// the first step of its close.
TEST_F(ProcessFixture, OnlyTheTestBuildStopsAtTheSteps) {
    for (const bool testBuild : {false, true}) {
        SCOPED_TRACE(testBuild ? "the test build" : "the program as built for users");
        binary = testBuild ? TestStepsProgram() : TRELVANIX_SHIPPED_BINARY;
        CStepFifo fifo;
        CChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}, {fifo.Env()}));
        // The torrent is added: the close has a torrent to save.
        ASSERT_TRUE(WaitUntil([&] {
            CIniFile queue;
            return queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt")) &&
                   queue.HasSection(TestSupport::Wide(hash));
        }));
        run.Signal(SIGTERM);
        if (testBuild) {
            EXPECT_EQ(fifo.Reached(run), "close: resume data asked");
            for (std::string at = "?"; !at.empty(); at = fifo.Reached(run))
                ASSERT_TRUE(fifo.Continue());
        }
        EXPECT_EQ(run.WaitExit(kExitMs), 0);
        EXPECT_TRUE(CompleteShutdown(true)) << Registry();
    }
}
