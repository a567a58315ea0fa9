// CListBox: a single-selection list of texts with item data (a GtkTreeView
// without header). The user's selection sends LBN_SELCHANGE, a double click
// LBN_DBLCLK; the program's SetCurSel and SelectString send nothing. With the
// template's "sort" flag AddString inserts in case-insensitive text order.
#pragma once

#include "platform/Wnd.h"

enum : int { LB_ERR = -1 };

class CListBox : public CWnd {
public:
    int AddString(const wchar_t* text);
    int InsertString(int index, const wchar_t* text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, CStringW& text) const;
    int SetItemData(int index, UINT_PTR data);
    UINT_PTR GetItemData(int index) const;
    // The first entry after start beginning with the text (case-insensitive).
    int FindString(int start, const wchar_t* prefix) const;
    // Selects the entry FindString finds; its index, or LB_ERR.
    int SelectString(int start, const wchar_t* prefix);
};
