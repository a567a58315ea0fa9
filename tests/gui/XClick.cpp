// Real pointer input through the X server (XTest), kept apart from the
// tests: the X headers define names such as None and Bool.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

void XClickAt(int rootX, int rootY) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}
