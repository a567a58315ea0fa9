// Basic Windows-shaped types and constants used throughout the program.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONG = std::int32_t;
using ULONG = std::uint32_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ATOM = std::uint16_t;
using COLORREF = std::uint32_t;
using WCHAR = wchar_t;
using LPCWSTR = const wchar_t*;
using LPWSTR = wchar_t*;
using LPCSTR = const char*;
using __int64 = std::int64_t;
using ULONGLONG = std::uint64_t;
using LONGLONG = std::int64_t;

#ifndef TRUE
// Guarded, so a definition already made by a header included earlier is kept. BOOL is an int: any
// nonzero value is true, so a test should not compare with TRUE.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Opaque handles. A window handle is a process-unique number; it never
// points at memory, so a stale handle is simply "not a window".
struct HWND__;
using HWND = HWND__*;
struct HANDLE__;
using HANDLE = HANDLE__*;
// An icon of the program (platform/Icon.h).
struct SIconImage;
using HICON = const SIconImage*;
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;

// Red goes in the low byte and blue in the third: RGB(0x12, 0x34, 0x56) is 0x00563412. Each part
// is masked to 8 bits, so RGB(256, 0, 0) is black.
constexpr COLORREF RGB(int r, int g, int b) {
    return COLORREF((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
// The inverse of RGB: each takes back one byte of the packed value.
constexpr int GetRValue(COLORREF c) { return int(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return int((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return int((c >> 16) & 0xFF); }

// Only bits 0-31 count; on 64-bit, higher bits of the argument are ignored.
constexpr WORD LOWORD(std::uintptr_t v) { return WORD(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return WORD((v >> 16) & 0xFFFF); }
// lo fills bits 0-15 and hi bits 16-31, each as a 16-bit two's complement value: MAKELPARAM(-1, 2)
// is 0x0002FFFF. The DWORD cast keeps the result non-negative on 64-bit.
constexpr LPARAM MAKELPARAM(int lo, int hi) { return LPARAM(DWORD((lo & 0xFFFF) | ((hi & 0xFFFF) << 16))); }
// Sign-extends through short, so a coordinate stored as 0xFFFF comes back as -1 instead of the
// 65535 that LOWORD would give.
constexpr short GET_X_LPARAM(LPARAM lp) { return short(lp & 0xFFFF); }
constexpr short GET_Y_LPARAM(LPARAM lp) { return short((lp >> 16) & 0xFFFF); }

// Window messages.
enum : UINT {
    // The numbers match the Windows messages, and WindowProc and DefWindowProc switch on them.
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_SETREDRAW = 0x000B,
    WM_SETTEXT = 0x000C,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_SETCURSOR = 0x0020,
    WM_GETMINMAXINFO = 0x0024,
    WM_NCCREATE = 0x0081,
    WM_NCDESTROY = 0x0082,
    WM_NCCALCSIZE = 0x0083,
    WM_NCHITTEST = 0x0084,
    WM_NCPAINT = 0x0085,
    WM_NCACTIVATE = 0x0086,
    WM_NCMOUSEMOVE = 0x00A0,
    WM_NCLBUTTONDOWN = 0x00A1,
    WM_NCLBUTTONUP = 0x00A2,
    WM_NCLBUTTONDBLCLK = 0x00A3,
    WM_NCRBUTTONDOWN = 0x00A4,
    WM_NCRBUTTONUP = 0x00A5,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_COMMAND = 0x0111,
    WM_SYSCOMMAND = 0x0112,
    WM_TIMER = 0x0113,
    WM_HSCROLL = 0x0114,
    WM_VSCROLL = 0x0115,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_LBUTTONDBLCLK = 0x0203,
    WM_RBUTTONDOWN = 0x0204,
    WM_RBUTTONUP = 0x0205,
    WM_RBUTTONDBLCLK = 0x0206,
    WM_MOUSEWHEEL = 0x020A,
    WM_MOUSEHOVER = 0x02A1,
    WM_MOUSELEAVE = 0x02A3,
    WM_POWERBROADCAST = 0x0218,
    // Messages from WM_USER upward are defined by individual windows, and those from WM_APP upward
    // by the program.
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};

// Show commands.
enum : int {
    SW_HIDE = 0,
    SW_SHOWNORMAL = 1,
    SW_SHOWMINIMIZED = 2,
    SW_SHOWMAXIMIZED = 3,
    SW_SHOWNOACTIVATE = 4,
    SW_SHOW = 5,
    SW_MINIMIZE = 6,
    SW_SHOWNA = 8,
    SW_RESTORE = 9,
};

// Window styles (only those the program passes).
enum : DWORD {
    WS_OVERLAPPED = 0x00000000,
    WS_POPUP = 0x80000000,
    WS_CHILD = 0x40000000,
    WS_MINIMIZE = 0x20000000,
    WS_VISIBLE = 0x10000000,
    WS_DISABLED = 0x08000000,
    WS_CLIPSIBLINGS = 0x04000000,
    WS_CLIPCHILDREN = 0x02000000,
    // WS_CAPTION includes the WS_BORDER bit, so a test for a caption must compare the whole mask.
    WS_CAPTION = 0x00C00000,
    WS_BORDER = 0x00800000,
    WS_VSCROLL = 0x00200000,
    WS_HSCROLL = 0x00100000,
    WS_SYSMENU = 0x00080000,
    WS_THICKFRAME = 0x00040000,
    WS_MINIMIZEBOX = 0x00020000,
    WS_MAXIMIZEBOX = 0x00010000,
    // The union of caption, system menu, thick frame and both boxes: 0x00C00000 | 0x00080000 |
    // 0x00040000 | 0x00020000 | 0x00010000.
    WS_OVERLAPPEDWINDOW = 0x00CF0000,
};

// Extended window styles.
enum : DWORD { WS_EX_TOPMOST = 0x00000008 };

// Power broadcast.
enum : WPARAM { PBT_APMQUERYSUSPEND = 0 };
// A window returns this to a suspend query (PBT_APMQUERYSUSPEND) to refuse it; DefWindowProc
// answers TRUE instead.
constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

// PeekMessage flags.
enum : UINT { PM_NOREMOVE = 0, PM_REMOVE = 1 };

// Last-error values the program tests.
enum : DWORD {
    ERROR_SUCCESS = 0,
    ERROR_FILE_NOT_FOUND = 2,
    ERROR_ACCESS_DENIED = 5,
    ERROR_INVALID_PARAMETER = 87,
    ERROR_LOCK_FAILED = 167,
    ERROR_ALREADY_EXISTS = 183,
    ERROR_TIMEOUT = 1460,
};

// Wait results.
constexpr DWORD INFINITE = 0xFFFFFFFF;
// INFINITE and WAIT_FAILED share one value but not one role: the first is passed as a timeout, the
// second comes back as a result.
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

DWORD GetLastError();
void SetLastError(DWORD err);
