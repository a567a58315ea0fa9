// The gauge window's geometry, needles and region, on message-only windows.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/gui/GaugeImage.h"

using GaugeImage::CTestGauge;
using TrelvanixGrafik::CDiagramm;
using TrelvanixGrafik::SDiagrammLayout;

namespace {

// Bounding box of the window's region; it stays all zero if GetRgnBox fails.
CRect RegionBox(const CWnd& w) {
    RECT r{};
    GetRgnBox(w.GetWindowRgnHandle(), &r);
    return r;
}

// Height of a font, measured by selecting it into a memory DC compatible with the screen.
int FontHeight(CFont& f) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&f);
    TEXTMETRICW tm{};
    dc.GetTextMetrics(&tm);
    return tm.tmHeight;
}

} // namespace

// The default window is 166 by 100 pixels. The expected numbers put the outer radii 5 pixels
// inside the centre (82 - 77, 49 - 44) and the inner radii one scale step of 20 inside the outer
// ones (77 - 20 = 57). The smaller layout 1 is 110 by 66 with a scale of 10.
TEST(Diagramm, GeometryOfBothLayoutsFromTheWindowSize) {
    CTestGauge g;
    const SDiagrammLayout& l0 = g.Layout(0);
    EXPECT_EQ(l0.width, 166);
    EXPECT_EQ(l0.height, 100);
    EXPECT_FLOAT_EQ(l0.centreX, 82.0f);
    EXPECT_FLOAT_EQ(l0.centreY, 49.0f);
    EXPECT_FLOAT_EQ(l0.outerRadiusX, 77.0f);
    EXPECT_FLOAT_EQ(l0.outerRadiusY, 44.0f);
    EXPECT_FLOAT_EQ(l0.innerRadiusX, 57.0f);
    EXPECT_FLOAT_EQ(l0.innerRadiusY, 24.0f);
    EXPECT_EQ(l0.scale, 20);
    const SDiagrammLayout& l1 = g.Layout(1);
    EXPECT_EQ(l1.width, 110);
    EXPECT_EQ(l1.height, 66);
    EXPECT_EQ(l1.scale, 10);
    EXPECT_EQ(FontHeight(g.Layout(0).titleFont), 12);
    EXPECT_EQ(FontHeight(g.Layout(1).labelFont), 6);
    EXPECT_EQ(l0.outlinePen.Width(), 3);
    EXPECT_EQ(l1.outlinePen.Width(), 1);
    // The diagonal of layout 1 was computed last.
    EXPECT_FLOAT_EQ(g.GetDiagonalAngle(), std::atan2(32.0f, 54.0f));

    // Diagonal points lie on the ellipses; the dials' labels sit in their dials.
    const POINT& oll = l0.outerDiagonal[SDiagrammLayout::LowerLeft];
    const POINT& our = l0.outerDiagonal[SDiagrammLayout::UpperRight];
    // D = atan2(49, 82) gives sin D ≈ 0.513 and cos D ≈ 0.858, so the lower-left point truncates
    // to (42, 86). Its ellipse sum is about 0.270 + 0.707 = 0.977, within the 0.05 tolerance.
    const double D = std::atan2(49.0f, 82.0f);
    EXPECT_EQ(oll.x, int(82.0 - std::sin(D) * 77.0));
    EXPECT_EQ(oll.y, int(49.0 + std::cos(D) * 44.0));
    EXPECT_EQ(our.x, int(82.0 + std::sin(D) * 77.0));
    EXPECT_EQ(our.y, int(49.0 - std::cos(D) * 44.0));
    double e = std::pow((oll.x - 82.0) / 77.0, 2) + std::pow((oll.y - 49.0) / 44.0, 2);
    EXPECT_NEAR(e, 1.0, 0.05);
    EXPECT_EQ(l0.countdown.labelRect.top, 73);
    EXPECT_EQ(l0.countdown.labelRect.bottom, 93);
    EXPECT_EQ(l0.progress.labelRect.top, 5);
    EXPECT_EQ(l0.progress.labelRect.bottom, 25);
    EXPECT_EQ(l0.upload.labelRect.right - l0.upload.labelRect.left, 20);
    // The title lines fill the inner ellipse's box.
    EXPECT_EQ(l0.title.Origin(), CPoint(25, 25));
}

// A download of 200 clamps to the maximum of 100, and its needle end ends up right of and above
// the centre. NaN is taken as the maximum, an infinite time value still lands inside the window,
// and progress is not clamped below.
TEST(Diagramm, NeedlesClampToTheirMaximumAndSurviveNonNumbers) {
    CTestGauge g;
    auto& l = g.CurrentLayout();
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();

    g.SetDownloadNeedle(200.0);
    EXPECT_EQ(l.download.value, 100.0);
    const double end = l.download.startAngle - l.download.sweep;
    EXPECT_EQ(l.download.outerX, int(l.centreX + std::sin(end) * (l.outerRadiusX + 2)));
    EXPECT_EQ(l.download.outerY, int(l.centreY + std::cos(end) * (l.outerRadiusY + 2)));
    EXPECT_GT(l.download.outerX, 82) << "the download dial is on the right";
    EXPECT_LT(l.download.outerY, 49) << "its end is at the top";

    g.SetUploadNeedle(nan);
    EXPECT_EQ(l.upload.value, 100.0) << "a value that is no number becomes the maximum";
    g.SetTimeNeedle(-inf);
    EXPECT_GE(l.countdown.outerX, 0);
    EXPECT_LE(l.countdown.outerX, 166);
    g.SetProgressNeedle(-0.5); // no lower bound
    EXPECT_EQ(l.progress.value, -0.5);

    // The expected values show rate scales below 1 raised to 1, with the needle value clamped
    // again under the new maximum. One unit then spans the whole sweep, and NaN or infinite scales
    // leave the maximum at 1.
    g.SetRateScales(0.5, 0);
    EXPECT_EQ(l.upload.maximum, 1.0);
    EXPECT_EQ(l.download.maximum, 1.0);
    EXPECT_DOUBLE_EQ(l.upload.anglePerUnit, l.upload.sweep);
    EXPECT_EQ(l.upload.value, 1.0) << "re-set under the new maximum";
    g.SetRateScales(nan, inf);
    EXPECT_EQ(l.upload.maximum, 1.0);
    g.SetDownloadNeedle(inf);
    EXPECT_GE(l.download.outerY, 0);
    // Painting with all this stays inside the arrays.
    cairo_surface_destroy(GaugeImage::Render(g, 166, 100));
}

// The window region covers the ellipse: its box is the full window, the centre is inside and the
// corner point (2, 2) is outside. Setting the current layout again keeps the same region handle.
// Switching to layout 1 makes the region 110 by 66, but the client rectangle stays 166 wide.
TEST(Diagramm, LayoutAndRegion) {
    CTestGauge g;
    HRGN before = g.GetWindowRgnHandle();
    ASSERT_NE(before, nullptr);
    EXPECT_EQ(RegionBox(g), CRect(0, 0, 166, 100));
    EXPECT_TRUE(PtInRegion(before, 83, 50));
    EXPECT_FALSE(PtInRegion(before, 2, 2));
    g.SetLayout(0);
    EXPECT_EQ(g.GetWindowRgnHandle(), before) << "the current layout changes nothing";
    g.SetLayout(1);
    EXPECT_EQ(RegionBox(g), CRect(0, 0, 110, 66));
    EXPECT_EQ(g.GetLayoutWidth(), 110);
    EXPECT_EQ(g.GetLayoutHeight(), 66);
    // The window keeps its size; the arrangement sizes it.
    CRect r;
    g.GetClientRect(&r);
    EXPECT_EQ(r.Width(), 166);
}

// Strip mode gives a rounded-rectangle region: the corner pixel (0, 0) is cut away while (5, 0) is
// inside. The columns have fixed rectangles along the 420-pixel strip.
TEST(Diagramm, StripModeHasARoundedRectangleAndItsColumns) {
    CTestGauge g(L"x", true, 420, 26);
    EXPECT_EQ(RegionBox(g), CRect(0, 0, 420, 26));
    EXPECT_FALSE(PtInRegion(g.GetWindowRgnHandle(), 0, 0));
    EXPECT_TRUE(PtInRegion(g.GetWindowRgnHandle(), 5, 0));
    const auto& s = g.StripGeometry();
    EXPECT_EQ(s.square, CRect(6, 7, 20, 19));
    EXPECT_EQ(s.title, CRect(27, 0, 219, 26));
    EXPECT_EQ(s.upload, CRect(376, 0, 416, 26));
    EXPECT_EQ(s.progress.left, 223);
}

// A minimising WM_SIZE with size 0 by 0 must not recompute the layouts. The test takes an
// unchanged 0xFF00FF first pixel as proof that nothing was painted. Restoring clears the minimised
// state.
TEST(Diagramm, AMinimisedSizeMessageKeepsTheGeometryAndPaintsNothing) {
    CTestGauge g;
    g.SendMessageW(WM_SIZE, SIZE_MINIMIZED, MAKELPARAM(0, 0));
    EXPECT_TRUE(g.IsMinimised());
    EXPECT_EQ(g.Layout(0).width, 166);
    EXPECT_FLOAT_EQ(g.Layout(1).centreX, 54.0f);
    cairo_surface_t* s = GaugeImage::Render(g, 4, 4);
    EXPECT_EQ(reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(s))[0] & 0xFFFFFF, 0xFF00FFu);
    cairo_surface_destroy(s);
    g.SendMessageW(WM_SIZE, SIZE_RESTORED, MAKELPARAM(166, 100));
    EXPECT_FALSE(g.IsMinimised());
}

// The file name is laid out as the title at first. SetTitle changes the title only in the current
// layout, layout 0, so layout 1 keeps the file name.
TEST(Diagramm, TitleAndFileName) {
    CTestGauge g(L"file.torrent");
    EXPECT_EQ(g.GetTitle(), L"/data/file.torrent");
    EXPECT_EQ(g.GetFileName(), L"file.torrent");
    EXPECT_EQ(g.Layout(0).title.GetText(), L"file.torrent") << "laid out with the file name";
    g.SetTitle(L"Nice Title");
    EXPECT_EQ(g.GetTitle(), L"Nice Title");
    EXPECT_EQ(g.Layout(0).title.GetText(), L"Nice Title");
    EXPECT_EQ(g.Layout(1).title.GetText(), L"file.torrent") << "the other layout keeps its text";
}

// Windows share one image set per layout. That set survives the destruction of the windows using
// it, and a live window keeps it even after FreeSharedImages. Only a window created after the free
// gets a new set.
TEST(Diagramm, SharedImagesOutliveTheirWindows) {
    std::shared_ptr<const TrelvanixGrafik::SDiagrammImages> images;
    {
        CTestGauge a(L"a"), b(L"b");
        EXPECT_EQ(a.Images(0), b.Images(0));
        images = a.Images(0);
    }
    EXPECT_GE(CDiagramm::WindowCount(), 1);
    CTestGauge c(L"c");
    EXPECT_EQ(c.Images(0), images) << "destroying the windows kept the images";
    CDiagramm::FreeSharedImages();
    EXPECT_EQ(c.Images(0), images) << "a live window keeps what it paints with";
    cairo_surface_destroy(GaugeImage::Render(c, 166, 100));
    CTestGauge d(L"d");
    EXPECT_NE(d.Images(0), images) << "rendered again after they were freed";
}
