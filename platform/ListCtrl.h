// CListCtrl: the report list view. The layer draws the header and the rows
// itself through CDC (pango text), with a GTK scroll bar; owner-drawn lists
// (LVS_OWNERDRAWFIXED) get WM_DRAWITEM per row, which comes back to the
// list's DrawItem first. It holds columns (text, width, alignment, header
// format with the sort arrows HDF_SORTUP/HDF_SORTDOWN) and rows (texts,
// item data, state bits including the check box state image).
//
// Notifications to the parent (WM_NOTIFY): LVN_COLUMNCLICK on a header
// click (not with LVS_NOSORTHEADER), LVN_ITEMCHANGED, NM_CLICK, NM_DBLCLK,
// NM_RCLICK, LVN_BEGINLABELEDITW / LVN_ENDLABELEDITW around an in-place
// edit (EditLabel, or F2 with LVS_EDITLABELS), LVN_GETINFOTIPW when the
// pointer rests on a row (the answer is shown as a plain-text tip).
// SortItems is a stable merge sort that only asks "cmp > 0", so comparators
// that are no strict order still end in bounds.
#pragma once

#include <vector>

#include "platform/DialogTemplate.h"
#include "platform/Wnd.h"

class CDC;

// List view styles (the program's values).
enum : DWORD {
    LVS_REPORT = 0x0001,
    LVS_SINGLESEL = 0x0004,
    LVS_SHOWSELALWAYS = 0x0008,
    LVS_EDITLABELS = 0x0200,
    LVS_OWNERDRAWFIXED = 0x0400,
    LVS_NOSORTHEADER = 0x8000,
    LVS_NOCOLUMNHEADER = 0x4000,
};
enum : DWORD {
    LVS_EX_GRIDLINES = 0x1,
    LVS_EX_CHECKBOXES = 0x4,
    LVS_EX_FULLROWSELECT = 0x20,
    LVS_EX_INFOTIP = 0x400
};
enum : UINT {
    LVIS_FOCUSED = 0x1,
    LVIS_SELECTED = 0x2,
    LVIS_DROPHILITED = 0x8,
    LVIS_STATEIMAGEMASK = 0xF000,
};
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT i) {
    return i << 12;
}
enum : UINT { LVIF_TEXT = 0x1, LVIF_STATE = 0x8, LVIF_PARAM = 0x4 };
enum : int { LVCFMT_LEFT = 0, LVCFMT_RIGHT = 1, LVCFMT_CENTER = 2 };
enum : UINT { LVCF_FMT = 0x1, LVCF_WIDTH = 0x2, LVCF_TEXT = 0x4, LVCF_SUBITEM = 0x8 };
enum : int { LVIR_BOUNDS = 0, LVIR_ICON = 1, LVIR_LABEL = 2 };
enum : UINT { LVNI_ALL = 0, LVNI_FOCUSED = 1, LVNI_SELECTED = 2 };
enum : UINT { LVHT_NOWHERE = 1, LVHT_ONITEMICON = 2, LVHT_ONITEMLABEL = 4, LVHT_ONITEMSTATEICON = 8 };
constexpr UINT LVHT_ONITEM = LVHT_ONITEMICON | LVHT_ONITEMLABEL | LVHT_ONITEMSTATEICON;
enum : UINT { HDF_SORTDOWN = 0x200, HDF_SORTUP = 0x400 };
enum : UINT { HDI_WIDTH = 0x1, HDI_TEXT = 0x2, HDI_FORMAT = 0x4, HDI_LPARAM = 0x8 };

// Messages the program sends to a list.
enum : UINT {
    LVM_GETITEMCOUNT = 0x1004,
    LVM_DELETEITEM = 0x1008,
    LVM_GETNEXTITEM = 0x100C,
    LVM_GETITEMRECT = 0x100E,
    LVM_GETCOLUMNW = 0x105F,
    LVM_GETCOLUMNWIDTH = 0x101D,
    LVM_SETCOLUMNWIDTH = 0x101E,
    LVM_GETHEADER = 0x101F,
    LVM_GETTOPINDEX = 0x1027,
    LVM_GETCOUNTPERPAGE = 0x1028,
    LVM_SETITEMSTATE = 0x102B,
    LVM_GETITEMSTATE = 0x102C,
    LVM_SORTITEMS = 0x1030,
    LVM_GETEDITCONTROL = 0x1018,
    LVM_EDITLABELW = 0x1076,
    LVM_GETITEMW = 0x104B,
    HDM_GETITEMCOUNT = 0x1200,
    HDM_GETITEMW = 0x120B,
    HDM_SETITEMW = 0x120C,
    WM_WINDOWPOSCHANGING = 0x0046,
};
#define LVM_EDITLABEL LVM_EDITLABELW
#define HDM_GETITEM HDM_GETITEMW
#define HDM_SETITEM HDM_SETITEMW

// List notifications.
enum : UINT {
    LVN_ITEMCHANGED = UINT(-101),
    LVN_COLUMNCLICK = UINT(-108),
    LVN_KEYDOWN = UINT(-155),
    LVN_BEGINLABELEDITW = UINT(-175),
    LVN_ENDLABELEDITW = UINT(-176),
    LVN_GETINFOTIPW = UINT(-158),
};

struct LVITEMW {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    wchar_t* pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
};
using LVITEM = LVITEMW;
struct LVCOLUMNW {
    UINT mask;
    int fmt;
    int cx;
    wchar_t* pszText;
    int cchTextMax;
    int iSubItem;
};
using LVCOLUMN = LVCOLUMNW;
struct HDITEMW {
    UINT mask;
    int cxy;
    wchar_t* pszText;
    int cchTextMax;
    int fmt;
    LPARAM lParam;
};
using HDITEM = HDITEMW;
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
using NMITEMACTIVATE = NMLISTVIEW;
using LPNMLISTVIEW = NMLISTVIEW*;
struct NMLVDISPINFOW {
    NMHDR hdr;
    LVITEMW item;
};
struct NMLVGETINFOTIPW {
    NMHDR hdr;
    DWORD dwFlags;
    wchar_t* pszText;
    int cchTextMax;
    int iItem;
    int iSubItem;
    LPARAM lParam;
};
struct LVHITTESTINFO {
    POINT pt;
    UINT flags;
    int iItem;
    int iSubItem;
};
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x, y, cx, cy;
    UINT flags;
};

using PFNLVCOMPARE = int (*)(LPARAM, LPARAM, LPARAM);

class CEdit;

// The header of a list (HDM_ messages go to the list itself here).
class CHeaderCtrl {
public:
    explicit CHeaderCtrl(class CListCtrl* list) : m_list(list) {}
    int GetItemCount() const;
    BOOL GetItem(int index, HDITEMW* item) const;
    BOOL SetItem(int index, HDITEMW* item);

private:
    class CListCtrl* m_list;
};

class CListCtrl : public CWnd {
public:
    CListCtrl() : m_header(this) {}
    // A list made by the program (not from a template): style holds LVS_*.
    virtual BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int InsertColumn(int col, const wchar_t* heading, int fmt = LVCFMT_LEFT, int width = -1,
                     int subItem = -1);
    BOOL DeleteColumn(int col);
    BOOL GetColumn(int col, LVCOLUMNW* column) const;
    int GetColumnWidth(int col) const;
    BOOL SetColumnWidth(int col, int width);
    CHeaderCtrl* GetHeaderCtrl() { return &m_header; }

    int GetItemCount() const;
    int InsertItem(int index, const wchar_t* text);
    int InsertItem(const LVITEMW* item);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    BOOL SetItemText(int index, int subItem, const wchar_t* text);
    CStringW GetItemText(int index, int subItem) const;
    BOOL SetItemData(int index, UINT_PTR data);
    UINT_PTR GetItemData(int index) const;
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    BOOL GetItem(LVITEMW* item) const;
    BOOL GetCheck(int index) const;
    BOOL SetCheck(int index, BOOL check = TRUE);
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    int GetSelectionMark() const { return GetNextItem(-1, LVNI_FOCUSED); }
    // The LVS_ styles.
    DWORD GetListStyle() const;
    DWORD SetExtendedStyle(DWORD exStyle);
    DWORD GetExtendedStyle() const;

    BOOL GetItemRect(int index, RECT* r, UINT code) const;
    BOOL GetSubItemRect(int index, int subItem, int code, RECT* r) const;
    int HitTest(CPoint pt, UINT* flags = nullptr) const;
    int HitTest(LVHITTESTINFO* info) const;
    int SubItemHitTest(LVHITTESTINFO* info) const;
    int GetTopIndex() const;
    int GetCountPerPage() const;
    BOOL EnsureVisible(int index, BOOL partialOk);
    // Pixel height of a row and of the header.
    int GetRowHeight() const;
    int GetHeaderHeight() const;

    BOOL SortItems(PFNLVCOMPARE compare, UINT_PTR data);
    // Starts an in-place edit of the row (LVN_BEGINLABELEDITW decides).
    CEdit* EditLabel(int index);
    // The edit box of the running in-place edit, or null.
    CEdit* GetEditControl() const;

    virtual void DrawItem(LPDRAWITEMSTRUCT) {}

protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The list's own painting and input (Default() reaches them).
    void OnPaint() override { Default(); }
    BOOL OnEraseBkgnd(CDC*) override { return BOOL(Default()); }
    void OnLButtonDown(UINT, CPoint) override { Default(); }
    void OnLButtonUp(UINT, CPoint) override { Default(); }
    void OnLButtonDblClk(UINT, CPoint) override { Default(); }
    void OnRButtonDown(UINT, CPoint) override { Default(); }
    void OnMouseMove(UINT, CPoint) override { Default(); }
    BOOL OnMouseWheel(UINT, short, CPoint) override { return BOOL(Default()); }
    void OnKeyDown(UINT, UINT, UINT) override { Default(); }
    void OnSize(UINT, int, int) override { Default(); }

private:
    CHeaderCtrl m_header;
};

// The stable merge sort SortItems uses: an element moves before an earlier
// one only when compare(earlier, later) > 0. Exposed for tests.
void ListMergeSort(std::vector<LPARAM>& items, PFNLVCOMPARE compare, LPARAM data);

namespace Platform::detail {
CWnd* CreateListControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
}
