// Notifications from controls to their parent: WM_COMMAND codes, the
// WM_NOTIFY header and the owner-draw record (Windows layouts).
#pragma once

#include "platform/Geometry.h"
#include "platform/WinTypes.h"

class CDC;

enum : UINT {
    WM_NOTIFY = 0x004E,
    WM_INITDIALOG = 0x0110,
    WM_DRAWITEM = 0x002B,
    WM_GETFONT = 0x0031,
    // A notification reflected to the control that sent it.
    WM_REFLECT_BASE = 0xBC00,
};

struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};
using LPNMHDR = NMHDR*;
using LPDRAWITEMSTRUCT = struct DRAWITEMSTRUCT*;

// WM_COMMAND notification codes (HIWORD of wParam).
enum : UINT {
    BN_CLICKED = 0,
    BN_DOUBLECLICKED = 5,
    EN_SETFOCUS = 0x0100,
    EN_KILLFOCUS = 0x0200,
    EN_CHANGE = 0x0300,
    CBN_SELCHANGE = 1,
    CBN_DBLCLK = 2,
    CBN_EDITCHANGE = 5,
    CBN_DROPDOWN = 7,
    LBN_SELCHANGE = 1,
    LBN_DBLCLK = 2,
};

// WM_NOTIFY codes shared by the controls.
enum : UINT {
    NM_CLICK = UINT(-2),
    NM_DBLCLK = UINT(-3),
    NM_RCLICK = UINT(-5),
    NM_SETFOCUS = UINT(-7),
    NM_KILLFOCUS = UINT(-8),
    NM_CUSTOMDRAW = UINT(-12),
};

constexpr WPARAM MAKEWPARAM(int lo, int hi) {
    return WPARAM(DWORD((lo & 0xFFFF) | ((hi & 0xFFFF) << 16)));
}

// Owner drawing (WM_DRAWITEM): hDC is the CDC to draw on.
enum : UINT { ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4, ODT_LISTVIEW = 102 };
enum : UINT { ODA_DRAWENTIRE = 1, ODA_SELECT = 2, ODA_FOCUS = 4 };
enum : UINT { ODS_SELECTED = 1, ODS_DISABLED = 4, ODS_FOCUS = 0x10 };

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    CDC* hDC;
    RECT rcItem;
    UINT_PTR itemData;
};

// Tool tips: with CDialog::EnableToolTips, resting the pointer on a control
// asks its dialog for the text (idFrom is the control's window handle).
enum : UINT { TTN_NEEDTEXTW = UINT(-530), TTF_IDISHWND = 0x1 };
#define TTN_NEEDTEXT TTN_NEEDTEXTW
struct NMTTDISPINFOW {
    NMHDR hdr;
    wchar_t* lpszText; // a text of the handler's, or null for szText
    wchar_t szText[80];
    void* hinst;
    UINT uFlags;
    LPARAM lParam;
};
