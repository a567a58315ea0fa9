// Real pointer input through the X server (XTest), kept apart from the
// tests: the X headers define names such as None and Bool.
#include <X11/extensions/XTest.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

void XClickAt(int rootX, int rootY) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    XFlush(dpy);
}

void XRightClickAt(int rootX, int rootY) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, True, CurrentTime);
    XTestFakeButtonEvent(dpy, 3, False, CurrentTime);
    XFlush(dpy);
}

void XMoveTo(int rootX, int rootY) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    XFlush(dpy);
}

void XDoubleClickAt(int rootX, int rootY) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    XTestFakeMotionEvent(dpy, -1, rootX, rootY, CurrentTime);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
    }
    XFlush(dpy);
}

// Presses and releases the key of an X keysym name ("Return", "Escape",
// "a"), with Shift when the keysym needs it.
void XTapKey(const char* keysymName) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    KeySym sym = XStringToKeysym(keysymName);
    KeyCode code = XKeysymToKeycode(dpy, sym);
    if (!code) return;
    bool shift = XkbKeycodeToKeysym(dpy, code, 0, 0) != sym;
    KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
    XFlush(dpy);
}

// The same with Alt held: a button's mnemonic.
void XTapAltKey(const char* keysymName) {
    Display* dpy = gdk_x11_get_default_xdisplay();
    KeyCode alt = XKeysymToKeycode(dpy, XK_Alt_L);
    XTestFakeKeyEvent(dpy, alt, True, CurrentTime);
    XTapKey(keysymName);
    XTestFakeKeyEvent(dpy, alt, False, CurrentTime);
    XFlush(dpy);
}

// Types ASCII text key by key.
void XTypeText(const char* text) {
    for (const char* p = text; *p; ++p) {
        char name[2] = {*p, 0};
        const char* sym = name;
        switch (*p) {
        case ' ':
            sym = "space";
            break;
        case '.':
            sym = "period";
            break;
        case ',':
            sym = "comma";
            break;
        case '-':
            sym = "minus";
            break;
        case '/':
            sym = "slash";
            break;
        case ':':
            sym = "colon";
            break;
        default:
            break;
        }
        XTapKey(sym);
    }
}
