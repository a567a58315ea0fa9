/*
 * Helpers for the gauge image tests: a gauge window built without a screen, a painter that draws a
 * window into a cairo RGB24 surface, and a pixel-by-pixel check of such a surface against a golden
 * PNG in the source tree. A test renders with Render, passes the surface to CompareWithGolden,
 * then destroys it itself. A mismatch or an unreadable golden file gives a message extended by
 * what KeepGoldenFailure returns; an empty string means a match.
 */
#include "tests/gui/GaugeImage.h"

#include <cairo.h>
#include <cstdlib>
#include <filesystem>

#include "platform/Gdi.h"
#include "tests/support/GoldenFailure.h"
#include "tests/support/TestSupport.h"

namespace GaugeImage {

CTestGauge::CTestGauge(const CStringW& fileName, bool strip, int width, int height)
    : CDiagramm(L"/data/", fileName, L"", L"Arial", RGB(50, 70, 130)) {
    POINT p{0, 0};
    Create(L"Torrent", &p, nullptr, strip);
    MoveWindow(0, 0, width, height, FALSE); // the size message a screen would send
}

void CTestGauge::SetLabels(const wchar_t* upload, const wchar_t* download, const wchar_t* countdown,
                           const wchar_t* progress) {
    // The labels go into whichever layout is current, so SetLayout must come before this call.
    auto& l = CurrentLayout();
    l.upload.label = upload;
    l.download.label = download;
    l.countdown.label = countdown;
    l.progress.label = progress;
}

cairo_surface_t* Render(CWnd& wnd, int width, int height) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(s);
    // What lies outside the window's shape: magenta, so a test sees it
    // (the window's paint is clipped to its shape).
    cairo_set_source_rgb(cr, 1, 0, 1);
    // The magenta fill stays wherever the window's clipped paint leaves pixels untouched.
    cairo_paint(cr);
    wnd.PaintInto(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

namespace {

std::string GoldenPath(const std::string& name) {
    return TestSupport::SourceDir() + "/tests/gui/data/" + name + ".png";
}

} // namespace

std::string CompareWithGolden(cairo_surface_t* image, const std::string& name) {
    const std::string golden = GoldenPath(name);
    // Only a value starting with '1' counts. The golden file is overwritten and an empty message
    // is returned without comparing.
    if (const char* u = std::getenv("TRELVANIX_UPDATE_GOLDEN"); u && *u == '1') {
        cairo_surface_write_to_png(image, golden.c_str());
        return std::string();
    }
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    cairo_surface_t* expected = cairo_image_surface_create_from_png(golden.c_str());
    std::string problem;
    int differing = 0;
    cairo_surface_t* diff = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // cairo reports an unreadable PNG through the surface status rather than a null pointer, and
    // that surface is still destroyed below.
    if (cairo_surface_status(expected) != CAIRO_STATUS_SUCCESS) {
        problem = "no golden image " + golden;
    } else if (cairo_image_surface_get_width(expected) != w ||
               cairo_image_surface_get_height(expected) != h) {
        problem = "golden image " + golden + " has another size";
    } else {
        // Flush before reading pixel memory directly.
        cairo_surface_flush(expected);
        const unsigned char* a = cairo_image_surface_get_data(image);
        const unsigned char* e = cairo_image_surface_get_data(expected);
        unsigned char* d = cairo_image_surface_get_data(diff);
        const int sa = cairo_image_surface_get_stride(image), se = cairo_image_surface_get_stride(expected);
        const int sd = cairo_image_surface_get_stride(diff);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The top byte of an RGB24 pixel is unused, so it is masked off before comparing.
                std::uint32_t pa = reinterpret_cast<const std::uint32_t*>(a + y * sa)[x] & 0xFFFFFF;
                std::uint32_t pe = reinterpret_cast<const std::uint32_t*>(e + y * se)[x] & 0xFFFFFF;
                // Differences in red, the rest dimmed.
                std::uint32_t grey = ((pe >> 16 & 0xFF) + (pe >> 8 & 0xFF) + (pe & 0xFF)) / 9;
                // Matching pixels are written as the channel sum over 9, a third of their mean, so
                // white becomes 0x555555.
                reinterpret_cast<std::uint32_t*>(d + y * sd)[x] =
                    pa != pe ? 0xFF0000u : (grey << 16 | grey << 8 | grey);
                if (pa != pe) ++differing;
            }
        }
        // The diff was written through its data pointer, so cairo must be told before the surface
        // is saved.
        cairo_surface_mark_dirty(diff);
        if (differing) problem = std::to_string(differing) + " pixels differ from " + golden;
    }
    // The diff is passed only when pixels differ; a missing or wrongly sized golden gives nullptr.
    if (!problem.empty()) problem += TestSupport::KeepGoldenFailure(image, differing ? diff : nullptr, name);
    cairo_surface_destroy(diff);
    cairo_surface_destroy(expected);
    return problem;
}

} // namespace GaugeImage
