/*
 * Builds each window object on GTK: a window gets a process-unique handle and, when a display is
 * open, a GtkFixed widget as its client area, placed inside its parent's widget or, for a
 * top-level window, inside a GtkWindow with a frame. GDK events reach the static WndGtk handlers,
 * which turn them into Windows-style messages and call WindowProc. WindowProc offers a
 * notification to the child that sent it, then to the message maps, then to the virtual handlers,
 * and finally to DefWindowProc. PaintInto makes the cairo context current for WM_ERASEBKGND and
 * WM_PAINT. Destruction runs WM_DESTROY, the children, WM_NCDESTROY, handle release, widget
 * teardown and PostNcDestroy, in that order. Without a display, windows still have handles and
 * rectangles, and MoveWindow sends their size messages itself.
 */
#include "platform/Wnd.h"

#include <algorithm>
#include <utility>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/DC.h"
#include "platform/Gdi.h"
#include "platform/Menu.h"
#include "platform/detail/WndFrame.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "platform/detail/CursorShapes.h"
#include "platform/detail/WndWidgets.h"

namespace {

// Set only by PlatformInitDisplay. While it is false (tests), CreateEx builds no widgets, and the
// functions that query GTK state return early or give empty answers.
bool g_hasDisplay = false;
// The window the pointer last moved or clicked in (SetCursor's window).
HWND g_pointerWnd = nullptr;
// The cursor most recently passed to SetCursor, which SetCursor hands back as the previous one
// whatever window it was applied to.
HCURSOR g_currentCursor = nullptr;

// Top-level windows with a caption get the window manager's decoration;
// the others draw their own frame.
gboolean HasDecoration(DWORD style) {
    // WS_CAPTION holds two bits, one of them WS_BORDER, so the full mask must match: WS_BORDER
    // alone (0x00800000) gives no decoration. A popup never gets one, even with a caption.
    return (style & WS_CAPTION) == WS_CAPTION && !(style & WS_POPUP) ? TRUE : FALSE;
}
// Non-null only while PaintInto runs on this thread. PaintInto saves and restores both values, so
// a paint nested inside another leaves the outer one current again.
thread_local cairo_t* t_paintContext = nullptr;
thread_local CWnd* t_paintWindow = nullptr;
// The window named by SetCapture. SubclassWindow passes it on to the new object, and
// ReleaseCapture and DestroyWindow clear it.
CWnd* g_capture = nullptr;

// Installed as the platform's dispatch for posted messages. A message for a handle that no longer
// names a window object yields 0 and reaches nobody.
LRESULT DispatchToWindow(const MSG& msg) {
    CWnd* w = CWnd::FromHandle(msg.hwnd);
    if (!w) return 0;
    return w->WindowProc(msg.message, msg.wParam, msg.lParam);
}

// A static object, so the dispatch is registered during static initialisation, before main runs.
struct DispatchInstaller {
    DispatchInstaller() { Platform::SetWindowDispatch(&DispatchToWindow); }
} g_installer;

// A null string encodes as empty text, so callers may pass a title that was never set.
std::string Utf8(const wchar_t* s) {
    return TextCodec::EncodeUtf8(s ? s : L"");
}

// GDK numbers the buttons 1 = left, 2 = middle, 3 = right. The flags describe the state as GDK
// reports it for the event.
UINT KeyStateFlags(guint state) {
    UINT f = 0;
    if (state & GDK_BUTTON1_MASK) f |= MK_LBUTTON;
    if (state & GDK_BUTTON3_MASK) f |= MK_RBUTTON;
    if (state & GDK_BUTTON2_MASK) f |= MK_MBUTTON;
    if (state & GDK_SHIFT_MASK) f |= MK_SHIFT;
    if (state & GDK_CONTROL_MASK) f |= MK_CONTROL;
    return f;
}

// Keys with no mapping give 0, and OnKey then sends no WM_KEYDOWN or WM_KEYUP for them. Letters
// are upper-cased first, so 'a' and 'A' both give 0x41. Digits give their character codes.
UINT VirtualKey(guint keyval) {
    switch (keyval) {
    case GDK_KEY_BackSpace:
        return VK_BACK;
    case GDK_KEY_Tab:
        return VK_TAB;
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter:
        return VK_RETURN;
    case GDK_KEY_Escape:
        return VK_ESCAPE;
    case GDK_KEY_space:
        return VK_SPACE;
    case GDK_KEY_Page_Up:
        return VK_PRIOR;
    case GDK_KEY_Page_Down:
        return VK_NEXT;
    case GDK_KEY_End:
        return VK_END;
    case GDK_KEY_Home:
        return VK_HOME;
    case GDK_KEY_Left:
        return VK_LEFT;
    case GDK_KEY_Up:
        return VK_UP;
    case GDK_KEY_Right:
        return VK_RIGHT;
    case GDK_KEY_Down:
        return VK_DOWN;
    case GDK_KEY_Delete:
        return VK_DELETE;
    default:
        break;
    }
    // The function keys are consecutive in both numberings: F5 gives VK_F1 + 4.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) return VK_F1 + (keyval - GDK_KEY_F1);
    guint32 uc = gdk_keyval_to_unicode(gdk_keyval_to_upper(keyval));
    if ((uc >= 'A' && uc <= 'Z') || (uc >= '0' && uc <= '9')) return uc;
    return 0;
}

} // namespace

// GTK signal handlers, with access to the window's private state.
struct WndGtk {
    static CWnd* Live(gpointer data) {
        // The handle check makes a late signal for a destroyed window harmless.
        auto* w = static_cast<CWnd*>(data);
        return w;
    }

    // Returning FALSE lets GTK go on to draw the child widgets over what PaintInto drew.
    static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        w->PaintInto(cr);
        return FALSE; // let the children draw on top
    }

    // The cursor is stored even before the widget is realized. OnRealize applies it once the
    // GdkWindow exists.
    static void SetCursorOf(CWnd* w, HCURSOR cursor) {
        w->m_cursor = cursor;
        if (w->m_widget && gtk_widget_get_realized(w->m_widget))
            ApplyCursor(gtk_widget_get_window(w->m_widget), cursor);
    }

    // Connected after the default realize handler, so the GdkWindow exists. A shape or cursor set
    // before realization takes effect here.
    static void OnRealize(GtkWidget* widget, gpointer data) {
        CWnd* w = Live(data);
        w->ApplyWindowShape();
        if (w->m_cursor) ApplyCursor(gtk_widget_get_window(widget), w->m_cursor);
    }

    // A one-shot timeout. The source id is cleared first because returning G_SOURCE_REMOVE ends
    // the source, and StopHoverTimer must not remove an id that is already gone.
    static gboolean OnHoverCheck(gpointer data) {
        CWnd* w = Live(data);
        w->m_hoverSource = 0;
        if (!w->m_hWnd || !w->m_trackHover || !w->m_widget) return G_SOURCE_REMOVE;
        GdkWindow* gw = gtk_widget_get_window(w->m_widget);
        GdkDisplay* display = gw ? gdk_window_get_display(gw) : nullptr;
        GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        if (!pointer) return G_SOURCE_REMOVE;
        int x = 0, y = 0;
        GdkModifierType mask{};
        gdk_window_get_device_position(gw, pointer, &x, &y, &mask);
        CRect client;
        w->GetClientRect(&client);
        // Inside means within the client rectangle and, for a shaped window, within its region as
        // well, so a pointer over a cut-out corner does not hover.
        bool inside = client.PtInRect(CPoint(x, y)) && (!w->m_windowRgn || PtInRegion(w->m_windowRgn, x, y));
        // The pointer has rested if it stayed within 2 pixels of the anchor on both axes. With
        // anchor (10,10), a position of (12,9) counts as rest. The hover then fires once and
        // tracking stops until TrackMouseHover is called again.
        if (inside && std::abs(x - w->m_hoverAnchor.x) <= 2 && std::abs(y - w->m_hoverAnchor.y) <= 2) {
            w->m_trackHover = false;
            ::PostMessageW(w->m_hWnd, WM_MOUSEHOVER, KeyStateFlags(mask), MAKELPARAM(x, y));
            return G_SOURCE_REMOVE;
        }
        // Outside: nothing to look at until the pointer comes back (its
        // crossing or motion starts the check again).
        if (!inside) {
            // The flag is cleared so that a TrackMouseHover call made while the pointer is away
            // does not start a check. OnEnter or OnMotion sets it again.
            w->m_pointerInside = false;
            return G_SOURCE_REMOVE;
        }
        // Moved: the pointer must rest again from here.
        w->m_hoverAnchor = CPoint(x, y);
        // Starts a new full hover period from the new anchor, so the pointer must stay still for
        // the whole hover time again.
        StartHoverCheck(w);
        return G_SOURCE_REMOVE;
    }

    // The hover check runs only while the pointer is over a window that
    // tracks hovering: thousands of windows that asked for it cost nothing
    // while the pointer is elsewhere.
    static void StartHoverCheck(CWnd* w) {
        w->StopHoverTimer();
        // Replaces any pending check. m_hoverTime is in milliseconds and is 400 unless
        // TrackMouseHover was given a time.
        w->m_hoverSource = g_timeout_add(w->m_hoverTime, &WndGtk::OnHoverCheck, w);
    }

    static gboolean OnEnter(GtkWidget*, GdkEventCrossing* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        w->m_pointerInside = true;
        // Only when no check is pending, so a crossing into and out of a child window does not
        // restart a check that is already running.
        if (w->m_trackHover && !w->m_hoverSource) {
            w->m_hoverAnchor = CPoint(int(e->x), int(e->y));
            StartHoverCheck(w);
        }
        return FALSE;
    }

    // a is the client widget's allocation. For a top-level window, the window rectangle takes its
    // size from the frame widget, which includes the frame around the client.
    static void OnSizeAllocate(GtkWidget*, GdkRectangle* a, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return;
        if (w->m_parent == nullptr && w->m_nc && w->m_nc->frame) {
            // The window's size is the frame's.
            GtkAllocation f;
            gtk_widget_get_allocation(w->m_nc->frame, &f);
            w->m_rect.right = w->m_rect.left + f.width;
            w->m_rect.bottom = w->m_rect.top + f.height;
        }
        // WM_SIZE is sent only when the size differs from the last one sent, so GTK reallocating
        // the same size sends nothing. MoveWindow shares m_sizeSent for the same purpose.
        if (w->m_sizeSent.cx == a->width && w->m_sizeSent.cy == a->height) return;
        w->m_sizeSent = CSize(a->width, a->height);
        w->WindowProc(WM_SIZE, w->m_iconic ? SIZE_MINIMIZED : SIZE_RESTORED, MAKELPARAM(a->width, a->height));
        // The client area's new size shows or hides children.
        for (CWnd* c : w->m_children)
            c->UpdateChildVisibility();
    }

    // Only position changes are handled here. A size change arrives through size-allocate, and
    // WM_MOVE is sent only when the position GTK reports differs from m_rect.
    static gboolean OnConfigure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(w->m_top), &x, &y);
        if (x != w->m_rect.left || y != w->m_rect.top) {
            w->m_rect.MoveToXY(x, y);
            w->WindowProc(WM_MOVE, 0, MAKELPARAM(x, y));
        }
        (void)e;
        return FALSE;
    }

    // Minimizing or restoring from the window manager becomes WM_SIZE with SIZE_MINIMIZED or
    // SIZE_RESTORED and the current client size. After destruction, m_iconic is still updated but
    // no message is sent.
    static gboolean OnWindowState(GtkWidget*, GdkEventWindowState* e, gpointer data) {
        CWnd* w = Live(data);
        bool iconic = (e->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        if (iconic != w->m_iconic) {
            w->m_iconic = iconic;
            if (w->m_hWnd)
            {
                CRect client;
                w->GetClientRect(&client);
                w->WindowProc(WM_SIZE, iconic ? SIZE_MINIMIZED : SIZE_RESTORED,
                              MAKELPARAM(client.Width(), client.Height()));
            }
        }
        return FALSE;
    }

    // Returning TRUE keeps GTK from destroying the window. Whether it closes is left to the
    // WM_CLOSE handler, whose default destroys it.
    static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
        CWnd* w = Live(data);
        // The window manager's close request goes through the program's own close.
        if (w->m_hWnd) ::PostMessageW(w->m_hWnd, WM_CLOSE, 0, 0);
        return TRUE;
    }

    // g_pointerWnd is updated before frame forwarding, so SetCursor acts on this window even when
    // the frame takes the click. Only buttons 1 and 3 become messages. GDK reports a double click
    // as a second press followed by a 2BUTTON_PRESS, so the window sees down, up, down,
    // double-click, up.
    static gboolean OnButton(GtkWidget*, GdkEventButton* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        g_pointerWnd = w->m_hWnd;
        if (WndFrame::ForwardButton(e)) return TRUE;
        LPARAM pos = MAKELPARAM(int(e->x), int(e->y));
        UINT flags = KeyStateFlags(e->state);
        UINT msg = 0;
        if (e->type == GDK_BUTTON_PRESS) {
            // GDK's state describes the buttons before the event, so a press adds its own button
            // to the flags and a release removes it.
            if (e->button == 1) msg = WM_LBUTTONDOWN, flags |= MK_LBUTTON;
            if (e->button == 3) msg = WM_RBUTTONDOWN, flags |= MK_RBUTTON;
        } else if (e->type == GDK_2BUTTON_PRESS) {
            if (e->button == 1) msg = WM_LBUTTONDBLCLK, flags |= MK_LBUTTON;
            if (e->button == 3) msg = WM_RBUTTONDBLCLK, flags |= MK_RBUTTON;
        } else if (e->type == GDK_BUTTON_RELEASE) {
            if (e->button == 1) msg = WM_LBUTTONUP, flags &= ~UINT(MK_LBUTTON);
            if (e->button == 3) msg = WM_RBUTTONUP, flags &= ~UINT(MK_RBUTTON);
        }
        if (!msg) return FALSE;
        // A press moves the keyboard focus into this window's widget, so key events that follow
        // reach OnKey here.
        if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN) gtk_widget_grab_focus(w->m_widget);
        w->WindowProc(msg, flags, pos);
        return TRUE;
    }

    static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        g_pointerWnd = w->m_hWnd;
        if (WndFrame::ForwardMotion(e)) return TRUE;
        w->m_pointerInside = true;
        // The check restarts only when none is pending or the pointer moved more than 2 pixels
        // from the anchor. With anchor (10,10), a move to (13,10) restarts it, while a move to
        // (12,10) does not, so jitter does not put off the hover.
        if (w->m_trackHover && (!w->m_hoverSource || std::abs(int(e->x) - w->m_hoverAnchor.x) > 2 ||
                                std::abs(int(e->y) - w->m_hoverAnchor.y) > 2)) {
            // The hover time starts again where the pointer is now.
            w->m_hoverAnchor = CPoint(int(e->x), int(e->y));
            StartHoverCheck(w);
        }
        w->WindowProc(WM_MOUSEMOVE, KeyStateFlags(e->state), MAKELPARAM(int(e->x), int(e->y)));
        return TRUE;
    }

    static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        // Existing comment covers this; a move into a child keeps hover and leave tracking on for
        // this window.
        if (e->detail == GDK_NOTIFY_INFERIOR) return FALSE; // moved into a child
        w->m_pointerInside = false;
        // Leaving ends hover tracking, as on Windows: TrackMouseHover must be called again after
        // the pointer returns.
        if (w->m_trackHover) {
            w->m_trackHover = false;
            w->StopHoverTimer();
        }
        // WM_MOUSELEAVE is sent once per TrackMouseLeave call, because the flag is cleared before
        // the message goes out.
        if (!w->m_trackLeave) return FALSE;
        w->m_trackLeave = false;
        w->WindowProc(WM_MOUSELEAVE, 0, 0);
        return FALSE;
    }

    static gboolean OnScroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        int delta = 0;
        if (e->direction == GDK_SCROLL_UP) delta = 120;
        if (e->direction == GDK_SCROLL_DOWN) delta = -120;
        // One wheel notch is 120. A smooth scroll scales delta_y by that and flips its sign, since
        // GDK's downward delta is positive: delta_y 0.5 gives -60. A step smaller than 1/120
        // rounds to 0 and is passed on unhandled.
        if (e->direction == GDK_SCROLL_SMOOTH) delta = int(-e->delta_y * 120);
        if (!delta) return FALSE;
        // The key flags go in the low word and the delta in the high word as a 16-bit two's
        // complement value: -120 becomes 0xFF88. The position is in screen coordinates.
        w->WindowProc(WM_MOUSEWHEEL, WPARAM(KeyStateFlags(e->state)) | (WPARAM(WORD(short(delta))) << 16),
                      MAKELPARAM(int(e->x_root), int(e->y_root)));
        return TRUE;
    }

    static gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
        CWnd* w = Live(data);
        if (!w->m_hWnd) return FALSE;
        UINT vk = VirtualKey(e->keyval);
        if (e->type == GDK_KEY_PRESS) {
            if (vk) w->WindowProc(WM_KEYDOWN, vk, 1);
            guint32 uc = gdk_keyval_to_unicode(e->keyval);
            // Any key with a Unicode character also gives WM_CHAR, unless Ctrl is held. Both
            // messages carry a repeat count of 1 in lParam.
            if (uc && !(e->state & GDK_CONTROL_MASK)) w->WindowProc(WM_CHAR, uc, 1);
        } else if (vk) {
            w->WindowProc(WM_KEYUP, vk, 1);
        }
        // Keys that have a virtual key are consumed. Other keys go on to GTK's own handling even
        // when a WM_CHAR was sent for them.
        return vk != 0;
    }
};

CWnd::CWnd() = default;

// DestroyWindow has already stopped the timer and freed the region for a window that had a handle.
// The two calls below cover an object whose window was never created or was handed on by
// SubclassWindow.
CWnd::~CWnd() {
    if (m_hWnd) {
        // Destroying a window object destroys its window, as MFC does for
        // windows that are still alive.
        DestroyWindow();
    }
    StopHoverTimer();
    if (m_windowRgn) DeleteObject(m_windowRgn);
}

CWnd* CWnd::FromHandle(HWND hWnd) {
    return static_cast<CWnd*>(Platform::WindowFromHandle(hWnd));
}

bool PlatformHasDisplay() {
    return g_hasDisplay;
}

GtkWidget* WndWidgets::Client(const CWnd* wnd) {
    return wnd ? wnd->m_widget : nullptr;
}

// The cursor is applied only to the window the pointer last moved or clicked in. Other windows
// keep the cursor they have until they become that window.
HCURSOR SetCursor(HCURSOR cursor) {
    HCURSOR previous = g_currentCursor;
    g_currentCursor = cursor;
    if (CWnd* w = g_pointerWnd ? CWnd::FromHandle(g_pointerWnd) : nullptr) {
        WndGtk::SetCursorOf(w, cursor);
    }
    return previous;
}

namespace {

// GDK holds a pointer motion back until a later event follows it or a frame
// of its window's clock flushes the queue, and it asks for that flush only
// when the motion is alone in the queue. A motion read together with an
// event before it (a crossing, a press) would then wait for the next input:
// the pointer's last move before a pause would not reach the window (a
// pressed frame button would stay pressed after the pointer left it). After
// every other event the clock is asked to flush, which frees such a motion
// at the next frame.
void DispatchEvent(GdkEvent* event, gpointer) {
    // Motion, expose and damage events need no flush of their own: a motion is already flushed by
    // GDK, and the other two are drawing.
    gtk_main_do_event(event);
    switch (event->type) {
    case GDK_MOTION_NOTIFY:
    case GDK_EXPOSE:
    case GDK_DAMAGE:
        return;
    default:
        break;
    }
    GdkWindow* window = event->any.window;
    // The handler just run may have destroyed the window the event was for.
    if (!window || gdk_window_is_destroyed(window)) return;
    if (GdkFrameClock* clock = gdk_window_get_frame_clock(window))
        gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_FLUSH_EVENTS);
}

} // namespace

// Safe to call more than once. gtk_init_check reports a missing display instead of ending the
// process, and the event handler is installed only after a successful start.
bool PlatformInitDisplay(int* argc, char*** argv) {
    if (g_hasDisplay) return true;
    // The program positions and shapes its own windows: X11 (XWayland on a
    // Wayland desktop).
    gdk_set_allowed_backends("x11");
    g_hasDisplay = gtk_init_check(argc, argv) != FALSE;
    if (g_hasDisplay) gdk_event_handler_set(&DispatchEvent, nullptr, nullptr);
    return g_hasDisplay;
}

BOOL CWnd::Create(const wchar_t* className, const wchar_t* windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, void* param) {
    return CreateEx(0, className, windowName, style, rect, parent, id, param);
}

BOOL CWnd::CreateEx(DWORD exStyle, const wchar_t* className, const wchar_t* windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, void* param) {
    // A window object holds at most one window, so calling Create a second time fails without side
    // effects.
    if (m_hWnd) return FALSE;
    // A popup with a parent is a top-level window owned by it (above it,
    // outside its client area), not a child.
    CWnd* owner = nullptr;
    if ((style & WS_POPUP) && parent) {
        owner = parent;
        parent = nullptr;
    }
    // WS_VISIBLE is removed here and applied by ShowWindow at the end, so the visibility change
    // and its WM_SHOWWINDOW happen after WM_CREATE.
    m_style = style & ~WS_VISIBLE;
    m_id = id;
    m_title = windowName ? windowName : L"";
    m_parent = parent;
    m_rect = rect;
    // The handle exists before any widget, so ConnectSignals can tag widgets with it and WM_CREATE
    // handlers can use it.
    m_hWnd = Platform::AllocateWindowHandle(this);
    m_cursor = RegisteredClassCursor(className);
    // Every window without a parent, owned popups included, gets a non-client state whose client
    // area starts as the whole rectangle until the frame is calculated.
    if (!parent) {
        m_nc = std::make_unique<WndNonClient>();
        m_nc->client = CRect(0, 0, m_rect.Width(), m_rect.Height());
    }

    // A child of a window that has no widget gets none either, so a tree of windows built without
    // a display stays widget-free.
    if (g_hasDisplay && (!parent || parent->m_widget)) {
        m_widget = gtk_fixed_new();
        gtk_widget_set_has_window(m_widget, TRUE);
        gtk_widget_set_can_focus(m_widget, TRUE);
        gtk_widget_set_app_paintable(m_widget, TRUE);
        gtk_widget_add_events(m_widget, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                            GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                            GDK_ENTER_NOTIFY_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK |
                                            GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK);
        // The window holds its own reference to the widget. That keeps the widget alive while
        // SetParent moves it between containers, and DetachWidgets drops the reference.
        g_object_ref_sink(m_widget);
        ConnectSignals(true, false); // before it is placed: a realized parent realizes it at once
        if (!parent) {
            // An owned popup (a hint) is placed by the program alone and takes no focus.
            m_top = gtk_window_new(owner ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
            g_object_ref_sink(m_top);
            if (owner) {
                gtk_window_set_type_hint(GTK_WINDOW(m_top), GDK_WINDOW_TYPE_HINT_TOOLTIP);
                // Transience is set on the owner's top-level GtkWindow, reached through the parent
                // chain, because a child window has no GtkWindow of its own.
                CWnd* ownerTop = owner;
                while (ownerTop->m_parent) ownerTop = ownerTop->m_parent;
                if (ownerTop->m_top) gtk_window_set_transient_for(GTK_WINDOW(m_top), GTK_WINDOW(ownerTop->m_top));
            }
            if (exStyle & WS_EX_TOPMOST) gtk_window_set_keep_above(GTK_WINDOW(m_top), TRUE);
            gtk_window_set_title(GTK_WINDOW(m_top), Utf8(m_title).c_str());
            // The default size is clamped to at least 1×1 pixels, so an empty rectangle still
            // yields a window.
            gtk_window_set_default_size(GTK_WINDOW(m_top), std::max(1, m_rect.Width()),
                                        std::max(1, m_rect.Height()));
            gtk_window_move(GTK_WINDOW(m_top), m_rect.left, m_rect.top);
            gtk_window_set_decorated(GTK_WINDOW(m_top), HasDecoration(style));
            if (style & WS_POPUP) gtk_window_set_skip_taskbar_hint(GTK_WINDOW(m_top), TRUE);
            WndFrame::Create(this, *m_nc, m_top, m_widget);
            ApplyIcons(); // icons set before the window existed
            gtk_widget_show(m_widget);
        } else {
            // A child is sized by a size request and placed at its rectangle's left and top in the
            // parent's fixed container. It is mapped only while part of it lies inside the
            // parent's client area.
            gtk_widget_set_size_request(m_widget, std::max(0, m_rect.Width()), std::max(0, m_rect.Height()));
            gtk_fixed_put(GTK_FIXED(parent->m_widget), m_widget, m_rect.left, m_rect.top);
            UpdateChildVisibility();
        }
    }
    // Top-level signals are connected here, once the GtkWindow exists. The widget's signals were
    // connected earlier, before the widget was placed.
    ConnectSignals(false, true);
    if (parent) parent->m_children.push_back(this);

    // The structure carries the style as passed, WS_VISIBLE included. The parent's handle is null
    // for an owned popup, because its parent was cleared above.
    CREATESTRUCTW cs{param,           parent ? parent->m_hWnd : nullptr,
                     m_rect.Height(), m_rect.Width(),
                     int(m_rect.top), int(m_rect.left),
                     style,           windowName,
                     className,       exStyle};
    // A WM_CREATE handler that returns -1 vetoes creation. The window is then fully torn down,
    // with WM_DESTROY and WM_NCDESTROY, before FALSE is returned.
    if (WindowProc(WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
        DestroyWindow();
        return FALSE;
    }
    if (m_nc) {
        // The frame as the window made it in WM_CREATE.
        if (m_top) gtk_window_set_decorated(GTK_WINDOW(m_top), HasDecoration(m_style));
        WndFrame::Calculate(this, *m_nc, m_rect.Width(), m_rect.Height());
    }
    if (style & WS_VISIBLE) ShowWindow(SW_SHOW);
    return TRUE;
}

namespace {
// The focus move a top-level window is making: from, to (widgets).
GtkWidget* g_focusFrom = nullptr;
// Both are set only while a top-level window's set-focus signal is being emitted, and are cleared
// again once the default handler has run.
GtkWidget* g_focusTo = nullptr;

// Walks up from a widget to the nearest one tagged with a handle, so a control's inner widget maps
// to the control's window. An untagged chain gives null.
CWnd* WindowOfWidget(GtkWidget* w) {
    for (; w; w = gtk_widget_get_parent(w))
        if (auto h = static_cast<HWND>(g_object_get_data(G_OBJECT(w), "trelvanix-hwnd")))
            return CWnd::FromHandle(h);
    return nullptr;
}

// A top-level window is stamped, in order, each time it is shown or activated.
void StampActive(GtkWidget* w) {
    // The counter only grows, so a larger stamp means a more recent show or activation. A
    // top-level that was never stamped reads as 0.
    static guint counter = 0;
    g_object_set_data(G_OBJECT(w), "trelvanix-active-stamp", GUINT_TO_POINTER(++counter));
}
} // namespace

// The two halves are connected separately: the widget's before it is placed, the top-level's after
// the GtkWindow exists, and both again by SubclassWindow. Every handler gets this as its data, so
// disconnecting by data removes exactly these handlers.
void CWnd::ConnectSignals(bool widget, bool top) {
    if (m_widget && widget) {
        g_object_set_data(G_OBJECT(m_widget), "trelvanix-hwnd", m_hWnd);
        g_signal_connect(m_widget, "draw", G_CALLBACK(WndGtk::OnDraw), this);
        g_signal_connect(m_widget, "size-allocate", G_CALLBACK(WndGtk::OnSizeAllocate), this);
        g_signal_connect(m_widget, "button-press-event", G_CALLBACK(WndGtk::OnButton), this);
        g_signal_connect(m_widget, "button-release-event", G_CALLBACK(WndGtk::OnButton), this);
        g_signal_connect(m_widget, "motion-notify-event", G_CALLBACK(WndGtk::OnMotion), this);
        g_signal_connect(m_widget, "enter-notify-event", G_CALLBACK(WndGtk::OnEnter), this);
        g_signal_connect(m_widget, "leave-notify-event", G_CALLBACK(WndGtk::OnLeave), this);
        g_signal_connect(m_widget, "scroll-event", G_CALLBACK(WndGtk::OnScroll), this);
        g_signal_connect(m_widget, "key-press-event", G_CALLBACK(WndGtk::OnKey), this);
        g_signal_connect(m_widget, "key-release-event", G_CALLBACK(WndGtk::OnKey), this);
        g_signal_connect_after(m_widget, "realize", G_CALLBACK(WndGtk::OnRealize), this);
    }
    if (m_top && top) {
        g_object_set_data(G_OBJECT(m_top), "trelvanix-top-hwnd", m_hWnd);
        // When it was shown or activated last, for GetLastActivePopup.
        g_signal_connect(m_top, "map", G_CALLBACK(+[](GtkWidget* w, gpointer) { StampActive(w); }), nullptr);
        // Only a change to active stamps the window. Losing the focus leaves the earlier stamp in
        // place.
        g_signal_connect(m_top, "notify::is-active", G_CALLBACK(+[](GtkWidget* w, GParamSpec*, gpointer) {
                             if (gtk_window_is_active(GTK_WINDOW(w))) StampActive(w);
                         }),
                         nullptr);
        // The two ends of a focus move, while the window makes it.
        g_signal_connect(m_top, "set-focus", G_CALLBACK(+[](GtkWindow* w, GtkWidget* to, gpointer) {
                             g_focusFrom = gtk_window_get_focus(w);
                             g_focusTo = to;
                         }),
                         nullptr);
        // Runs after the default handler, so the two ends are visible to focus handlers only for
        // the length of the move.
        g_signal_connect_after(m_top, "set-focus", G_CALLBACK(+[](GtkWindow*, GtkWidget*, gpointer) {
                                   g_focusFrom = g_focusTo = nullptr;
                               }),
                               nullptr);
        g_signal_connect(m_top, "delete-event", G_CALLBACK(WndGtk::OnDelete), this);
        g_signal_connect(m_top, "configure-event", G_CALLBACK(WndGtk::OnConfigure), this);
        g_signal_connect(m_top, "window-state-event", G_CALLBACK(WndGtk::OnWindowState), this);
    }
}

namespace {
// The window object a handle is given back to when its subclass lets go.
class CReleasedWnd : public CWnd {
protected:
    // Nothing else owns this object, so it deletes itself once its window is gone. PostNcDestroy
    // is the last thing DestroyWindow does.
    void PostNcDestroy() override { delete this; }
};
} // namespace

// Moves the window, its widgets, its place among its parent's children and its state from the
// current object to this one. The old object is left without a handle, so destroying it does not
// destroy the window. It fails when there is no such window, when the object is this one, or when
// this object already has a window.
BOOL CWnd::SubclassWindow(HWND hWnd) {
    CWnd* from = FromHandle(hWnd);
    if (!from || from == this || m_hWnd) return FALSE;
    // The pending hover check and the signal handlers carry the old object as their data, so they
    // are dropped before ownership moves.
    from->StopHoverTimer();
    if (from->m_widget) g_signal_handlers_disconnect_by_data(from->m_widget, from);
    if (from->m_top) g_signal_handlers_disconnect_by_data(from->m_top, from);
    m_hWnd = std::exchange(from->m_hWnd, nullptr);
    m_top = std::exchange(from->m_top, nullptr);
    m_widget = std::exchange(from->m_widget, nullptr);
    m_parent = std::exchange(from->m_parent, nullptr);
    // A moved-from vector is left in an unspecified state, so it is cleared explicitly before the
    // old object is used again.
    m_children = std::move(from->m_children);
    from->m_children.clear();
    for (CWnd* c : m_children)
        c->m_parent = this;
    // The entry is replaced in place, which keeps this window's position in its parent's child
    // order.
    if (m_parent) std::replace(m_parent->m_children.begin(), m_parent->m_children.end(), from, this);
    m_style = from->m_style;
    m_id = from->m_id;
    m_title = from->m_title;
    m_sizeSent = from->m_sizeSent;
    m_rect = from->m_rect;
    m_iconic = from->m_iconic;
    m_windowRgn = std::exchange(from->m_windowRgn, nullptr);
    m_acceptFiles = from->m_acceptFiles;
    m_cursor = from->m_cursor;
    if (g_capture == from) g_capture = this;
    // After the rebind, FromHandle and message dispatch for the handle reach this object.
    Platform::RebindWindowHandle(m_hWnd, this);
    ConnectSignals(true, true);
    return TRUE;
}

// The window passes to a new object that deletes itself when the window is destroyed, and this
// object is left without a window. Returns the handle, or null when there was none.
HWND CWnd::UnsubclassWindow() {
    if (!m_hWnd) return nullptr;
    HWND h = m_hWnd;
    auto* plain = new CReleasedWnd;
    if (!plain->SubclassWindow(h)) {
        delete plain;
        return nullptr;
    }
    return h;
}

CWnd* CWnd::SetParent(CWnd* newParent) {
    CWnd* old = m_parent;
    // Only a child window can change parents. A null or unchanged new parent, or a top-level
    // window, leaves everything as it is, and the current parent is returned in every case.
    if (!newParent || newParent == m_parent || !m_parent) return old;
    if (m_widget && m_parent->m_widget && newParent->m_widget) {
        gtk_container_remove(GTK_CONTAINER(m_parent->m_widget), m_widget); // the window keeps its reference
        gtk_fixed_put(GTK_FIXED(newParent->m_widget), m_widget, m_rect.left, m_rect.top);
        UpdateChildVisibility();
    }
    std::erase(m_parent->m_children, this);
    m_parent = newParent;
    newParent->m_children.push_back(this);
    return old;
}

// Handlers are disconnected first, so destroying the widgets cannot call back into this object.
// The widget is removed only if it is still a child of the parent's widget.
void CWnd::DetachWidgets() {
    if (m_widget) {
        g_signal_handlers_disconnect_by_data(m_widget, this);
        if (m_parent && m_parent->m_widget && gtk_widget_get_parent(m_widget) == m_parent->m_widget)
            gtk_container_remove(GTK_CONTAINER(m_parent->m_widget), m_widget);
    }
    if (m_top) {
        g_signal_handlers_disconnect_by_data(m_top, this);
        // Destroying the GtkWindow also destroys the client widget inside it. The unrefs below
        // then drop the references that CreateEx took.
        gtk_widget_destroy(m_top);
        g_object_unref(m_top);
        m_top = nullptr;
    }
    if (m_widget) {
        g_object_unref(m_widget);
        m_widget = nullptr;
    }
}

BOOL CWnd::DestroyWindow() {
    // m_destroying blocks a second entry, such as a WM_DESTROY handler that calls DestroyWindow
    // again, from tearing the window down twice.
    if (!m_hWnd || m_destroying) return FALSE;
    m_destroying = true;
    // WM_DESTROY comes while the children still exist, so a handler can still reach them.
    WindowProc(WM_DESTROY, 0, 0);
    // Children after the parent, as Windows does.
    std::vector<CWnd*> children = m_children;
    // The loop runs over a copy, because each child's DestroyWindow erases the child from this
    // list.
    for (CWnd* c : children)
        c->DestroyWindow();
    m_children.clear();
    if (m_parent) std::erase(m_parent->m_children, this);
    if (g_capture == this) g_capture = nullptr;
    StopHoverTimer();
    m_trackHover = false;
    Platform::DropDirectDrawing(this);
    if (m_windowRgn) {
        DeleteObject(m_windowRgn);
        m_windowRgn = nullptr;
    }
    // The handle is saved because WM_NCDESTROY must still see m_hWnd set, and the handle is
    // released only after the message.
    HWND h = m_hWnd;
    WindowProc(WM_NCDESTROY, 0, 0);
    Platform::ReleaseWindowHandle(h);
    m_hWnd = nullptr;
    DetachWidgets();
    m_destroying = false;
    // Destroying the main window clears it from the application and posts the quit message, which
    // ends the message loop.
    if (CWinApp* app = AfxGetApp(); app && app->m_pMainWnd == this) {
        // The main window's end ends the message loop.
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    // Called last, because PostNcDestroy may delete this object, as CReleasedWnd does. No member
    // is touched after it.
    PostNcDestroy();
    return TRUE;
}

// Returns whether the window was visible before the call. SW_SHOW, SW_SHOWNA, SW_SHOWNOACTIVATE
// and SW_SHOWMAXIMIZED all take the default branch and only show the window.
BOOL CWnd::ShowWindow(int cmdShow) {
    BOOL wasVisible = IsWindowVisible();
    switch (cmdShow) {
    case SW_HIDE:
        m_style &= ~WS_VISIBLE;
        if (m_top)
            gtk_widget_hide(m_top);
        else if (m_widget)
            gtk_widget_hide(m_widget);
        break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
        m_style |= WS_VISIBLE;
        if (m_top) {
            gtk_widget_show(m_top);
            // The window is shown before it is iconified, so a hidden window that is minimized
            // appears on the taskbar rather than staying hidden.
            gtk_window_iconify(GTK_WINDOW(m_top));
        }
        m_iconic = true;
        break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
        m_style |= WS_VISIBLE;
        if (m_top) {
            gtk_window_deiconify(GTK_WINDOW(m_top));
            gtk_widget_show(m_top);
        } else if (m_widget) {
            gtk_widget_show(m_widget);
        }
        m_iconic = false;
        break;
    default:
        m_style |= WS_VISIBLE;
        if (m_top)
            gtk_widget_show(m_top);
        else if (m_widget)
            gtk_widget_show(m_widget);
        break;
    }
    // WM_SHOWWINDOW goes out only when the effective visibility changes. Showing a child whose
    // parent is hidden changes its style bit but sends nothing.
    if ((IsWindowVisible() != 0) != (wasVisible != 0)) WindowProc(WM_SHOWWINDOW, IsWindowVisible(), 0);
    return wasVisible;
}

// A window counts as visible only if its own bit and that of every parent are set. An owned popup
// has no parent, so only its own bit counts.
BOOL CWnd::IsWindowVisible() const {
    if (!(m_style & WS_VISIBLE)) return FALSE;
    return m_parent ? m_parent->IsWindowVisible() : TRUE;
}

BOOL CWnd::IsIconic() const {
    return m_iconic ? TRUE : FALSE;
}

// m_rect takes the new values at once. A top-level window with a widget learns its real size
// later, from the size-allocate answer, which then sends WM_SIZE.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    CRect old = m_rect;
    m_rect.SetRect(x, y, x + width, y + height);
    if (m_top) {
        gtk_window_move(GTK_WINDOW(m_top), x, y);
        gtk_window_resize(GTK_WINDOW(m_top), std::max(1, width), std::max(1, height));
    } else if (m_widget && m_parent && m_parent->m_widget) {
        gtk_fixed_move(GTK_FIXED(m_parent->m_widget), m_widget, x, y);
        gtk_widget_set_size_request(m_widget, std::max(0, width), std::max(0, height));
        // A control's widget fills its window.
        if (auto* inner = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(m_widget), "trelvanix-fill")))
            gtk_widget_set_size_request(inner, std::max(0, width), std::max(0, height));
        UpdateChildVisibility();
    }
    // Top-level windows learn their size from the window system's answer.
    if (!m_widget && m_nc) {
        // Without a display the frame follows at once.
        WndFrame::Calculate(this, *m_nc, width, height);
        CRect client;
        GetClientRect(&client);
        if (m_sizeSent.cx != client.Width() || m_sizeSent.cy != client.Height()) {
            m_sizeSent = CSize(client.Width(), client.Height());
            WindowProc(WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.Width(), client.Height()));
        }
    } else if ((!m_widget || m_parent) && (m_sizeSent.cx != width || m_sizeSent.cy != height)) {
        m_sizeSent = CSize(width, height);
        WindowProc(WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
    }
    if (old.left != x || old.top != y) WindowProc(WM_MOVE, 0, MAKELPARAM(x, y));
    // A window whose drawing was skipped while it was out of view is redrawn on any move, even
    // with repaint off.
    if (repaint || m_drawSkipped) Invalidate();
}

// The insert-after window is ignored, and the result is always TRUE. The window is hidden before
// it moves and shown after, and with both SWP_NOMOVE and SWP_NOSIZE nothing moves at all.
BOOL CWnd::SetWindowPos(const CWnd*, int x, int y, int cx, int cy, UINT flags) {
    if (flags & SWP_HIDEWINDOW) ShowWindow(SW_HIDE);
    int nx = (flags & SWP_NOMOVE) ? int(m_rect.left) : x;
    int ny = (flags & SWP_NOMOVE) ? int(m_rect.top) : y;
    int nw = (flags & SWP_NOSIZE) ? m_rect.Width() : cx;
    int nh = (flags & SWP_NOSIZE) ? m_rect.Height() : cy;
    if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) MoveWindow(nx, ny, nw, nh, TRUE);
    if (flags & SWP_SHOWWINDOW) ShowWindow((flags & SWP_NOACTIVATE) ? SW_SHOWNA : SW_SHOW);
    return TRUE;
}

void CWnd::GetClientRect(RECT* r) const {
    if (!r) return;
    // For a top-level window whose frame has been calculated, the client rectangle is the part
    // inside the frame. Otherwise it is the whole window rectangle, placed at (0,0).
    if (m_nc && m_nc->calculated) {
        *r = RECT{0, 0, m_nc->client.Width(), m_nc->client.Height()};
        return;
    }
    *r = RECT{0, 0, m_rect.Width(), m_rect.Height()};
}

void CWnd::GetWindowRect(RECT* r) const {
    if (!r) return;
    CRect w = m_rect;
    // A top-level window asks GTK for its current position. A child's position is its
    // parent-relative origin, converted to screen coordinates through the chain of parents.
    if (m_top) {
        int x = 0, y = 0;
        gtk_window_get_position(GTK_WINDOW(m_top), &x, &y);
        w.MoveToXY(x, y);
    } else if (m_parent) {
        POINT p{w.left, w.top};
        m_parent->ClientToScreen(&p);
        w.MoveToXY(p.x, p.y);
    }
    *r = w;
}

// A client point maps to the screen by adding the window's screen origin and, for a top-level
// window, the client's offset within its frame. Example: a window at (100,50) with its client at
// (4,30) maps client (0,0) to (104,80). Children have no frame, so their offset is 0.
void CWnd::ClientToScreen(POINT* p) const {
    if (!p) return;
    CRect w;
    GetWindowRect(&w);
    p->x += w.left + (m_nc ? m_nc->client.left : 0);
    p->y += w.top + (m_nc ? m_nc->client.top : 0);
}

void CWnd::ScreenToClient(POINT* p) const {
    if (!p) return;
    CRect w;
    GetWindowRect(&w);
    p->x -= w.left + (m_nc ? m_nc->client.left : 0);
    p->y -= w.top + (m_nc ? m_nc->client.top : 0);
}

// Both corners are converted, so the rectangle keeps its width and height.
void CWnd::ClientToScreen(RECT* r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ClientToScreen(&a);
    ClientToScreen(&b);
    *r = RECT{a.x, a.y, b.x, b.y};
}

void CWnd::ScreenToClient(RECT* r) const {
    POINT a{r->left, r->top}, b{r->right, r->bottom};
    ScreenToClient(&a);
    ScreenToClient(&b);
    *r = RECT{a.x, a.y, b.x, b.y};
}

// An empty rectangle never counts as outside, nor does any child of a parent whose client area is
// still empty. Example: a child at (0,-30)-(100,-10) in a 200×100 client does not intersect it, so
// it is outside.
bool CWnd::OutsideParent() const {
    if (!m_parent || m_rect.IsRectEmpty()) return false;
    CRect client, overlap;
    m_parent->GetClientRect(&client);
    return !client.IsRectEmpty() && !overlap.IntersectRect(client, m_rect);
}

// Outside if this window or any ancestor lies outside its own parent, because then nothing of it
// can show.
bool CWnd::OutsideParentsView() const {
    for (const CWnd* w = this; w->m_parent; w = w->m_parent)
        if (w->OutsideParent()) return true;
    return false;
}

// A child window wholly outside its parent's client area (a torrent window
// scrolled out of view) is not mapped: GTK neither draws it nor looks at it
// when it draws the parent. Once part of it is inside again it is mapped,
// and drawn with what it holds then.
void CWnd::UpdateChildVisibility() {
    if (m_widget && m_parent && m_parent->m_widget) gtk_widget_set_child_visible(m_widget, !OutsideParent());
}

// Such a window is not invalidated either; moving it back into view does.
void CWnd::Invalidate(BOOL) {
    // An invalidation while the window is out of view is only recorded. An invalidation while it
    // is in view clears the record and queues a redraw.
    if (!m_widget) return;
    m_drawSkipped = OutsideParentsView();
    if (!m_drawSkipped) gtk_widget_queue_draw(m_widget);
}

void CWnd::InvalidateRect(const RECT* r, BOOL) {
    if (!m_widget) return;
    // The rectangle is in client coordinates of the widget. An out-of-view window records the
    // skipped drawing as Invalidate does.
    if (OutsideParentsView()) {
        m_drawSkipped = true;
        return;
    }
    if (r)
        gtk_widget_queue_draw_area(m_widget, r->left, r->top, r->right - r->left, r->bottom - r->top);
    else
        gtk_widget_queue_draw(m_widget);
}

void CWnd::UpdateWindow() {
    // Painting happens in the next frame of the main loop; run it now.
    if (m_widget) {
        gtk_widget_queue_draw(m_widget);
        // Every pending event is handled here, input included, so handlers of other windows may
        // run before this call returns. gtk_main_iteration_do(FALSE) never blocks.
        while (gtk_events_pending())
            gtk_main_iteration_do(FALSE);
    }
}

namespace {
// Controls keep their text in their widget; they register these.
struct ControlText {
    // A get hook that returns false lets GetWindowTextW fall back to the stored title.
    void (*set)(GtkWidget*, const CStringW&) = nullptr;
    bool (*get)(GtkWidget*, CStringW&) = nullptr;
} g_controlText;
} // namespace

namespace Platform::detail {
// A single pair of hooks is held for all controls, and a later registration replaces the earlier
// one.
void SetControlTextHooks(void (*set)(GtkWidget*, const CStringW&), bool (*get)(GtkWidget*, CStringW&)) {
    g_controlText.set = set;
    g_controlText.get = get;
}
} // namespace Platform::detail

void CWnd::GetWindowTextW(CStringW& text) const {
    if (m_widget && g_controlText.get && g_controlText.get(m_widget, text)) return;
    text = m_title;
}

int CWnd::GetWindowTextLengthW() const {
    CStringW t;
    GetWindowTextW(t);
    return t.GetLength();
}

void CWnd::SetWindowTextW(const wchar_t* text) {
    // The title is stored even for a control whose text lives in its widget, so GetWindowTextW
    // still has it when the get hook declines.
    m_title = text ? text : L"";
    if (m_widget && g_controlText.set) g_controlText.set(m_widget, m_title);
    if (m_top) gtk_window_set_title(GTK_WINDOW(m_top), Utf8(m_title).c_str());
}

// Returns the previous disabled state, nonzero when the window was disabled. A disabled widget
// gets no input from GTK.
BOOL CWnd::EnableWindow(BOOL enable) {
    BOOL wasDisabled = (m_style & WS_DISABLED) != 0;
    if (enable)
        m_style &= ~WS_DISABLED;
    else
        m_style |= WS_DISABLED;
    if (m_widget) gtk_widget_set_sensitive(m_widget, enable ? TRUE : FALSE);
    return wasDisabled;
}

BOOL CWnd::SetForegroundWindow() {
    // A child window has no GtkWindow, and the call succeeds without doing anything.
    if (!m_top) return TRUE;
    GtkWindow* top = GTK_WINDOW(m_top);
    const Platform::ForegroundGrant* grant = Platform::CurrentForegroundGrant();
    GdkWindow* window = gtk_widget_get_window(m_top);
    if (grant && window && GDK_IS_X11_WINDOW(window)) {
        // A later start asked for this window. A window manager that keeps
        // windows from stealing the focus weighs the request by the time of
        // the user's action, and the program's own last input is older than
        // the user's click into another window since: the request carries
        // the later start's time instead. A launcher's id also ends its
        // "starting" feedback.
        if (!grant->startupId.empty()) gtk_window_set_startup_id(top, grant->startupId.c_str());
        if (grant->userTime) {
            gdk_x11_window_set_user_time(window, grant->userTime);
            gtk_window_present_with_time(top, grant->userTime);
            return TRUE;
        }
    }
    // Also reached with a grant that carries a startup id but no user time. The id has been set
    // above, and the window is presented without a time.
    gtk_window_present(top);
    return TRUE;
}

// Raises the GdkWindow within its stacking order. A window that is not realized yet is left as it
// is.
void CWnd::BringWindowToTop() {
    if (m_top) {
        if (GdkWindow* gw = gtk_widget_get_window(m_top)) gdk_window_raise(gw);
    } else if (m_widget) {
        if (GdkWindow* gw = gtk_widget_get_window(m_widget)) gdk_window_raise(gw);
    }
}

CWnd* CWnd::GetLastActivePopup() {
    // The visible window owned by this one (directly or through another
    // owned window) that was shown or activated last; this window itself
    // when it was activated after all of them, or owns none.
    if (!m_top || !PlatformHasDisplay()) return this;
    auto stampOf = [](GtkWidget* w) {
        return GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(w), "trelvanix-active-stamp"));
    };
    CWnd* best = this;
    // An owned window must have a stamp later than this window's to win, so an owned window that
    // was never shown or activated (stamp 0) never does.
    guint bestStamp = stampOf(m_top);
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (GTK_WIDGET(w) == m_top || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
        bool owned = false;
        // The chain of transient parents is followed up to the top, so a dialog owned by a dialog
        // of this window counts as owned.
        for (GtkWindow* o = gtk_window_get_transient_for(w); o && !owned; o = gtk_window_get_transient_for(o))
            owned = GTK_WIDGET(o) == m_top;
        if (!owned) continue;
        // A top-level window that has no window object behind it is skipped.
        CWnd* wnd = FromHandle(static_cast<HWND>(g_object_get_data(G_OBJECT(w), "trelvanix-top-hwnd")));
        if (wnd && stampOf(GTK_WIDGET(w)) > bestStamp) {
            best = wnd;
            bestStamp = stampOf(GTK_WIDGET(w));
        }
    }
    g_list_free(tops);
    return best;
}

// Returns the window that had the focus before. A control can name an inner widget to receive the
// focus; a window without a widget changes nothing.
CWnd* CWnd::SetFocus() {
    CWnd* old = GetFocus();
    if (m_widget) {
        // A control takes the focus in its own widget.
        auto* inner = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(m_widget), "trelvanix-focus"));
        gtk_widget_grab_focus(inner ? inner : m_widget);
    }
    return old;
}

// Gives the other end of a focus move only while a top-level window is making one, and only when
// self is one of its ends. Otherwise it gives null.
CWnd* WndWidgets::FocusMovePartner(const CWnd* self) {
    CWnd* from = WindowOfWidget(g_focusFrom);
    CWnd* to = WindowOfWidget(g_focusTo);
    if (from == self) return to;
    if (to == self) return from;
    return nullptr;
}

// The visible top-level window holding the focus is found first (the last one in GTK's list wins).
// Then its focus widget is walked up to the nearest widget tagged with a handle.
CWnd* GetFocus() {
    if (!PlatformHasDisplay()) return nullptr;
    GtkWindow* active = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        auto* w = GTK_WINDOW(l->data);
        if (gtk_widget_get_visible(GTK_WIDGET(w)) && gtk_window_has_toplevel_focus(w)) active = w;
    }
    g_list_free(tops);
    if (!active) return nullptr;
    for (GtkWidget* f = gtk_window_get_focus(active); f; f = gtk_widget_get_parent(f))
        if (auto h = static_cast<HWND>(g_object_get_data(G_OBJECT(f), "trelvanix-hwnd")))
            return CWnd::FromHandle(h);
    return nullptr;
}

// Gives screen coordinates. With no display or pointer it sets (0,0) and returns FALSE.
BOOL GetCursorPos(POINT* p) {
    if (!p) return FALSE;
    GdkDisplay* display = PlatformHasDisplay() ? gdk_display_get_default() : nullptr;
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) {
        *p = POINT{0, 0};
        return FALSE;
    }
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    *p = POINT{x, y};
    return TRUE;
}

// Only records the capture: the event handlers shown here deliver input by widget and do not
// consult it.
void CWnd::SetCapture() {
    g_capture = this;
}
void CWnd::ReleaseCapture() {
    g_capture = nullptr;
}

// One-shot: OnLeave sends a single WM_MOUSELEAVE and clears the flag.
void CWnd::TrackMouseLeave() {
    m_trackLeave = true;
}

void CWnd::StopHoverTimer() {
    if (m_hoverSource) g_source_remove(m_hoverSource);
    m_hoverSource = 0;
}

void CWnd::TrackMouseHover(DWORD hoverTime) {
    m_trackHover = true;
    // HOVER_DEFAULT or 0 gives 400 ms. Any other value is taken as milliseconds.
    m_hoverTime = hoverTime == HOVER_DEFAULT || hoverTime == 0 ? 400 : hoverTime;
    StopHoverTimer();
    // The check starts when the pointer enters the window (WndGtk::OnEnter).
    if (!m_widget || !m_pointerInside) return;
    if (GdkWindow* gw = gtk_widget_get_window(m_widget)) {
        GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gw));
        if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
            int x = 0, y = 0;
            gdk_window_get_device_position(gw, pointer, &x, &y, nullptr);
            m_hoverAnchor = CPoint(x, y);
        }
    }
    WndGtk::StartHoverCheck(this);
}

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    CWnd* w = tme ? CWnd::FromHandle(tme->hwndTrack) : nullptr;
    if (!w) return FALSE;
    // TME_CANCEL returns at once and changes no tracking state. TME_LEAVE and TME_HOVER may be
    // combined in one call.
    if (tme->dwFlags & TME_CANCEL) return TRUE;
    if (tme->dwFlags & TME_LEAVE) w->TrackMouseLeave();
    if (tme->dwFlags & TME_HOVER) w->TrackMouseHover(tme->dwHoverTime);
    return TRUE;
}

// The window takes ownership of the region and deletes the previous one, unless the same region is
// passed again. The result is always 1.
int CWnd::SetWindowRgn(HRGN rgn, BOOL redraw) {
    if (m_windowRgn && m_windowRgn != rgn) DeleteObject(m_windowRgn);
    m_windowRgn = rgn;
    ApplyWindowShape();
    if (redraw) Invalidate();
    return 1;
}

// A top-level window shapes its GtkWindow and a child its widget. The input shape is set too, so
// clicks outside the shape do not reach the window.
void CWnd::ApplyWindowShape() {
    GtkWidget* shaped = m_top ? m_top : m_widget;
    GdkWindow* gw = shaped ? gtk_widget_get_window(shaped) : nullptr;
    if (!gw) return; // applied when the window is realized
    const cairo_region_t* region = RegionOf(m_windowRgn);
    gdk_window_shape_combine_region(gw, region, 0, 0);
    gdk_window_input_shape_combine_region(gw, region, 0, 0);
}

cairo_t* CWnd::CurrentPaintContext() {
    return t_paintContext;
}

CWnd* CWnd::CurrentPaintWindow() {
    return t_paintWindow;
}

// The current context and window are saved and put back afterwards, so a paint that starts inside
// another one (through UpdateWindow, for example) restores the outer one.
void CWnd::PaintInto(cairo_t* cr) {
    if (!m_hWnd || !cr) return;
    cairo_t* savedContext = t_paintContext;
    CWnd* savedWindow = t_paintWindow;
    t_paintContext = cr;
    t_paintWindow = this;
    cairo_save(cr);
    if (const cairo_region_t* shape = RegionOf(m_windowRgn)) {
        // A shaped window draws only inside its shape (window coordinates
        // for a top-level window).
        const double dx = m_nc ? -double(m_nc->client.left) : 0, dy = m_nc ? -double(m_nc->client.top) : 0;
        cairo_translate(cr, dx, dy);
        cairo_new_path(cr);
        for (int i = 0; i < cairo_region_num_rectangles(shape); ++i) {
            cairo_rectangle_int_t r;
            cairo_region_get_rectangle(shape, i, &r);
            cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        }
        cairo_clip(cr);
        cairo_translate(cr, -dx, -dy);
    }
    // Erasing and painting each run between their own save and restore, so a clip or transform
    // left by one handler does not reach the next. Direct drawing is replayed last, over what
    // WM_PAINT drew.
    cairo_save(cr);
    {
        // The device context is scoped so that it is destroyed before the restore that follows.
        CDC dc(cr);
        WindowProc(WM_ERASEBKGND, reinterpret_cast<WPARAM>(&dc), 0);
    }
    cairo_restore(cr);
    cairo_save(cr);
    WindowProc(WM_PAINT, 0, 0);
    cairo_restore(cr);
    Platform::ReplayDirectDrawing(this, cr);
    cairo_restore(cr);
    t_paintContext = savedContext;
    t_paintWindow = savedWindow;
}

const AFX_MSGMAP* CWnd::GetThisMessageMap() {
    // The base of every chain: no entries and no base map, so the search in DispatchMap stops
    // here.
    static const AFX_MSGMAP map = {nullptr, nullptr, 0};
    return &map;
}

const AFX_MSGMAP* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// Searches the most derived map first and then its base maps, and the first matching entry wins,
// so a derived class overrides its base. A NotifyEx entry whose handler returns FALSE lets the
// search go on.
bool CWnd::DispatchMap(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->baseMap ? map->baseMap() : nullptr) {
        for (size_t i = 0; i < map->count; ++i) {
            const AFX_MSGMAP_ENTRY& e = map->entries[i];
            switch (e.kind) {
            case AFX_MSGMAP_ENTRY::Message:
                if (message == e.id) {
                    result = (this->*e.onMessage)(wParam, lParam);
                    return true;
                }
                break;
            case AFX_MSGMAP_ENTRY::Registered:
                if (e.registeredId && *e.registeredId && message == *e.registeredId) {
                    result = (this->*e.onMessage)(wParam, lParam);
                    return true;
                }
                break;
            case AFX_MSGMAP_ENTRY::Command:
                // A command entry matches a menu command (code 0) or an accelerator (code 1).
                // Control notifications with other codes need a Control entry.
                if (message == WM_COMMAND && LOWORD(wParam) == e.id && HIWORD(wParam) <= 1) {
                    (this->*e.onCommand)();
                    result = 0;
                    return true;
                }
                break;
            case AFX_MSGMAP_ENTRY::Control:
                if (message == WM_COMMAND && LOWORD(wParam) == e.id && HIWORD(wParam) == e.code) {
                    (this->*e.onCommand)();
                    result = 0;
                    return true;
                }
                break;
            case AFX_MSGMAP_ENTRY::ControlReflect:
                // A reflected command matches on its code alone, because the message reaches the
                // control that sent it, whose own id is not compared.
                if (message == UINT(WM_REFLECT_BASE) + UINT(WM_COMMAND) && HIWORD(wParam) == e.code) {
                    (this->*e.onCommand)();
                    result = 0;
                    return true;
                }
                break;
            case AFX_MSGMAP_ENTRY::Notify:
            case AFX_MSGMAP_ENTRY::NotifyReflect: {
                bool reflected = e.kind == AFX_MSGMAP_ENTRY::NotifyReflect;
                if (message != (reflected ? UINT(WM_REFLECT_BASE) + UINT(WM_NOTIFY) : UINT(WM_NOTIFY)) ||
                    !lParam)
                    break;
                auto* nm = reinterpret_cast<NMHDR*>(lParam);
                // A reflected notification likewise matches on its code only. A direct
                // notification must also come from the entry's control id.
                if (nm->code != e.code || (!reflected && nm->idFrom != e.id)) break;
                result = 0;
                (this->*e.onNotify)(nm, &result);
                return true;
            }
            case AFX_MSGMAP_ENTRY::NotifyEx: {
                if (message != UINT(WM_NOTIFY) || !lParam) break;
                auto* nm = reinterpret_cast<NMHDR*>(lParam);
                // A tool tip's notification comes from the tip (id 0); idFrom names the tool.
                const UINT_PTR sender = nm->code == TTN_NEEDTEXTW ? 0 : nm->idFrom;
                if (nm->code != e.code || sender != e.id) break;
                LRESULT r = 0;
                if ((this->*e.onNotifyEx)(e.id, nm, &r)) {
                    result = r;
                    return true;
                }
                break;
            }
            case AFX_MSGMAP_ENTRY::CommandRange:
                if (message == WM_COMMAND && LOWORD(wParam) >= e.id && LOWORD(wParam) <= e.idLast) {
                    // The handler receives the command id in place of wParam, so a single handler
                    // can serve the whole range of ids.
                    result = (this->*e.onMessage)(LOWORD(wParam), lParam);
                    return true;
                }
                break;
            }
        }
        if (!map->baseMap) break;
    }
    return false;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The message being handled is saved and put back by the guard, so Default() called inside a
    // nested message still sees the outer message.
    MSG saved = m_currentMsg;
    m_currentMsg = MSG{m_hWnd, message, wParam, lParam, 0, POINT{0, 0}};
    struct Restore {
        CWnd* w;
        MSG m;
        ~Restore() { w->m_currentMsg = m; }
    } restore{this, saved};

    LRESULT result = 0;
    // Notifications go to the control that sent them first.
    if (message == WM_COMMAND || message == WM_NOTIFY || message == WM_DRAWITEM) {
        HWND from = nullptr;
        if (message == WM_COMMAND) from = reinterpret_cast<HWND>(lParam);
        if (message == WM_NOTIFY && lParam) from = reinterpret_cast<NMHDR*>(lParam)->hwndFrom;
        if (message == WM_DRAWITEM && lParam) from = reinterpret_cast<DRAWITEMSTRUCT*>(lParam)->hwndItem;
        // A window's notification to itself is not offered back to it. A control whose
        // OnChildNotify handles the message keeps it from the parent's maps.
        CWnd* child = from && from != m_hWnd ? FromHandle(from) : nullptr;
        if (child && child->OnChildNotify(message, wParam, lParam, &result)) return result;
    }
    if (DispatchMap(message, wParam, lParam, result)) return result;
    switch (message) {
    case WM_CREATE:
        return OnCreate(reinterpret_cast<LPCREATESTRUCT>(lParam));
    case WM_DESTROY:
        OnDestroy();
        return 0;
    case WM_PAINT:
        OnPaint();
        return 0;
    case WM_ERASEBKGND:
        return OnEraseBkgnd(reinterpret_cast<CDC*>(wParam));
    case WM_SIZE:
        // Width and height are read as unsigned 16-bit values. Positions below are sign-extended,
        // so a window at x = -5 gets OnMove(-5, ...).
        OnSize(UINT(wParam), LOWORD(WPARAM(lParam)), HIWORD(WPARAM(lParam)));
        return 0;
    case WM_MOVE:
        OnMove(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    case WM_TIMER:
        OnTimer(wParam);
        return 0;
    case WM_CLOSE:
        OnClose();
        return 0;
    case WM_MOUSEMOVE:
        OnMouseMove(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_LBUTTONDOWN:
        OnLButtonDown(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_LBUTTONUP:
        OnLButtonUp(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_LBUTTONDBLCLK:
        OnLButtonDblClk(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_RBUTTONDOWN:
        OnRButtonDown(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_RBUTTONUP:
        OnRButtonUp(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_MOUSELEAVE:
        OnMouseLeave();
        return 0;
    case WM_MOUSEHOVER:
        OnMouseHover(UINT(wParam), CPoint(lParam));
        return 0;
    case WM_MOUSEWHEEL:
        // Reading the high word as short restores the sign: 0xFF88 becomes -120.
        return OnMouseWheel(LOWORD(wParam), short(HIWORD(wParam)), CPoint(lParam));
    case WM_KEYDOWN:
        // lParam's low 16 bits are the repeat count and the rest the key flags. OnKey passes 1,
        // which means one repeat and no flags.
        OnKeyDown(UINT(wParam), UINT(lParam & 0xFFFF), UINT(lParam >> 16));
        return 0;
    case WM_CHAR:
        OnChar(UINT(wParam), UINT(lParam & 0xFFFF), UINT(lParam >> 16));
        return 0;
    case WM_SYSCOMMAND:
        OnSysCommand(UINT(wParam), lParam);
        return 0;
    case WM_COMMAND:
        // A WM_COMMAND that OnCommand does not handle falls through to DefWindowProc.
        if (OnCommand(wParam, lParam)) return 0;
        break;
    case WM_NOTIFY:
        if (OnNotify(wParam, lParam, &result)) return result;
        break;
    case WM_SHOWWINDOW:
        OnShowWindow(BOOL(wParam), UINT(lParam));
        return 0;
    case WM_VSCROLL:
        OnVScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    case WM_HSCROLL:
        OnHScroll(LOWORD(wParam), HIWORD(wParam), FromHandle(reinterpret_cast<HWND>(lParam)));
        return 0;
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // For windows with a frame, the non-client messages WM_NCCALCSIZE to WM_NCACTIVATE and the
    // non-client mouse messages go to the frame. WM_NCCREATE and WM_NCDESTROY lie outside both
    // ranges.
    if (m_nc && ((message >= WM_NCCALCSIZE && message <= WM_NCACTIVATE) ||
                 (message >= WM_NCMOUSEMOVE && message <= WM_NCRBUTTONUP)))
        return WndFrame::DefaultProc(this, *m_nc, message, wParam, lParam);
    switch (message) {
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    case WM_POWERBROADCAST:
        // Answering TRUE agrees to power events such as a suspend query. A window that wants to
        // deny one must handle the message itself.
        return TRUE;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before the command is compared.
        switch (wParam & 0xFFF0) {
        case SC_MINIMIZE:
            ShowWindow(SW_MINIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(SW_RESTORE);
            break;
        case SC_MAXIMIZE:
            if (m_top) gtk_window_maximize(GTK_WINDOW(m_top));
            break;
        case SC_CLOSE:
            // The close is posted as WM_CLOSE rather than destroying the window here, so the
            // window's own close handler decides.
            PostMessageW(WM_CLOSE);
            break;
        default:
            break;
        }
        return 0;
    default:
        return 0;
    }
}

// Uses the message WindowProc is handling, so a handler can call Default() to get the default
// behaviour for it.
LRESULT CWnd::Default() {
    return DefWindowProc(m_currentMsg.message, m_currentMsg.wParam, m_currentMsg.lParam);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

// Only WM_COMMAND and WM_NOTIFY are offered to the sending control, as WM_REFLECT_BASE plus the
// message, in its own maps. WM_DRAWITEM goes on to the parent.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    LRESULT r = 0;
    if (message != WM_COMMAND && message != WM_NOTIFY) return FALSE;
    if (!DispatchMap(WM_REFLECT_BASE + message, wParam, lParam, r)) return FALSE;
    if (result) *result = r;
    return TRUE;
}

void CWnd::OnPaint() {}

// The default close reaches DefWindowProc, which destroys the window.
void CWnd::OnClose() { Default(); }

// The window's decoration is updated only when the caption bits change. The third argument is
// ignored, and adding WS_VISIBLE here does not show the window. Returns TRUE when the style
// changed.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
    const DWORD old = m_style;
    m_style = (m_style & ~remove) | add;
    if (m_top && (old & WS_CAPTION) != (m_style & WS_CAPTION))
        gtk_window_set_decorated(GTK_WINDOW(m_top), HasDecoration(m_style));
    return old != m_style;
}
