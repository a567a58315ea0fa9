/*
 * Implements a report list whose cells are edited in place and whose rows it paints itself. When a
 * label edit starts, OnBeginLabelEdit finds the cell under the pointer, subclasses the list's edit
 * box into m_edit, whose OnWindowPosChanging pins it to that cell, and records m_nEditItem and
 * m_nEditColumn. OnEndLabelEdit stores the text or deletes the row, then resets both fields to -1.
 * DrawItem reads those fields to leave the edited cell blank and to drop highlighting during an
 * edit, and takes m_nListWidth from OnSize for the row band. Focus changes post
 * kRedrawFocusMessage, whose handler repaints the focused and selected rows.
 */
#include "gui/ListEditCtrl.h"

#include <algorithm>

#include "platform/DC.h"
#include "platform/SysColors.h"

BEGIN_MESSAGE_MAP(CLVEdit, CEdit)
ON_MESSAGE(WM_WINDOWPOSCHANGING, &CLVEdit::OnWindowPosChanging)
END_MESSAGE_MAP()

LRESULT CLVEdit::OnWindowPosChanging(WPARAM, LPARAM lParam) {
    // The list positions its edit box itself; overwriting only x and y keeps the box on the chosen
    // cell while the size the list asks for stands.
    if (auto* wp = reinterpret_cast<WINDOWPOS*>(lParam)) {
        wp->x = m_x;
        wp->y = m_y;
    }
    return Default();
}

BEGIN_MESSAGE_MAP(CListEditCtrl, CListCtrl)
ON_NOTIFY_REFLECT(LVN_BEGINLABELEDITW, &CListEditCtrl::OnBeginLabelEdit)
ON_NOTIFY_REFLECT(LVN_ENDLABELEDITW, &CListEditCtrl::OnEndLabelEdit)
ON_MESSAGE(WM_SETFOCUS, &CListEditCtrl::OnSetFocus)
ON_MESSAGE(WM_KILLFOCUS, &CListEditCtrl::OnKillFocus)
ON_MESSAGE(CListEditCtrl::kRedrawFocusMessage, &CListEditCtrl::OnRedrawFocus)
END_MESSAGE_MAP()

CListEditCtrl::~CListEditCtrl() {
    // After an edit the box has been unsubclassed and m_edit holds no window, so this only
    // destroys a box that is still attached.
    if (m_edit.GetSafeHwnd()) m_edit.DestroyWindow();
}

BOOL CListEditCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    return CListCtrl::Create(style | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_EDITLABELS |
                                 LVS_OWNERDRAWFIXED,
                             rect, parent, id);
}

void CListEditCtrl::OnSize(UINT type, int cx, int cy) {
    // Cached for DrawItem, which stretches a row's band to this width when the columns end short
    // of it.
    m_nListWidth = cx;
    CListCtrl::OnSize(type, cx, cy);
}

LRESULT CListEditCtrl::OnSetFocus(WPARAM other, LPARAM) {
    FocusMoved(HWND(other));
    return 0;
}

LRESULT CListEditCtrl::OnKillFocus(WPARAM other, LPARAM) {
    FocusMoved(HWND(other));
    return 0;
}

void CListEditCtrl::FocusMoved(HWND other) {
    // Between the list and its own edit box nothing needs repainting.
    CWnd* w = other ? CWnd::FromHandle(other) : nullptr;
    if (w && w->GetParent() == this) return;
    // The repaint runs once the focus move has ended: it updates the
    // window at once, which must not happen inside the move.
    PostMessageW(kRedrawFocusMessage);
}

LRESULT CListEditCtrl::OnRedrawFocus(WPARAM, LPARAM) {
    RedrawFocusAndSelection();
    return 0;
}

CStringW CListEditCtrl::FitTextToWidth(CDC* dc, const CStringW& text, int width) {
    if (text.IsEmpty()) return text;
    if (dc->GetTextExtent(text).cx <= width) return text;
    // The search works on at most 1020 characters and scans from the longest start downward, one
    // measurement per dropped character, stopping at the first start that fits together with
    // "...".
    CStringW copy = text.Left(std::min(text.GetLength(), 1020));
    int dots = dc->GetTextExtent(CStringW(L"...")).cx;
    int n = copy.GetLength() - 1;
    // When not even two characters plus "..." fit, n ends at 1 and the result is one character
    // followed by "...".
    for (; n > 1; --n)
        if (dc->GetTextExtent(copy.GetString(), n).cx + dots <= width) break;
    return copy.Left(std::max(n, 1)) + L"...";
}

void CListEditCtrl::DrawItem(LPDRAWITEMSTRUCT dis) {
    CDC* dc = dis->hDC;
    int item = int(dis->itemID);
    CRect bounds, label;
    GetItemRect(item, &bounds, LVIR_BOUNDS);
    GetItemRect(item, &label, LVIR_LABEL);
    UINT state = GetItemState(item, 0xFFFF);
    CRect band(label.left, bounds.top, bounds.right, bounds.bottom);
    // With 300 pixels of columns in a 500-pixel list the band runs to 498, so the highlight also
    // covers the empty part right of the columns.
    if (bounds.right < m_nListWidth) band.right = m_nListWidth - 2;
    bool focus = GetFocus() == this;
    int saved = dc->SaveDC();
    dc->SetBkMode(TRANSPARENT);
    // Selected rows are highlighted with LVS_SHOWSELALWAYS, or while the
    // list has the focus.
    bool selectedShown = (state & LVIS_SELECTED) && ((GetListStyle() & LVS_SHOWSELALWAYS) || focus);
    // While any cell is being edited, no row is drawn highlighted.
    bool highlight = m_nEditColumn == -1 && ((state & LVIS_DROPHILITED) || selectedShown);
    if (highlight) {
        dc->SetTextColor(GetSysColor(COLOR_HIGHLIGHTTEXT));
        dc->SetBkColor(GetSysColor(COLOR_HIGHLIGHT));
        dc->FillSolidRect(band, GetSysColor(COLOR_HIGHLIGHT));
    } else {
        dc->SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        dc->SetBkColor(GetSysColor(COLOR_WINDOW));
        dc->FillSolidRect(band,
                          IsWindowEnabled() ? GetSysColor(COLOR_WINDOW) : GetSysColor(COLOR_BTNHIGHLIGHT));
    }
    const UINT flags = DT_SINGLELINE | DT_NOPREFIX | DT_VCENTER;
    // Only the cell under the edit box is left to it; the other rows keep
    // their texts in that column.
    const int editColumn = item == m_nEditItem ? m_nEditColumn : -1;
    if (editColumn != 0) {
        CRect r = label;
        // Column 0 uses the label rectangle unchanged, without the inset the other columns get.
        dc->DrawText(FitTextToWidth(dc, GetItemText(item, 0), r.Width()), &r, flags);
    }
    int right = label.right;
    // Columns after 0 lie side by side from the label's right edge; the loop ends at the first
    // index for which LVM_GETCOLUMN fails.
    for (int k = 1;; ++k) {
        LVCOLUMNW col{};
        col.mask = LVCF_FMT | LVCF_WIDTH;
        if (!SendMessageW(LVM_GETCOLUMNW, WPARAM(k), reinterpret_cast<LPARAM>(&col))) break;
        int left = right;
        right = left + col.cx;
        if (k == editColumn) continue;
        // The text is inset 4 pixels from the cell's left edge and 8 from its right.
        CRect r(left + 4, label.top, right - 8, label.bottom);
        UINT align = col.fmt == LVCFMT_RIGHT ? DT_RIGHT : col.fmt == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
        dc->DrawText(FitTextToWidth(dc, GetItemText(item, k), r.Width()), &r, flags | align);
    }
    if ((state & LVIS_FOCUSED) && focus) {
        // The frame is pulled in one pixel on the right and bottom so the dotted rectangle lies
        // inside the band.
        CRect mark(band.left, band.top, band.right - 1, band.bottom - 1);
        dc->DrawFocusRect(&mark);
    }
    dc->RestoreDC(saved);
}

void CListEditCtrl::RedrawFocusAndSelection() {
    auto invalidate = [this](int i) {
        CRect bounds, label;
        GetItemRect(i, &bounds, LVIR_BOUNDS);
        GetItemRect(i, &label, LVIR_LABEL);
        CRect band(label.left, bounds.top, bounds.right, bounds.bottom);
        // FALSE means the area is not erased first; DrawItem fills the whole band itself.
        InvalidateRect(&band, FALSE);
    };
    int focused = GetNextItem(-1, LVNI_FOCUSED);
    if (focused >= 0) invalidate(focused);
    // With LVS_SHOWSELALWAYS, selected rows look the same with or without focus, so only the
    // focused row needs repainting.
    if (!(GetListStyle() & LVS_SHOWSELALWAYS))
        for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
            invalidate(i);
    // Paints the invalidated bands now instead of waiting for the next WM_PAINT.
    UpdateWindow();
}

void CListEditCtrl::OnBeginLabelEdit(NMHDR* nm, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(nm);
    *result = TRUE; // refused unless a cell is under the pointer
    POINT cursor;
    GetCursorPos(&cursor);
    ScreenToClient(&cursor);
    int item = info->item.iItem;
    CRect label;
    // GetItemRect fails for an item that does not exist, and the edit then stays refused.
    if (!GetItemRect(item, &label, LVIR_LABEL)) return;
    int column = -1;
    int left = label.left;
    // Column 0 is hit inside the label rectangle; other columns are found by walking their widths
    // rightward from its right edge. For example, a label right edge of 120 and a column 1 width
    // of 80 make column 1 span 120..200.
    if (label.PtInRect(cursor)) {
        column = 0;
    } else {
        int right = label.right;
        for (int k = 1;; ++k) {
            LVCOLUMNW col{};
            col.mask = LVCF_WIDTH;
            if (!SendMessageW(LVM_GETCOLUMNW, WPARAM(k), reinterpret_cast<LPARAM>(&col))) break;
            CRect band(right, label.top, right + col.cx, label.bottom);
            if (band.PtInRect(cursor)) {
                column = k;
                left = band.left;
                break;
            }
            right = band.right;
        }
    }
    if (column < 0) return;
    // This is the edit box the list made for this label edit; subclassing it lets CLVEdit handle
    // its position changes.
    CWnd* edit = reinterpret_cast<CWnd*>(SendMessageW(LVM_GETEDITCONTROL));
    if (!edit || !m_edit.SubclassWindow(edit->GetSafeHwnd())) return;
    m_nEditColumn = column;
    m_nEditItem = item;
    // The box is placed at the found cell's left edge, one pixel above the row's label top.
    m_edit.m_x = left;
    m_edit.m_y = label.top - 1;
    // The list fills the box with column 0's text; the edited cell's own text replaces it.
    m_edit.SetWindowTextW(GetItemText(item, column));
    *result = FALSE;
}

void CListEditCtrl::OnEndLabelEdit(NMHDR* nm, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(nm);
    int item = info->item.iItem;
    // A cancelled edit (no text) changes nothing; only a confirmed empty
    // first cell removes its row.
    bool cancelled = info->item.pszText == nullptr;
    CStringW text = cancelled ? CStringW() : CStringW(info->item.pszText);
    // m_nEditColumn is -1 when no edit was begun here, and a confirmed text is then not stored.
    if (!cancelled && !text.IsEmpty() && m_nEditColumn >= 0) {
        SetItemText(item, m_nEditColumn, text);
        // Clears both selection and focus from the edited row.
        SetItemState(item, 0, LVIS_SELECTED | LVIS_FOCUSED);
    } else if (!cancelled && text.IsEmpty() && m_nEditColumn == 0) {
        SendMessageW(LVM_DELETEITEM, WPARAM(item));
    }
    // Returning FALSE below keeps the list from taking the text as the item's label, which would
    // overwrite column 0 after an edit of another column.
    m_nEditColumn = -1;
    m_nEditItem = -1;
    // Frees m_edit for the next edit, which subclasses a new box.
    m_edit.UnsubclassWindow();
    *result = FALSE;
}
