// Drawing on real windows outside their paint handler, and shapes.
#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include "platform/DC.h"
#include "platform/Gdi.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"

namespace {

using Plain = TestSupport::CRedWindow;

// Grabs one pixel of the root window and packs its first three bytes as red, green, blue; a failed
// grab returns 0xFFFFFFFF, which no RGB() value can equal, so the check fails rather than passing
// by chance.
COLORREF ScreenPixel(int x, int y) {
    GdkPixbuf* pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
    if (!pb) return 0xFFFFFFFF;
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    COLORREF c = RGB(p[0], p[1], p[2]);
    g_object_unref(pb);
    return c;
}

} // namespace

TEST(DrawingWindows, ClientDCDrawsOnTheScreenOutsideThePaint) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Plain parent, child;
    ASSERT_TRUE(parent.CreateEx(0, L"P", L"P", WS_POPUP | WS_VISIBLE, CRect(700, 100, 900, 250), nullptr, 0));
    ASSERT_TRUE(child.CreateEx(0, L"C", L"C", WS_CHILD | WS_VISIBLE, CRect(50, 40, 150, 120), &parent, 1));
    // Both windows must have painted once before the test draws, or a late paint could cover the
    // fills made below.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return parent.paints > 0 && child.paints > 0; }, 30000));
    Platform::PumpMessages(200);
    {
        CClientDC dc(&child);
        dc.FillSolidRect(10, 10, 20, 20, RGB(0, 200, 0));
    }
    {
        CWindowDC dc(&parent);
        dc.FillSolidRect(0, 0, 10, 10, RGB(0, 0, 200));
    }
    Platform::PumpMessages(100);
    // Screen point = parent origin 700,100 + child offset 50,40 + 15,15, which is inside the green
    // square at 10..30; the next point, at 35,35, is outside it and shows the window's own paint.
    EXPECT_EQ(ScreenPixel(700 + 50 + 15, 100 + 40 + 15), RGB(0, 200, 0));
    EXPECT_EQ(ScreenPixel(700 + 50 + 35, 100 + 40 + 35), RGB(200, 20, 20));
    EXPECT_EQ(ScreenPixel(700 + 5, 100 + 5), RGB(0, 0, 200));
    // A shaped child shows its parent outside the shape.
    child.SetWindowRgn(CreateEllipticRgn(0, 0, 101, 81), TRUE);
    parent.Invalidate();
    Platform::PumpMessages(300);
    EXPECT_EQ(ScreenPixel(700 + 50 + 50, 100 + 40 + 40), RGB(200, 20, 20));
    // A null region takes the shape away again.
    child.SetWindowRgn(nullptr, TRUE);
    EXPECT_EQ(child.GetWindowRgnHandle(), nullptr);
    parent.DestroyWindow();
}
