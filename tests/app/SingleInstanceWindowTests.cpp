// A later start brings the running program's window forward under a window
// manager that keeps windows from stealing the focus (metacity on an X
// server of the test's own), as a user meets it: the user works in the
// program, clicks into another program's window, and then starts the
// program with a .torrent, from a terminal or from a launcher.
#include <csignal>
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/app/ProgramStarts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/PrivateDesktop.h"
#include "tests/support/TestSupport.h"

using namespace ProgramStarts;

namespace {

// A point where the two windows overlap.
constexpr int kOverlapX = 380, kOverlapY = 200;

class SecondStartUnderAWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop.Start()) << desktop.Problem();
        folder = TestSupport::TempRoot() + "/x";
        std::filesystem::create_directories(folder);
        WriteProgramSettings(folder);
        ASSERT_TRUE(Start(running, {}, Options()));
        ASSERT_TRUE(WaitUntilUp(running, desktop.Display())) << running.Output();
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            return (window = desktop.WindowOfProcess(running.Pid())) != 0;
        })) << "the program's window was not shown";
        // Over the right part of the program's window (which sits at 20, 20
        // and is 400 by 200), so that the screenshots show which is on top;
        // the middles of both stay clear for the clicks.
        other = desktop.OpenOtherWindow(300, 120, 400, 300);
        ASSERT_NE(other, 0u);
    }

    void TearDown() override {
        if (running.Running()) {
            running.Signal(SIGTERM);
            EXPECT_EQ(running.WaitExit(60000), 0);
        }
    }

    TestSupport::SChildOptions Options(const std::string& startupId = {}) const {
        TestSupport::SChildOptions o{{}, {"DISPLAY=" + desktop.Display()}, true};
        if (!startupId.empty()) o.env.push_back("DESKTOP_STARTUP_ID=" + startupId);
        return o;
    }

    // The user works in the program, then clicks into the other window.
    void UserTurnsToTheOtherWindow() {
        desktop.ClickInto(window);
        ASSERT_TRUE(TestSupport::WaitUntil([&] { return desktop.ActiveWindow() == window; }))
            << "the program's window did not take the click's focus";
        desktop.ClickInto(other);
        ASSERT_TRUE(TestSupport::WaitUntil([&] {
            return desktop.ActiveWindow() == other && desktop.StackedAbove(other, window) &&
                   desktop.PixelAt(kOverlapX, kOverlapY) == desktop.kOtherWindowColour;
        })) << "the other window did not come forward on the click";
    }

    // A later start with a .torrent: the file is added and the program's
    // window becomes the active one.
    void LaterStartComesForward(const std::string& name, const std::string& startupId) {
        const std::string torrent = folder + "/" + name + ".torrent";
        WriteTorrent(torrent);
        TestSupport::CChildProcess later;
        ASSERT_TRUE(Start(later, {torrent}, Options(startupId)));
        EXPECT_EQ(later.WaitExit(60000), 0) << later.Output();
        EXPECT_TRUE(WaitForFile(DataFolder() + name + ".torrent"));
        const bool forward = TestSupport::WaitUntil(
            [&] { return desktop.ActiveWindow() == window && desktop.StackedAbove(window, other); });
        // Where the two overlap the program's window shows once it has
        // painted there (the other one is plain blue).
        const bool painted = forward && TestSupport::WaitUntil([&] {
                                 return desktop.PixelAt(kOverlapX, kOverlapY) != desktop.kOtherWindowColour;
                             });
        desktop.Screenshot(TestSupport::ScreenshotPath("second-start-" + name + ".png"));
        EXPECT_TRUE(forward) << "active: " << desktop.ActiveWindow() << ", the program's: " << window
                             << ", the other: " << other
                             << ", on top: " << desktop.StackedAbove(window, other) << "\n"
                             << running.Output();
        EXPECT_TRUE(painted);
    }

    TestSupport::CPrivateDesktop desktop;
    std::string folder;
    TestSupport::CChildProcess running;
    unsigned long window = 0;
    unsigned long other = 0;
};

} // namespace

// From a terminal: no launcher's id, the later start's own time.
TEST_F(SecondStartUnderAWindowManager, FromATerminal) {
    UserTurnsToTheOtherWindow();
    LaterStartComesForward("from-terminal", "");
}

// From a launcher, which gives the start an id with the time of the user's
// click on it: the running program takes it, and ends the launch.
TEST_F(SecondStartUnderAWindowManager, FromALauncher) {
    UserTurnsToTheOtherWindow();
    const std::string id = "test-launcher-" + std::to_string(getpid()) + "-host-Trelvanix-1_TIME" +
                           std::to_string(desktop.ServerTime());
    desktop.SendStartupMessage("new: ID=" + id + " NAME=Trelvanix SCREEN=0");
    LaterStartComesForward("from-launcher", id);
    const bool ended = TestSupport::WaitUntil(
        [&] {
            for (const std::string& m : desktop.StartupMessages())
                if (m.rfind("remove:", 0) == 0 && (m.find(" ID=" + id) != std::string::npos ||
                                                   m.find(" ID=\"" + id + "\"") != std::string::npos))
                    return true;
            return false;
        },
        std::chrono::seconds(20));
    std::string seen;
    for (const std::string& m : desktop.StartupMessages())
        seen += m + "\n";
    EXPECT_TRUE(ended) << "the launch was not ended; seen:\n" << seen;
}
