// The program as a process, ended by SIGTERM early in its start-up (a
// logout while the saved torrents are being restored): it closes through
// its saving close, ends with status 0 and leaves every state file whole.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;

namespace {

constexpr int kTorrents = 50;

// Whether the process has SIGTERM blocked and caught: it reached the first
// step of its main. (A blocked mask alone is no proof: libraries that start
// threads before main block every signal for a moment while they do.)
bool TerminationBlocked(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    bool blocked = false, caught = false;
    while (std::getline(status, line)) {
        if (line.rfind("SigBlk:", 0) == 0) blocked = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
        if (line.rfind("SigCgt:", 0) == 0) caught = (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return blocked && caught;
}

struct StartupSignalFixture : ::testing::Test {
    std::string dataDir, downloadDir;
    std::vector<std::string> hashes;

    void SetUp() override {
        std::filesystem::remove_all(TestSupport::TempRoot() + "/config");
        dataDir = TestSupport::MakeTempDir("data");
        downloadDir = TestSupport::MakeTempDir("down");
        const std::string contentDir = TestSupport::MakeTempDir("content");
        {
            CWinApp app(L"Trelvanix");
            app.SetRegistryKey(L"Brenvolt");
            app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(dataDir));
            const int port = TestSupport::FreePort();
            app.WriteProfileInt(L"Connection", L"MinPort", port);
            app.WriteProfileInt(L"Connection", L"MaxPort", port);
            app.WriteProfileInt(L"Connection", L"MinPort2", 0);
            app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
            app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
            app.WriteProfileInt(L"Paths", L"ASDMode", 0);
            app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(downloadDir));
            app.WriteProfileInt(L"Configuration", L"Complete Shutdown", 1);
        }
        // 50 saved torrents as a previous run leaves them: the .torrent
        // copies and their queue sections, all of them running.
        CIniFile queue;
        queue.SetEncoding(CIniFile::Encoding::Utf16Le);
        queue.SetString(L"Trelvanix", L"Commander", L"Zarvellia");
        for (int i = 0; i < kTorrents; ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            TestSupport::WriteBytes(contentDir + name, std::string(20000 + i, char('a' + i % 26)));
            lt::file_storage fs;
            lt::add_files(fs, contentDir + name);
            lt::create_torrent ct(fs, 16384);
            lt::set_piece_hashes(ct, contentDir);
            std::string bytes;
            lt::bencode(std::back_inserter(bytes), ct.generate());
            const std::string copy = dataDir + "torrent" + std::to_string(i) + ".torrent";
            TestSupport::WriteBytes(copy, bytes);
            lt::torrent_info ti(bytes, lt::from_span);
            std::string hash;
            for (unsigned char c : ti.info_hashes().v1) {
                static const char digits[] = "0123456789ABCDEF";
                hash += digits[c >> 4];
                hash += digits[c & 15];
            }
            hashes.push_back(hash);
            const CStringW section = TestSupport::Wide(hash);
            queue.SetString(section, L"Torrent", TestSupport::Wide(copy));
            queue.SetString(section, L"Priority", L"1");
            queue.SetString(section, L"Status", L"2");
            queue.SetString(section, L"Destination", TestSupport::Wide(downloadDir));
        }
        ASSERT_TRUE(queue.Save(TestSupport::Wide(dataDir + "TorrentQueue.txt")));
    }

    std::wstring Registry() {
        std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
        return reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
    }

    // Every state file is whole: the settings, the queue file with every
    // torrent's section, each resume file that exists.
    void ExpectStateFilesWhole() {
        CRegistryStore store;
        store.Open(TestSupport::Wide(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg"),
                   L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        EXPECT_TRUE(store.LoadError().IsEmpty()) << store.LoadError().GetString();
        CIniFile queue;
        CStringW error;
        ASSERT_TRUE(queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt"), &error)) << error.GetString();
        for (const std::string& hash : hashes) {
            EXPECT_TRUE(queue.HasSection(TestSupport::Wide(hash))) << hash;
            // The close saved every torrent's resume data.
            const std::string resume = TestSupport::ReadBytes(dataDir + hash + ".ResumeData");
            ASSERT_FALSE(resume.empty()) << hash;
            lt::error_code ec;
            lt::read_resume_data(resume, ec);
            EXPECT_FALSE(ec) << hash << ": " << ec.message();
        }
    }
};

} // namespace

TEST_F(StartupSignalFixture, TerminationDuringTheStartClosesCleanly) {
    // The delays are the point: each lands the signal at another stage of
    // the start (window creation, session, restoring the torrents, running).
    for (int delayMs : {0, 5, 50, 500}) {
        SCOPED_TRACE("SIGTERM " + std::to_string(delayMs) + " ms after the start");
        TestSupport::CChildProcess run;
        ASSERT_TRUE(run.Start({TRELVANIX_BINARY}));
        // The start is the first step of main, seen from outside.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!TerminationBlocked(run.Pid())) {
            ASSERT_EQ(run.WaitExit(0), -1) << "ended before its start";
            if (std::chrono::steady_clock::now() > deadline) {
                run.Signal(SIGKILL);
                FAIL() << "the program never blocked SIGTERM";
            }
            std::this_thread::yield();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        run.Signal(SIGTERM);
        const int status = run.WaitExit(120000);
        EXPECT_EQ(status, 0) << "exit status (128 + the signal that ended it)";
        // Every run reaches the close, which saves every torrent.
        EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
        ExpectStateFilesWhole();
    }
}
