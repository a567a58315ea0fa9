/*
 * Answers screen-size queries from GTK's primary monitor, falling back to the first monitor, and
 * keeps 1024 x 768 when there is no display or monitor at all.
 */
#include "platform/SystemMetrics.h"

#include <gtk/gtk.h>

#include "platform/Wnd.h"

int GetSystemMetrics(int index) {
    if (index != SM_CXSCREEN && index != SM_CYSCREEN) return 0;
    GdkRectangle area{0, 0, 1024, 768};
    if (PlatformHasDisplay()) {
        if (GdkDisplay* display = gdk_display_get_default()) {
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            if (!monitor && gdk_display_get_n_monitors(display) > 0)
                monitor = gdk_display_get_monitor(display, 0);
            if (monitor) gdk_monitor_get_geometry(monitor, &area);
        }
    }
    return index == SM_CXSCREEN ? area.width : area.height;
}
