/*
 * Lists the titles of the windows whose _NET_WM_PID matches a process, over an X connection that
 * is opened and closed for each call. WindowTitlesOfProcess walks the window tree from the root
 * through Collect, which reads each property with ReadProperty; ProcessShowsTitle matches a prefix
 * against that list.
 */
#include "tests/support/ProcessWindow.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace TestSupport {

namespace {

// A property's bytes (8-bit items) or its first 32-bit item, as Xlib gives them.
bool ReadProperty(::Display* x, Window w, Atom name, Atom type, int wantFormat, std::string* bytes,
                  unsigned long* first) {
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // True only when the call succeeds, data comes back, the format is the one asked for and there
    // is at least one item; at most 1024 32-bit units are read.
    bool ok = XGetWindowProperty(x, w, name, 0, 1024, False, type, &actualType, &format, &count, &after,
                                 &data) == Success &&
              data && format == wantFormat && count > 0;
    if (ok && bytes) bytes->assign(reinterpret_cast<const char*>(data), count);
    // Xlib returns format-32 items as longs, so the first item is read as an unsigned long.
    if (ok && first) *first = reinterpret_cast<const unsigned long*>(data)[0];
    if (data) XFree(data);
    return ok;
}

// The windows below w down to depth levels: a window manager puts each
// client window into a frame of its own.
void Collect(::Display* x, Window w, int depth, pid_t pid, Atom pidAtom, Atom nameAtom, Atom utf8,
             std::vector<std::string>& titles) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x, w, &root, &parent, &children, &count)) return;
    for (unsigned int i = 0; i < count; ++i) {
        unsigned long owner = 0;
        // A window that carries the pid counts as the client and is not searched further; any
        // other window is descended into while depth lasts.
        if (ReadProperty(x, children[i], pidAtom, XA_CARDINAL, 32, nullptr, &owner) && pid_t(owner) == pid) {
            std::string title;
            // The UTF-8 _NET_WM_NAME is tried first and WM_NAME second; a matching window with
            // neither adds no title.
            if (ReadProperty(x, children[i], nameAtom, utf8, 8, &title, nullptr) ||
                ReadProperty(x, children[i], XA_WM_NAME, XA_STRING, 8, &title, nullptr))
                titles.push_back(title);
        } else if (depth > 1) {
            Collect(x, children[i], depth - 1, pid, pidAtom, nameAtom, utf8, titles);
        }
    }
    if (children) XFree(children);
}

} // namespace

std::vector<std::string> WindowTitlesOfProcess(pid_t pid, const std::string& display) {
    std::vector<std::string> titles;
    ::Display* x = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!x) return titles;
    // Depth 3 searches three levels below the root, which leaves room for the frame the window
    // manager puts around each client window.
    Collect(x, DefaultRootWindow(x), 3, pid, XInternAtom(x, "_NET_WM_PID", False),
            XInternAtom(x, "_NET_WM_NAME", False), XInternAtom(x, "UTF8_STRING", False), titles);
    XCloseDisplay(x);
    return titles;
}

bool ProcessShowsTitle(pid_t pid, const std::string& prefix, const std::string& display) {
    for (const std::string& title : WindowTitlesOfProcess(pid, display))
        if (title.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

} // namespace TestSupport
