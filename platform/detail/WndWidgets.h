// The GTK widgets behind a window (for the layer's own code).
#pragma once

#include <gtk/gtk.h>

class CWnd;

struct WndWidgets {
    // The client area's widget (a GtkFixed with its own GdkWindow), or null
    // for message-only windows.
    static GtkWidget* Client(const CWnd* wnd);
};
