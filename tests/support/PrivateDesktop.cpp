/*
 * Runs a virtual X server and a window manager as child processes, keeps one Xlib connection to
 * that server, and answers tests' questions by reading the root window's standard properties: the
 * client list, the active window and the stacking order. Every other method uses the connection,
 * root and helper window that a successful Start sets up. An off-screen input-only window provides
 * server timestamps and is the sender of startup-notification messages. Pump drains the
 * connection's event queue and puts those messages back together. The destructor closes the
 * connection, then stops the window manager and then the server.
 */
#include "tests/support/PrivateDesktop.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace TestSupport {

struct CPrivateDesktop::SState {
    CChildProcess server;
    CChildProcess windowManager;
    std::string display;
    std::string problem;
    ::Display* x = nullptr;
    Window root = 0;
    Window timeWindow = 0;
    // Keyed by the sending window, because one sender's chunks follow one another while several
    // senders may interleave.
    std::map<Window, std::string> partial; // startup messages still arriving, by sender
    std::vector<std::string> startupMessages;
};

namespace {

// With only_if_exists False, the atom is created when the server does not know it yet.
Atom Intern(::Display* x, const char* name) {
    return XInternAtom(x, name, False);
}

// The 32-bit items of a window's property (as longs, the way Xlib gives them).
std::vector<unsigned long> Cardinals(::Display* x, Window w, const char* name, Atom type) {
    // Asks for at most 4096 items. The result is empty when the property is missing, has another
    // type or is not of format 32; format-32 data arrives as an array of C longs.
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(x, w, Intern(x, name), 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data && format == 32) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

} // namespace

CPrivateDesktop::CPrivateDesktop() : m(std::make_unique<SState>()) {}

CPrivateDesktop::~CPrivateDesktop() {
    // The connection is closed before the server it belongs to goes away. Each child then gets
    // SIGTERM, and Stop waits for its end and kills it if needed.
    if (m->x) XCloseDisplay(m->x);
    if (m->windowManager.Running()) {
        m->windowManager.Signal(SIGTERM);
        m->windowManager.Stop();
    }
    if (m->server.Running()) {
        m->server.Signal(SIGTERM);
        m->server.Stop();
    }
}

bool CPrivateDesktop::Start() {
    // The server picks a free display number itself and writes it out; it
    // does not start afresh when its last client leaves (a client connecting
    // then would be dropped).
    if (!m->server.Start(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"})) {
        m->problem = "Xvfb could not be started";
        return false;
    }
    // With -displayfd 1 the server writes its display number to descriptor 1, the output pipe, so
    // its first line is the number. Only digits are accepted, and "99" becomes ":99".
    const std::optional<std::string> number = m->server.ReadLine(std::chrono::seconds(60));
    if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos) {
        m->problem = "Xvfb named no display: " + number.value_or("(nothing)");
        return false;
    }
    m->display = ":" + *number;
    m->x = XOpenDisplay(m->display.c_str());
    if (!m->x) {
        m->problem = "cannot connect to " + m->display;
        return false;
    }
    m->root = DefaultRootWindow(m->x);
    // Startup-notification messages are sent to the root window with this mask.
    XSelectInput(m->x, m->root, PropertyChangeMask);
    // The 1x1 off-screen input-only window selects PropertyChangeMask, so ServerTime receives the
    // PropertyNotify for its own property change.
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    m->timeWindow = XCreateWindow(m->x, m->root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent,
                                  CWEventMask, &attributes);
    // Makes sure the selections and the window exist on the server before the window manager
    // starts.
    XSync(m->x, False);

    // No settings daemon or session bus here: the window manager keeps its
    // settings in memory, at their defaults (focus-stealing prevention on).
    if (!m->windowManager.Start(
            {"metacity", "--display=" + m->display, "--sm-disable"},
            SChildOptions{{}, {"DISPLAY=" + m->display, "GSETTINGS_BACKEND=memory"}, true})) {
        m->problem = "metacity could not be started";
        return false;
    }
    // The window manager has taken over once the root's _NET_SUPPORTING_WM_CHECK names a nonzero
    // window; the wait lasts at most 60 s.
    const bool managing = WaitUntil(
        [&] {
            const auto check = Cardinals(m->x, m->root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
            return !check.empty() && check.front() != 0;
        },
        std::chrono::seconds(60));
    if (!managing) {
        m->problem = "metacity did not take over the display: " + m->windowManager.Output();
        return false;
    }
    return true;
}

std::string CPrivateDesktop::Problem() const {
    return m->problem;
}

std::string CPrivateDesktop::Display() const {
    return m->display;
}

// Among managed windows whose _NET_WM_PID equals pid and which are viewable, picks the largest by
// area, so an 800x600 main window (480000) wins over a 300x200 dialog (60000). An equal area keeps
// the window found first; 0 means none was found.
unsigned long CPrivateDesktop::WindowOfProcess(pid_t pid) {
    Window best = 0;
    long bestArea = 0;
    for (unsigned long w : Cardinals(m->x, m->root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        const auto pids = Cardinals(m->x, w, "_NET_WM_PID", XA_CARDINAL);
        if (pids.empty() || pid_t(pids.front()) != pid) continue;
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m->x, w, &a) || a.map_state != IsViewable) continue;
        if (long(a.width) * a.height > bestArea) {
            best = w;
            bestArea = long(a.width) * a.height;
        }
    }
    return best;
}

// 0 when the root has no _NET_ACTIVE_WINDOW.
unsigned long CPrivateDesktop::ActiveWindow() {
    const auto active = Cardinals(m->x, m->root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : active.front();
}

bool CPrivateDesktop::StackedAbove(unsigned long window, unsigned long below) {
    // The list runs bottom first, so a later position means higher in the stack. The result is
    // false when either window is absent from it.
    const auto order = Cardinals(m->x, m->root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW); // bottom first
    const auto upper = std::find(order.begin(), order.end(), window);
    const auto lower = std::find(order.begin(), order.end(), below);
    return upper != order.end() && lower != order.end() && upper > lower;
}

// Reads one root pixel and packs it as 0xRRGGBB; with the usual 24-bit masks, a pixel 0x336699
// comes back as 0x336699. An image that cannot be read gives 0, the same value as black.
std::uint32_t CPrivateDesktop::PixelAt(int x, int y) {
    XImage* image = XGetImage(m->x, m->root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    const unsigned long p = XGetPixel(image, 0, 0);
    const std::uint32_t rgb = std::uint32_t(((p & image->red_mask) >> 16) << 16 |
                                            ((p & image->green_mask) >> 8) << 8 | (p & image->blue_mask));
    XDestroyImage(image);
    return rgb;
}

// Opens a plain window owned by this connection. The input hint lets the window manager give it
// focus, and USPosition/USSize ask it to keep the given place and size. Returns 0 when the window
// is not viewable within 60 s.
unsigned long CPrivateDesktop::OpenOtherWindow(int x, int y, int width, int height) {
    const Window w =
        XCreateSimpleWindow(m->x, m->root, x, y, unsigned(width), unsigned(height), 0, 0, kOtherWindowColour);
    XStoreName(m->x, w, "Another program");
    XWMHints hints{};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(m->x, w, &hints);
    XSizeHints size{};
    size.flags = USPosition | USSize;
    size.x = x;
    size.y = y;
    size.width = width;
    size.height = height;
    XSetWMNormalHints(m->x, w, &size);
    XMapWindow(m->x, w);
    XSync(m->x, False);
    const bool shown = WaitUntil(
        [&] {
            XWindowAttributes a{};
            return XGetWindowAttributes(m->x, w, &a) && a.map_state == IsViewable;
        },
        std::chrono::seconds(60));
    return shown ? w : 0;
}

void CPrivateDesktop::ClickInto(unsigned long window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(m->x, window, &a)) return;
    int rootX = 0, rootY = 0;
    Window child = 0;
    // The window's centre is translated into root coordinates, so a 400x300 window whose origin
    // lies at root (100, 50) is clicked at (300, 200).
    XTranslateCoordinates(m->x, window, m->root, a.width / 2, a.height / 2, &rootX, &rootY, &child);
    XTestFakeMotionEvent(m->x, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(m->x, 1, True, CurrentTime);
    XTestFakeButtonEvent(m->x, 1, False, CurrentTime);
    XSync(m->x, False);
}

// Changing a property makes the server send a PropertyNotify carrying its current timestamp.
// XIfEvent blocks until that event arrives and removes only it, leaving other queued events for
// Pump.
std::uint32_t CPrivateDesktop::ServerTime() {
    const Atom stamp = Intern(m->x, "TRELVANIX_TEST_TIME");
    XChangeProperty(m->x, m->timeWindow, stamp, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>("t"), 1);
    XEvent event;
    struct Wanted {
        Window window;
        Atom atom;
    } wanted{m->timeWindow, stamp};
    XIfEvent(
        m->x, &event,
        [](::Display*, XEvent* e, XPointer arg) -> Bool {
            const auto* w = reinterpret_cast<const Wanted*>(arg);
            return e->type == PropertyNotify && e->xproperty.window == w->window &&
                   e->xproperty.atom == w->atom;
        },
        reinterpret_cast<XPointer>(&wanted));
    return std::uint32_t(event.xproperty.time);
}

void CPrivateDesktop::SendStartupMessage(const std::string& message) {
    // The message and its terminating NUL go out in 20-byte chunks, the data size of a format-8
    // ClientMessage, with the first chunk marked as BEGIN. A 45-character message gives 46 bytes
    // in chunks of 20, 20 and 6; the zero-initialised event pads the last chunk.
    const std::string bytes = message + std::string(1, '\0');
    for (size_t at = 0; at < bytes.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m->timeWindow;
        event.xclient.message_type = Intern(m->x, at == 0 ? "_NET_STARTUP_INFO_BEGIN" : "_NET_STARTUP_INFO");
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, bytes.data() + at, std::min<size_t>(20, bytes.size() - at));
        // Sent to the root with PropertyChangeMask, where receivers listen; this connection
        // selected that mask too, so Pump sees its own messages.
        XSendEvent(m->x, m->root, False, PropertyChangeMask, &event);
    }
    XSync(m->x, False);
}

// Drains every queued event and keeps only format-8 startup chunks. A BEGIN chunk restarts its
// sender's text, and a chunk holding a NUL (fewer than 20 characters) ends the message. For
// example, a 40-character message ends with a third chunk that is only the NUL, where n is 0. All
// other events are discarded.
void CPrivateDesktop::Pump() {
    const Atom begin = Intern(m->x, "_NET_STARTUP_INFO_BEGIN"), more = Intern(m->x, "_NET_STARTUP_INFO");
    while (XPending(m->x)) {
        XEvent event;
        XNextEvent(m->x, &event);
        if (event.type != ClientMessage || event.xclient.format != 8) continue;
        if (event.xclient.message_type != begin && event.xclient.message_type != more) continue;
        std::string& text = m->partial[event.xclient.window];
        if (event.xclient.message_type == begin) text.clear();
        const char* data = event.xclient.data.b;
        const size_t n = strnlen(data, 20);
        text.append(data, n);
        if (n < 20) {
            m->startupMessages.push_back(text);
            m->partial.erase(event.xclient.window);
        }
    }
}

std::vector<std::string> CPrivateDesktop::StartupMessages() {
    // Pumps first, so messages queued since the last call are included; the list keeps growing and
    // is never cleared.
    Pump();
    return m->startupMessages;
}

// Saves the whole screen as an RGB PNG, converting each pixel with XGetPixel. Returns false when
// the screen image cannot be read or saving fails.
bool CPrivateDesktop::Screenshot(const std::string& path) {
    const int width = DisplayWidth(m->x, DefaultScreen(m->x)),
              height = DisplayHeight(m->x, DefaultScreen(m->x));
    XImage* image = XGetImage(m->x, m->root, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    if (!image) return false;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            guchar* out = pixels + y * stride + x * 3;
            out[0] = guchar((p & image->red_mask) >> 16);
            out[1] = guchar((p & image->green_mask) >> 8);
            out[2] = guchar(p & image->blue_mask);
        }
    XDestroyImage(image);
    const bool saved = gdk_pixbuf_save(picture, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(picture);
    return saved;
}

} // namespace TestSupport
