// The skinned frame's geometry, bar levels and tinting.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "gui/TrelvanixFenster.h"

using namespace TrelvanixGrafik;

// The expected client is 364 by 146 pixels of the 400 by 200 window; CW and CH hold those sizes so
// the controls around it are checked against the client edges.
TEST(SkinnedFrame, GeometryFollowsTheClientSizeItMakes) {
    SFrameGeometry g = ComputeFrameGeometry(400, 200, 18, 18, 36, 0);
    EXPECT_EQ(g.client, CRect(18, 18, 382, 164));
    const int CW = 364, CH = 146;
    EXPECT_EQ(g.close, CRect(3, 18, 13, 28));
    EXPECT_EQ(g.minimize, CRect(3, 31, 13, 41));
    EXPECT_EQ(g.caption, CRect(18, 3, CW + 18, 14));
    EXPECT_EQ(g.scrollTrack, CRect(CW + 23, 18, CW + 33, CH));
    EXPECT_EQ(g.uploadBar, CRect(18, CH + 36, 138, CH + 50));
    EXPECT_EQ(g.downloadBar.left, 148);
    EXPECT_EQ(g.peersBar.left, 278);
    EXPECT_EQ(g.lamps, CRect(408, CH + 36, 438, CH + 50));
    EXPECT_EQ(g.secondLamp.left, 418);
    EXPECT_EQ(g.status, CRect(18, CH + 22, CW + 2, CH + 38));
}

// At height 200 the client is 146 high and the thumb stays between 18 and 126 (146 - 20). At
// height 70 the client is 16 high, so the upper bound 16 - 20 = -4 is expected to win over 18.
TEST(SkinnedFrame, ThumbStaysOnItsTrack) {
    struct Case {
        int height, thumb, expected;
    } cases[] = {
        {200, 0, 18}, {200, 500, 126}, {200, 60, 60}, {70, 0, -4}}; // a tiny client: the upper bound wins
    for (const Case& c : cases)
        EXPECT_EQ(ComputeFrameGeometry(400, c.height, 18, 18, 36, c.thumb).thumbPos, c.expected) << c.height;
}

// The side borders alone are wider than the 20-pixel window, so the only demand is a client that
// is not inverted.
TEST(SkinnedFrame, TinyWindowGivesAnEmptyClient) {
    SFrameGeometry g = ComputeFrameGeometry(20, 30, 18, 18, 36, 0);
    EXPECT_GE(g.client.Width(), 0);
    EXPECT_GE(g.client.Height(), 0);
}

TEST(SkinnedFrame, BarLevels) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double value, maximum;
        int level;
    } cases[] = {{5, 0, 0},       {5, -1, 0},   {1, 1000, 1}, {2000, 1000, 100}, {-5, 10, 0},
                 {555, 1000, 55}, {0, 1000, 0}, {nan, 10, 0}, {5, nan, 0}};
    // The level is the percentage of maximum, cut toward zero (555 of 1000 gives 55) and capped at
    // 100, while 1 of 1000 still gives 1. A maximum not above zero, a negative value or a NaN
    // gives 0.
    for (const Case& c : cases)
        EXPECT_EQ(BarLevel(c.value, c.maximum), c.level) << c.value << "/" << c.maximum;
}

// Each channel is scaled by its factor over 255 and capped: 0xFF by 50 gives 0x32, and 0x80 by 510
// gives 256, held at 0xFF. NaN and negative factors give 0.
TEST(SkinnedFrame, TintMultipliesEachChannelAndCaps) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(TintPixel(0x00FFFFFF, 255, 255, 255), 0x00FFFFFFu);
    EXPECT_EQ(TintPixel(0x00FFFFFF, 50, 70, 130), 0x00324682u);
    EXPECT_EQ(TintPixel(0xAB808080, 510, 0, 255), 0xABFF0080u); // fourth byte kept
    EXPECT_EQ(TintPixel(0x00FFFFFF, nan, -20, 1e300), 0x000000FFu);
}
