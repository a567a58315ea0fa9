// The program as a process: killed (SIGKILL) during a download and during
// its save at close, the next start restores every torrent, and every state
// file is either the old or the new version. Each kill first proves the
// state it interrupts: the download is partial (the seed is held back), the
// save is in progress (the program waits at a step of its close).
#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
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

namespace {

// A magnet link whose files have names the program changes on the disk:
// "What?_now.bin" (with "Remove _ from file names" on), and "a?" and "a*",
// which the same rule would make one file.
struct OddNamesFixture : ::testing::Test, CProgramProcess {
    std::string oddHash;
    std::map<std::string, std::string> contents; // by name in the torrent

    void TearDown() override { Finish(); }

    // A fresh profile, data and download folder; the torrent on the tracker
    // and its seed.
    void PrepareOdd() {
        ASSERT_NO_FATAL_FAILURE(
            Prepare(44, [](CWinApp& app) { app.WriteProfileInt(L"Paths", L"Remove_FromFileNames", 1); }));
        seed.Stop();
        const std::string folder = seedDir + "odd/";
        std::filesystem::create_directories(folder);
        unsigned n = 0;
        for (const char* name : {"What?_now.bin", "a?", "a*"}) {
            ++n;
            contents[name] = MakeFile(folder + name, kPiece * 2 + 1000 * n, 50 + n);
        }
        const std::string oddTorrent = seedDir + "odd.torrent";
        ASSERT_TRUE(MakeTorrent(seedDir + "odd", oddTorrent, tracker.Announce(), 64));
        oddHash = InfoHashOf(oddTorrent);
        ASSERT_TRUE(tracker.Allow({oddHash}));
        ASSERT_TRUE(StartPeer(seed, oddTorrent, seedDir, {}, true));
    }
    std::string UpperHash() const {
        std::string upper = oddHash;
        for (char& c : upper)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }
    // What a run that has just added the magnet link leaves in the data
    // folder (the program takes only .torrent files from its command line):
    // the empty "HASH.Torrent" and a section without metadata, with the
    // tracker, to be started. The next start goes on with it.
    void PlantMagnet() const {
        std::filesystem::create_directories(DataFolder());
        TestSupport::WriteBytes(DataFolder() + UpperHash() + ".Torrent", "");
        CIniFile queue;
        const CStringW section = TestSupport::Wide(UpperHash());
        const std::pair<const wchar_t*, std::string> values[] = {
            {L"Priority", "1"},          {L"Status", "2"},
            {L"Destination", downloadDir}, {L"Done", "false"},
            {L"HasMetadata", "false"},   {L"HashInfoTracker", tracker.Announce()},
            {L"HashInfoTier", "0"}};
        for (const auto& [key, value] : values)
            queue.SetString(section, key, TestSupport::Wide(value));
        ASSERT_TRUE(queue.Save(TestSupport::Wide(DataFolder() + "TorrentQueue.txt")));
    }

    // The files of the download folder's "odd", by name.
    std::map<std::string, std::string> OnDisk() const {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(downloadDir + "odd", ec))
            files[e.path().filename().string()] = TestSupport::ReadBytes(e.path().string());
        return files;
    }
    // The download is complete under the names the program gives the
    // files: "a?" and "a*" as two files, each with its own content.
    bool CompleteUnderTheProgramsNames() const {
        const std::map<std::string, std::string> disk = OnDisk();
        if (disk.size() != 3 || !disk.count("What- now.bin") || !disk.count("a-") || !disk.count("a- (2)"))
            return false;
        return disk.at("What- now.bin") == contents.at("What?_now.bin") &&
               std::multiset<std::string>{disk.at("a-"), disk.at("a- (2)")} ==
                   std::multiset<std::string>{contents.at("a?"), contents.at("a*")};
    }
    std::wstring Section(const wchar_t* key) const {
        CIniFile queue;
        queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt"));
        return queue.GetString(TestSupport::Wide(UpperHash()), key).str();
    }
    // Finished downloads in "Downloads.log.txt" (one line each).
    static int Finished() {
        const std::wstring log = Utf16File(DataFolder() + "Downloads.log.txt");
        int n = 0;
        for (size_t at = log.find(L"\r\n"); at != std::wstring::npos; at = log.find(L"\r\n", at + 1))
            ++n;
        return n;
    }
};

} // namespace

// The magnet's metadata is kept at once and its files keep the names they
// were given: killed (a crash) or closed after the download, the next start
// has the torrent complete without a new download (the seed is gone), and
// "a?" and "a*" are two files.
TEST_F(OddNamesFixture, AMagnetSurvivesAKillOrACloseWithItsFileNames) {
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal == SIGKILL ? "killed" : "closed");
        ASSERT_NO_FATAL_FAILURE(PrepareOdd());
        ASSERT_NO_FATAL_FAILURE(PlantMagnet());
        CChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartProgram(run, {}));
        // The metadata is stored (its section says so) and the download is
        // complete, under the program's names.
        ASSERT_TRUE(WaitUntil([&] {
            return Section(L"HasMetadata") == L"true" && CompleteUnderTheProgramsNames();
        })) << "section: "
            << WideToUtf8(CStringW(Section(L"HasMetadata").c_str())) << ", files: " << OnDisk().size();
        ASSERT_EQ(Section(L"RemoveUnderscores"), L"true");
        ASSERT_TRUE(WaitUntil([&] { return Finished() == 1; }));
        run.Signal(signal);
        EXPECT_EQ(run.WaitExit(kExitMs), signal == SIGKILL ? 128 + SIGKILL : 0);
        seed.Stop();
        // The underscore option changed since: the torrent keeps its names.
        {
            CWinApp app(L"Trelvanix");
            app.SetRegistryKey(L"Brenvolt");
            app.WriteProfileInt(L"Paths", L"Remove_FromFileNames", 0);
        }
        CChildProcess again;
        ASSERT_NO_FATAL_FAILURE(StartProgram(again, {}));
        EXPECT_TRUE(WaitUntil([&] { return Finished() == 2; })) << "the restored torrent did not complete";
        again.Signal(SIGTERM);
        EXPECT_EQ(again.WaitExit(kExitMs), 0);
        EXPECT_TRUE(CompleteUnderTheProgramsNames());
        Finish();
    }
}
