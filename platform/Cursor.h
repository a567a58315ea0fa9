// Mouse cursors: the system's standard shapes, a window class's cursor, and
// the shape over the window that holds the pointer.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

struct CursorShape;
using HCURSOR = const CursorShape*;

#define MAKEINTRESOURCEW(id) (reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(WORD(id))))

// The standard cursors LoadCursor knows.
#define IDC_ARROW MAKEINTRESOURCEW(32512)
#define IDC_IBEAM MAKEINTRESOURCEW(32513)
#define IDC_WAIT MAKEINTRESOURCEW(32514)
#define IDC_CROSS MAKEINTRESOURCEW(32515)
#define IDC_SIZENWSE MAKEINTRESOURCEW(32642)
#define IDC_SIZENESW MAKEINTRESOURCEW(32643)
#define IDC_SIZEWE MAKEINTRESOURCEW(32644)
#define IDC_SIZENS MAKEINTRESOURCEW(32645)
#define IDC_SIZEALL MAKEINTRESOURCEW(32646)
#define IDC_HAND MAKEINTRESOURCEW(32649)

// A standard cursor (instance null, name one of the IDC_ values); null for
// anything else. The handles are shared and never destroyed.
HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name);
inline HCURSOR LoadCursor(HINSTANCE instance, LPCWSTR name) {
    return LoadCursorW(instance, name);
}

// Sets the shape shown over the window that holds the pointer (the one
// receiving the current mouse message, else the one the pointer last moved
// in). The shape stays on that window until it is set again. Returns the
// shape set before (null at first).
HCURSOR SetCursor(HCURSOR cursor);

// Window class styles (kept with the class; the layer redraws and sends
// double clicks for every window).
enum : UINT { CS_VREDRAW = 0x0001, CS_HREDRAW = 0x0002, CS_DBLCLKS = 0x0008, CS_SAVEBITS = 0x0800 };

// Registers a window class with the given cursor and returns its name, the
// same name for the same arguments. Windows created with that class name
// show the cursor over their client area. The background brush and the
// icon are accepted for the call's shape: backgrounds are painted by
// WM_ERASEBKGND, icons set with SetIcon.
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, const void* background = nullptr,
                            HICON icon = nullptr);
