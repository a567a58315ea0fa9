// The program as a process, ended by SIGTERM while its make-torrent worker
// hashes: the dialog is opened by a double click on the main window and
// driven by real input (XTest), the program's test step holds the worker after
// each piece, so the signal comes once hashing has demonstrably begun; the
// program then ends with status 0, no .torrent, no temporary file and whole
// state files.
#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/read_resume_data.hpp>

#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/gui/XInput.h"
#include "tests/host/ProgramProcess.h"
#include "tests/host/TorrentTestKit.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;
using TestSupport::WaitUntil;

namespace {

constexpr int kExitMs = CProgramProcess::kExitMs;

std::string DataFolder() {
    return CProgramProcess::DataFolder();
}

// Starts the program alone: no payload or seed of the process fixture.
void StartProgram(CChildProcess& program, const std::vector<std::string>& args,
                  const std::vector<std::string>& env) {
    CProgramProcess process;
    process.StartProgram(program, args, env);
}

struct SScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    // The point at (dx, dy) of a dialog template whose client is cx by cy
    // dialog units: the window is laid out in exactly that proportion.
    void ClickTemplatePoint(double dx, double dy, int cx, int cy) const {
        XClickAt(x + int(dx * width / cx + 0.5), y + int(dy * height / cy + 0.5));
    }
};

// Whether the X window with this id is mapped and viewable: a toolkit window
// is created (and listed) before it is laid out and shown, and a click on it
// before then is lost.
bool IsViewable(const std::string& id) {
    CChildProcess info;
    if (!info.Start({"xwininfo", "-id", id})) return false;
    info.WaitExit(kExitMs);
    return info.Output().find("Map State: IsViewable") != std::string::npos;
}

// The largest viewable window of the X server whose title starts with this,
// if any.
bool FindWindow(const std::string& title, SScreenRect& found) {
    CChildProcess tree;
    if (!tree.Start({"xwininfo", "-root", "-tree"})) return false;
    tree.WaitExit(kExitMs);
    // 0x2a00003 "title": ("class" "Class")  510x450+0+0  +385+287
    const std::regex geometry(R"((\d+)x(\d+)[+-]-?\d+[+-]-?\d+\s+\+(-?\d+)\+(-?\d+))");
    bool any = false;
    std::istringstream lines(tree.Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" \"" + title) == std::string::npos) continue;
        std::smatch m;
        if (!std::regex_search(line, m, geometry)) continue;
        SScreenRect r{std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[1]), std::stoi(m[2])};
        std::istringstream words(line);
        std::string id;
        words >> id;
        if (r.width > 20 && r.height > 20 && (!any || r.width * r.height > found.width * found.height) &&
            IsViewable(id)) {
            found = r;
            any = true;
        }
    }
    return any;
}

SScreenRect WaitForWindow(const std::string& title) {
    SScreenRect r;
    EXPECT_TRUE(WaitUntil([&] { return FindWindow(title, r); })) << "no window \"" << title << "\"";
    return r;
}

struct MakeTorrentSignal : ::testing::Test {
    std::string downloadDir, sourceDir, targetDir, target, torrentPath, hash;
    CTracker tracker;

    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        if (!gdk_display_get_default()) gdk_init(nullptr, nullptr);
        std::filesystem::remove_all(TestSupport::TempRoot() + "/config");
        std::filesystem::remove_all(TestSupport::TempRoot() + "/data");
        downloadDir = TestSupport::MakeTempDir("down");
        sourceDir = TestSupport::MakeTempDir("source");
        targetDir = TestSupport::MakeTempDir("target");
        target = targetDir + "big.torrent";
        // The torrent the program seeds while it runs: its state files.
        SPayload payload;
        ASSERT_TRUE(MakeTrackedPayload(tracker, downloadDir, 256 << 10, 41, payload));
        torrentPath = payload.torrentPath;
        hash = payload.hash;
        for (char& c : hash)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        // Many pieces to hash: the worker is far from its end at the first.
        std::filesystem::create_directories(sourceDir);
        TestSupport::WriteBytes(sourceDir + "big.bin", "");
        std::filesystem::resize_file(sourceDir + "big.bin", 64 << 20);
        CWinApp app(L"Trelvanix");
        app.SetRegistryKey(L"Brenvolt");
        WriteLoopbackProfile(app, DataFolder(), downloadDir);
        app.WriteProfileStringW(L"MakeTorrent", L"Torrent File Name", TestSupport::Wide(target));
        app.WriteProfileStringW(L"MakeTorrent", L"Last Folder", TestSupport::Wide(sourceDir));
    }
    void TearDown() override { tracker.Stop(); }

    std::wstring Registry() {
        std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
        return reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
    }
};

} // namespace

TEST_F(MakeTorrentSignal, TerminationWhileHashingEndsCleanly) {
    CStepFifo fifo;
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}, {fifo.Env()}));

    // A double click on the main window opens the dialog (340 by 300 units).
    SScreenRect main = WaitForWindow("Trelvanix");
    XDoubleClickAt(main.x + main.width / 2, main.y + main.height / 2);
    SScreenRect dialog = WaitForWindow("Make Torrent -  Trelvanix");
    ASSERT_GT(dialog.width, 0);
    // "Add Folder": the folder chooser opens in the folder the settings
    // brought back, and its "Select" (Alt+S) takes it. Keys go to the window
    // under the pointer (no window manager).
    dialog.ClickTemplatePoint(276 + 57 / 2.0, 25 + 7, 340, 300);
    SScreenRect chooser = WaitForWindow("Select folder");
    ASSERT_GT(chooser.width, 0);
    XMoveTo(chooser.x + chooser.width / 2, chooser.y + chooser.height / 2);
    XTapAltKey("s");
    SScreenRect gone;
    ASSERT_TRUE(WaitUntil([&] { return !FindWindow("Select folder", gone); }));
    // "Make": the target is the one the settings brought back.
    dialog.ClickTemplatePoint(220 + 27, 279 + 7, 340, 300);
    ASSERT_EQ(fifo.Reached(run), "make-torrent-piece") << "the worker never hashed a piece";

    // Ended while the worker is held after its first piece. The worker may
    // hash a piece more while the signal is handled, never the rest of them;
    // then each step of the program's close is let go.
    run.Signal(SIGTERM);
    ASSERT_TRUE(fifo.Continue());
    for (std::string at; !(at = fifo.Reached(run)).empty();)
        ASSERT_TRUE(fifo.Continue());
    EXPECT_EQ(run.WaitExit(kExitMs), 0);

    // No .torrent (the worker stopped before its end) and no temporary file
    // beside it; the source untouched.
    EXPECT_TRUE(std::filesystem::is_empty(targetDir));
    EXPECT_EQ(std::filesystem::file_size(sourceDir + "big.bin"), std::uintmax_t(64 << 20));
    // The state files are whole and the close was a complete one.
    EXPECT_NE(Registry().find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);
    CIniFile queue;
    CStringW error;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(DataFolder() + "TorrentQueue.txt"), &error))
        << error.GetString();
    EXPECT_TRUE(queue.HasSection(L"Trelvanix"));
    EXPECT_TRUE(queue.HasSection(TestSupport::Wide(hash)));
    std::string resume = TestSupport::ReadBytes(DataFolder() + hash + ".ResumeData");
    ASSERT_FALSE(resume.empty());
    lt::error_code ec;
    lt::read_resume_data(resume, ec);
    EXPECT_FALSE(ec) << ec.message();
}
