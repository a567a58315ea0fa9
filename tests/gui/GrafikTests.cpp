/*
 * Tests CGrafik's drawing on a raw 32-bit pixel array. Canvas subclasses it, owns the array and
 * hands it to the base with SetTarget; every test then draws through the base and reads the result
 * back. Each pixel keeps a 24-bit colour in its low bytes and flags in the top byte: kStop marks
 * walls and kFilled marks filled pixels, and MarkLine adds one more. Filled and Touched turn the
 * array back into a picture or a set of changed points, so each expectation is an exact
 * comparison.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "gui/Grafik.h"

using TrelvanixGrafik::CGrafik;

namespace {

class Canvas : public CGrafik {
public:
    std::vector<std::uint32_t> pixels;
    // The vector is sized before SetTarget takes its data pointer, so it must never be resized
    // afterwards, or the base would draw into freed memory.
    Canvas(int w, int h, std::uint32_t fill = 0) : pixels(size_t(w) * size_t(h), fill) {
        SetTarget(pixels.data(), w, h);
    }
    // Draws a picture: '#' = stop-bit wall, '.' = open pixel of colour 0x000010.
    Canvas(const std::vector<std::string>& rows) : Canvas(int(rows[0].size()), int(rows.size())) {
        // The delegated constructor has already set m_nWidth and m_nHeight from the first row, so
        // every row must be as long as the first one. Walls are grey with kStop set.
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x)
                SetPixel(x, y, rows[size_t(y)][size_t(x)] == '#' ? (kStop | 0x808080u) : 0x000010u);
    }
    // Filled pixels also carry kStop (0x03 in the top byte), so 'F' is tested before '#'.
    std::vector<std::string> Filled() const {
        std::vector<std::string> out;
        for (int y = 0; y < m_nHeight; ++y) {
            std::string row;
            for (int x = 0; x < m_nWidth; ++x) {
                std::uint32_t p = GetPixel(x, y);
                row += (p & kFilled) ? 'F' : (p & kStop) ? '#' : '.';
            }
            out.push_back(row);
        }
        return out;
    }
    // The whole 32-bit value is compared, so a pixel whose flags alone changed also counts as
    // touched.
    std::set<std::pair<int, int>> Touched(std::uint32_t background = 0) const {
        std::set<std::pair<int, int>> s;
        for (int y = 0; y < m_nHeight; ++y)
            for (int x = 0; x < m_nWidth; ++x)
                if (GetPixel(x, y) != background) s.insert({x, y});
        return s;
    }
};

} // namespace

// Points outside the 4 x 3 array are dropped by SetPixel and read as 0 by GetPixel, so only (3, 2)
// differs from the zero fill.
TEST(Grafik, PixelAccessIsClippedToTheArray) {
    Canvas c(4, 3);
    c.SetPixel(3, 2, 0x12345678u);
    EXPECT_EQ(c.GetPixel(3, 2), 0x12345678u);
    for (auto [x, y] :
         std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {4, 0}, {0, 3}, {-5, -5}, {100, 1}}) {
        c.SetPixel(x, y, 0xFFFFFFFFu); // ignored
        EXPECT_EQ(c.GetPixel(x, y), 0u) << x << "," << y;
    }
    EXPECT_EQ(c.Touched().size(), 1u);
}

// The byte order 0x00BBGGRR becomes 0x00RRGGBB and the top byte is cleared. For example,
// 0xAB123456 gives 0x00563412.
TEST(Grafik, ColorToPixelSwapsRedAndBlueAndDropsTheFlags) {
    EXPECT_EQ(CGrafik::ColorToPixel(0x00000000u), 0u);
    EXPECT_EQ(CGrafik::ColorToPixel(0x000000FFu), 0x00FF0000u); // red
    EXPECT_EQ(CGrafik::ColorToPixel(0x00FF0000u), 0x000000FFu); // blue
    EXPECT_EQ(CGrafik::ColorToPixel(0x0000FF00u), 0x0000FF00u); // green stays
    EXPECT_EQ(CGrafik::ColorToPixel(0xAB123456u), 0x00563412u);
}

// Each set holds exactly the changed pixels, both ends included. The first and reversed second
// case give the same pixels, and the last case starts off the canvas but keeps its slope.
TEST(Grafik, LinesVisitTheBresenhamPixelsWithBothEnds) {
    struct Case {
        int x0, y0, x1, y1;
        std::set<std::pair<int, int>> pixels;
    };
    const std::vector<Case> cases = {
        {2, 2, 2, 2, {{2, 2}}},
        {0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {0, 0, 0, 3, {{0, 0}, {0, 1}, {0, 2}, {0, 3}}},
        {0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {1, 0, 0, 4, {{1, 0}, {1, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {-2, 0, 1, 0, {{0, 0}, {1, 0}}}, // clipped, not shortened
    };
    for (const auto& k : cases) {
        Canvas c(6, 6);
        c.DrawLine(k.x0, k.y0, k.x1, k.y1, 0x01ABCDEFu);
        EXPECT_EQ(c.Touched(), k.pixels) << k.x0 << "," << k.y0 << " -> " << k.x1 << "," << k.y1;
        for (auto [x, y] : k.pixels)
            EXPECT_EQ(c.GetPixel(x, y), 0x01ABCDEFu);
    }
}

// Marking ORs 0x05 into the top byte and leaves the colour alone. Pixel 1 already had 0x02, so it
// ends with 0x07; pixel 3 lies past the end and stays 0.
TEST(Grafik, MarkLineSetsStopAndLineBitsAndKeepsTheColour) {
    Canvas c(4, 1);
    c.SetPixel(1, 0, 0x02112233u); // filled bit
    c.SetPixel(2, 0, 0x00445566u);
    c.MarkLine(0, 0, 2, 0);
    EXPECT_EQ(c.GetPixel(0, 0), 0x05000000u);
    EXPECT_EQ(c.GetPixel(1, 0), 0x07112233u);
    EXPECT_EQ(c.GetPixel(2, 0), 0x05445566u);
    EXPECT_EQ(c.GetPixel(3, 0), 0u);
}

// At whole coordinates with alpha 1, the 2 x 2 block at (10..11, 20..21) takes the new colour
// outright. The flag byte 0x01 lands on the 3 x 3 block (10..12, 20..22), whose outer pixels keep
// their old colour.
TEST(Grafik, BlendDotAtWholePositionsReplacesTwoByTwoAndFlagsNine) {
    Canvas c(30, 30, 0x00101010u);
    c.BlendDot(10.0f, 20.0f, 0x01C0C0C0u, 1.0f);
    for (int y = 19; y <= 23; ++y) {
        for (int x = 9; x <= 13; ++x) {
            std::uint32_t p = c.GetPixel(x, y);
            bool inner = (x == 10 || x == 11) && (y == 20 || y == 21);
            bool block = x >= 10 && x <= 12 && y >= 20 && y <= 22;
            EXPECT_EQ(p & 0xFFFFFFu, inner ? 0xC0C0C0u : 0x101010u) << x << "," << y;
            EXPECT_EQ(p >> 24, block ? 1u : 0u) << x << "," << y;
        }
    }
}

// BlendDot spans three columns and three rows with weights g, 1, f, where f is the fraction and g
// = 1 - f; BlendPixel spans two with g and f. In the fourth case x = 5.25, so g = 0.75, and 0.75 x
// 0.5 alpha x 200 gives 75.
TEST(Grafik, SoftDotsWeighByTheFraction) {
    struct Case {
        bool dot;
        float x, y, alpha;
        int px, py;
        std::uint32_t expected;
    };
    // Old 0x000000, new 0x0000C8 (200 blue): channel = trunc(200 w).
    const std::vector<Case> cases = {
        {true, 5.5f, 5.0f, 1.0f, 5, 5, 100},  // gx gy = 0.5
        {true, 5.5f, 5.0f, 1.0f, 6, 5, 200},  // middle column, gy = 1
        {true, 5.5f, 5.0f, 1.0f, 7, 5, 100},  // fx gy = 0.5
        {true, 5.25f, 5.5f, 0.5f, 5, 6, 75},  // gx alpha = 0.375
        {true, 5.25f, 5.5f, 0.5f, 6, 7, 50},  // fy alpha = 0.25
        {false, 5.5f, 5.5f, 1.0f, 5, 5, 50},  // gx gy = 0.25
        {false, 5.5f, 5.5f, 1.0f, 6, 6, 50},  // fx fy = 0.25
        {false, 5.0f, 5.0f, 1.0f, 6, 5, 0},   // weight 0
        {false, 5.0f, 5.0f, 2.0f, 5, 5, 144}, // alpha above 1 is not clamped: 400 keeps its low 8 bits
    };
    for (const auto& k : cases) {
        Canvas c(12, 12);
        if (k.dot)
            c.BlendDot(k.x, k.y, 0x0000C8u, k.alpha);
        else
            c.BlendPixel(k.x, k.y, 0x0000C8u, k.alpha);
        EXPECT_EQ(c.GetPixel(k.px, k.py) & 0xFFFFFFu, k.expected)
            << k.x << "," << k.y << " at " << k.px << "," << k.py;
    }
}

// The dot at (-1, -1) covers -1..0 fully, and only (0, 0) of that lies inside. The pixel blend at
// (2.5, 2.5) reaches (2, 2) with weight 0.25; its other three points fall outside.
TEST(Grafik, SoftDotHalfOutsideChangesOnlyPixelsInside) {
    Canvas c(3, 3, 0x00202020u);
    c.BlendDot(-1.0f, -1.0f, 0x00FFFFFFu, 1.0f);
    EXPECT_EQ(c.Touched(0x00202020u), (std::set<std::pair<int, int>>{{0, 0}}));
    c.BlendPixel(2.5f, 2.5f, 0x00FFFFFFu, 1.0f);
    EXPECT_NE(c.GetPixel(2, 2), 0x00202020u);
}

// A soft dot whose position is no number or lies far off (a needle or
// radius gone wrong) changes no pixel; the sanitizer build checks that no
// such position is converted to an integer.
TEST(Grafik, SoftDotsAtNoNumberOrFarOffChangeNothing) {
    // The last two positions are ordinary numbers, yet a dot there covers columns -3..-1 or
    // 12..14, none of which lies on the 12 x 12 canvas.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> positions[] = {
        {nan, nan},     {nan, 5.0f},     {5.0f, nan},     {inf, 5.0f},      {-inf, 5.0f},  {5.0f, inf},
        {3.0e9f, 5.0f}, {-3.0e9f, 5.0f}, {5.0f, 1.0e30f}, {5.0f, -1.0e30f}, {-3.0f, 5.0f}, {12.0f, 5.0f},
    };
    for (const auto& [x, y] : positions) {
        for (const bool dot : {true, false}) {
            Canvas c(12, 12, 0x00202020u);
            if (dot)
                c.BlendDot(x, y, 0x00FFFFFFu, 1.0f);
            else
                c.BlendPixel(x, y, 0x00FFFFFFu, 1.0f);
            EXPECT_TRUE(c.Touched(0x00202020u).empty()) << (dot ? "dot" : "pixel") << " at " << x << "," << y;
        }
    }
}

// The fill starts in the left chamber and reaches the right one through the open bottom row. Walls
// keep only kStop, and filled pixels get the colour plus 0x03.
TEST(Grafik, FloodFillStopsAtWallsAndMarksFilledPixels) {
    Canvas c({"#######", "#..#..#", "#..#..#", "#.....#", "#######"});
    c.FloodFill(1, 1, 0x00FF0000u, 0x000010u);
    EXPECT_EQ(c.Filled(), (std::vector<std::string>{"#######", "#FF#FF#", "#FF#FF#", "#FFFFF#", "#######"}));
    EXPECT_EQ(c.GetPixel(2, 2), 0x03FF0000u); // the fill colour with stop and filled bits
    EXPECT_EQ(c.GetPixel(0, 0) & CGrafik::kFilled, 0u);
}

// When the fill colour's 24 bits equal the compare colour, not even the flag bits change.
TEST(Grafik, FloodFillWithTheCompareColourChangesNothing) {
    Canvas c({"#####", "#...#", "#####"});
    auto before = c.pixels;
    c.FloodFill(1, 1, 0x05000010u, 0x000010u); // same 24 colour bits, other flags
    EXPECT_EQ(c.pixels, before);
}

// With no walls, each span runs to columns 0 and 2, the edges of the array.
TEST(Grafik, FloodFillSpansReachTheArrayEdges) {
    Canvas c({"...", "...", "..."});
    c.FloodFill(1, 1, 0x00FF00u, 0x10u);
    EXPECT_EQ(c.Filled(), (std::vector<std::string>{"FFF", "FFF", "FFF"}));
}

// The start point (1, 1) is a wall, so the fill begins at (1, 2). The open (1, 0) above the wall
// stays unfilled.
TEST(Grafik, FloodFillStartedOnAWallBeginsBelowIt) {
    Canvas c({"#.#", "###", "#.#", "#.#"});
    c.FloodFill(1, 1, 0x00FF00u, 0x10u);
    EXPECT_EQ(c.Filled(), (std::vector<std::string>{"#.#", "###", "#F#", "#F#"}));
}

// The span stack takes nine entries. When a tenth is needed, the fill gives up at once and leaves
// the rest unfilled.
TEST(Grafik, FloodFillNeedingMoreThanNineSpansStopsPartway) {
    // One long span whose right neighbour opens again and again: every
    // opening is pushed while the span is still being walked.
    auto comb = [](int openings) {
        // Even rows open columns 1 and 2 and odd rows only column 1, so column 2 opens again every
        // second row.
        std::vector<std::string> rows;
        for (int y = 0; y < 2 * openings; ++y)
            rows.push_back(y % 2 == 0 ? "#..#" : "#.##");
        return rows;
    };
    Canvas eight(comb(8)); // one push to the left never happens (x - 1 is a wall): 8 pending at most
    eight.FloodFill(1, 0, 0x00FF00u, 0x10u);
    for (const auto& row : eight.Filled())
        EXPECT_EQ(row.find('.'), std::string::npos) << row;

    Canvas ten(comb(10)); // the tenth entry is never pushed: the fill stops, the call returns
    ten.FloodFill(1, 0, 0x00FF00u, 0x10u);
    // With comb(10) there are 20 rows. Column 1 is filled in rows 0 to 18, and column 2 in none.
    auto rows = ten.Filled();
    EXPECT_EQ(rows[0], "#F.#") << "pushed points are filled only when taken off the stack";
    int filledRight = 0, filledLeft = 0;
    for (const auto& r : rows)
        filledRight += r[2] == 'F', filledLeft += r[1] == 'F';
    EXPECT_EQ(filledRight, 0) << "nothing pushed was taken off the stack before it overflowed";
    EXPECT_EQ(filledLeft, 19) << "the span stops at the push that overflows (rows 0 to 18)";
}
