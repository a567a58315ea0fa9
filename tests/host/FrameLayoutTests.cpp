// The main window's layout maths: scrolling, rows of gauges, strips, the
// thumb's moves and the frame's hit test.
#include <limits>

#include <gtest/gtest.h>

#include "host/FrameLayout.h"
#include "platform/NonClient.h"

TEST(FrameLayout, ThirtyStripsOverflowAndStartAtTheTopWithTheThumbThere) {
    // 24 x 30 - 300 = 420 pixels of overflow; the thumb at the track top.
    SArrangeResult r = ArrangeStrips(30, 400, 300, 18, 300, 18);
    EXPECT_FALSE(r.thumbToTrackTop);
    EXPECT_EQ(r.contentHeight, 720);
    EXPECT_EQ(r.places[0].y, 0); // no extra 2 pixels when scrolling
    EXPECT_EQ(r.places[1].y, 20);
    EXPECT_EQ(r.places[0].cx, 394);
    // The thumb at the bottom of the track shows the end of the content.
    r = ArrangeStrips(30, 400, 300, 18, 300, 280);
    // With the thumb at 280, the first strip moves up by the whole 420 pixel overflow, so the last
    // strip ends at the bottom of the view.
    EXPECT_EQ(r.places[0].y, -420);
}

TEST(FrameLayout, FewStripsStartTwoPixelsDown) {
    SArrangeResult r = ArrangeStrips(3, 400, 300, 18, 300, 200);
    EXPECT_TRUE(r.thumbToTrackTop);
    EXPECT_EQ(r.places[0].y, 2);
}

// Each track here is 20, 12, 0 or -30 pixels long, none longer than the last argument 25, and
// every case must give an offset of 0.
TEST(FrameLayout, ShortTrackNeverDivides) {
    struct Case {
        int trackTop, trackBottom;
    } cases[] = {{18, 38}, {18, 30}, {18, 18}, {50, 20}};
    for (const Case& c : cases)
        EXPECT_EQ(ScrollOffset(1000, 100, c.trackTop, c.trackBottom, 25), 0);
}

TEST(FrameLayout, GaugeRowsBreakBeforeTheClientEdge) {
    std::vector<SGaugeSize> three(3);
    SArrangeResult r = ArrangeGauges(three, 400, 400, 18, 400, 18, false);
    ASSERT_EQ(r.places.size(), 3u);
    EXPECT_EQ(r.places[0].x, 0);
    // Gauges are 166 wide by default (166100 below packs 166 by 100), so the second starts at 166
    // + 4 = 170; a third at 340 would end at 506, past 400, and wraps.
    EXPECT_EQ(r.places[1].x, 170);
    EXPECT_EQ(r.places[2].x, 0);
    EXPECT_EQ(r.places[2].y, r.places[0].y + 104); // row height 100 + 4
    // Two rows of 100 + 4 give 208.
    EXPECT_EQ(r.contentHeight, 208);
    EXPECT_EQ(r.places[0].cx, 0); // sizes stay
    // Switching the view sets every window to the full gauge size.
    r = ArrangeGauges(three, 400, 400, 18, 400, 18, true);
    for (const SGaugePlace& p : r.places)
        EXPECT_EQ(p.cx * 1000 + p.cy, 166100);
}

TEST(FrameLayout, SmallGaugesAreCentredInTheirRow) {
    std::vector<SGaugeSize> sizes = {{166, 100}, {83, 50}};
    SArrangeResult r = ArrangeGauges(sizes, 600, 400, 18, 400, 18, false);
    EXPECT_EQ(r.places[1].x, 170);
    // The 50 pixel high gauge sits in a 100 pixel row, so (100 - 50) / 2 = 25.
    EXPECT_EQ(r.places[1].y, 25);
}

TEST(FrameLayout, ScrollRequestsMoveTheThumbWithinTheTrack) {
    struct Case {
        UINT code;
        int position, thumb, expected;
    } cases[] = {
        {SB_LINEUP, 0, 25, 18},         {SB_LINEUP, 0, 50, 40},        {SB_LINEDOWN, 0, 50, 60},
        {SB_LINEDOWN, 0, 175, 180},     {SB_PAGEUP, 0, 150, 46},       {SB_PAGEDOWN, 0, 100, 180},
        {SB_THUMBTRACK, -100, 50, 100}, {SB_THUMBTRACK, 5000, 50, 18}, {SB_THUMBTRACK, -5000, 50, 180},
    };
    for (const Case& c : cases) {
        int result = -1;
        ASSERT_TRUE(ScrolledThumb(c.code, c.position, c.thumb, 18, 200, result));
        EXPECT_EQ(result, c.expected) << c.code << " " << c.position;
    }
    int unused = 0;
    // A code that moves nothing returns false.
    EXPECT_FALSE(ScrolledThumb(SB_ENDSCROLL, 0, 50, 18, 200, unused));
}

TEST(FrameLayout, HitTestOfTheSkinnedFrame) {
    // Thumb and buttons are given relative to the window, so the point (490, 125) is (390, 25)
    // inside the thumb's rectangle.
    const CRect window(100, 100, 500, 300);
    const CRect thumb(387, 18, 397, 38), close(3, 18, 13, 28), minimize(3, 31, 13, 41);
    struct Case {
        int x, y;
        LRESULT hit;
    } cases[] = {
        {100 + 390, 100 + 25, HTVSCROLL},
        {100 + 5, 100 + 20, HTCLOSE},
        {100 + 5, 100 + 35, HTMINBUTTON},
        {100 + 3, 100 + 18, HTLEFT}, // on the close button's edge: not inside
        {102, 102, HTTOPLEFT},
        {102, 200, HTLEFT},
        {102, 295, HTBOTTOMLEFT},
        {498, 102, HTTOPRIGHT},
        {498, 200, HTRIGHT},
        {498, 299, HTBOTTOMRIGHT},
        {300, 103, HTTOP},
        {300, 297, HTBOTTOM},
        {300, 115, HTCAPTION},
        {300, 200, HTCLIENT},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameHitTest(CPoint(c.x, c.y), window, thumb, close, minimize), c.hit) << c.x << "," << c.y;
}

TEST(FrameLayout, CurvePointsStayInTheirBand) {
    // Results stay within 0 to 50: 1.0 × 30 gives 30 and 0.05 × 500 gives 25, a huge value gives
    // 50, and NaN or a negative value gives 0.
    EXPECT_EQ(CurvePointHeight(1.0, 30.0f), 30);
    EXPECT_EQ(CurvePointHeight(50.0 / 1000.0, 500.0f), 25);
    EXPECT_EQ(CurvePointHeight(1.0, 1e30f), 50);
    EXPECT_EQ(CurvePointHeight(1.0, std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(CurvePointHeight(1.0, -7.0f), 0);
}
