/*
 * Test helpers for GTK dialogs. Screenshot captures a window's screen area from the root window,
 * pumping messages until some sampled pixel is not black, then saves it as a PNG. FindLabel
 * searches a widget tree depth-first for the first label. WaitForPaint queues a redraw and pumps
 * messages until the frame clock reports a paint. Both waits use the same limit of 20000.
 */
#include "tests/dialogs/WindowScreenshot.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "tests/support/TestSupport.h"

namespace DialogTests {

void Screenshot(CWnd& wnd, const std::string& name) {
    CRect r;
    wnd.GetWindowRect(&r);
    // Waits until the window has been painted (no window of ours is black).
    GdkPixbuf* pb = nullptr;
    auto painted = [&] {
        // Releases the previous attempt's capture so each retry holds only one pixbuf.
        if (pb) g_object_unref(pb);
        pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
        if (!pb) return false;
        const guchar* px = gdk_pixbuf_get_pixels(pb);
        const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
        // Samples every seventh pixel in each direction. Any non-zero red, green or blue counts as
        // painted.
        for (int y = 0; y < gdk_pixbuf_get_height(pb); y += 7)
            for (int x = 0; x < gdk_pixbuf_get_width(pb); x += 7) {
                const guchar* p = px + y * stride + x * n;
                if (p[0] || p[1] || p[2]) return true;
            }
        return false;
    };
    EXPECT_TRUE(Platform::PumpMessagesUntil(painted, 20000)) << name;
    // After a timeout the last capture, even if black, is still saved. Only a failed capture stops
    // here.
    ASSERT_NE(pb, nullptr);
    gdk_pixbuf_save(pb, TestSupport::ScreenshotPath(name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
}

GtkWidget* FindLabel(GtkWidget* w) {
    if (GTK_IS_LABEL(w)) return w;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        // Stops at the first child subtree that yields a label.
        for (GList* l = children; l && !found; l = l->next)
            found = FindLabel(GTK_WIDGET(l->data));
        g_list_free(children);
    }
    return found;
}

bool WaitForPaint(GtkWidget* top) {
    GdkFrameClock* clock = top ? gtk_widget_get_frame_clock(top) : nullptr;
    if (!clock) return false;
    int painted = 0;
    const gulong handler =
        g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* n) { ++*n; }), &painted);
    gtk_widget_queue_draw(top);
    const bool ok = Platform::PumpMessagesUntil([&] { return painted > 0; }, 20000);
    // Disconnects before returning, because the handler points at a local counter.
    g_signal_handler_disconnect(clock, handler);
    return ok;
}

} // namespace DialogTests
