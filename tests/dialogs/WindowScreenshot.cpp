#include "tests/dialogs/WindowScreenshot.h"


#include <gdk/gdk.h>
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
        if (pb) g_object_unref(pb);
        pb = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
        if (!pb) return false;
        const guchar* px = gdk_pixbuf_get_pixels(pb);
        const int stride = gdk_pixbuf_get_rowstride(pb), n = gdk_pixbuf_get_n_channels(pb);
        for (int y = 0; y < gdk_pixbuf_get_height(pb); y += 7)
            for (int x = 0; x < gdk_pixbuf_get_width(pb); x += 7) {
                const guchar* p = px + y * stride + x * n;
                if (p[0] || p[1] || p[2]) return true;
            }
        return false;
    };
    EXPECT_TRUE(Platform::PumpMessagesUntil(painted, 20000)) << name;
    ASSERT_NE(pb, nullptr);
    gdk_pixbuf_save(pb, TestSupport::ScreenshotPath(name + ".png").c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
}

} // namespace DialogTests
