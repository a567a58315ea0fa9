// An owner-drawn report list in which any cell can be edited in place: an
// edit started for a row (LVM_EDITLABEL, e.g. on a double click) goes to the
// cell under the pointer. Enter stores a non-empty text; an empty first
// cell deletes the row; Escape (a cancelled edit) changes nothing. Rows are
// painted with whole-row highlighting across the client width (every paint
// of the list covers it whole, so the band right of the columns is always
// repainted with its rows) and texts shortened with "..."; the focused row (and, without LVS_SHOWSELALWAYS,
// the selected ones) is repainted when the focus enters or leaves the list,
// but not when it moves between the list and its edit box.
#pragma once

#include "platform/Controls.h"
#include "platform/ListCtrl.h"

// The in-place edit box: it stays where its owner put it (m_x, m_y) while
// the list resizes it.
class CLVEdit : public CEdit {
public:
    int m_x = 0;
    int m_y = 0;

protected:
    LRESULT OnWindowPosChanging(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()
};

class CListEditCtrl : public CListCtrl {
public:
    CListEditCtrl() = default;
    ~CListEditCtrl() override;

    // A list made by the program gets the report, single-selection,
    // show-selection-always, edit-labels and owner-draw styles.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) override;
    void DrawItem(LPDRAWITEMSTRUCT dis) override;
    virtual void RedrawFocusAndSelection();
    // The text itself when it fits the width, else the longest start of it
    // (at most 1020 characters, at least one) followed by "...".
    virtual CStringW FitTextToWidth(CDC* dc, const CStringW& text, int width);

    int m_nListWidth = 0;
    int m_nEditColumn = -1;
    CLVEdit m_edit;

protected:
    void OnSize(UINT type, int cx, int cy) override;
    LRESULT OnSetFocus(WPARAM other, LPARAM);
    LRESULT OnKillFocus(WPARAM other, LPARAM);
    static constexpr UINT kRedrawFocusMessage = WM_APP + 0x112;
    LRESULT OnRedrawFocus(WPARAM, LPARAM);
    void OnBeginLabelEdit(NMHDR* nm, LRESULT* result);
    void OnEndLabelEdit(NMHDR* nm, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    void FocusMoved(HWND other);
    int m_nEditItem = -1;
};
