// The program as a process: killed (SIGKILL) during a download and during
// its save at close, the next start restores every torrent, and every state
// file is either the old or the new version. Each kill first proves the
// state it interrupts: the download is partial (the seed is held back), the
// save is in progress (the program waits at a step of its close).
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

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
using namespace ProgramProcess;
using TestSupport::WaitUntil;

namespace {

constexpr size_t kPiece = 64 << 10;
constexpr int kPieces = 64;
constexpr size_t kSize = kPiece * kPieces;
// The seed's upload limit while the program downloads, and while the test
// checks the program's state and kills it (nothing more arrives then).
constexpr int kSlow = 256 << 10;
constexpr int kHeld = 1;
// Every state file of the data folder is whole: the queue file parses and
// holds the torrent's section, resume and piece files are complete.
void ExpectStateFilesWhole(const std::string& hash) {
    CIniFile queue;
    CStringW error;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt"), &error));
    EXPECT_TRUE(queue.HasSection(L"Trelvanix"));
    EXPECT_TRUE(queue.HasSection(TestSupport::Wide(hash)));
    std::string resume = TestSupport::ReadBytes(DataFolder() + hash + ".ResumeData");
    if (!resume.empty()) {
        lt::error_code ec;
        lt::read_resume_data(resume, ec);
        EXPECT_FALSE(ec) << ec.message();
    }
    std::string filter = TestSupport::ReadBytes(DataFolder() + hash + ".FilterData");
    if (!filter.empty()) {
        EXPECT_EQ(filter.size(), size_t(kPieces));
    }
}

struct ProcessFixture : ::testing::Test {
    std::string downloadDir, seedDir, torrentPath, content, hash;
    CTracker tracker;
    CChildProcess seed;

    void SetUp() override {
        std::filesystem::remove_all(TestSupport::TempRoot() + "/config");
        std::filesystem::remove_all(TestSupport::TempRoot() + "/data");
        downloadDir = TestSupport::MakeTempDir("down");
        seedDir = TestSupport::MakeTempDir("seed");
        {
            CWinApp app(L"Trelvanix");
            app.SetRegistryKey(L"Brenvolt");
            WriteLoopbackProfile(app, DataFolder(), downloadDir);
        }
        SPayload payload;
        ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, kSize, 33, payload));
        content = payload.content;
        torrentPath = payload.torrentPath;
        hash = payload.hash;
        for (char& c : hash)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", std::to_string(kSlow)}, true));
    }
    void TearDown() override {
        seed.Stop();
        tracker.Stop();
    }

    std::wstring Registry() {
        std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
        return reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
    }
    std::uint64_t SeedUploaded() {
        std::string line = seed.LastLine("STATUS");
        if (line.empty()) return 0;
        size_t second = line.find(' ', 7);
        return std::stoull(line.substr(second + 1));
    }
    void SeedLimit(int bytesPerSecond) {
        size_t from = seed.Lines().size();
        ASSERT_TRUE(seed.WriteLine("limit " + std::to_string(bytesPerSecond)));
        ASSERT_TRUE(seed.WaitForLine("LIMIT " + std::to_string(bytesPerSecond), kExitMs, nullptr, from));
    }
    // Pieces of the payload on disk that are the seed's.
    int PiecesOnDisk() {
        std::string disk = TestSupport::ReadBytes(downloadDir + "payload.bin");
        int n = 0;
        for (size_t at = 0; at + kPiece <= std::min(disk.size(), content.size()); at += kPiece)
            if (std::memcmp(disk.data() + at, content.data() + at, kPiece) == 0) ++n;
        return n;
    }
    bool HasResumeData() { return std::filesystem::exists(DataFolder() + hash + ".ResumeData"); }

    // A first run adds the torrent, gets a part of it and closes normally:
    // the resume data of a partial download exist.
    void DownloadPartlyAndClose() {
        CChildProcess run;
        StartProgram(run, {torrentPath});
        ASSERT_TRUE(WaitUntil([&] { return SeedUploaded() >= kSize / 8; }));
        SeedLimit(kHeld);
        run.Signal(SIGTERM);
        ASSERT_EQ(run.WaitExit(kExitMs), 0);
        ASSERT_TRUE(HasResumeData());
        ASSERT_LT(PiecesOnDisk(), kPieces);
        ASSERT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
    }

    // The next start restores the torrent (rechecked) and completes it.
    void ExpectRestartCompletes() {
        SeedLimit(0);
        CChildProcess again;
        StartProgram(again, {});
        EXPECT_TRUE(WaitUntil([&] { return PiecesOnDisk() == kPieces; }, std::chrono::minutes(3)));
        again.Signal(SIGTERM);
        EXPECT_EQ(again.WaitExit(kExitMs), 0);
        EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "payload.bin"), content);
        EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
    }
};

} // namespace

TEST_F(ProcessFixture, KilledDuringDownload) {
    ASSERT_NO_FATAL_FAILURE(DownloadPartlyAndClose());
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
    EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000000"), std::wstring::npos);
    ExpectStateFilesWhole(hash);
    ExpectRestartCompletes();
}

TEST_F(ProcessFixture, KilledDuringTheSaveAtClose) {
    // A first run closes cleanly, so old state files exist.
    ASSERT_NO_FATAL_FAILURE(DownloadPartlyAndClose());
    // Each later run is killed at one step inside its close.
    CStepFifo fifo;
    for (const std::string step : {"close: resume data asked", "close: queue file next"}) {
        SCOPED_TRACE(step);
        CChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartProgram(run, {}, {fifo.Env()}));
        run.Signal(SIGTERM);
        std::string at;
        while ((at = fifo.Reached(run)) != step) {
            ASSERT_FALSE(at.empty()) << "the close did not reach the step";
            ASSERT_TRUE(fifo.Continue());
        }
        run.Signal(SIGKILL);
        EXPECT_EQ(run.WaitExit(kExitMs), 128 + SIGKILL);
        EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000000"), std::wstring::npos);
        ExpectStateFilesWhole(hash);
    }
    ExpectRestartCompletes();
}

// A logout or Ctrl+C while the folder dialog waits for the user: the dialog
// is dismissed (nothing is added) and the program closes through its saving
// close instead of waiting for an answer.
TEST_F(ProcessFixture, TerminationSignalDismissesTheFolderDialog) {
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
    EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt")));
    EXPECT_FALSE(queue.HasSection(TestSupport::Wide(hash)));
}
