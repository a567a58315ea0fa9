// The non-client area of top-level windows: the frame around the client
// area that the window computes (WM_NCCALCSIZE), paints (WM_NCPAINT) and
// hit-tests (WM_NCHITTEST) itself, with the mouse messages outside the
// client area (WM_NC*).
#pragma once

#include "platform/Geometry.h"
#include "platform/WinTypes.h"

// WM_NCCALCSIZE (wParam TRUE): rgrc[0] holds the window rectangle in window
// coordinates (origin at the window's top-left corner); the handler replaces
// it with the client rectangle.
struct NCCALCSIZE_PARAMS {
    RECT rgrc[3];
    void* lppos;
};

// WM_NCHITTEST results.
enum : LRESULT {
    HTERROR = -2,
    HTTRANSPARENT = -1,
    HTNOWHERE = 0,
    HTCLIENT = 1,
    HTCAPTION = 2,
    HTSYSMENU = 3,
    HTVSCROLL = 7,
    HTMINBUTTON = 8,
    HTMAXBUTTON = 9,
    HTLEFT = 10,
    HTRIGHT = 11,
    HTTOP = 12,
    HTTOPLEFT = 13,
    HTTOPRIGHT = 14,
    HTBOTTOM = 15,
    HTBOTTOMLEFT = 16,
    HTBOTTOMRIGHT = 17,
    HTBORDER = 18,
    HTCLOSE = 20,
};

// Scroll requests (WM_VSCROLL).
enum : UINT {
    SB_LINEUP = 0,
    SB_LINEDOWN = 1,
    SB_PAGEUP = 2,
    SB_PAGEDOWN = 3,
    SB_THUMBPOSITION = 4,
    SB_THUMBTRACK = 5,
    SB_TOP = 6,
    SB_BOTTOM = 7,
    SB_ENDSCROLL = 8,
};

// System commands (WM_SYSCOMMAND).
enum : UINT { SC_MINIMIZE = 0xF020, SC_MAXIMIZE = 0xF030, SC_CLOSE = 0xF060, SC_RESTORE = 0xF120 };
