// A desktop of a test's own: a private X server (Xvfb) with a window manager
// that keeps windows from stealing the focus (metacity), seen and driven
// through a connection of the test's own. Real pointer input goes to this
// server only, so the tests that use it need not run alone.
//
// Kept apart from the tests: the X headers define names such as None and Bool.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

class CPrivateDesktop {
public:
    CPrivateDesktop();
    ~CPrivateDesktop();
    CPrivateDesktop(const CPrivateDesktop&) = delete;
    CPrivateDesktop& operator=(const CPrivateDesktop&) = delete;

    // Starts the server and the window manager; false (and why in Problem())
    // when either does not come up.
    bool Start();
    std::string Problem() const;
    // The DISPLAY value of the server (":N").
    std::string Display() const;

    // The largest window the window manager manages for the process, or 0.
    unsigned long WindowOfProcess(pid_t pid);
    // The window the window manager holds active (_NET_ACTIVE_WINDOW), or 0.
    unsigned long ActiveWindow();
    // Whether the window manager stacks window above below
    // (_NET_CLIENT_LIST_STACKING).
    bool StackedAbove(unsigned long window, unsigned long below);
    // The colour on the screen at x, y (0xRRGGBB).
    std::uint32_t PixelAt(int x, int y);
    // A window of another program (this connection), plain in this colour:
    // shown at x, y and taking the focus when clicked. 0 when it could not
    // be made.
    static constexpr std::uint32_t kOtherWindowColour = 0x3070C0;
    unsigned long OpenOtherWindow(int x, int y, int width, int height);
    // A click with the first button into the middle of the window, as a user
    // makes it (XTest).
    void ClickInto(unsigned long window);
    // A fresh X server time (read off a property change on the other window).
    std::uint32_t ServerTime();
    // Sends a startup-notification message to the root window, as a
    // launcher does ("new: ID=... NAME=...").
    void SendStartupMessage(const std::string& message);
    // The startup-notification messages seen on the root window so far.
    std::vector<std::string> StartupMessages();
    // Saves the whole screen as a PNG file.
    bool Screenshot(const std::string& path);

private:
    struct SState;
    std::unique_ptr<SState> m;
    void Pump();
};

} // namespace TestSupport
