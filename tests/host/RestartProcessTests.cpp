// The program as a process: killed (SIGKILL) during a download and during
// its save at close, the next start restores every torrent, and every state
// file is either the old or the new version.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "tests/host/TorrentTestKit.h"
#include "platform/WinApp.h"

extern char** environ;
namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

constexpr size_t kSize = 4 << 20;

std::string DataFolder() { return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/"; }

pid_t StartProgram(const std::vector<std::string>& args) {
    std::vector<std::string> copy = {TRELVANIX_BINARY};
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

int WaitExit(pid_t pid, int ms) {
    for (int waited = 0; waited <= ms; waited += 10) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        usleep(10000);
    }
    return -1;
}

bool WaitFor(const std::function<bool()>& done, int ms) {
    for (int waited = 0; waited <= ms; waited += 50) {
        if (done()) return true;
        usleep(50000);
    }
    return false;
}

std::uint64_t SeedUploaded(CChildProcess& seed) {
    std::string line = seed.LastLine("STATUS");
    if (line.empty()) return 0;
    size_t second = line.find(' ', 7);
    return std::stoull(line.substr(second + 1));
}

// Every state file of the data folder is whole: the queue file parses and
// holds the torrent's section, resume and piece files are complete.
void ExpectStateFilesWhole(const std::string& hash, int pieces) {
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
        EXPECT_EQ(filter.size(), size_t(pieces));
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
            // Not WriteLoopbackProfile: the upload limit keeps its default
            // here; without it the download ends before the kill catches it.
            int port = FreePort();
            app.WriteProfileInt(L"Connection", L"MinPort", port);
            app.WriteProfileInt(L"Connection", L"MaxPort", port);
            app.WriteProfileInt(L"DHT", L"DHTPort", FreePort());
            app.WriteProfileInt(L"Connection", L"MinPort2", 0);
            app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
            app.WriteProfileInt(L"Paths", L"ASDMode", 0);
            app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(downloadDir));
        }
        SPayload payload;
        ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, kSize, 33, payload));
        content = payload.content;
        torrentPath = payload.torrentPath;
        hash = payload.hash;
        for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
        // A slow seed, so the download is caught half way.
        ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", "524288"}, true));
    }
    void TearDown() override {
        seed.Stop();
        tracker.Stop();
    }
    std::wstring Registry() {
        std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
        return reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
    }
    // The next start restores the torrent (rechecked) and completes it.
    void ExpectRestartCompletes() {
        pid_t again = StartProgram({});
        ASSERT_GT(again, 0);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_TRUE(WaitFor([&] { return TestSupport::ReadBytes(downloadDir + "payload.bin") == content; }, 60000));
        auto t1 = std::chrono::steady_clock::now();
        kill(again, SIGTERM);
        EXPECT_EQ(WaitExit(again, 20000), 0);
        auto t2 = std::chrono::steady_clock::now();
        std::fprintf(stderr, "complete after %lld ms, closed after %lld ms\n",
                     (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count(),
                     (long long)std::chrono::duration_cast<std::chrono::milliseconds>(t2 - t1).count());
        EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
    }
};

} // namespace

TEST_F(ProcessFixture, KilledDuringDownload) {
    pid_t first = StartProgram({torrentPath});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return SeedUploaded(seed) >= kSize / 4; }, 30000));
    kill(first, SIGKILL);
    EXPECT_EQ(WaitExit(first, 5000), 128 + SIGKILL);
    // The run never finished: the next one does not trust resume data.
    EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000000"), std::wstring::npos);
    ExpectStateFilesWhole(hash, 64);
    ExpectRestartCompletes();
}

TEST_F(ProcessFixture, KilledDuringTheSaveAtClose) {
    // A first run adds the torrent and closes cleanly, so old state files exist.
    pid_t first = StartProgram({torrentPath});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitFor([&] { return SeedUploaded(seed) >= kSize / 8; }, 30000));
    kill(first, SIGTERM);
    ASSERT_EQ(WaitExit(first, 20000), 0);
    // The second run is killed at moments inside its close.
    for (int delayMs : {1, 5, 20}) {
        pid_t run = StartProgram({});
        ASSERT_GT(run, 0);
        usleep(1500000);
        kill(run, SIGTERM);
        usleep(useconds_t(delayMs) * 1000);
        kill(run, SIGKILL);
        WaitExit(run, 5000);
        ExpectStateFilesWhole(hash, 64);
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
        std::string tree;
        if (FILE* p = popen("xwininfo -root -tree 2>/dev/null", "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) tree.append(buf, n);
            pclose(p);
        }
        return tree.find("\"payload.bin\"") != std::string::npos;
    };
    pid_t run = StartProgram({torrentPath});
    ASSERT_GT(run, 0);
    ASSERT_TRUE(WaitFor(dialogOpen, 20000));
    kill(run, SIGTERM);
    int code = WaitExit(run, 20000);
    if (code == -1) {
        kill(run, SIGKILL); // still waiting for an answer
        WaitExit(run, 5000);
    }
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(dialogOpen());
    EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt")));
    EXPECT_FALSE(queue.HasSection(TestSupport::Wide(hash)));
}
