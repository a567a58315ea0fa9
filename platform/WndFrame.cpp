/*
 * Gives top-level windows a frame of their own drawing. A custom event box sits between the GTK
 * top-level and the client widget: it asks for no size, and it places the client at the rectangle
 * that WM_NCCALCSIZE returns. The frame shows a cairo image buffer kept in WndNonClient; Repaint
 * whitens that buffer and sends WM_NCPAINT with paintContext set, so the handler draws into it,
 * clipped outside the client. Presses and motion on the frame become WM_NCHITTEST followed by the
 * matching WM_NC* message; the GDK event's data is noted in the WndNonClient first, so DefaultProc
 * can start a window-manager move or resize. A press that starts no drag makes its window the
 * press owner, and ForwardButton and ForwardMotion pass later pointer events to that window until
 * the release.
 */
#include "platform/detail/WndFrame.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/NonClient.h"
#include "platform/Wnd.h"

namespace {

// The frame widget: an event box that asks for no size of its own (the
// window's size is what the program sets, never what its children ask) and
// places the client widget where WM_NCCALCSIZE says.
struct TxFrame {
    GtkEventBox parent;
    // The window whose messages the frame sends; null until Create sets it, and TxFrameAllocate
    // then places nothing.
    CWnd* owner;
};
struct TxFrameClass {
    GtkEventBoxClass parentClass;
};

// Defines tx_frame_get_type and connects tx_frame_init and tx_frame_class_init to the new type.
G_DEFINE_TYPE(TxFrame, tx_frame, GTK_TYPE_EVENT_BOX)

void tx_frame_init(TxFrame* f) {
    f->owner = nullptr;
}

// Reports 1 x 1 pixels as both the minimum and natural size, so the client's requests never
// enlarge the top-level window.
void TxFramePreferred(GtkWidget*, gint* minimum, gint* natural) {
    *minimum = *natural = 1;
}

void TxFrameAllocate(GtkWidget* widget, GtkAllocation* a) {
    // The event box's own allocation would give the client the whole frame
    // first (a WM_SIZE of the wrong size): the frame places it only once.
    gtk_widget_set_allocation(widget, a);
    if (gtk_widget_get_realized(widget))
        gdk_window_move_resize(gtk_widget_get_window(widget), a->x, a->y, a->width, a->height);
    // The owner is null, or has no handle yet, while the window is still being created; the frame
    // then keeps its own allocation and leaves the child unplaced.
    CWnd* wnd = reinterpret_cast<TxFrame*>(widget)->owner;
    WndNonClient* nc = wnd ? wnd->NonClient() : nullptr;
    if (!nc || !wnd->GetSafeHwnd()) return;
    WndFrame::Calculate(wnd, *nc, a->width, a->height);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget))) {
        // A collapsed client still gets at least 1 x 1 pixels: a client width of 0 is allocated as
        // 1.
        GtkAllocation c{int(nc->client.left), int(nc->client.top), std::max(1, nc->client.Width()),
                        std::max(1, nc->client.Height())};
        gtk_widget_size_allocate(child, &c);
    }
}

// Replaces only the size methods of the event box class; drawing and events go through the signals
// that Create connects.
void tx_frame_class_init(TxFrameClass* c) {
    GtkWidgetClass* w = GTK_WIDGET_CLASS(c);
    w->get_preferred_width = TxFramePreferred;
    w->get_preferred_height = TxFramePreferred;
    w->size_allocate = TxFrameAllocate;
}

// The window whose frame holds a press until its release.
HWND g_pressOwner = nullptr;

// The signal data is the window itself, but it counts only while the window has a handle and
// non-client state, so callbacks arriving after destruction do nothing.
CWnd* Owner(gpointer data) {
    auto* w = static_cast<CWnd*>(data);
    return w && w->GetSafeHwnd() && w->NonClient() ? w : nullptr;
}

// Root coordinates are truncated toward zero, so a point at 120.7, 45.2 is sent as x 120, y 45.
LPARAM ScreenPoint(double xRoot, double yRoot) {
    return MAKELPARAM(int(xRoot), int(yRoot));
}

// Keeps the event's button, time and root point for DefaultProc, which starts drags with them;
// haveEvent marks them as usable only while the message is being sent.
void NoteEvent(WndNonClient& nc, guint button, guint32 time, double xRoot, double yRoot) {
    nc.button = button;
    nc.time = time;
    nc.rootX = int(xRoot);
    nc.rootY = int(yRoot);
    nc.haveEvent = true;
}

// Paints the frame buffer under the client widget; returning FALSE lets GTK draw the children as
// well.
gboolean OnFrameDraw(GtkWidget*, cairo_t* cr, gpointer data) {
    CWnd* wnd = Owner(data);
    if (!wnd) return FALSE;
    WndFrame::Draw(wnd, cr);
    return FALSE; // the client widget draws on top
}

gboolean OnFrameButton(GtkWidget*, GdkEventButton* e, gpointer data) {
    CWnd* wnd = Owner(data);
    if (!wnd) return FALSE;
    WndNonClient& nc = *wnd->NonClient();
    NoteEvent(nc, e->button, e->time, e->x_root, e->y_root);
    const LPARAM pt = ScreenPoint(e->x_root, e->y_root);
    // The hit code is asked for first and passed as wParam, so each handler knows which frame part
    // was hit.
    const WPARAM hit = WPARAM(wnd->SendMessageW(WM_NCHITTEST, 0, pt));
    UINT msg = 0;
    const bool left = e->button == 1, right = e->button == 3;
    // Only left and right buttons produce a message, and a double press only for the left one;
    // other events are still noted and swallowed.
    if (e->type == GDK_BUTTON_PRESS && left) msg = WM_NCLBUTTONDOWN;
    if (e->type == GDK_BUTTON_PRESS && right) msg = WM_NCRBUTTONDOWN;
    if (e->type == GDK_2BUTTON_PRESS && left) msg = WM_NCLBUTTONDBLCLK;
    if (e->type == GDK_BUTTON_RELEASE && left) msg = WM_NCLBUTTONUP;
    if (e->type == GDK_BUTTON_RELEASE && right) msg = WM_NCRBUTTONUP;
    // Cleared so that afterwards it shows whether DefaultProc handed the press to the window
    // manager.
    nc.dragStarted = false;
    if (msg) wnd->SendMessageW(msg, hit, pt);
    // Looked up again because the message handler may have destroyed the window.
    CWnd* still = Owner(data);
    if (!still) {
        g_pressOwner = nullptr;
        return TRUE;
    }
    WndNonClient& after = *still->NonClient();
    // Later messages sent outside a real event must not start a drag with stale event data.
    after.haveEvent = false;
    // Until the release every pointer event of the program comes here, also
    // over the client area (a press on a frame button released elsewhere).
    if (e->type == GDK_BUTTON_PRESS && !after.dragStarted) g_pressOwner = still->GetSafeHwnd();
    // A release always ends the ownership, whichever frame it reaches.
    if (e->type == GDK_BUTTON_RELEASE) g_pressOwner = nullptr;
    return TRUE;
}

// Same path as a button, with button 0: hit test, then WM_NCMOUSEMOVE, then the event data is made
// stale again.
gboolean OnFrameMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    CWnd* wnd = Owner(data);
    if (!wnd) return FALSE;
    WndNonClient& nc = *wnd->NonClient();
    NoteEvent(nc, 0, e->time, e->x_root, e->y_root);
    const LPARAM pt = ScreenPoint(e->x_root, e->y_root);
    const WPARAM hit = WPARAM(wnd->SendMessageW(WM_NCHITTEST, 0, pt));
    wnd->SendMessageW(WM_NCMOUSEMOVE, hit, pt);
    if (CWnd* still = Owner(data)) still->NonClient()->haveEvent = false;
    return TRUE;
}

// Sends WM_NCACTIVATE with TRUE or FALSE each time the top-level's is-active property changes; the
// default handling repaints the frame.
void OnActiveChanged(GObject* top, GParamSpec*, gpointer data) {
    CWnd* wnd = Owner(data);
    if (!wnd) return;
    wnd->SendMessageW(WM_NCACTIVATE, gtk_window_is_active(GTK_WINDOW(top)) ? TRUE : FALSE, 0);
}

// Maps edge and corner hit codes to named cursors; any other code gives null, which restores the
// default cursor.
const char* CursorName(LRESULT hit) {
    switch (hit) {
    case HTLEFT:
        return "w-resize";
    case HTRIGHT:
        return "e-resize";
    case HTTOP:
        return "n-resize";
    case HTBOTTOM:
        return "s-resize";
    case HTTOPLEFT:
        return "nw-resize";
    case HTTOPRIGHT:
        return "ne-resize";
    case HTBOTTOMLEFT:
        return "sw-resize";
    case HTBOTTOMRIGHT:
        return "se-resize";
    default:
        return nullptr;
    }
}

// Gives the GDK edge for a resize hit code, and false for any other area.
bool ResizeEdge(LRESULT hit, GdkWindowEdge& edge) {
    switch (hit) {
    case HTLEFT:
        edge = GDK_WINDOW_EDGE_WEST;
        return true;
    case HTRIGHT:
        edge = GDK_WINDOW_EDGE_EAST;
        return true;
    case HTTOP:
        edge = GDK_WINDOW_EDGE_NORTH;
        return true;
    case HTBOTTOM:
        edge = GDK_WINDOW_EDGE_SOUTH;
        return true;
    case HTTOPLEFT:
        edge = GDK_WINDOW_EDGE_NORTH_WEST;
        return true;
    case HTTOPRIGHT:
        edge = GDK_WINDOW_EDGE_NORTH_EAST;
        return true;
    case HTBOTTOMLEFT:
        edge = GDK_WINDOW_EDGE_SOUTH_WEST;
        return true;
    case HTBOTTOMRIGHT:
        edge = GDK_WINDOW_EDGE_SOUTH_EAST;
        return true;
    default:
        return false;
    }
}

} // namespace

// The frame buffer is the only resource the non-client state releases itself.
WndNonClient::~WndNonClient() {
    if (buffer) cairo_surface_destroy(buffer);
}

namespace WndFrame {

// Without a live press owner the ownership is dropped and the caller handles the event; otherwise
// the event goes through the same handler as a frame press, so a release there ends the ownership.
bool ForwardButton(GdkEventButton* e) {
    CWnd* owner = g_pressOwner ? CWnd::FromHandle(g_pressOwner) : nullptr;
    if (!owner || !owner->NonClient()) return g_pressOwner = nullptr, false;
    OnFrameButton(nullptr, e, owner);
    return true;
}

bool ForwardMotion(GdkEventMotion* e) {
    CWnd* owner = g_pressOwner ? CWnd::FromHandle(g_pressOwner) : nullptr;
    if (!owner || !owner->NonClient()) return g_pressOwner = nullptr, false;
    OnFrameMotion(nullptr, e, owner);
    return true;
}

// Builds the frame, connects its callbacks with the window as data, and nests the widgets
// top-level, frame, client; the is-active handler is connected on the top-level itself.
GtkWidget* Create(CWnd* wnd, WndNonClient& nc, GtkWidget* top, GtkWidget* client) {
    auto* f = static_cast<TxFrame*>(g_object_new(tx_frame_get_type(), nullptr));
    f->owner = wnd;
    GtkWidget* frame = GTK_WIDGET(f);
    nc.frame = frame;
    gtk_widget_set_app_paintable(frame, TRUE);
    gtk_widget_add_events(frame, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                     GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
    g_signal_connect(frame, "draw", G_CALLBACK(OnFrameDraw), wnd);
    g_signal_connect(frame, "button-press-event", G_CALLBACK(OnFrameButton), wnd);
    g_signal_connect(frame, "button-release-event", G_CALLBACK(OnFrameButton), wnd);
    g_signal_connect(frame, "motion-notify-event", G_CALLBACK(OnFrameMotion), wnd);
    g_signal_connect(top, "notify::is-active", G_CALLBACK(OnActiveChanged), wnd);
    gtk_container_add(GTK_CONTAINER(frame), client);
    gtk_container_add(GTK_CONTAINER(top), frame);
    gtk_widget_show(frame);
    return frame;
}

// All three rectangles start as the whole window and the handler shrinks the first. For example,
// at width 300 and height 200 a result of -5, 20, 310, 290 is clamped to 0, 20, 300, 200. A
// changed client invalidates the buffer, so the next draw repaints the frame.
bool Calculate(CWnd* wnd, WndNonClient& nc, int width, int height) {
    NCCALCSIZE_PARAMS p{};
    p.rgrc[0] = RECT{0, 0, width, height};
    p.rgrc[1] = p.rgrc[0];
    p.rgrc[2] = p.rgrc[0];
    wnd->SendMessageW(WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&p));
    CRect c = p.rgrc[0];
    c.left = std::clamp<LONG>(c.left, 0, width);
    c.top = std::clamp<LONG>(c.top, 0, height);
    c.right = std::clamp<LONG>(c.right, c.left, width);
    c.bottom = std::clamp<LONG>(c.bottom, c.top, height);
    const bool changed = !nc.calculated || c != nc.client;
    nc.client = c;
    nc.calculated = true;
    if (changed) nc.bufferValid = false;
    return changed;
}

LRESULT DefaultProc(CWnd* wnd, WndNonClient& nc, UINT message, WPARAM wParam, LPARAM lParam) {
    GtkWidget* top = wnd->GetTopWidget();
    switch (message) {
    case WM_NCCALCSIZE:
        return 0; // the client covers the window
    case WM_NCHITTEST: {
        CRect w;
        wnd->GetWindowRect(&w);
        // The hit test is made relative to the window rectangle; by default there are no frame
        // parts, only client and nowhere.
        CPoint p(GET_X_LPARAM(lParam) - w.left, GET_Y_LPARAM(lParam) - w.top);
        return nc.client.PtInRect(p) ? HTCLIENT : HTNOWHERE;
    }
    case WM_NCACTIVATE:
        Repaint(wnd);
        return TRUE;
    case WM_NCMOUSEMOVE: {
        // Resize cursors over the edges.
        GdkWindow* gw = nc.frame ? gtk_widget_get_window(nc.frame) : nullptr;
        // cursorHit remembers the last hit code, so the cursor changes only when the pointer
        // crosses into another area.
        if (!gw || nc.cursorHit == int(wParam)) return 0;
        nc.cursorHit = int(wParam);
        const char* name = CursorName(LRESULT(wParam));
        GdkCursor* cursor = name ? gdk_cursor_new_from_name(gdk_window_get_display(gw), name) : nullptr;
        gdk_window_set_cursor(gw, cursor);
        if (cursor) g_object_unref(cursor);
        return 0;
    }
    case WM_NCLBUTTONDOWN: {
        // Drags need the noted event's time and root point, so a WM_NCLBUTTONDOWN sent outside a
        // real press does nothing.
        if (!top || !nc.haveEvent) return 0;
        GdkWindowEdge edge;
        // Tells OnFrameButton that the window manager now owns the pointer, so no press owner is
        // kept; button 0 falls back to 1.
        nc.dragStarted = LRESULT(wParam) == HTCAPTION || ResizeEdge(LRESULT(wParam), edge);
        if (LRESULT(wParam) == HTCAPTION)
            gtk_window_begin_move_drag(GTK_WINDOW(top), int(nc.button ? nc.button : 1), nc.rootX, nc.rootY,
                                       nc.time);
        else if (ResizeEdge(LRESULT(wParam), edge))
            gtk_window_begin_resize_drag(GTK_WINDOW(top), edge, int(nc.button ? nc.button : 1), nc.rootX,
                                         nc.rootY, nc.time);
        return 0;
    }
    case WM_NCLBUTTONDBLCLK:
        if (top && LRESULT(wParam) == HTCAPTION) {
            // A double click on the caption toggles between maximized and normal.
            if (gtk_window_is_maximized(GTK_WINDOW(top)))
                gtk_window_unmaximize(GTK_WINDOW(top));
            else
                gtk_window_maximize(GTK_WINDOW(top));
        }
        return 0;
    case WM_NCRBUTTONUP:
        if (LRESULT(wParam) == HTCAPTION)
            wnd->ShowSystemMenu(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)));
        return 0;
    default:
        return 0;
    }
}

// Non-null only while Repaint's WM_NCPAINT is being handled.
cairo_t* PaintContext(const CWnd* wnd) {
    const WndNonClient* nc = wnd ? wnd->NonClient() : nullptr;
    return nc ? nc->paintContext : nullptr;
}

// Copies a rendering onto the frame buffer at its origin. With no valid buffer the copy is
// skipped, since the next Draw repaints everything.
void DrawOntoFrame(CWnd* wnd, cairo_surface_t* drawing) {
    WndNonClient* nc = wnd ? wnd->NonClient() : nullptr;
    if (!nc || !nc->buffer || !nc->bufferValid) return; // the frame's first paint draws it all
    cairo_t* cr = cairo_create(nc->buffer);
    cairo_set_source_surface(cr, drawing, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    nc->clientWhite = false; // it may have fallen on the client's part
    if (nc->frame) gtk_widget_queue_draw(nc->frame);
}

void Draw(CWnd* wnd, cairo_t* cr) {
    WndNonClient* nc = wnd ? wnd->NonClient() : nullptr;
    if (!nc || !nc->frame || !cr) return;
    const int w = std::max(1, gtk_widget_get_allocated_width(nc->frame));
    const int h = std::max(1, gtk_widget_get_allocated_height(nc->frame));
    // A size change replaces the buffer: 640 x 480 becoming 800 x 600 creates a new surface that
    // must be painted whole.
    if (!nc->buffer || cairo_image_surface_get_width(nc->buffer) != w ||
        cairo_image_surface_get_height(nc->buffer) != h) {
        if (nc->buffer) cairo_surface_destroy(nc->buffer);
        nc->buffer = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        nc->bufferValid = false;
        nc->clientWhite = false;
    }
    if (!nc->bufferValid) {
        nc->bufferValid = true;
        Repaint(wnd);
    }
    cairo_set_source_surface(cr, nc->buffer, 0, 0);
    cairo_paint(cr);
}

void Repaint(CWnd* wnd) {
    WndNonClient* nc = wnd ? wnd->NonClient() : nullptr;
    // A set paintContext means a WM_NCPAINT is in progress (a WM_NCACTIVATE from its handler, for
    // instance), so nested repaints are refused.
    if (!nc || !nc->buffer || nc->paintContext) return;
    cairo_t* cr = cairo_create(nc->buffer);
    const int w = cairo_image_surface_get_width(nc->buffer), h = cairo_image_surface_get_height(nc->buffer);
    CRect client = nc->client;
    client.IntersectRect(client, CRect(0, 0, w, h));
    // The whole buffer is whitened only when the client part is not yet white or has moved;
    // otherwise only the frame ring is cleared.
    const bool whole = !nc->clientWhite || client != nc->whiteClient;
    if (whole) {
        // All of it white: the client's part stays so from now on.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        nc->clientWhite = true;
        nc->whiteClient = client;
    }
    // The frame's paint stays outside the client.
    if (!client.IsRectEmpty()) {
        // With the even-odd rule, the buffer rectangle and the client rectangle together leave a
        // clip of just the frame around the client.
        cairo_rectangle(cr, 0, 0, w, h);
        cairo_rectangle(cr, client.left, client.top, client.Width(), client.Height());
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_clip(cr);
        cairo_new_path(cr);
        // Restores the default fill rule so the WM_NCPAINT handler fills its own paths normally.
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    }
    if (!whole) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
    }
    nc->paintContext = cr;
    wnd->SendMessageW(WM_NCPAINT, 1, 0);
    nc->paintContext = nullptr;
    cairo_destroy(cr);
    nc->bufferValid = true;
    if (nc->frame) gtk_widget_queue_draw(nc->frame);
}

} // namespace WndFrame
