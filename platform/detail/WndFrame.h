// Internals of the non-client area of top-level windows (platform only).
#pragma once

#include <gtk/gtk.h>

#include "platform/Geometry.h"

class CWnd;

// The non-client state of one top-level window. With a display, the
// GtkWindow holds a frame widget (its own GdkWindow) that shows the
// non-client area from a backing image and places the client widget on it.
struct WndNonClient {
    GtkWidget* frame = nullptr;
    cairo_surface_t* buffer = nullptr; // the frame's picture, window coordinates
    bool bufferValid = false;
    // The picture's part under the client rectangle whiteClient is white:
    // WM_NCPAINT draws only around the client (which paints its own area),
    // so a repaint whitens only the frame's part again.
    bool clientWhite = false;
    CRect whiteClient;
    cairo_t* paintContext = nullptr; // during WM_NCPAINT
    CRect client;                    // the client rectangle in window coordinates
    bool calculated = false;
    // The mouse event being handled (for the default move and size drags).
    guint button = 0;
    guint32 time = 0;
    int rootX = 0, rootY = 0;
    bool haveEvent = false;
    int cursorHit = -100;
    bool dragStarted = false; // the press began a move or size drag

    ~WndNonClient();
};

namespace WndFrame {

// Builds the frame widget of a top-level window (holding its client widget)
// and adds it to the GtkWindow.
GtkWidget* Create(CWnd* wnd, WndNonClient& nc, GtkWidget* top, GtkWidget* client);
// Runs WM_NCCALCSIZE for a window of width x height and keeps the client
// rectangle; true when it changed.
bool Calculate(CWnd* wnd, WndNonClient& nc, int width, int height);
// The default handling of the non-client messages.
LRESULT DefaultProc(CWnd* wnd, WndNonClient& nc, UINT message, WPARAM wParam, LPARAM lParam);
// The context of the window's WM_NCPAINT in progress, or null.
cairo_t* PaintContext(const CWnd* wnd);
// Puts a drawing in window coordinates onto the frame (shown at once).
void DrawOntoFrame(CWnd* wnd, cairo_surface_t* drawing);
// While a press on a window's frame lasts, the pointer events of every
// window go to that frame: true when the event was taken.
bool ForwardButton(GdkEventButton* e);
bool ForwardMotion(GdkEventMotion* e);
// The frame widget's draw: the frame's picture (repainted through
// WM_NCPAINT first when it is out of date) onto cr; the client widget
// draws on top of it.
void Draw(CWnd* wnd, cairo_t* cr);
// Repaints the whole frame through WM_NCPAINT.
void Repaint(CWnd* wnd);

} // namespace WndFrame
