// Two real processes of the program: the second start hands its command
// line to the first and ends.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <cstring>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"

extern char** environ;

namespace {

std::string MainLogPath() { return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/Trelvanix.log.txt"; }

std::wstring MainLog() {
    std::string bytes = TestSupport::ReadBytes(MainLogPath());
    if (bytes.size() < 2) return L"";
    return TextCodec::DecodeUtf16Le(bytes.substr(2));
}

pid_t Start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string bin = TRELVANIX_BINARY;
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    return pid;
}

// Waits for the process; returns its exit status, or -1 after the time-out.
int WaitExit(pid_t pid, int ms) {
    for (int waited = 0; waited < ms; waited += 20) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

bool WaitForLog(const std::wstring& needle, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (MainLog().find(needle) != std::wstring::npos) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string DataFolder() { return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/"; }

// A small valid .torrent file.
void WriteTorrent(const std::string& path) {
    TestSupport::WriteBytes(path, "d4:infod6:lengthi1e4:name1:x12:piece lengthi16384e6:pieces20:" +
                                      std::string(20, 'p') + "ee");
}

bool WaitForFile(const std::string& path, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

size_t CountTorrentCopies() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(DataFolder()))
        if (e.path().extension() == ".torrent") ++n;
    return n;
}

bool SendRaw(const std::string& bytes) {
    std::string path = TestSupport::TempRoot() + "/run/Trelvanix/Trelvanix.sock";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) ok = send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    close(s);
    return ok;
}

} // namespace

TEST(SingleInstance, SecondStartHandsOverItsCommandLine) {
    // The program's settings: a port of the system's choice and an automatic
    // save folder (no dialog).
    std::string folder = TestSupport::TempRoot() + "/x";
    std::filesystem::create_directories(folder);
    {
        CWinApp app(L"Trelvanix");
        app.SetRegistryKey(L"Brenvolt");
        app.WriteProfileInt(L"Connection", L"MinPort", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort", 0);
        app.WriteProfileInt(L"Connection", L"MinPort2", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
        app.WriteProfileInt(L"Paths", L"ASDMode", 0);
        app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(folder + "/"));
    }
    pid_t first = Start({});
    ASSERT_GT(first, 0);
    ASSERT_TRUE(WaitForLog(L"Loading the saved torrents", 15000)) << "the first instance did not come up";

    // A quoted path with a blank and an upper-case suffix arrives unchanged,
    // quotes removed, and is added (its copy lands in the data folder).
    WriteTorrent(folder + "/a b.TORRENT");
    std::string quoted = "\"" + folder + "/a b.TORRENT\"";
    pid_t second = Start({quoted});
    EXPECT_EQ(WaitExit(second, 10000), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "a b.TORRENT.torrent", 5000));

    // Two arguments travel as one path.
    WriteTorrent(folder + "/a.txt b.torrent");
    pid_t third = Start({folder + "/a.txt", "b.torrent"});
    EXPECT_EQ(WaitExit(third, 10000), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "a.txt b.torrent", 5000));

    // No arguments: nothing is added.
    size_t before = CountTorrentCopies();
    pid_t fourth = Start({});
    EXPECT_EQ(WaitExit(fourth, 10000), 0);
    // Malformed hand-overs are refused without harm.
    EXPECT_TRUE(SendRaw(std::string(5000, 'a')));
    EXPECT_TRUE(SendRaw(std::string("x\0y.torrent", 11)));
    EXPECT_TRUE(SendRaw("\xFF\xFE.torrent"));
    // More than 4096 bytes only raises the window.
    pid_t fifth = Start({std::string(5000, 'z') + ".torrent"});
    EXPECT_EQ(WaitExit(fifth, 10000), 0);
    // A path longer than an atom name (255 characters) is handed over whole.
    std::string deep = folder + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
    std::filesystem::create_directories(deep);
    WriteTorrent(deep + "/long.torrent");
    pid_t sixth = Start({deep + "/long.torrent"});
    EXPECT_EQ(WaitExit(sixth, 10000), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "long.torrent", 5000));
    // So is a file: URI.
    WriteTorrent(folder + "/u v.torrent");
    pid_t seventh = Start({"file://" + folder + "/u%20v.torrent"});
    EXPECT_EQ(WaitExit(seventh, 10000), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "u v.torrent", 5000));
    EXPECT_EQ(CountTorrentCopies(), before + 2);
    // An address that is no link is logged as unreachable.
    pid_t eighth = Start({"ftp://127.0.0.1/x.torrent"});
    EXPECT_EQ(WaitExit(eighth, 10000), 0);
    EXPECT_TRUE(WaitForLog(L"ftp://127.0.0.1/x.torrent download failed (no server connection)", 5000));
    EXPECT_EQ(WaitExit(first, 1), -1) << "the first instance ended";

    // SIGTERM closes through the program's own close, which marks a complete shutdown.
    kill(first, SIGTERM);
    EXPECT_EQ(WaitExit(first, 15000), 0);
    std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
    std::wstring regText = reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
    EXPECT_NE(regText.find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);

    // With the first instance gone, a new start is a first instance again.
    pid_t again = Start({});
    EXPECT_EQ(WaitExit(again, 2000), -1);
    kill(again, SIGTERM);
    EXPECT_EQ(WaitExit(again, 15000), 0);
}
