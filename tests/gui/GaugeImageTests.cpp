// Off-screen renderings of the gauges compared with golden images. The
// fonts come from Debian's fonts-liberation and fonts-dejavu-core; text is
// shaped with fixed resolution and font options, so the pixels do not
// depend on the machine.
#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/gui/GaugeImage.h"

using GaugeImage::CTestGauge;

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

} // namespace

TEST(GaugeImages, EveryDisplayStateHasItsColourSet) {
    Sheet sheet(5 * 170, 100);
    for (int state = 0; state < 5; ++state) {
        CTestGauge g;
        g.SetDisplayState(state);
        Feed(g, 40, 70, 30, 0.5);
        g.SetLabels(L"40", L"70", L"0:30", L"50.0%");
        sheet.Place(g, 166, 100, state * 170, 0);
    }
    std::string problem = GaugeImage::CompareWithGolden(sheet.Done(), "gauge-states");
    EXPECT_TRUE(problem.empty()) << problem;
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
