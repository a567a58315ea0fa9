// The skinned main window on a real display, driven by real pointer input:
// its frame (and the picture of it kept between paints), the caption drag,
// the close button.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <csignal>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "host/TorrentAnzeige.h"
#include "platform/CommonDialogs.h"
#include "platform/Menu.h"
#include "platform/TrayIcon.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "platform/detail/WndFrame.h"
#include "tests/support/SurfacePicture.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowIcon.h"

void XMoveTo(int rootX, int rootY);
void XButton(int button, bool press);

namespace {

COLORREF PixelAt(GdkPixbuf* pb, int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return RGB(p[0], p[1], p[2]);
}

// A main window that records its close instead of shutting the session down.
class CProbeWindow : public CTorrentAnzeige {
public:
    int closes = 0;
    int optionsDialogs = 0;

protected:
    void OnClose() override { ++closes; }
    INT_PTR RunOptionsDialog(const CStringW&) override {
        ++optionsDialogs;
        return IDCANCEL;
    }
};

// A tray manager (trayer) on the test's X server for the test's life.
struct RealTray {
    GPid pid = 0;
    bool Start() {
        gchar* argv[] = {const_cast<gchar*>("/usr/bin/trayer"), nullptr};
        if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, &pid, nullptr))
            return false;
        return Platform::PumpMessagesUntil([] { return CTrayIcon::TrayAvailable(); }, 10000);
    }
    ~RealTray() {
        if (!pid) return;
        kill(pid, SIGTERM);
        g_spawn_close_pid(pid);
    }
};

class FrameWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
        app.WriteProfileStringW(L"Configuration", L"Torrents",
                                TestSupport::Wide(TestSupport::MakeTempDir("data")));
        app.WriteProfileInt(L"Connection", L"MinPort", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort", 0);
        app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
        ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x12EF0000, CRect(100, 100, 500, 300),
                               nullptr, 0));
        w.ShowWindow(SW_SHOW);
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Origin().x == 100 + 18; }, 30000));
        Platform::PumpMessages(300);
    }
    void TearDown() override {
        if (w.m_hWnd) w.DestroyWindow();
    }
    CPoint Origin() {
        CPoint p(0, 0);
        w.ClientToScreen(&p);
        return p;
    }
    GdkPixbuf* Shot(const char* name) {
        CRect r;
        w.GetWindowRect(&r);
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
        gdk_pixbuf_save(shot, TestSupport::ScreenshotPath(name).c_str(), "png", nullptr, nullptr);
        return shot;
    }
    CWinApp app{L"Trelvanix"};
    CProbeWindow w;
};

} // namespace

TEST_F(FrameWindow, FrameSurroundsTheClientInTheSchemeColours) {
    CRect client;
    w.GetClientRect(&client);
    EXPECT_EQ(client, CRect(0, 0, 364, 146));
    GdkPixbuf* shot = Shot("frame.png");
    ASSERT_NE(shot, nullptr);
    // The caption band: a light grey multiplied by the tint (50, 70, 130) is
    // bluish and dark; the client is painted in the scheme's background,
    // the tint itself (here between the version text and the log lines).
    const COLORREF caption = PixelAt(shot, 200, 9);
    EXPECT_LT(GetRValue(caption), GetBValue(caption));
    EXPECT_LT(GetBValue(caption), 140);
    EXPECT_EQ(PixelAt(shot, 100, 62), RGB(50, 70, 130));
    // The released close button is drawn in the button colour (yellowish).
    const COLORREF button = PixelAt(shot, 3 + 1, 18 + 5);
    EXPECT_GT(GetRValue(button), 180);
    EXPECT_LT(GetBValue(button), 60);
    g_object_unref(shot);
}

TEST_F(FrameWindow, CloseButtonClosesOnlyWhenReleasedOnIt) {
    // Pressed, then released outside: no close, the button is released.
    XMoveTo(100 + 7, 100 + 22);
    XButton(1, true);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.m_bClosePressed; }, 30000));
    XMoveTo(100 + 60, 100 + 60);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !w.m_bClosePressed; }, 30000));
    XButton(1, false);
    EXPECT_FALSE(w.m_bClosePressed);
    // A full click on it closes.
    XMoveTo(100 + 7, 100 + 22);
    XButton(1, true);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.m_bClosePressed; }, 30000));
    XButton(1, false);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.closes == 1; }, 30000));
    EXPECT_EQ(w.m_strVersionText, L"Shutdown ...");
}

TEST_F(FrameWindow, CaptionDragMovesTheWindow) {
    XMoveTo(300, 108);
    XButton(1, true);
    for (int i = 1; i <= 10; ++i) {
        XMoveTo(300 + 4 * i, 108 + 3 * i);
        Platform::PumpMessages(20);
    }
    XButton(1, false);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            CRect r;
            w.GetWindowRect(&r);
            return r.left == 140 && r.top == 130;
        },
        30000));
}

namespace {

// Clicks the open menu's entry with the given id once it is shown.
struct MenuClicker {
    UINT id;
    std::vector<std::wstring> texts;
    UINT defaultId = 0;
    bool clicked = false;
    static gboolean Poll(gpointer data) {
        auto* self = static_cast<MenuClicker*>(data);
        RECT r;
        const CMenu* menu = Platform::OpenMenu();
        if (!menu || !Platform::OpenMenuItemRect(self->id, &r) || r.right - r.left < 2)
            return G_SOURCE_CONTINUE;
        for (const CMenu::Item& i : menu->Items())
            self->texts.push_back(i.text.GetString());
        self->defaultId = menu->GetDefaultItem();
        XMoveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        XButton(1, true);
        XButton(1, false);
        self->clicked = true;
        return G_SOURCE_REMOVE;
    }
};

} // namespace

TEST_F(FrameWindow, RightClickMenuSwitchesTheView) {
    // The window holds an IP filter (the session's), so "Clear ban list" shows.
    ASSERT_NE(w.IpFilter(), nullptr);
    MenuClicker clicker{CTorrentAnzeige::IDC_VIEW, {}};
    const guint poll = g_timeout_add(20, &MenuClicker::Poll, &clicker);
    const CPoint origin = Origin();
    XMoveTo(origin.x + 40, origin.y + 40);
    XButton(3, true);
    XButton(3, false);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.Settings().bSimpleDisplay; }, 10000));
    if (!clicker.clicked) g_source_remove(poll);
    const std::vector<std::wstring> expected = {L"Add Torrent File",
                                                L"Add Torrent Hash",
                                                L"Add Torrent URL/ML",
                                                L"",
                                                L"Make Torrent",
                                                L"",
                                                L"Pause All",
                                                L"",
                                                L"Options",
                                                L"Clear ban list",
                                                L"UL/DL Diagram",
                                                L"Simple View",
                                                L"Peer DB Query",
                                                L"Check for Update",
                                                L"Show Log",
                                                L"DHT Status"};
    EXPECT_EQ(clicker.texts, expected);
    EXPECT_EQ(clicker.defaultId, UINT(CTorrentAnzeige::IDC_MAKE_TORRENT));
}

TEST_F(FrameWindow, MinimiseWithoutATrayKeepsTheWindowReachable) {
    ASSERT_FALSE(CTrayIcon::TrayAvailable());
    XMoveTo(100 + 7, 100 + 35);
    XButton(1, true);
    XButton(1, false);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.IsIconic() != FALSE; }, 30000));
    EXPECT_TRUE(w.IsWindowVisible());
    EXPECT_FALSE(w.TrayIcon().IsShown());
}

TEST_F(FrameWindow, MinimiseToARealTrayAndBack) {
    if (!g_file_test("/usr/bin/trayer", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "trayer is not installed";
    RealTray tray;
    ASSERT_TRUE(tray.Start());
    // Minimising twice shows one icon; the window hides.
    XMoveTo(100 + 7, 100 + 35);
    XButton(1, true);
    XButton(1, false);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.IsHiddenInTray(); }, 30000));
    w.SendMessageW(WM_SIZE, SIZE_MINIMIZED, 0);
    EXPECT_FALSE(w.IsWindowVisible());
    RECT icon{};
    // Placed once the tray has embedded it.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return w.TrayIcon().GetScreenRect(&icon) && icon.right - icon.left >= 8 && icon.left >= 0; },
        10000));
    // A click on the icon restores the window and removes the icon.
    XMoveTo((icon.left + icon.right) / 2, (icon.top + icon.bottom) / 2);
    XButton(1, true);
    XButton(1, false);
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return w.IsWindowVisible() && !w.IsHiddenInTray(); }, 30000));
    EXPECT_FALSE(w.TrayIcon().IsShown());
}

// ---- the frame's kept picture ------------------------------------------------

namespace {

// The pixels of a picture, row by row (0x00RRGGBB).
using Picture = TestSupport::SPicture;

Picture Read(cairo_surface_t* s) {
    return TestSupport::ReadPicture(s);
}

Picture Read(GdkPixbuf* pb) {
    Picture p;
    p.width = gdk_pixbuf_get_width(pb);
    p.height = gdk_pixbuf_get_height(pb);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            const COLORREF c = PixelAt(pb, x, y);
            p.pixels.push_back(std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 |
                               GetBValue(c));
        }
    return p;
}

// The frame painted afresh, part by part, on white (as the window's frame
// picture starts), without any kept picture.
Picture FreshFrame(TrelvanixGrafik::CTrelvanixFenster& w) {
    const CSize size = w.GetWindowSize();
    CBitmap bitmap;
    bitmap.CreateCompatibleBitmap(nullptr, size.cx, size.cy);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap* old = dc.SelectObject(&bitmap);
    dc.FillSolidRect(0, 0, size.cx, size.cy, 0xFFFFFF);
    w.DrawFrame(&dc);
    dc.SelectObject(old);
    return Read(bitmap.Surface());
}

// The first pixel of the frame (outside the client rectangle and the
// window's rounded corners) where two pictures differ, or "" when none does.
std::string FirstFrameDifference(const Picture& a, const Picture& b, const CRect& client) {
    if (a.width != b.width || a.height != b.height)
        return "size " + std::to_string(a.width) + "x" + std::to_string(a.height) + " against " +
               std::to_string(b.width) + "x" + std::to_string(b.height);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            if (client.PtInRect(CPoint(x, y))) continue;
            const bool corner = (x < 2 || x >= a.width - 2) && (y < 2 || y >= a.height - 2);
            if (corner || a.At(x, y) == b.At(x, y)) continue;
            char text[96];
            std::snprintf(text, sizeof text, "(%d, %d): %06x against %06x", x, y, a.At(x, y), b.At(x, y));
            return text;
        }
    return "";
}

CRect ClientInWindow(CWnd& w) {
    return w.NonClient() ? w.NonClient()->client : CRect();
}

} // namespace

// Each change of what the frame shows reaches the frame's picture on its
// next full paint, equal pixel for pixel to a fresh paint of every part;
// and the change shows (the picture differs from the one before it).
TEST_F(FrameWindow, KeptFramePictureFollowsEveryChange) {
    struct Change {
        const char* name;
        std::function<void()> apply;
    };
    const Change changes[] = {
        {"activated", [&] { w.SendMessageW(WM_NCACTIVATE, TRUE, 0); }},
        {"deactivated", [&] { w.SendMessageW(WM_NCACTIVATE, FALSE, 0); }},
        {"title", [&] { w.SetTitle(L"Another title [2]"); }},
        {"status text",
         [&] {
             w.m_strStatusText = L"A changed status line";
             w.DrawStatusText(nullptr);
         }},
        {"close pressed", [&] { w.m_bClosePressed = true; }},
        {"close released", [&] { w.m_bClosePressed = false; }},
        {"minimise pressed", [&] { w.m_bMinimizePressed = true; }},
        {"thumb dragged", [&] { w.m_ptDragStart = CPoint(5, 5); }},
        {"thumb moved", [&] { w.m_nThumbPos = 70; }},
        {"rate bars", [&] { w.SetRateBars(30, 60, 100, 10, 90, 100, 5, 10); }},
        {"text colour", [&] { w.m_Colors.inactiveText = RGB(255, 0, 0); }},
        {"resized",
         [&] {
             w.MoveWindow(100, 100, 520, 260, TRUE);
             ASSERT_TRUE(Platform::PumpMessagesUntil(
                 [&] {
                     CRect c;
                     w.GetClientRect(&c);
                     // ... and the frame's picture has the new size (its draw).
                     return c.Width() == 520 - 36 && c.Height() == 260 - 54 && w.NonClient()->buffer &&
                            cairo_image_surface_get_width(w.NonClient()->buffer) == 520 &&
                            cairo_image_surface_get_height(w.NonClient()->buffer) == 260;
                 },
                 5000));
         }},
        // The lamps lie beyond the right edge of a 400 pixel wide window.
        {"lamps", [&] { w.SetStatusLeds(true, false); }},
    };
    WndNonClient* nc = w.NonClient();
    ASSERT_NE(nc, nullptr);
    // The changes start from an inactive frame: on a desktop without a
    // window manager the keyboard focus follows the pointer, and an earlier
    // test may have left it over this window.
    w.SendMessageW(WM_NCACTIVATE, FALSE, 0);
    Platform::PumpMessages(0);
    WndFrame::Repaint(&w);
    ASSERT_NE(nc->buffer, nullptr);
    Picture before = Read(nc->buffer);
    EXPECT_EQ(FirstFrameDifference(before, FreshFrame(w), ClientInWindow(w)), "") << "first paint";
    for (const Change& c : changes) {
        c.apply();
        Platform::PumpMessages(0);
        WndFrame::Repaint(&w);
        const Picture after = Read(nc->buffer);
        EXPECT_EQ(FirstFrameDifference(after, FreshFrame(w), ClientInWindow(w)), "") << c.name;
        EXPECT_NE(FirstFrameDifference(after, before, ClientInWindow(w)), "") << c.name << " does not show";
        // A second paint without a change shows the same.
        WndFrame::Repaint(&w);
        EXPECT_EQ(FirstFrameDifference(Read(nc->buffer), after, ClientInWindow(w)), "") << c.name << ", again";
        before = after;
    }
}

// On the screen: a real press on the close button, then the whole frame
// repainted (its activation changes) while the button is held, shows the
// pressed button and the other caption colour; after the release outside it
// the next full paint shows the released button again. Each time the
// frame on the screen equals a fresh paint of every part.
TEST_F(FrameWindow, FrameOnScreenShowsTheCurrentState) {
    const CRect client = ClientInWindow(w);
    auto screenMatches = [&](std::string* why) {
        CRect r;
        w.GetWindowRect(&r);
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
        if (!shot) return false;
        *why = FirstFrameDifference(Read(shot), FreshFrame(w), client);
        g_object_unref(shot);
        return why->empty();
    };
    std::string why;
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return screenMatches(&why); }, 30000)) << why;
    GdkPixbuf* releasedShot = Shot("frame-released.png");
    const COLORREF released = PixelAt(releasedShot, 3 + 4, 18 + 5);
    g_object_unref(releasedShot);

    XMoveTo(100 + 7, 100 + 22);
    XButton(1, true);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.m_bClosePressed; }, 30000));
    const bool active = w.m_bActive;
    w.SendMessageW(WM_NCACTIVATE, active ? FALSE : TRUE, 0);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return screenMatches(&why); }, 30000)) << why;
    GdkPixbuf* pressedShot = Shot("frame-pressed.png");
    const COLORREF pressed = PixelAt(pressedShot, 3 + 4, 18 + 5);
    g_object_unref(pressedShot);
    EXPECT_NE(pressed, released);

    // Moved off the button: it lets go.
    XMoveTo(100 + 60, 100 + 60);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !w.m_bClosePressed; }, 30000));
    XButton(1, false);
    w.SendMessageW(WM_NCACTIVATE, active ? TRUE : FALSE, 0);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return screenMatches(&why); }, 30000)) << why;
    GdkPixbuf* after = Shot("frame-released-again.png");
    EXPECT_EQ(PixelAt(after, 3 + 4, 18 + 5), released);
    g_object_unref(after);
    EXPECT_EQ(w.closes, 0);
}

// While the window waits in the tray, the icon's tip follows the latest
// log line with the torrents' count in front, at each run of the timer.
TEST_F(FrameWindow, TrayTipFollowsTheLatestLineWhileInTheTray) {
    if (!g_file_test("/usr/bin/trayer", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "trayer is not installed";
    RealTray tray;
    ASSERT_TRUE(tray.Start());
    w.AddLogLine(L"before minimising");
    w.SendMessageW(WM_SIZE, SIZE_MINIMIZED, 0);
    ASSERT_TRUE(w.IsHiddenInTray());
    ASSERT_TRUE(w.TrayIcon().IsShown());
    EXPECT_EQ(w.TrayIcon().GetTip(), w.LastLogLine());
    // A line that comes while the window is hidden reaches the tip.
    w.AddLogLine(L"after minimising");
    const CStringW expected = L"Trelvanix - 0/4\n" + w.LastLogLine();
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.TrayIcon().GetTip() == expected; }, 30000))
        << TextCodec::EncodeUtf8(w.TrayIcon().GetTip().GetString());
}

// A right click on the caption opens the system menu: "Options" first, a
// separator, then the window's own commands; choosing "Options" opens the
// options dialog.
TEST_F(FrameWindow, SystemMenuStartsWithOptions) {
    MenuClicker clicker{IDM_OPTIONS, {}};
    const guint poll = g_timeout_add(20, &MenuClicker::Poll, &clicker);
    XMoveTo(300, 108);
    XButton(3, true);
    XButton(3, false);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.optionsDialogs == 1; }, 30000));
    if (!clicker.clicked) g_source_remove(poll);
    const std::vector<std::wstring> expected = {L"Options",  L"", L"Restore", L"Minimize",
                                                L"Maximize", L"", L"Close"};
    EXPECT_EQ(clicker.texts, expected);
}

// The window's icon is the program's (icon 128) in the window list and the
// task switcher, and it shows at the right end of the frame's bottom strip
// when the window is wide enough: beyond the lamps, the bottom-right corner
// and 14 more pixels.
TEST_F(FrameWindow, ProgramIconInTheWindowListAndTheBottomStrip) {
    EXPECT_TRUE(TestSupport::WindowShowsProgramIcon(w.GetTopWidget(), 128));
    const TestSupport::SWindowIconImage icon = TestSupport::ProgramIcon(128);
    ASSERT_EQ(icon.width, 32);
    for (const int width : {480, 481}) {
        SCOPED_TRACE("window width " + std::to_string(width));
        w.MoveWindow(100, 100, width, 200, TRUE);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                return w.NonClient()->buffer && cairo_image_surface_get_width(w.NonClient()->buffer) == width;
            },
            10000));
        ASSERT_EQ(w.m_rcLamp2.right + 18 + 14, 480);
        const Picture frame = FreshFrame(w);
        // The icon's opaque pixels at (W - 32, H - 33).
        int shown = 0, opaque = 0;
        for (int y = 0; y < icon.height; ++y)
            for (int x = 0; x < icon.width; ++x) {
                const std::uint32_t p = icon.pixels[size_t(y * icon.width + x)];
                if (p >> 24 != 0xFF) continue;
                ++opaque;
                if (frame.At(width - 32 + x, 200 - 33 + y) == (p & 0xFFFFFFu)) ++shown;
            }
        if (width == 480)
            EXPECT_LT(shown, opaque / 4) << "no room for the icon";
        else
            EXPECT_EQ(shown, opaque);
        // The screen shows that frame.
        std::string why;
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                CRect r;
                w.GetWindowRect(&r);
                GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top,
                                                             r.Width(), r.Height());
                if (!shot) return false;
                why = FirstFrameDifference(Read(shot), FreshFrame(w), ClientInWindow(w));
                g_object_unref(shot);
                return why.empty();
            },
            30000))
            << why;
        g_object_unref(Shot(width == 480 ? "frame-480.png" : "frame-481-icon.png"));
    }
}
