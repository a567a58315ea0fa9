// The skinned main window: painting its frame (through WM_NCPAINT, then the
// frame widget's draw as on an expose), and the whole window with its client
// area, at 400 x 200 and 1280 x 1024 beside a plain cairo copy of the same
// area; and laying out 500 torrent gauges (ArrangeTorrentWindows) beside 500
// direct moves of plain GTK widgets, each with the toolkit's work done.
// Needs a display. Goals: the frame's paint within 3 x the copy; the layout
// within 2 x the plain moves and under 50 ms (medians of alternating
// rounds). An optional argument sets the rounds of the paint figures.
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "platform/Wnd.h"
#include "platform/detail/WndFrame.h"
#include "platform/detail/WndWidgets.h"

namespace {

double MillisPer(int n, const std::function<void(int)>& f, bool warmUp = true) {
    if (warmUp) f(0);
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i)
        f(i);
    auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(end - start).count() / n;
}

void Drain() {
    while (gtk_events_pending())
        gtk_main_iteration_do(FALSE);
}

// A checksum (FNV-1a) of a picture's pixels: the same figure before and
// after a change to the painting shows that it draws the same.
std::uint64_t PixelSum(cairo_surface_t* s) {
    cairo_surface_flush(s);
    const unsigned char* p = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    std::uint64_t sum = 1469598103934665603ull;
    for (int y = 0; p && y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // RGB24: the top byte is unused.
            const std::uint32_t px = reinterpret_cast<const std::uint32_t*>(p + y * stride)[x] & 0xFFFFFFu;
            sum = (sum ^ px) * 1099511628211ull;
        }
    return sum;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The frame painted as an expose after a WM_NCPAINT paints it: the frame's
// picture repainted through WM_NCPAINT, then the frame widget's own draw of
// it, into a picture of the window's size. Beside it the whole window (the
// same, with the client widget's WM_ERASEBKGND and WM_PAINT on top, as the
// toolkit draws the frame widget and its child) and the plain cairo copy of
// a picture of that size; the three alternate in rounds.
void PaintFigures(CTorrentAnzeige& w, int width, int height, int rounds) {
    CRect before;
    w.GetWindowRect(&before);
    CRect clientBefore;
    w.GetClientRect(&clientBefore);
    w.MoveWindow(0, 0, width, height, TRUE);
    // The client follows the new size once the display server answered.
    if (before.Width() != width || before.Height() != height)
        Platform::PumpMessagesUntil(
            [&] {
                CRect now;
                w.GetClientRect(&now);
                return now != clientBefore;
            },
            10000);
    Drain();
    CRect client;
    w.GetClientRect(&client);
    WndNonClient* nc = w.NonClient();
    GtkWidget* frame = nc ? nc->frame : nullptr;
    if (!frame) return;
    const int fw = gtk_widget_get_allocated_width(frame), fh = gtk_widget_get_allocated_height(frame);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, fw, fh);
    cairo_t* cr = cairo_create(target);
    cairo_surface_t* windowTarget = cairo_image_surface_create(CAIRO_FORMAT_RGB24, fw, fh);
    cairo_t* wr = cairo_create(windowTarget);
    const int n = width > 1000 ? 40 : 400;
    auto paintFrame = [&](int) {
        WndFrame::Repaint(&w);
        WndFrame::Draw(&w, cr);
        cairo_surface_flush(target);
    };
    auto paintWindow = [&](int) {
        WndFrame::Repaint(&w);
        gtk_widget_draw(frame, wr);
        cairo_surface_flush(windowTarget);
    };
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_surface_t* copy = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cc = cairo_create(copy);
    auto plain = [&](int) {
        cairo_set_source_surface(cc, source, 0, 0);
        cairo_set_operator(cc, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cc);
        cairo_surface_flush(copy);
    };
    paintFrame(0);
    paintWindow(0);
    plain(0);
    std::vector<double> framed, windowed, copied;
    for (int r = 0; r < rounds; ++r) {
        framed.push_back(MillisPer(n, paintFrame, false));
        copied.push_back(MillisPer(n, plain, false));
        windowed.push_back(MillisPer(n, paintWindow, false));
        std::printf("  round %2d  %4d x %4d: frame %8.4f ms   cairo copy %8.4f ms   ratio %6.2f   "
                    "whole window %8.4f ms   ratio %6.2f\n",
                    r + 1, width, height, framed.back(), copied.back(), framed.back() / copied.back(),
                    windowed.back(), windowed.back() / copied.back());
    }
    const double f = Median(framed), c = Median(copied), wi = Median(windowed);
    std::printf("(window %d x %d, client %d x %d, pixels frame %016llx shown %016llx)\n", fw, fh, client.Width(),
                client.Height(), (unsigned long long)(nc->buffer ? PixelSum(nc->buffer) : 0),
                (unsigned long long)PixelSum(target));
    std::printf("frame paint %4d x %4d: median %8.4f ms   cairo copy: median %8.4f ms   ratio %.2f (goal <= 3); "
                "whole window with its client: median %8.4f ms, ratio %.2f; %d alternating rounds of %d\n",
                width, height, f, c, f / c, wi, wi / c, rounds, n);
    cairo_destroy(cc);
    cairo_surface_destroy(copy);
    cairo_surface_destroy(source);
    cairo_destroy(wr);
    cairo_surface_destroy(windowTarget);
    cairo_destroy(cr);
    cairo_surface_destroy(target);
}

} // namespace

int main(int argc, char** argv) {
    Platform::InitUiThread();
    if (!PlatformInitDisplay(&argc, &argv)) {
        std::fprintf(stderr, "frame_bench needs a display\n");
        return 1;
    }
    CWinApp app{L"Trelvanix"};
    char dataDir[] = "/tmp/frame-bench-XXXXXX";
    if (!mkdtemp(dataDir)) return 1;
    app.WriteProfileStringW(L"Configuration", L"Torrents", CStringW(dataDir) + L"/");
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"Configuration", L"DHT", 0);

    CTorrentAnzeige w;
    if (!w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x12EF0000, CRect(0, 0, 400, 200), nullptr, 0))
        return 1;
    w.ShowWindow(SW_SHOW);
    Drain();
    // An optional argument: the rounds of each paint figure (more for a profile).
    const int paintRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    PaintFigures(w, 400, 200, paintRounds);
    PaintFigures(w, 1280, 1024, paintRounds);

    // 500 gauges in the main window's list, laid out while the view scrolls.
    for (int i = 0; i < 500; ++i) {
        auto* g = new CTorrentDiagramm(CStringW(dataDir) + L"/", L"torrent.torrent", L"", L"Arial", 0);
        w.TorrentListe().Add(g);
        POINT at{0, 0};
        g->Create(L"Torrent", &at, &w, false);
    }
    Drain();

    // The same number of plain widgets, moved directly.
    GtkWidget* top = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(top), fixed);
    gtk_window_set_default_size(GTK_WINDOW(top), 1280, 1024);
    std::vector<GtkWidget*> plain;
    for (int i = 0; i < 500; ++i) {
        GtkWidget* d = gtk_drawing_area_new();
        gtk_widget_set_size_request(d, 166, 100);
        gtk_fixed_put(GTK_FIXED(fixed), d, 0, 0);
        plain.push_back(d);
    }
    gtk_widget_show_all(top);
    Drain();

    // Each round ends with the toolkit's work done alike for both: pending
    // events handled and the pending size allocation run.
    GtkWidget* mainTop = gtk_widget_get_toplevel(WndWidgets::Client(&w));
    auto finish = [](GtkWidget* toplevel) {
        Drain();
        gtk_container_check_resize(GTK_CONTAINER(toplevel));
        Drain();
    };
    auto arrange = [&](int i) {
        w.m_nThumbPos = (i & 1) ? w.m_rcScrollTrack.top + 5 : w.m_rcScrollTrack.top;
        w.ArrangeTorrentWindows();
        finish(mainTop);
    };
    auto moves = [&](int r) {
        for (int i = 0; i < 500; ++i)
            gtk_fixed_move(GTK_FIXED(fixed), plain[size_t(i)], (i % 7) * 170, (i / 7) * 100 - (r & 1) * 30);
        finish(top);
    };
    // Alternating rounds, so a change in the machine's speed meets both
    // alike; the medians are compared. Painting is held back meanwhile: a
    // round would otherwise pay for whichever window's paint the frame
    // clock happens to run in it.
    const int rounds = 31;
    std::vector<double> arranged, moved;
    gdk_window_freeze_updates(gtk_widget_get_window(mainTop));
    gdk_window_freeze_updates(gtk_widget_get_window(top));
    arrange(1);
    moves(1);
    for (int r = 0; r < rounds; ++r) {
        arranged.push_back(MillisPer(1, [&](int) { arrange(r); }, false));
        moved.push_back(MillisPer(1, [&](int) { moves(r); }, false));
    }
    gdk_window_thaw_updates(gtk_widget_get_window(top));
    gdk_window_thaw_updates(gtk_widget_get_window(mainTop));
    std::sort(arranged.begin(), arranged.end());
    std::sort(moved.begin(), moved.end());
    const double a = arranged[arranged.size() / 2], m = moved[moved.size() / 2];
    std::printf("arrange 500 gauges: median %8.3f ms (%.3f-%.3f)   500 widget moves: median %8.3f ms (%.3f-%.3f)   "
                "ratio %.2f (goal <= 2, < 50 ms), %d alternating rounds\n",
                a, arranged.front(), arranged.back(), m, moved.front(), moved.back(), a / m, rounds);
    gtk_widget_destroy(top);
    w.DestroyWindow();
    return 0;
}
