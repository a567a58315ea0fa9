// Off-screen renderings of the gauges compared with golden images. The
// fonts come from Debian's fonts-liberation and fonts-dejavu-core; text is
// shaped with fixed resolution and font options, so the pixels do not
// depend on the machine.
#include <cairo.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

#include "tests/gui/GaugeImage.h"
#include "tests/support/SurfacePicture.h"

using GaugeImage::CTestGauge;
using TrelvanixGrafik::SDiagrammLayout;

namespace {

struct Sheet {
    cairo_surface_t* surface;
    cairo_t* cr;
    Sheet(int w, int h)
        : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h)), cr(cairo_create(surface)) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    ~Sheet() {
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }
    void Place(CWnd& wnd, int w, int h, int x, int y) {
        cairo_surface_t* one = GaugeImage::Render(wnd, w, h);
        cairo_set_source_surface(cr, one, x, y);
        cairo_paint(cr);
        cairo_surface_destroy(one);
    }
    cairo_surface_t* Done() {
        cairo_surface_flush(surface);
        return surface;
    }
};

void Feed(CTestGauge& g, double up, double down, double countdown, double progress) {
    g.SetUploadNeedle(up);
    g.SetDownloadNeedle(down);
    g.SetTimeNeedle(countdown);
    g.SetProgressNeedle(progress);
}

// The gauge in each of the five display states side by side, 4 pixels
// apart, in a layout (0 full size, 1 two thirds).
void PlaceEveryState(Sheet& sheet, int layout, const wchar_t* up, const wchar_t* down) {
    const int w = layout == 0 ? 166 : 110, h = layout == 0 ? 100 : 66;
    for (int state = 0; state < 5; ++state) {
        CTestGauge g;
        g.SetLayout(layout);
        g.SetDisplayState(state);
        Feed(g, 40, 70, 30, 0.5);
        g.SetLabels(up, down, L"0:30", L"50.0%");
        sheet.Place(g, w, h, state * (w + 4), 0);
    }
}

// The columns [left, right] where two renderings differ inside a band.
struct SInk {
    int left = INT_MAX, right = -1;
    int Width() const { return right < left ? 0 : right - left + 1; }
};

SInk Difference(cairo_surface_t* a, cairo_surface_t* b, const CRect& band) {
    const TestSupport::SPicture pa = TestSupport::ReadPicture(a), pb = TestSupport::ReadPicture(b);
    SInk ink;
    for (int y = std::max(0, int(band.top)); y < std::min(int(band.bottom), pa.height); ++y)
        for (int x = std::max(0, int(band.left)); x < std::min(int(band.right), pa.width); ++x)
            if (pa.At(x, y) != pb.At(x, y)) {
                ink.left = std::min(ink.left, x);
                ink.right = std::max(ink.right, x);
            }
    return ink;
}

int TextWidth(CFont& font, const CStringW& text) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&font);
    return dc.GetTextExtent(text).cx;
}

// Rates as the torrent window writes them (whole KB/s): five digits from
// 10 MB/s, seven at the most the engine reports (2^31 - 1 bytes/s).
const wchar_t* const kWideRates[] = {L"10240", L"99999", L"2097151"};

} // namespace

// With rates of up to three digits, and with five, which are drawn whole
// across the rings.
TEST(GaugeImages, EveryDisplayStateHasItsColourSet) {
    const struct {
        const wchar_t *up, *down;
        const char* golden;
    } cases[] = {{L"40", L"70", "gauge-states"}, {L"10240", L"99999", "gauge-states-rates"}};
    for (const auto& c : cases) {
        Sheet sheet(5 * 170, 100);
        PlaceEveryState(sheet, 0, c.up, c.down);
        std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), c.golden);
        EXPECT_TRUE(problem.empty()) << problem;
    }
}

TEST(GaugeImages, ProgressSectorAppearsFromFivePercentAndItsEdgeFromSeven) {
    Sheet sheet(3 * 170, 100);
    const double values[3] = {0.04, 0.05, 0.5};
    for (int i = 0; i < 3; ++i) {
        CTestGauge g(L"progress");
        g.SetDisplayState(2);
        Feed(g, 0, 0, 0, values[i]);
        g.SetLabels(L"", L"", L"", L"");
        sheet.Place(g, 166, 100, i * 170, 0);
    }
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-progress");
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(GaugeImages, HoverUsesSetTwoButKeepsTheTitleColour) {
    Sheet sheet(2 * 170, 100);
    for (int hover = 0; hover < 2; ++hover) {
        CTestGauge g;
        g.SetDisplayState(4);
        g.SetHover(hover != 0);
        Feed(g, 20, 90, 60, 1.0);
        g.SetLabels(L"20", L"90", L"1:00", L"100%");
        sheet.Place(g, 166, 100, hover * 170, 0);
    }
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-hover");
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(GaugeImages, StripModeShowsARowOfTexts) {
    Sheet sheet(420, 2 * 26);
    for (int state = 0; state < 2; ++state) {
        CTestGauge g(L"debian-12.5.0-amd64-netinst.iso", true, 420, 26);
        g.SetDisplayState(state == 0 ? 2 : 4);
        g.SetHover(state == 1);
        g.SetLabels(L"12.5", L"310", L"4:10", L"37.2%");
        EXPECT_FALSE(g.Images(0)) << "strip mode renders no pixel arrays";
        sheet.Place(g, 420, 26, 0, state * 26);
    }
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-strip");
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(GaugeImages, TwoSizesAliveAtOnceEachPaintWithTheirOwnImages) {
    CTestGauge small(L"small"), large(L"large gauge", false, 249, 150);
    Feed(small, 50, 50, 50, 0.5);
    Feed(large, 50, 50, 50, 0.5);
    small.SetLabels(L"50", L"50", L"50", L"50%");
    large.SetLabels(L"50", L"50", L"50", L"50%");
    ASSERT_TRUE(small.Images(0) && large.Images(0));
    EXPECT_NE(small.Images(0), large.Images(0));
    EXPECT_EQ(small.Images(0)->width, 166);
    EXPECT_EQ(large.Images(0)->width, 249);
    // A second gauge of the small size shares the small one's images.
    CTestGauge again(L"again");
    EXPECT_EQ(again.Images(0), small.Images(0));

    Sheet sheet(170 + 253, 150);
    sheet.Place(small, 166, 100, 0, 0);
    sheet.Place(large, 249, 150, 170, 0);
    // Painting the small one again after the large one still uses its size.
    sheet.Place(small, 166, 100, 0, 0);
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-sizes");
    EXPECT_TRUE(problem.empty()) << problem;
}

TEST(GaugeImages, LayoutOneDrawsTheTwoThirdsGaugeInsideItsEllipse) {
    CTestGauge g(L"queued torrent");
    g.SetLayout(1);
    g.SetDisplayState(1);
    Feed(g, 0, 0, 0, 0.3);
    g.SetLabels(L"", L"", L"", L"30%");
    Sheet sheet(166, 100);
    sheet.Place(g, 166, 100, 0, 0);
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-layout1");
    EXPECT_TRUE(problem.empty()) << problem;
}

// A rate wider than its label box is drawn whole, in both layouts and on
// both dials: the ink it adds to the gauge is as wide as the text (a
// clipped label is cut to the box, 20 pixels in the large layout and 10 in
// the small one) and centred on the box.
TEST(GaugeImages, WideRatesAreDrawnWholeOnBothDialsOfBothLayouts) {
    for (int layout = 0; layout < 2; ++layout) {
        for (const wchar_t* rate : kWideRates) {
            CTestGauge g(L"rates");
            g.SetLayout(layout);
            g.SetDisplayState(2);
            Feed(g, 40, 70, 30, 0.5);
            SDiagrammLayout& l = g.CurrentLayout();
            g.SetLabels(L"", L"", L"0:30", L"50.0%");
            cairo_surface_t* bare = GaugeImage::Render(g, 166, 100);
            g.SetLabels(rate, rate, L"0:30", L"50.0%");
            cairo_surface_t* labelled = GaugeImage::Render(g, 166, 100);
            const int width = TextWidth(l.uploadFont, rate);
            ASSERT_GT(width, l.upload.labelRect.right - l.upload.labelRect.left)
                << "the case needs a rate wider than its box";
            const std::wstring wide(rate);
            const std::string where =
                "layout " + std::to_string(layout) + ", rate " + std::string(wide.begin(), wide.end());
            // The upload label left of the centre, the download label right of it.
            const int middle = l.width / 2;
            const SInk up = Difference(bare, labelled,
                                       CRect(0, l.upload.labelRect.top, middle, l.upload.labelRect.bottom));
            const SInk down =
                Difference(bare, labelled,
                           CRect(middle, l.download.labelRect.top, l.width, l.download.labelRect.bottom));
            for (const auto& [side, ink, box] : {std::tuple{"upload", up, l.upload.labelRect},
                                                 std::tuple{"download", down, l.download.labelRect}}) {
                // A glyph's ink lies within its advance, give or take a pixel of smoothing at each end.
                EXPECT_GE(ink.Width(), width - 2) << side << ", " << where;
                EXPECT_LE(ink.Width(), width + 2) << side << ", " << where;
                // Centred on the box.
                const int centre = (box.left + box.right) / 2;
                EXPECT_NEAR((ink.left + ink.right + 1) / 2, centre, 2) << side << ", " << where;
            }
            cairo_surface_destroy(bare);
            cairo_surface_destroy(labelled);
        }
    }
}

// The small layout in every state; below it the Simple View: five digits
// each way (hovered in the second row), then four and seven digits, under a
// name with an '&' that is drawn as it is.
TEST(GaugeImages, FiveDigitRatesInTheSmallLayoutAndTheSimpleView) {
    Sheet sheet(5 * 114, 70 + 3 * 20);
    PlaceEveryState(sheet, 1, L"10240", L"99999");
    const wchar_t* const rates[3][2] = {{L"10240", L"99999"}, {L"99999", L"10240"}, {L"1024", L"2097151"}};
    for (int row = 0; row < 3; ++row) {
        CTestGauge g(L"Salt & Pepper 2.mkv", true, 420, 20);
        g.SetDisplayState(2);
        g.SetHover(row == 1);
        g.SetLabels(rates[row][0], rates[row][1], L"0:30", L"50.0%");
        sheet.Place(g, 420, 20, 0, 70 + row * 20);
    }
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-rates-small-strip");
    EXPECT_TRUE(problem.empty()) << problem;
}

// In the Simple View a rate wider than its column keeps to the column, clear
// of the line at its left: it is neither cut at the line (its start lost)
// nor run into the column beside it.
TEST(GaugeImages, SimpleViewRatesKeepToTheirColumns) {
    std::vector<const wchar_t*> rates(std::begin(kWideRates), std::end(kWideRates));
    rates.push_back(L"1024");
    for (const wchar_t* rate : rates) {
        CTestGauge g(L"strip", true, 420, 20);
        g.SetDisplayState(2);
        g.SetLabels(rate, rate, L"0:30", L"50.0%");
        cairo_surface_t* image = GaugeImage::Render(g, 420, 20);
        const TestSupport::SPicture p = TestSupport::ReadPicture(image);
        cairo_surface_destroy(image);
        const COLORREF b = TrelvanixGrafik::CDiagramm::Colors()[2].background;
        const std::uint32_t background = std::uint32_t(GetRValue(b)) << 16 | GetGValue(b) << 8 | GetBValue(b);
        const std::wstring wide(rate);
        for (const auto& [side, column] : {std::pair{"upload", g.StripGeometry().upload},
                                           std::pair{"download", g.StripGeometry().download}}) {
            // Ink between this column's line and the next one (the bottom line left out).
            SInk ink;
            for (int y = column.top; y < column.bottom - 1; ++y)
                for (int x = column.left + 1; x < column.right; ++x)
                    if (p.At(x, y) != background) {
                        ink.left = std::min(ink.left, x);
                        ink.right = std::max(ink.right, x);
                    }
            EXPECT_GE(ink.left, column.left + 3) << side << ", " << std::string(wide.begin(), wide.end());
            EXPECT_GT(ink.Width(), 0) << side;
        }
    }
}

namespace {

// Brightness as the eye weighs the channels (0..255).
int Brightness(std::uint32_t pixel) {
    return int((2126 * (pixel >> 16 & 0xFF) + 7152 * (pixel >> 8 & 0xFF) + 722 * (pixel & 0xFF)) / 10000);
}

// How many of each character's edge pixels (glyph pixels beside the ground)
// border on ground that stands out from the text colour, of how many, when
// text is drawn as the gauge draws a rate label (centred on box, unclipped)
// into a gauge image.
std::vector<std::pair<int, int>> ReadableEdges(cairo_surface_t* gauge, CFont& font, const CStringW& text,
                                               const RECT& box, COLORREF colour) {
    const TestSupport::SPicture picture = TestSupport::ReadPicture(gauge);
    // The glyphs alone: white on black at the same place.
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width, picture.height);
    cairo_t* cr = cairo_create(mask);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    int left = 0;
    std::vector<int> ends;
    {
        CDC dc(cr);
        CFont* old = dc.SelectObject(&font);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(RGB(255, 255, 255));
        RECT r = box;
        dc.DrawText(text, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
        const int width = dc.GetTextExtent(text).cx;
        left = (box.left + box.right - width) / 2;
        for (int i = 1; i <= text.GetLength(); ++i)
            ends.push_back(left + dc.GetTextExtent(text.Left(i)).cx);
        dc.SelectObject(old);
    }
    cairo_destroy(cr);
    const TestSupport::SPicture glyphs = TestSupport::ReadPicture(mask);
    cairo_surface_destroy(mask);
    auto glyph = [&](int x, int y) { return (glyphs.At(x, y) & 0xFF) >= 64; };
    auto ground = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < glyphs.width && y < glyphs.height && glyphs.At(x, y) == 0;
    };
    const int ink =
        Brightness(std::uint32_t(GetRValue(colour)) << 16 | GetGValue(colour) << 8 | GetBValue(colour));
    std::vector<std::pair<int, int>> counts;
    int from = left;
    for (const int to : ends) {
        int edges = 0, readable = 0;
        for (int y = 0; y < glyphs.height; ++y)
            for (int x = std::max(0, from); x < std::min(to, glyphs.width); ++x) {
                if (!glyph(x, y)) continue;
                bool edge = false, stands = false;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        if (ground(x + dx, y + dy)) {
                            edge = true;
                            stands = stands || std::abs(Brightness(picture.At(x + dx, y + dy)) - ink) >= 48;
                        }
                edges += edge;
                readable += stands;
            }
        counts.emplace_back(readable, edges);
        from = to;
    }
    return counts;
}

} // namespace

// A wide rate reaches over the rings and their lines, which can have the
// label's own colour (black lines, the dark rings of the seeding colours):
// every digit stays readable, in every colour set and both layouts, with
// the dial under the label empty or swept.
TEST(GaugeImages, WideRatesStayReadableOverTheRings) {
    for (int layout = 0; layout < 2; ++layout)
        for (int state = 0; state < 5; ++state)
            for (const double needle : {1.0, 40.0})
                for (const std::string rate : {"10240", "99999"}) {
                    const CStringW text(std::wstring(rate.begin(), rate.end()).c_str());
                    CTestGauge g(L"rates");
                    g.SetLayout(layout);
                    g.SetDisplayState(state);
                    Feed(g, needle, needle, 30, 0.5);
                    g.SetLabels(text, text, L"0:30", L"50.0%");
                    SDiagrammLayout& l = g.CurrentLayout();
                    cairo_surface_t* image = GaugeImage::Render(g, 166, 100);
                    const auto& set = TrelvanixGrafik::CDiagramm::Colors()[size_t(state)];
                    for (const auto& [side, font, box, colour] :
                         {std::tuple{"upload", &l.uploadFont, l.upload.labelRect, set.uploadLabel},
                          std::tuple{"download", &l.downloadFont, l.download.labelRect, set.downloadLabel}}) {
                        const auto edges = ReadableEdges(image, *font, text, box, colour);
                        for (size_t i = 0; i < edges.size(); ++i)
                            EXPECT_GE(edges[i].first * 10, edges[i].second * 9)
                                << side << " digit " << i << " of " << rate << ", layout " << layout
                                << ", colour set " << state << ", needle " << needle << ": " << edges[i].first
                                << " of " << edges[i].second << " edge pixels stand out from the ground";
                    }
                    cairo_surface_destroy(image);
                }
}
