// The GTK widgets behind a window (for the layer's own code).
#pragma once

#include <gtk/gtk.h>

class CWnd;

struct WndWidgets {
    // The client area's widget (a GtkFixed with its own GdkWindow), or null
    // for message-only windows.
    static GtkWidget* Client(const CWnd* wnd);
    // While a window moves its focus from one widget to another (inside
    // its focus-out and focus-in events): the window of the other widget
    // of that move than self's window, or null (no move within a window,
    // e.g. the whole window lost the focus).
    static CWnd* FocusMovePartner(const CWnd* self);
};
