// Gauge windows on a real X server (the test command's Xvfb): the window's
// ellipse is its shape, a click outside it reaches the parent, and what the
// screen shows is the gauge.
#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>


#include "platform/DC.h"
#include "gui/Diagramm.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"
#include "platform/detail/WndWidgets.h"

using TrelvanixGrafik::CDiagramm;

void XClickAt(int rootX, int rootY);

namespace {

class Parent : public TestSupport::CRedWindow {
public:
    int clicks = 0;
    CPoint last;

protected:
    void OnLButtonDown(UINT, CPoint p) override {
        ++clicks;
        last = p;
    }
};

class Gauge : public CDiagramm {
public:
    int clicks = 0, hovers = 0, leaves = 0, paints = 0;
    CPoint last;
    Gauge() : CDiagramm(L"/data/", L"shaped gauge", L"", L"Arial", RGB(50, 70, 130)) {}

protected:
    void OnPaint() override {
        CDiagramm::OnPaint();
        ++paints;
    }
    void OnLButtonDown(UINT, CPoint p) override {
        ++clicks;
        last = p;
    }
    void OnMouseHover(UINT, CPoint) override { ++hovers; }
    void OnMouseLeave() override { ++leaves; }
};

GdkPixbuf* Grab(int x, int y, int w, int h) {
    return gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, w, h);
}

COLORREF PixelAt(GdkPixbuf* pb, int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return RGB(p[0], p[1], p[2]);
}

std::string SaveScreenshot(GdkPixbuf* pb, const std::string& name) {
    const std::string path = TestSupport::ScreenshotPath(name + ".png");
    gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
    return path;
}

// A real click through the X server (XTest) at a point of the window.
void Click(CWnd& topLevel, int x, int y) {
    CRect r;
    topLevel.GetWindowRect(&r);
    XClickAt(r.left + x, r.top + y);
}

} // namespace

TEST(GaugeWindow, EllipticShapePassesOutsideClicksToTheParent) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Parent parent;
    ASSERT_TRUE(
        parent.CreateEx(0, L"Parent", L"Parent", WS_POPUP | WS_VISIBLE, CRect(40, 40, 340, 240), nullptr, 0));
    Gauge gauge;
    POINT at{20, 30};
    ASSERT_TRUE(gauge.Create(L"Torrent", &at, &parent, false));
    gauge.SetDisplayState(2);
    gauge.SetProgressNeedle(0.5);
    gauge.SetUploadNeedle(40);
    gauge.SetDownloadNeedle(70);
    gauge.SetTimeNeedle(30);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return parent.paints > 0 && gauge.paints > 0; }, 30000));
    Platform::PumpMessages(200);
    ASSERT_EQ(gauge.Layout(0).width, 166);
    // Its class gives it the crosshair pointer.
    GdkCursor* cursor = gdk_window_get_cursor(gtk_widget_get_window(WndWidgets::Client(&gauge)));
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(gdk_cursor_get_cursor_type(cursor), GDK_CROSSHAIR);

    // What the screen shows: the parent's red around the ellipse, the gauge inside.
    GdkPixbuf* shot = Grab(40, 40, 300, 200);
    ASSERT_NE(shot, nullptr);
    std::string path = SaveScreenshot(shot, "gauge-window");
    SCOPED_TRACE("screenshot: " + path);
    EXPECT_EQ(PixelAt(shot, 20 + 1, 30 + 1), RGB(200, 20, 20)) << "outside the ellipse: the parent";
    EXPECT_EQ(PixelAt(shot, 20 + 165, 30 + 99), RGB(200, 20, 20));
    EXPECT_EQ(PixelAt(shot, 20 + 83, 30 + 60), RGB(0x46, 0x46, 0x5A)) << "the centre colour of set 2";
    EXPECT_EQ(PixelAt(shot, 20 + 100, 30 + 83), RGB(50, 70, 130)) << "the countdown dial's empty colour";
    EXPECT_EQ(PixelAt(shot, 5, 5), RGB(200, 20, 20));
    g_object_unref(shot);

    // A click outside the ellipse but inside the gauge's rectangle.
    Click(parent, 20 + 2, 30 + 2);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return parent.clicks > 0; }, 30000));
    EXPECT_EQ(parent.last, CPoint(22, 32));
    EXPECT_EQ(gauge.clicks, 0);
    // Inside the ellipse: the gauge, in its own coordinates.
    Click(parent, 20 + 83, 30 + 50);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return gauge.clicks > 0; }, 30000));
    EXPECT_EQ(gauge.last, CPoint(83, 50));
    EXPECT_EQ(parent.clicks, 1);

    // The pointer rests on the gauge: one hover notification; leaving it: one leave.
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return gauge.hovers > 0; }, 30000));
    Click(parent, 5, 5);
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return gauge.leaves > 0; }, 30000));
    EXPECT_EQ(gauge.hovers, 1);

    // Layout 1: the shape shrinks to the small ellipse.
    gauge.SetLayout(1);
    Platform::PumpMessagesUntil([&] { return false; }, 300);
    Click(parent, 20 + 150, 30 + 50);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return parent.clicks > 1; }, 30000));
    EXPECT_EQ(gauge.clicks, 1);
    gauge.DestroyWindow();
    parent.DestroyWindow();
}

TEST(GaugeWindow, TopLevelWindowsTakeTheirShapeToo) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Parent popup;
    ASSERT_TRUE(
        popup.CreateEx(0, L"Popup", L"Popup", WS_POPUP | WS_VISIBLE, CRect(400, 300, 600, 400), nullptr, 0));
    popup.SetWindowRgn(CreateRoundRectRgn(0, 0, 201, 101, 40, 40), TRUE);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return popup.paints > 0; }, 30000));
    Platform::PumpMessages(200);
    GdkPixbuf* shot = Grab(400, 300, 200, 100);
    ASSERT_NE(shot, nullptr);
    std::string path = SaveScreenshot(shot, "shaped-popup");
    SCOPED_TRACE("screenshot: " + path);
    EXPECT_NE(PixelAt(shot, 0, 0), RGB(200, 20, 20)) << "the corner is cut away";
    EXPECT_EQ(PixelAt(shot, 100, 50), RGB(200, 20, 20));
    EXPECT_EQ(PixelAt(shot, 0, 50), RGB(200, 20, 20));
    g_object_unref(shot);
    popup.DestroyWindow();
}
