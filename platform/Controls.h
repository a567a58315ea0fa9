// The standard dialog controls, GTK widgets behind MFC-shaped classes:
// CStatic (label, group frame), CButton (push, default, check, radio and
// owner-drawn buttons), CEdit (GtkEntry, or a GtkTextView when multiline),
// CComboBox (drop-down list, or with an edit field). A dialog creates them
// from its template; DDX_Control or SubclassDlgItem hands one to a program
// class derived from these. They send the usual WM_COMMAND notifications to
// their parent (BN_CLICKED, EN_CHANGE, EN_KILLFOCUS, CBN_SELCHANGE,
// CBN_EDITCHANGE) only for the user's changes, never for the program's.
// The classes hold no data of their own: the state is in the window.
#pragma once

#include "platform/DialogTemplate.h"
#include "platform/Wnd.h"

enum : UINT {
    BM_GETCHECK = 0x00F0,
    BM_SETCHECK = 0x00F1,
    BM_GETSTATE = 0x00F2,
    BM_CLICK = 0x00F5,
    EM_SETSEL = 0x00B1,
    EM_LIMITTEXT = 0x00C5,
    EM_SETREADONLY = 0x00CF,
    CB_GETCOUNT = 0x0146,
    CB_GETCURSEL = 0x0147,
    CB_SETCURSEL = 0x014E,
};
enum : int { BST_UNCHECKED = 0, BST_CHECKED = 1, BST_PUSHED = 4 };
enum : int { CB_ERR = -1 };
constexpr int IDC_STATIC = -1;

class CStatic : public CWnd {};

class CButton : public CWnd {
public:
    int GetCheck() const;
    // Check box or radio button; a radio button checked here does not
    // uncheck the others of its group (as in Windows).
    void SetCheck(int check);
    UINT GetState() const;
    // Owner-drawn buttons (kind ownerdraw): paints the button. The parent
    // gets WM_DRAWITEM, which comes back here first.
    virtual void DrawItem(LPDRAWITEMSTRUCT) {}

protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnEraseBkgnd(CDC* dc) override;
    void OnPaint() override;
    // The button's own handling (pressing an owner-drawn button).
    void OnLButtonDown(UINT, CPoint) override { Default(); }
    void OnLButtonUp(UINT, CPoint) override { Default(); }
    void OnKeyDown(UINT, UINT, UINT) override { Default(); }
};

class CEdit : public CWnd {
public:
    // Selects characters [start, end); end -1: to the end.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    void ReplaceSel(const wchar_t* text, BOOL canUndo = FALSE);
    void SetLimitText(UINT max);
    void LimitText(int max) { SetLimitText(UINT(max)); }
    BOOL SetReadOnly(BOOL readOnly = TRUE);

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

class CComboBox : public CWnd {
public:
    int AddString(const wchar_t* text);
    int InsertString(int index, const wchar_t* text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    // -1 clears the selection.
    int SetCurSel(int index);
    void GetLBText(int index, CStringW& text) const;
    int GetLBTextLen(int index) const;
    // The first entry after start (-1: from the top, wrapping) that begins
    // with the text, case-insensitively; CB_ERR when none does.
    int FindString(int start, const wchar_t* prefix) const;
    // The same for the whole text.
    int FindStringExact(int start, const wchar_t* text) const;
    // FindString, then selects it; CB_ERR (selection unchanged) when none.
    int SelectString(int start, const wchar_t* prefix);
    int SetItemData(int index, UINT_PTR data);
    UINT_PTR GetItemData(int index) const;

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

namespace Platform {
// Creates a control of the template's kind (the matching class above, or a
// plain window) as a child of parent at the pixel rectangle; the returned
// object belongs to the caller.
CWnd* CreateDialogControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
} // namespace Platform
