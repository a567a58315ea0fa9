// CTreeCtrl: a tree of texts with item data (GtkTreeView over a
// GtkTreeStore). Selecting an item, by the user or by SelectItem, sends
// TVN_SELCHANGEDW with the old and the new item to the parent. While
// redrawing is off (SetRedraw(FALSE)) the view lets go of its rows, so that
// many items go in at the cost of the rows alone; expansions asked for
// meanwhile are made when redrawing is on again.
#pragma once

#include <string>
#include <vector>

#include "platform/Wnd.h"

struct _TREEITEM;
using HTREEITEM = _TREEITEM*;
inline HTREEITEM const TVI_ROOT = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFF));
inline HTREEITEM const TVI_FIRST = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFE));
inline HTREEITEM const TVI_LAST = reinterpret_cast<HTREEITEM>(~std::uintptr_t(0xFFFD));

enum : UINT { TVE_COLLAPSE = 1, TVE_EXPAND = 2 };
enum : UINT { TVC_UNKNOWN = 0, TVC_BYMOUSE = 1, TVC_BYKEYBOARD = 2 };
enum : UINT { TVN_SELCHANGEDW = UINT(-451) };
#define TVN_SELCHANGED TVN_SELCHANGEDW

struct TVITEMW {
    UINT mask;
    HTREEITEM hItem;
    UINT state;
    UINT stateMask;
    wchar_t* pszText;
    int cchTextMax;
    int iImage;
    int iSelectedImage;
    int cChildren;
    LPARAM lParam;
};
struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action;
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag;
};
using NMTREEVIEW = NMTREEVIEWW;
using LPNMTREEVIEW = NMTREEVIEWW*;

class CImageList;

class CTreeCtrl : public CWnd {
public:
    HTREEITEM InsertItem(const wchar_t* text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    // With the image of the tree's image list (-1: none) before the text.
    HTREEITEM InsertItem(const wchar_t* text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    // The same with UTF-8 text (bytes that are not UTF-8 read as
    // Windows-1252, as everywhere): a tree of many items is filled without a
    // round trip through wide text.
    HTREEITEM InsertItem(const char* utf8Text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    // Many items at once: the UTF-8 texts, in their order, as the parent's
    // first items, all with the same image. As fast as the tree's rows
    // themselves; FALSE when there is no such parent.
    BOOL InsertItems(const std::vector<std::string>& utf8Texts, int image, HTREEITEM parent = TVI_ROOT);
    // The tree takes the list's images as they are now. Returns null.
    CImageList* SetImageList(CImageList* list, int imageListType);
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    int GetItemImage(HTREEITEM item) const;
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    UINT GetCount() const;
    BOOL SetItemData(HTREEITEM item, UINT_PTR data);
    UINT_PTR GetItemData(HTREEITEM item) const;
    CStringW GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, const wchar_t* text);
    BOOL SelectItem(HTREEITEM item);
    HTREEITEM GetSelectedItem() const;
    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    BOOL Expand(HTREEITEM item, UINT code);
    // Sorts the item's direct children (TVI_ROOT: the top items) by their
    // texts, case-insensitively; equal texts keep their order.
    BOOL SortChildren(HTREEITEM item);

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};
