// Real pointer input through the X server (XTest), kept apart from the
// tests: the X headers define names such as None and Bool.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

void XMoveTo(int rootX, int rootY) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    XFlush(dpy);
}

void XButton(int button, bool press) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeButtonEvent(dpy, unsigned(button), press ? True : False, CurrentTime);
    XFlush(dpy);
}
