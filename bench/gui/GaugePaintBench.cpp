// Cost of painting one dial gauge (all four sectors moving), of rendering
// the shared images of one layout, and for reference of a plain cairo copy
// of the same number of pixels, measured in the same run.
// Goal: 100 gauges repainted twice a second within 5 % of one core, that is
// under 250 microseconds per paint.
#include <cairo.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "gui/Diagramm.h"
#include "platform/Messages.h"
#include "platform/Wnd.h"

namespace {

class BenchGauge : public TrelvanixGrafik::CDiagramm {
public:
    BenchGauge() : CDiagramm(L"/data/", L"ubuntu-24.04-desktop-amd64.iso", L"", L"Arial", RGB(50, 70, 130)) {
        POINT p{0, 0};
        Create(L"Torrent", &p, nullptr, false);
        MoveWindow(0, 0, 166, 100, FALSE);
    }
    void RenderOnce() {
        TrelvanixGrafik::SDiagrammImages images;
        RenderImages(images, Layout(0));
    }
};

double MicrosPer(int n, const std::function<void(int)>& f) {
    f(0); // warm up
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f(i);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / n;
}

} // namespace

int main(int argc, char** argv) {
    const std::string only = argc > 1 ? argv[1] : ""; // run one figure alone (for a profiler)
    Platform::InitUiThread();
    BenchGauge gauge;
    gauge.SetDisplayState(2);
    cairo_surface_t* screen = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 166, 100);
    cairo_t* cr = cairo_create(screen);

    const int paints = 4000;
    auto feed = [&](int i) {
        double f = (i % 97) / 97.0;
        gauge.SetUploadNeedle(100 * f);
        gauge.SetDownloadNeedle(100 * (1 - f));
        gauge.SetTimeNeedle(100 * ((i % 53) / 53.0));
        gauge.SetProgressNeedle((i % 89) / 89.0);
    };
    auto& l = gauge.CurrentLayout();
    l.upload.label = L"40.2";
    l.download.label = L"312";
    l.countdown.label = L"12:30";
    l.progress.label = L"45.1%";
    double paintFixedLabels = (!only.empty() && only != "fixed") ? 0 : MicrosPer(paints, [&](int i) {
        feed(i);
        gauge.PaintInto(cr);
    });
    wchar_t buf[32];
    double paintChangingLabels = (!only.empty() && only != "changing") ? 0 : MicrosPer(paints, [&](int i) {
        feed(i);
        std::swprintf(buf, 32, L"%d.%d", i % 500, i % 10);
        l.upload.label = buf;
        std::swprintf(buf, 32, L"%d", (i * 7) % 1000);
        l.download.label = buf;
        std::swprintf(buf, 32, L"%d:%02d", (i / 60) % 60, i % 60);
        l.countdown.label = buf;
        std::swprintf(buf, 32, L"%.1f%%", (i % 1000) / 10.0);
        l.progress.label = buf;
        gauge.PaintInto(cr);
    });
    double render = (!only.empty() && only != "render") ? 0 : MicrosPer(40, [&](int) { gauge.RenderOnce(); });

    // Reference: copying 166 x 100 pixels with cairo, as the paint's last step does.
    cairo_surface_t* src = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 166, 100);
    double copy = MicrosPer(paints * 4, [&](int) {
        cairo_set_source_surface(cr, src, 0, 0);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_surface_flush(screen);
    });

    std::printf("gauge 166 x 100 (%d paints each)\n", paints);
    std::printf("  paint, needles moving, labels fixed:     %8.1f us\n", paintFixedLabels);
    std::printf("  paint, needles and labels changing:      %8.1f us\n", paintChangingLabels);
    std::printf("  render the shared images of one layout:  %8.1f us (5 colour sets, empty and swept)\n",
                render);
    std::printf("  reference: cairo copy of 166 x 100 px:   %8.2f us\n", copy);
    std::printf("  paint / copy:                            %8.1f x\n", paintChangingLabels / copy);
    std::printf("  goal: under 250 us per paint -> %s\n", paintChangingLabels < 250 ? "met" : "NOT met");
    cairo_surface_destroy(src);
    cairo_destroy(cr);
    cairo_surface_destroy(screen);
    return 0;
}
