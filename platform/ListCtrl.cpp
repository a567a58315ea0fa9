/*
 * Implements a report-style list view drawn by hand with Cairo inside the window's GTK fixed
 * container. ListControl keeps the columns, the rows (texts, item data, state bits), the first
 * visible row, the header-drag state and the in-place edit, and InitList attaches it to the
 * CListCtrl window. Messages reach ListControl::DefProc through CListCtrl::DefWindowProc, which
 * paints, handles mouse, key and wheel input, and answers the LVM_ and HDM_ messages. The
 * CListCtrl methods either work on the control through L() or send those messages. Row state
 * changes go through SetState, which sends LVN_ITEMCHANGED and redraws. UpdateScroll keeps `top`
 * and the scroll bar in step after the row count or the size changes.
 */
#include "platform/ListCtrl.h"

#include <algorithm>
#include <cstring>

#include "platform/Controls.h"
#include "platform/DC.h"
#include "platform/Gdi.h"
#include "platform/SysColors.h"
#include "platform/detail/Control.h"
#include "platform/detail/WndWidgets.h"

using namespace Platform::detail;

namespace {

// The scroll bar's width. ClientW subtracts it only while the bar is visible, and the header is
// painted across it.
constexpr int kScrollWidth = 12;
// The checkbox square. The label of column 0 starts kCheckSize + 4 = 17 px in.
constexpr int kCheckSize = 13;

// fmt keeps only the alignment bits (masked with 0x3). headerFmt keeps the other header format
// bits, such as the sort arrows.
struct Column {
    CStringW text;
    int width = 50;
    int fmt = LVCFMT_LEFT;
    int headerFmt = 0;
    LPARAM headerData = 0;
};

// texts is indexed by column and may be shorter or longer than the column list. state holds LVIS_
// bits, including the state image: 1 is unchecked and 2 is checked.
struct Row {
    std::vector<CStringW> texts;
    LPARAM data = 0;
    UINT state = 0;
};

struct ListControl : Control {
    DWORD style = 0;
    DWORD exStyle = 0;
    std::vector<Column> columns;
    std::vector<Row> rows;
    // The index of the first visible row. It is clamped by UpdateScroll and the wheel handler.
    int top = 0;
    int rowHeight = 17;
    int headerHeight = 20;
    // The row a Shift-click range starts from, or -1. Insert and delete shift it, and a sort
    // resets it.
    int anchor = -1;
    GtkWidget* scrollbar = nullptr;
    GtkAdjustment* adjustment = nullptr;
    CFont font;
    // Column resizing by the header divider.
    int dragColumn = -1;
    int dragStartX = 0;
    int dragStartWidth = 0;
    // In-place edit.
    HWND editWnd = nullptr;
    int editItem = -1;
    std::unique_ptr<CEdit> editObject;
    // Set during EndEdit so calls it triggers itself (notifications, focus changes) return at
    // once.
    bool endingEdit = false;

    CListCtrl* List() const { return static_cast<CListCtrl*>(CWnd::FromHandle(hwnd)); }
    int Count() const { return int(rows.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    // The header takes no space with LVS_NOCOLUMNHEADER, so rows start at y = 0.
    int HeaderH() const { return (style & LVS_NOCOLUMNHEADER) ? 0 : headerHeight; }
    int ClientH() const {
        CWnd* w = CWnd::FromHandle(hwnd);
        CRect r;
        if (w) w->GetClientRect(&r);
        return r.Height();
    }
    int ClientW() const {
        CWnd* w = CWnd::FromHandle(hwnd);
        CRect r;
        if (w) w->GetClientRect(&r);
        return r.Width() - (scrollbar && gtk_widget_get_visible(scrollbar) ? kScrollWidth : 0);
    }
    // Counts whole rows only. Example: client 100, header 20, rows 17 give 80 / 17 = 4.
    int PerPage() const { return std::max(0, (ClientH() - HeaderH()) / rowHeight); }
    int TotalWidth() const {
        int w = 0;
        for (const Column& c : columns)
            w += c.width;
        return w;
    }
    int ColumnLeft(int col) const {
        int x = 0;
        for (int i = 0; i < col && i < int(columns.size()); ++i)
            x += columns[i].width;
        return x;
    }
    // Coordinates are relative to `top`, so rows above it get negative y. Example: top 3, header
    // 20, row 17 put row 5 at y = 20 + 2*17 = 54.
    CRect Bounds(int i) const {
        int y = HeaderH() + (i - top) * rowHeight;
        return CRect(0, y, TotalWidth(), y + rowHeight);
    }
    bool Checkboxes() const { return (exStyle & LVS_EX_CHECKBOXES) != 0; }
    // Column 0 minus the checkbox area. Left is clamped to the column width, so a narrow column
    // gives an empty rectangle.
    CRect Label(int i) const {
        CRect b = Bounds(i);
        int w0 = columns.empty() ? 0 : columns[0].width;
        int left = Checkboxes() ? kCheckSize + 4 : 0;
        return CRect(std::min(left, w0), b.top, w0, b.bottom);
    }
    void Redraw() {
        if (CWnd* w = CWnd::FromHandle(hwnd)) w->Invalidate(FALSE);
    }
    // Clamps `top` so the last page stays full: 10 rows and a page of 4 allow top 0 to 6.
    void UpdateScroll() {
        if (!adjustment) return;
        int page = std::max(1, PerPage());
        top = std::clamp(top, 0, std::max(0, Count() - page));
        Quiet q(this);
        // Configuring can emit value-changed. OnScrollChanged ignores it while the control's quiet
        // flag is set. The value is top, the range is 0 to Count, and the page size is one page of
        // rows.
        gtk_adjustment_configure(adjustment, top, 0, Count(), 1, page, page);
        bool need = Count() > page;
        // The bar is shown only while the rows exceed one page, and is toggled only when that
        // changes.
        if (need != bool(gtk_widget_get_visible(scrollbar))) gtk_widget_set_visible(scrollbar, need);
    }
    // Keeps the bar at the right edge below the header, at least 1 px high, then refreshes its
    // range for the new size.
    void PlaceScrollbar() {
        if (!scrollbar) return;
        CWnd* w = CWnd::FromHandle(hwnd);
        CRect r;
        w->GetClientRect(&r);
        gtk_fixed_move(GTK_FIXED(frame), scrollbar, r.Width() - kScrollWidth, HeaderH());
        gtk_widget_set_size_request(scrollbar, kScrollWidth, std::max(1, r.Height() - HeaderH()));
        UpdateScroll();
    }

    // lParam is the row's item data, or 0 for an invalid item, as in the column click with item
    // -1. Returns the parent's answer.
    LRESULT NotifyList(UINT code, int item, int sub, CPoint pt = CPoint(0, 0), UINT newState = 0,
                       UINT oldState = 0, UINT changed = 0) {
        NMLISTVIEW nm{};
        nm.iItem = item;
        nm.iSubItem = sub;
        nm.ptAction = pt;
        nm.uNewState = newState;
        nm.uOldState = oldState;
        nm.uChanged = changed;
        nm.lParam = Valid(item) ? rows[item].data : 0;
        return Notify(&nm.hdr, code);
    }

    // Merges by mask: old SELECTED|FOCUSED with state 0 and mask SELECTED gives FOCUSED. An
    // unchanged state sends nothing.
    void SetState(int i, UINT state, UINT mask) {
        if (!Valid(i)) return;
        UINT old = rows[i].state;
        UINT now = (old & ~mask) | (state & mask);
        if (now == old) return;
        // Only one row keeps LVIS_FOCUSED. The others lose it here without a notification of their
        // own.
        if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED))
            for (int k = 0; k < Count(); ++k)
                if (k != i && (rows[k].state & LVIS_FOCUSED)) {
                    rows[k].state &= ~LVIS_FOCUSED;
                }
        rows[i].state = now;
        // The notification goes out after the state is stored, so a handler calling GetItemState
        // sees the new value.
        NotifyList(LVN_ITEMCHANGED, i, 0, CPoint(0, 0), now, old, LVIF_STATE);
        Redraw();
    }

    // Returns -1 on the header, left of 0, right of the last column, or below the last row.
    // Example: header 20, rows 17, top 0 put y = 40 on row 1.
    int HitRow(CPoint p) const {
        if (p.y < HeaderH() || p.x < 0 || p.x >= TotalWidth()) return -1;
        int i = top + (p.y - HeaderH()) / rowHeight;
        return Valid(i) ? i : -1;
    }
    // Returns -1 right of the last column.
    int HitColumn(int x) const {
        int left = 0;
        for (int c = 0; c < int(columns.size()); ++c) {
            if (x >= left && x < left + columns[c].width) return c;
            left += columns[c].width;
        }
        return -1;
    }

    void Paint(CListCtrl* list);
    void PaintHeader(CDC& dc);
    void PaintRow(CDC& dc, int i, bool hasFocus, bool enabled);

    void Click(CPoint p, UINT flags, bool right, bool dbl);
    void Key(UINT vk);
    CEdit* BeginEdit(int i);
    void EndEdit(bool cancel);
    void ShowInfoTip(GtkTooltip* tip, int x, int y, gboolean* shown);

    bool DefProc(CWnd* w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) override;
};

bool HasFocus(const ListControl* c) {
    return GetFocus() == CWnd::FromHandle(c->hwnd);
}

// The header is painted after the rows and spans the scroll bar's width too.
void ListControl::PaintHeader(CDC& dc) {
    if (!HeaderH()) return;
    int width = ClientW() + kScrollWidth;
    dc.FillSolidRect(0, 0, width, HeaderH(), GetSysColor(COLOR_BTNFACE));
    CPen line(PS_SOLID, 1, GetSysColor(COLOR_BTNSHADOW));
    CPen* old = dc.SelectObject(&line);
    dc.MoveTo(0, HeaderH() - 1);
    dc.LineTo(width, HeaderH() - 1);
    int x = 0;
    for (const Column& c : columns) {
        // A divider is drawn 1 px inside each column's right edge.
        dc.MoveTo(x + c.width - 1, 2);
        dc.LineTo(x + c.width - 1, HeaderH() - 3);
        bool arrow = (c.headerFmt & (HDF_SORTUP | HDF_SORTDOWN)) != 0;
        // With a sort arrow, 18 px on the right are kept free for it.
        CRect tr(x + 6, 0, x + c.width - (arrow ? 18 : 6), HeaderH() - 1);
        if (tr.right > tr.left) {
            dc.SetTextColor(GetSysColor(COLOR_BTNTEXT));
            dc.DrawText(c.text, &tr,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                            (c.fmt == LVCFMT_RIGHT    ? DT_RIGHT
                             : c.fmt == LVCFMT_CENTER ? DT_CENTER
                                                      : DT_LEFT));
        }
        // The arrow is drawn only in columns wider than 20 px, centred 11 px from the right edge.
        if (arrow && c.width > 20) {
            // A small filled triangle: up for ascending, down for descending.
            cairo_t* cr = dc.GetCairo();
            double cx = x + c.width - 11, cy = HeaderH() / 2.0;
            cairo_save(cr);
            cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
            if (c.headerFmt & HDF_SORTUP) {
                cairo_move_to(cr, cx - 4, cy + 2);
                cairo_line_to(cr, cx + 4, cy + 2);
                cairo_line_to(cr, cx, cy - 2);
            } else {
                cairo_move_to(cr, cx - 4, cy - 2);
                cairo_line_to(cr, cx + 4, cy - 2);
                cairo_line_to(cr, cx, cy + 2);
            }
            cairo_close_path(cr);
            cairo_fill(cr);
            cairo_restore(cr);
        }
        x += c.width;
    }
    dc.SelectObject(old);
}

// A selection shows only while the list has the focus or has LVS_SHOWSELALWAYS. Without the focus
// it uses the button-face colour, and the text keeps its normal colour.
void ListControl::PaintRow(CDC& dc, int i, bool hasFocus, bool enabled) {
    CRect b = Bounds(i);
    const Row& row = rows[i];
    bool selected = (row.state & LVIS_SELECTED) && (hasFocus || (style & LVS_SHOWSELALWAYS));
    COLORREF bg = selected ? (hasFocus ? GetSysColor(COLOR_HIGHLIGHT) : GetSysColor(COLOR_BTNFACE))
                           : GetSysColor(COLOR_WINDOW);
    // A disabled list shows its texts greyed.
    const COLORREF text = GetSysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT);
    COLORREF fg = selected && hasFocus ? GetSysColor(COLOR_HIGHLIGHTTEXT) : text;
    // The whole row is filled with the window colour first. The selection colour goes over it per
    // cell.
    dc.FillSolidRect(b, GetSysColor(COLOR_WINDOW));
    int x = 0;
    for (int c = 0; c < int(columns.size()); ++c) {
        CRect cell(x, b.top, x + columns[c].width, b.bottom);
        if (c == 0 && Checkboxes()) {
            // The box is centred vertically: a 17 px row and a 13 px box give an offset of 2.
            CRect box(2, b.top + (rowHeight - kCheckSize) / 2, 2 + kCheckSize,
                      b.top + (rowHeight - kCheckSize) / 2 + kCheckSize);
            dc.FillSolidRect(box, RGB(255, 255, 255));
            CPen pen(PS_SOLID, 1, RGB(100, 100, 100));
            CPen* old = dc.SelectObject(&pen);
            dc.MoveTo(box.left, box.top);
            dc.LineTo(box.right - 1, box.top);
            dc.LineTo(box.right - 1, box.bottom - 1);
            dc.LineTo(box.left, box.bottom - 1);
            dc.LineTo(box.left, box.top);
            // The tick is drawn only for state image 2, with the same pen as the frame.
            if ((row.state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2)) {
                dc.MoveTo(box.left + 3, box.top + 6);
                dc.LineTo(box.left + 5, box.top + 9);
                dc.LineTo(box.left + 10, box.top + 3);
            }
            dc.SelectObject(old);
            // Column 0's text and selection start after the box.
            cell.left = Label(i).left;
        }
        // Only column 0 is highlighted unless LVS_EX_FULLROWSELECT is set.
        if (selected && (c == 0 || (exStyle & LVS_EX_FULLROWSELECT))) dc.FillSolidRect(cell, bg);
        CRect tr(cell.left + (c == 0 ? 2 : 6), cell.top, cell.right - 6, cell.bottom);
        // Cells beyond the row's own texts stay blank.
        if (tr.right > tr.left && c < int(row.texts.size())) {
            dc.SetTextColor(selected && (c == 0 || (exStyle & LVS_EX_FULLROWSELECT)) ? fg : text);
            dc.DrawText(row.texts[c], &tr,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS |
                            (columns[c].fmt == LVCFMT_RIGHT    ? DT_RIGHT
                             : columns[c].fmt == LVCFMT_CENTER ? DT_CENTER
                                                               : DT_LEFT));
        }
        x += columns[c].width;
    }
}

// Rows are clipped to the area below the header. The header is drawn after the clip is removed.
void ListControl::Paint(CListCtrl* list) {
    cairo_t* cr = CWnd::CurrentPaintContext();
    if (!cr) return;
    CDC dc(cr);
    dc.SetBkMode(TRANSPARENT);
    CFont* oldFont = dc.SelectObject(&font);
    int width = ClientW();
    int height = ClientH();
    dc.FillSolidRect(0, HeaderH(), width, std::max(0, height - HeaderH()), GetSysColor(COLOR_WINDOW));
    bool focus = HasFocus(this);
    // The +1 includes a partly visible last row.
    int last = std::min(Count(), top + PerPage() + 1);
    cairo_save(cr);
    cairo_rectangle(cr, 0, HeaderH(), width, std::max(0, height - HeaderH()));
    cairo_clip(cr);
    for (int i = top; i < last; ++i) {
        // Owner-drawn rows go to the parent as WM_DRAWITEM, or to the list's own DrawItem when it
        // has no parent. SaveDC and RestoreDC keep the handler's changes to the DC from reaching
        // the next row.
        if (style & LVS_OWNERDRAWFIXED) {
            DRAWITEMSTRUCT dis{};
            dis.CtlType = ODT_LISTVIEW;
            dis.CtlID = Id();
            dis.itemID = UINT(i);
            dis.itemAction = ODA_DRAWENTIRE;
            bool focusedRow = (rows[i].state & LVIS_FOCUSED) != 0;
            // ODS_FOCUS needs both the list's focus and the row's LVIS_FOCUSED.
            dis.itemState = ((rows[i].state & LVIS_SELECTED) ? UINT(ODS_SELECTED) : 0u) |
                            (focus && focusedRow ? UINT(ODS_FOCUS) : 0u);
            dis.hwndItem = hwnd;
            int saved = dc.SaveDC();
            dis.hDC = &dc;
            dis.rcItem = Bounds(i);
            dis.itemData = UINT_PTR(rows[i].data);
            CWnd* parent = list->GetParent();
            if (parent)
                ::SendMessageW(parent->GetSafeHwnd(), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
            else
                list->DrawItem(&dis);
            dc.RestoreDC(saved);
        } else {
            PaintRow(dc, i, focus, list->IsWindowEnabled() != FALSE);
        }
    }
    cairo_restore(cr);
    PaintHeader(dc);
    dc.SelectObject(oldFont);
}

// An open edit is committed first, and the list takes the focus before anything else.
void ListControl::Click(CPoint p, UINT flags, bool right, bool dbl) {
    CListCtrl* list = List();
    if (editWnd) EndEdit(false);
    list->SetFocus();
    if (p.y < HeaderH()) {
        if (right || dbl) return;
        // A divider starts a resize, elsewhere a column click.
        int x = 0;
        // A press within 3 px of a column's right edge starts a resize, checked before a column
        // click. The mouse is captured so WM_MOUSEMOVE keeps arriving.
        for (int c = 0; c < int(columns.size()); ++c) {
            x += columns[c].width;
            if (std::abs(p.x - x) <= 3) {
                dragColumn = c;
                dragStartX = p.x;
                dragStartWidth = columns[c].width;
                list->SetCapture();
                return;
            }
        }
        int col = HitColumn(p.x);
        // Column clicks are reported with item -1, and only without LVS_NOSORTHEADER.
        if (col >= 0 && !(style & LVS_NOSORTHEADER)) NotifyList(LVN_COLUMNCLICK, -1, col);
        return;
    }
    int i = HitRow(p);
    int sub = HitColumn(p.x);
    // A left click in the box's fixed x range, 2 to 14, toggles state image 1 and 2 through
    // SetState, so LVN_ITEMCHANGED is sent.
    if (i >= 0 && !right && !dbl && Checkboxes() && p.x >= 2 && p.x < 2 + kCheckSize) {
        bool on = (rows[i].state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
        SetState(i, INDEXTOSTATEIMAGEMASK(on ? 1 : 2), LVIS_STATEIMAGEMASK);
    }
    // In a multi-selection list, Ctrl toggles one row, and Shift selects the range from the anchor
    // and clears the rest, leaving the anchor as it is. A right click on a selected row keeps the
    // selection; any other click selects only this row and makes it the anchor.
    if (i >= 0 && !dbl) {
        bool multi = !(style & LVS_SINGLESEL);
        if (multi && (flags & MK_CONTROL)) {
            SetState(i, rows[i].state ^ LVIS_SELECTED, LVIS_SELECTED);
        } else if (multi && (flags & MK_SHIFT) && Valid(anchor)) {
            for (int k = 0; k < Count(); ++k)
                SetState(k, (k >= std::min(anchor, i) && k <= std::max(anchor, i)) ? UINT(LVIS_SELECTED) : 0u,
                         LVIS_SELECTED);
        } else if (!(right && (rows[i].state & LVIS_SELECTED))) {
            for (int k = 0; k < Count(); ++k)
                if (k != i) SetState(k, 0, LVIS_SELECTED);
            SetState(i, LVIS_SELECTED, LVIS_SELECTED);
            anchor = i;
        }
        // The clicked row gets the focus in each of these cases.
        SetState(i, LVIS_FOCUSED, LVIS_FOCUSED);
    } else if (i < 0 && !dbl && !right) {
        for (int k = 0; k < Count(); ++k)
            SetState(k, 0, LVIS_SELECTED);
    }
    // The NM_ notification comes last, with item -1 on empty space and the sub-item clamped to 0.
    NotifyList(right ? NM_RCLICK : dbl ? NM_DBLCLK : NM_CLICK, i, std::max(sub, 0), p);
}

// With no focused row, focused is -1: VK_UP gives max(0, -2) = 0 and VK_DOWN gives 0 too.
void ListControl::Key(UINT vk) {
    int focused = List()->GetNextItem(-1, LVNI_FOCUSED);
    int next = focused;
    switch (vk) {
    case VK_UP:
        next = std::max(0, focused - 1);
        break;
    case VK_DOWN:
        // On an empty list, Count() - 1 is -1, which the Valid check below rejects.
        next = std::min(Count() - 1, focused + 1);
        break;
    case VK_HOME:
        next = 0;
        break;
    case VK_END:
        next = Count() - 1;
        break;
    case VK_PRIOR:
        // Page keys move by one page of whole rows, at least 1.
        next = std::max(0, focused - std::max(1, PerPage()));
        break;
    case VK_NEXT:
        next = std::min(Count() - 1, focused + std::max(1, PerPage()));
        break;
    case 0x71: // F2
        if ((style & LVS_EDITLABELS) && Valid(focused)) BeginEdit(focused);
        return;
    // Space toggles the focused row's checkbox without moving the selection.
    case VK_SPACE:
        if (Checkboxes() && Valid(focused)) {
            bool on = (rows[focused].state & LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
            SetState(focused, INDEXTOSTATEIMAGEMASK(on ? 1 : 2), LVIS_STATEIMAGEMASK);
        }
        return;
    default:
        return;
    }
    // A key move selects only the new row, focuses it and makes it the anchor.
    if (!Valid(next)) return;
    for (int k = 0; k < Count(); ++k)
        if (k != next) SetState(k, 0, LVIS_SELECTED);
    SetState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    anchor = next;
    List()->EnsureVisible(next, FALSE);
}

// Escape cancels and Enter commits. TRUE keeps the key from the edit box.
gboolean OnEditKey(GtkWidget*, GdkEventKey* e, gpointer data) {
    auto* c = static_cast<ListControl*>(data);
    if (e->keyval == GDK_KEY_Escape) {
        c->EndEdit(true);
        return TRUE;
    }
    if (e->keyval == GDK_KEY_Return || e->keyval == GDK_KEY_KP_Enter) {
        c->EndEdit(false);
        return TRUE;
    }
    return FALSE;
}

// Passes the list's HWND, not the control pointer, and looks the control up again when the idle
// callback runs.
gboolean OnEditFocusOut(GtkWidget*, GdkEvent*, gpointer data) {
    auto* c = static_cast<ListControl*>(data);
    // Ends after the focus change has finished.
    g_idle_add(
        [](gpointer p) -> gboolean {
            HWND h = static_cast<HWND>(p);
            if (auto* list = static_cast<ListControl*>(ControlOf(CWnd::FromHandle(h)));
                list && list->editWnd) {
                CWnd* edit = CWnd::FromHandle(list->editWnd);
                // The edit is committed only if the focus did not come back to the box.
                if (edit && GetFocus() != edit) list->EndEdit(false);
            }
            return G_SOURCE_REMOVE;
        },
        c->hwnd);
    return FALSE;
}

// Whether the window's focus (also while another program is active) is in
// the edit box, or nowhere.
bool FocusStillIn(CWnd* edit) {
    GtkWidget* box = edit ? WndWidgets::Client(edit) : nullptr;
    GtkWidget* top = box ? gtk_widget_get_toplevel(box) : nullptr;
    if (!top || !GTK_IS_WINDOW(top)) return true;
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
    return !focus || focus == box || gtk_widget_is_ancestor(focus, box);
}

// An edit already open is committed first. EnsureVisible runs before Label(i) so the box lands on
// the scrolled row.
CEdit* ListControl::BeginEdit(int i) {
    if (editWnd) EndEdit(false);
    if (!Valid(i)) return nullptr;
    CListCtrl* list = List();
    list->EnsureVisible(i, FALSE);
    DialogControlTemplate t;
    t.kind = DialogControlKind::Edit;
    CRect label = Label(i);
    CWnd* edit = Platform::CreateDialogControl(t, label, list);
    if (!edit) return nullptr;
    // editObject takes ownership of the CEdit that CreateDialogControl made.
    editObject.reset(static_cast<CEdit*>(edit));
    editWnd = edit->GetSafeHwnd();
    editItem = i;
    edit->SetWindowTextW(rows[i].texts.empty() ? L"" : rows[i].texts[0].GetString());
    NMLVDISPINFOW di{};
    di.item.iItem = i;
    di.item.mask = LVIF_TEXT | LVIF_PARAM;
    std::wstring text = rows[i].texts.empty() ? std::wstring() : std::wstring(rows[i].texts[0].GetString());
    // pszText points at a local copy, so the handler cannot change the row's text through it.
    di.item.pszText = text.data();
    di.item.lParam = rows[i].data;
    // A nonzero answer to LVN_BEGINLABELEDITW refuses the edit, and the box is destroyed before it
    // gets the focus.
    if (Notify(&di.hdr, LVN_BEGINLABELEDITW)) {
        // Refused.
        HWND h = std::exchange(editWnd, nullptr);
        editItem = -1;
        if (CWnd* e = CWnd::FromHandle(h)) e->DestroyWindow();
        editObject.reset();
        return nullptr;
    }
    // The CWnd is fetched again because the handler may have subclassed the box.
    edit = CWnd::FromHandle(editWnd); // perhaps subclassed by now
    // The box may be pinned by its (subclassing) owner; its width is the
    // column's where it ends up.
    WINDOWPOS wp{editWnd, nullptr, label.left, label.top - 1, label.Width(), label.Height() + 2, 0};
    // WM_WINDOWPOSCHANGING lets the box's owner move it. The width then comes from the column
    // under the new x: up to the label's right edge in column 0, otherwise the whole column, and
    // at least 10. Example: x moved into column 2, 80 px wide, gives 80.
    edit->SendMessageW(WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
    int col = std::max(0, HitColumn(wp.x));
    int width = col == 0 ? label.right - wp.x : columns[col].width;
    edit->MoveWindow(wp.x, wp.y, std::max(10, width), wp.cy, TRUE);
    // The key and focus-out handlers go on the box's focus widget and get the ListControl as data,
    // so EndEdit can disconnect them by data.
    if (Control* ec = ControlOf(edit); ec && ec->focus) {
        g_object_set_data(G_OBJECT(ec->focus), "trelvanix-label-edit", GINT_TO_POINTER(1));
        g_signal_connect(ec->focus, "key-press-event", G_CALLBACK(OnEditKey), this);
        g_signal_connect(ec->focus, "focus-out-event", G_CALLBACK(OnEditFocusOut), this);
    }
    edit->SetFocus();
    // Selects the whole text.
    static_cast<CEdit*>(edit)->SetSel(0, -1);
    return static_cast<CEdit*>(edit);
}

// On cancel, pszText is null. A nonzero answer to LVN_ENDLABELEDITW stores the text in column 0; a
// cancel never changes the row.
void ListControl::EndEdit(bool cancel) {
    if (!editWnd || endingEdit) return;
    endingEdit = true;
    CWnd* edit = CWnd::FromHandle(editWnd);
    CStringW text;
    if (edit) edit->GetWindowTextW(text);
    std::wstring buffer(text.GetString());
    NMLVDISPINFOW di{};
    di.item.iItem = editItem;
    di.item.mask = LVIF_TEXT | LVIF_PARAM;
    di.item.pszText = cancel ? nullptr : buffer.data();
    di.item.lParam = Valid(editItem) ? rows[editItem].data : 0;
    int item = editItem;
    LRESULT keep = Notify(&di.hdr, LVN_ENDLABELEDITW);
    if (keep && !cancel && Valid(item)) {
        // A row without texts gets one so column 0 can be stored.
        if (rows[item].texts.empty()) rows[item].texts.resize(1);
        rows[item].texts[0] = CStringW(buffer.c_str());
    }
    // editWnd is cleared before the box is destroyed, so the idle focus-out check and
    // LVM_GETEDITCONTROL see no edit.
    HWND h = std::exchange(editWnd, nullptr);
    editItem = -1;
    CWnd* e = CWnd::FromHandle(h);
    if (e)
        if (Control* ec = ControlOf(e); ec && ec->focus)
            g_signal_handlers_disconnect_by_data(ec->focus, this);
    // An edit ended by Enter or Escape (its box still holds the window's
    // focus) gives the focus back to the list while the box still stands,
    // so the list sees it come from its own edit box. One ended by a click
    // elsewhere leaves the focus where the user put it.
    CListCtrl* list = List();
    if (list && FocusStillIn(e)) list->SetFocus();
    if (e) e->DestroyWindow();
    editObject.reset();
    endingEdit = false;
    if (list) Redraw();
}

// Asks the parent for the tip with a 1024-character buffer and forces the last character to 0 in
// case the handler fills it. An empty answer shows no tip. The tip area is the cell, so moving to
// another cell asks again.
void ListControl::ShowInfoTip(GtkTooltip* tip, int x, int y, gboolean* shown) {
    *shown = FALSE;
    CPoint p(x, y);
    int i = HitRow(p);
    int sub = HitColumn(x);
    if (i < 0 || sub < 0) return;
    wchar_t buffer[1024] = {0};
    NMLVGETINFOTIPW nm{};
    nm.pszText = buffer;
    nm.cchTextMax = 1024;
    nm.iItem = i;
    nm.iSubItem = sub;
    nm.lParam = rows[i].data;
    Notify(&nm.hdr, LVN_GETINFOTIPW);
    buffer[1023] = 0;
    if (!buffer[0]) return;
    gtk_tooltip_set_text(tip, Utf8(CStringW(buffer)).c_str()); // plain text, never markup
    CRect b = Bounds(i);
    GdkRectangle area{ColumnLeft(sub), int(b.top), columns[sub].width, int(b.Height())};
    gtk_tooltip_set_tip_area(tip, &area);
    *shown = TRUE;
}

// Keyboard-triggered tooltips are not offered.
gboolean OnQueryTooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tip, gpointer data) {
    if (keyboard) return FALSE;
    gboolean shown = FALSE;
    static_cast<ListControl*>(data)->ShowInfoTip(tip, x, y, &shown);
    return shown;
}

// A drag of the scroll bar sets the first visible row from the adjustment's value.
void OnScrollChanged(GtkAdjustment* adj, gpointer data) {
    auto* c = static_cast<ListControl*>(data);
    if (c->quiet) return;
    c->top = int(gtk_adjustment_get_value(adj));
    c->Redraw();
}

// True means handled, with the result in r. False sends the message on to CWnd::DefWindowProc.
bool ListControl::DefProc(CWnd* w, UINT msg, WPARAM wp, LPARAM lp, LRESULT& r) {
    auto* list = static_cast<CListCtrl*>(w);
    r = 0;
    switch (msg) {
    case WM_PAINT:
        Paint(list);
        return true;
    case WM_ERASEBKGND: {
        CRect rc;
        w->GetClientRect(&rc);
        // Here wParam carries a CDC pointer.
        if (auto* dc = reinterpret_cast<CDC*>(wp)) dc->FillSolidRect(rc, GetSysColor(COLOR_WINDOW));
        r = TRUE;
        return true;
    }
    case WM_SIZE:
        PlaceScrollbar();
        return true;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // wParam carries the MK_ modifier flags that Click reads.
        Click(CPoint(GET_X_LPARAM(lp), GET_Y_LPARAM(lp)), UINT(wp), msg == WM_RBUTTONDOWN,
              msg == WM_LBUTTONDBLCLK);
        return true;
    case WM_LBUTTONUP:
        if (dragColumn >= 0) {
            dragColumn = -1;
            CWnd::ReleaseCapture();
        }
        return true;
    case WM_MOUSEMOVE:
        if (dragColumn >= 0 && (wp & MK_LBUTTON)) {
            // The width is the starting width plus the mouse movement, at least 0. Example: 100 px
            // dragged from x 200 to 150 gives 50.
            columns[dragColumn].width = std::max(0, dragStartWidth + GET_X_LPARAM(lp) - dragStartX);
            Redraw();
        }
        return true;
    case WM_MOUSEWHEEL: {
        // Each 40 units of wheel delta is one row, so a 120-unit notch moves 3 rows. A positive
        // delta scrolls up.
        int delta = short(HIWORD(wp));
        top = std::clamp(top - delta / 40, 0, std::max(0, Count() - std::max(1, PerPage())));
        UpdateScroll();
        Redraw();
        r = TRUE;
        return true;
    }
    case WM_KEYDOWN: {
        // The parent hears of the key as LVN_KEYDOWN before the list acts on it. Its answer is
        // ignored.
        NMHDR nm{};
        struct {
            NMHDR hdr;
            WORD wVKey;
            UINT flags;
        } kd{nm, WORD(wp), 0};
        Notify(&kd.hdr, LVN_KEYDOWN);
        Key(UINT(wp));
        return true;
    }
    case LVM_GETITEMCOUNT:
        r = Count();
        return true;
    case LVM_DELETEITEM:
        r = list->DeleteItem(int(wp));
        return true;
    case LVM_GETNEXTITEM:
        r = list->GetNextItem(int(wp), UINT(lp));
        return true;
    case LVM_GETCOLUMNW:
        r = list->GetColumn(int(wp), reinterpret_cast<LVCOLUMNW*>(lp));
        return true;
    case LVM_GETCOLUMNWIDTH:
        r = list->GetColumnWidth(int(wp));
        return true;
    case LVM_SETCOLUMNWIDTH:
        r = list->SetColumnWidth(int(wp), int(lp));
        return true;
    case LVM_GETTOPINDEX:
        r = top;
        return true;
    case LVM_GETCOUNTPERPAGE:
        r = PerPage();
        return true;
    case LVM_SETITEMSTATE: {
        auto* item = reinterpret_cast<LVITEMW*>(lp);
        if (!item) return true;
        // An index of -1 applies the state to every row.
        if (int(wp) == -1)
            for (int k = 0; k < Count(); ++k)
                SetState(k, item->state, item->stateMask);
        else
            SetState(int(wp), item->state, item->stateMask);
        r = TRUE;
        return true;
    }
    case LVM_GETITEMSTATE:
        r = Valid(int(wp)) ? (rows[wp].state & UINT(lp)) : 0;
        return true;
    case LVM_GETITEMW:
        r = list->GetItem(reinterpret_cast<LVITEMW*>(lp));
        return true;
    case LVM_SORTITEMS:
        r = list->SortItems(reinterpret_cast<PFNLVCOMPARE>(lp), UINT_PTR(wp));
        return true;
    case LVM_EDITLABELW:
        r = reinterpret_cast<LRESULT>(BeginEdit(int(wp)));
        return true;
    case LVM_GETEDITCONTROL:
        r = reinterpret_cast<LRESULT>(CWnd::FromHandle(editWnd));
        return true;
    case HDM_GETITEMCOUNT:
        r = int(columns.size());
        return true;
    case HDM_GETITEMW:
    case HDM_SETITEMW: {
        auto* item = reinterpret_cast<HDITEMW*>(lp);
        int i = int(wp);
        if (!item || i < 0 || i >= int(columns.size())) return true;
        Column& c = columns[i];
        if (msg == HDM_GETITEMW) {
            if (item->mask & HDI_WIDTH) item->cxy = c.width;
            // The header format returned combines the header bits and the alignment.
            if (item->mask & HDI_FORMAT) item->fmt = c.headerFmt | c.fmt;
            if (item->mask & HDI_LPARAM) item->lParam = c.headerData;
            if ((item->mask & HDI_TEXT) && item->pszText && item->cchTextMax > 0) {
                std::wcsncpy(item->pszText, c.text.GetString(), size_t(item->cchTextMax - 1));
                item->pszText[item->cchTextMax - 1] = 0;
            }
        } else {
            if (item->mask & HDI_WIDTH) c.width = std::max(0, item->cxy);
            if (item->mask & HDI_FORMAT) {
                // The low 2 bits are the alignment and the rest are header format bits, as Column
                // stores them.
                c.headerFmt = item->fmt & ~0x3;
                c.fmt = item->fmt & 0x3;
            }
            if (item->mask & HDI_LPARAM) c.headerData = item->lParam;
            if ((item->mask & HDI_TEXT) && item->pszText) c.text = item->pszText;
            Redraw();
        }
        r = TRUE;
        return true;
    }
    default:
        return false;
    }
}

// Null when no ListControl is attached. Every CListCtrl method below checks for that.
ListControl* L(const CListCtrl* l) {
    return dynamic_cast<ListControl*>(ControlOf(l));
}

// Needs the window's client widget. The adjustment is sunk so the control holds its own reference.
// no-show-all keeps the bar hidden until UpdateScroll shows it.
void InitList(CWnd* wnd, DWORD style) {
    if (!WndWidgets::Client(wnd)) return;
    auto* c = new ListControl;
    c->kind = DialogControlKind::List;
    c->style = style;
    c->font.CreateFontW(-11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0, L"Liberation Sans");
    GtkWidget* frame = WndWidgets::Client(wnd);
    gtk_widget_set_can_focus(frame, TRUE);
    AttachControl(wnd, c, nullptr, nullptr);
    c->adjustment = GTK_ADJUSTMENT(g_object_ref_sink(gtk_adjustment_new(0, 0, 0, 1, 1, 1)));
    c->scrollbar = gtk_scrollbar_new(GTK_ORIENTATION_VERTICAL, c->adjustment);
    gtk_fixed_put(GTK_FIXED(frame), c->scrollbar, 0, 0);
    gtk_widget_set_no_show_all(c->scrollbar, TRUE);
    g_signal_connect(c->adjustment, "value-changed", G_CALLBACK(OnScrollChanged), c);
    g_object_set(frame, "has-tooltip", TRUE, nullptr);
    // The selection's colours follow the focus. The list hears of it as
    // WM_SETFOCUS / WM_KILLFOCUS, wParam the window the focus comes from or
    // goes to (null from or to another top-level window).
    auto focusChange = +[](GtkWidget* w, GdkEventFocus* e, gpointer) -> gboolean {
        gtk_widget_queue_draw(w);
        // The frame carries its window handle as object data under "trelvanix-hwnd".
        auto* list = CWnd::FromHandle(static_cast<HWND>(g_object_get_data(G_OBJECT(w), "trelvanix-hwnd")));
        if (list) {
            CWnd* other = WndWidgets::FocusMovePartner(list);
            list->SendMessageW(e->in ? WM_SETFOCUS : WM_KILLFOCUS,
                               WPARAM(other ? other->GetSafeHwnd() : nullptr));
        }
        return FALSE;
    };
    g_signal_connect(frame, "focus-in-event", G_CALLBACK(focusChange), nullptr);
    g_signal_connect(frame, "focus-out-event", G_CALLBACK(focusChange), nullptr);
    g_signal_connect(frame, "query-tooltip", G_CALLBACK(OnQueryTooltip), c);
    // Row height from the font.
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    dc.SelectObject(&c->font);
    // The row height is the text height of "Ag" plus 4 and the header plus 8: 13 px text gives
    // rows of 17 and a header of 21.
    CSize s = dc.GetTextExtent(CStringW(L"Ag"));
    c->rowHeight = s.cy + 4;
    c->headerHeight = s.cy + 8;
    c->PlaceScrollbar();
}

} // namespace

namespace Platform::detail {
// Maps the template flags to LVS_ styles. An id of -1 becomes 0xFFFF. Extended styles are set
// after InitList because SetExtendedStyle needs the attached ListControl.
CWnd* CreateListControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* list = new CListCtrl;
    DWORD style = WS_CHILD | ((t.flags & DCF_HIDDEN) ? 0u : DWORD(WS_VISIBLE));
    if (!list->CreateEx(0, L"", L"", style, rect, parent, UINT(t.id == -1 ? 0xFFFF : t.id))) {
        delete list;
        return nullptr;
    }
    DWORD ls = LVS_REPORT;
    if (t.flags & DCF_SINGLESEL) ls |= LVS_SINGLESEL;
    if (t.flags & DCF_SHOWSELALWAYS) ls |= LVS_SHOWSELALWAYS;
    if (t.flags & DCF_EDITLABELS) ls |= LVS_EDITLABELS;
    if (t.flags & DCF_OWNERDRAWFIXED) ls |= LVS_OWNERDRAWFIXED;
    if (t.flags & DCF_NOSORTHEADER) ls |= LVS_NOSORTHEADER;
    if (t.flags & DCF_NOHEADER) ls |= LVS_NOCOLUMNHEADER;
    InitList(list, ls);
    DWORD ex = 0;
    if (t.flags & DCF_CHECKBOXES) ex |= LVS_EX_CHECKBOXES;
    if (t.flags & DCF_FULLROWSELECT) ex |= LVS_EX_FULLROWSELECT;
    if (t.flags & DCF_GRIDLINES) ex |= LVS_EX_GRIDLINES;
    list->SetExtendedStyle(ex);
    if (t.flags & DCF_DISABLED) list->EnableWindow(FALSE);
    return list;
}
} // namespace Platform::detail

// ----- merge sort

void ListMergeSort(std::vector<LPARAM>& items, PFNLVCOMPARE compare, LPARAM data) {
    // A bottom-up merge sort: runs of width 1, 2, 4 and so on are merged into tmp. Ties take the
    // left element, so equal items keep their order. Example: 5 items need 3 passes, of widths 1,
    // 2 and 4.
    size_t n = items.size();
    std::vector<LPARAM> tmp(n);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi) {
                // Only a "greater" answer moves the later element first.
                if (compare(items[a], items[b], data) > 0)
                    tmp[k++] = items[b++];
                else
                    tmp[k++] = items[a++];
            }
            while (a < mid)
                tmp[k++] = items[a++];
            while (b < hi)
                tmp[k++] = items[b++];
        }
        // Every pass writes all n slots, including the unpaired tail, so swapping leaves the
        // pass's result in items.
        items.swap(tmp);
    }
}

// ----- CListCtrl

BOOL CListCtrl::Create(DWORD style, const RECT& rect, CWnd* parent, UINT id) {
    // The high 16 bits are window styles and the low 16 bits the list styles InitList keeps.
    if (!CreateEx(0, L"", L"", (style & 0xFFFF0000) | WS_CHILD, rect, parent, id)) return FALSE;
    InitList(this, style & 0xFFFF);
    return TRUE;
}

// The list's own handler gets every message first.
LRESULT CListCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT r = 0;
    if (Control* c = ControlOf(this); c && c->DefProc(this, message, wParam, lParam, r)) return r;
    return CWnd::DefWindowProc(message, wParam, lParam);
}

// A WM_DRAWITEM sent back here is drawn by the list's own DrawItem and reported handled.
BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    if (message == WM_DRAWITEM) {
        DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        if (result) *result = TRUE;
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

// The position is clamped to the column count (col 10 with 3 columns gives 3). The format is
// masked to the alignment, and a negative width becomes 50. Row texts shift only where a row
// already has a text at that position.
int CListCtrl::InsertColumn(int col, const wchar_t* heading, int fmt, int width, int) {
    auto* c = L(this);
    if (!c || col < 0) return -1;
    col = std::min(col, int(c->columns.size()));
    Column column;
    column.text = heading ? heading : L"";
    column.fmt = fmt & 0x3;
    column.width = width < 0 ? 50 : width;
    c->columns.insert(c->columns.begin() + col, column);
    for (Row& r : c->rows)
        if (int(r.texts.size()) > col) r.texts.insert(r.texts.begin() + col, CStringW());
    c->Redraw();
    return col;
}

// Row texts after the column shift left, so the texts stay with their columns.
BOOL CListCtrl::DeleteColumn(int col) {
    auto* c = L(this);
    if (!c || col < 0 || col >= int(c->columns.size())) return FALSE;
    c->columns.erase(c->columns.begin() + col);
    for (Row& r : c->rows)
        if (int(r.texts.size()) > col) r.texts.erase(r.texts.begin() + col);
    c->Redraw();
    return TRUE;
}

BOOL CListCtrl::GetColumn(int col, LVCOLUMNW* column) const {
    auto* c = L(this);
    if (!c || !column || col < 0 || col >= int(c->columns.size())) return FALSE;
    const Column& k = c->columns[col];
    if (column->mask & LVCF_FMT) column->fmt = k.fmt;
    if (column->mask & LVCF_WIDTH) column->cx = k.width;
    if (column->mask & LVCF_SUBITEM) column->iSubItem = col;
    // The text is truncated to cchTextMax - 1 characters and terminated.
    if ((column->mask & LVCF_TEXT) && column->pszText && column->cchTextMax > 0) {
        std::wcsncpy(column->pszText, k.text.GetString(), size_t(column->cchTextMax - 1));
        column->pszText[column->cchTextMax - 1] = 0;
    }
    return TRUE;
}

int CListCtrl::GetColumnWidth(int col) const {
    auto* c = L(this);
    return c && col >= 0 && col < int(c->columns.size()) ? c->columns[col].width : 0;
}

BOOL CListCtrl::SetColumnWidth(int col, int width) {
    auto* c = L(this);
    if (!c || col < 0 || col >= int(c->columns.size())) return FALSE;
    c->columns[col].width = std::max(0, width);
    c->Redraw();
    return TRUE;
}

// Returns -1 when the list has no control attached.
int CHeaderCtrl::GetItemCount() const {
    auto* c = L(m_list);
    return c ? int(c->columns.size()) : -1;
}
// Goes through the list's messages, so a subclass of the list sees header access too.
BOOL CHeaderCtrl::GetItem(int index, HDITEMW* item) const {
    return BOOL(m_list->SendMessageW(HDM_GETITEMW, WPARAM(index), reinterpret_cast<LPARAM>(item)));
}
BOOL CHeaderCtrl::SetItem(int index, HDITEMW* item) {
    return BOOL(m_list->SendMessageW(HDM_SETITEMW, WPARAM(index), reinterpret_cast<LPARAM>(item)));
}

int CListCtrl::GetItemCount() const {
    auto* c = L(this);
    return c ? c->Count() : 0;
}

int CListCtrl::InsertItem(int index, const wchar_t* text) {
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    // The local copy outlives the inner InsertItem call that reads it.
    std::wstring t(text ? text : L"");
    item.pszText = t.data();
    return InsertItem(&item);
}

int CListCtrl::InsertItem(const LVITEMW* item) {
    auto* c = L(this);
    if (!c || !item) return -1;
    // The index is clamped: -1 inserts at the top, and anything past the end appends.
    int index = std::clamp(item->iItem, 0, c->Count());
    Row row;
    // The row gets one text per column, at least one.
    row.texts.resize(std::max<size_t>(1, c->columns.size()));
    if ((item->mask & LVIF_TEXT) && item->pszText) row.texts[0] = item->pszText;
    if (item->mask & LVIF_PARAM) row.data = item->lParam;
    if (item->mask & LVIF_STATE) row.state = item->state & item->stateMask;
    // In a checkbox list, a new row without a state image starts unchecked (image 1).
    if (c->Checkboxes() && !(row.state & LVIS_STATEIMAGEMASK)) row.state |= INDEXTOSTATEIMAGEMASK(1);
    c->rows.insert(c->rows.begin() + index, std::move(row));
    // The anchor moves with its row. Insertion sends no notification.
    if (c->anchor >= index) ++c->anchor;
    c->UpdateScroll();
    c->Redraw();
    return index;
}

BOOL CListCtrl::DeleteItem(int index) {
    auto* c = L(this);
    if (!c || !c->Valid(index)) return FALSE;
    c->rows.erase(c->rows.begin() + index);
    // Deleting the anchor row clears the anchor.
    if (c->anchor == index)
        c->anchor = -1;
    else if (c->anchor > index)
        --c->anchor;
    c->UpdateScroll();
    c->Redraw();
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    auto* c = L(this);
    if (!c) return FALSE;
    c->rows.clear();
    c->anchor = -1;
    // top goes back to 0 with the rows.
    c->top = 0;
    c->UpdateScroll();
    c->Redraw();
    return TRUE;
}

BOOL CListCtrl::SetItemText(int index, int subItem, const wchar_t* text) {
    auto* c = L(this);
    if (!c || !c->Valid(index) || subItem < 0) return FALSE;
    auto& texts = c->rows[index].texts;
    // texts grows to subItem + 1 even past the column count.
    if (int(texts.size()) <= subItem) texts.resize(size_t(subItem) + 1);
    texts[subItem] = text ? text : L"";
    c->Redraw();
    return TRUE;
}

CStringW CListCtrl::GetItemText(int index, int subItem) const {
    auto* c = L(this);
    if (!c || !c->Valid(index) || subItem < 0 || subItem >= int(c->rows[index].texts.size())) return {};
    return c->rows[index].texts[subItem];
}

BOOL CListCtrl::SetItemData(int index, UINT_PTR data) {
    auto* c = L(this);
    if (!c || !c->Valid(index)) return FALSE;
    c->rows[index].data = LPARAM(data);
    return TRUE;
}

UINT_PTR CListCtrl::GetItemData(int index) const {
    auto* c = L(this);
    return c && c->Valid(index) ? UINT_PTR(c->rows[index].data) : 0;
}

// Sent as LVM_SETITEMSTATE, so index -1 reaches every row and each change is notified.
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    LVITEMW item{};
    item.state = state;
    item.stateMask = mask;
    return BOOL(SendMessageW(LVM_SETITEMSTATE, WPARAM(index), reinterpret_cast<LPARAM>(&item)));
}

UINT CListCtrl::GetItemState(int index, UINT mask) const {
    auto* c = L(this);
    return c && c->Valid(index) ? (c->rows[index].state & mask) : 0;
}

BOOL CListCtrl::GetItem(LVITEMW* item) const {
    auto* c = L(this);
    if (!c || !item || !c->Valid(item->iItem)) return FALSE;
    const Row& r = c->rows[item->iItem];
    if (item->mask & LVIF_STATE) item->state = r.state & item->stateMask;
    if (item->mask & LVIF_PARAM) item->lParam = r.data;
    if ((item->mask & LVIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        CStringW t = GetItemText(item->iItem, item->iSubItem);
        std::wcsncpy(item->pszText, t.GetString(), size_t(item->cchTextMax - 1));
        item->pszText[item->cchTextMax - 1] = 0;
    }
    return TRUE;
}

// True only for state image 2. Rows with no image count as unchecked.
BOOL CListCtrl::GetCheck(int index) const {
    return GetItemState(index, LVIS_STATEIMAGEMASK) == INDEXTOSTATEIMAGEMASK(2);
}

BOOL CListCtrl::SetCheck(int index, BOOL check) {
    return SetItemState(index, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}

// The search starts after `start`, so -1 starts at row 0. With flags 0, the next row is returned.
int CListCtrl::GetNextItem(int start, UINT flags) const {
    auto* c = L(this);
    if (!c) return -1;
    for (int i = std::max(0, start + 1); i < c->Count(); ++i) {
        UINT s = c->rows[i].state;
        if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
        if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
        return i;
    }
    return -1;
}

// Walks the rows once, O(n).
UINT CListCtrl::GetSelectedCount() const {
    UINT n = 0;
    for (int i = GetNextItem(-1, LVNI_SELECTED); i >= 0; i = GetNextItem(i, LVNI_SELECTED))
        ++n;
    return n;
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle) {
    auto* c = L(this);
    if (!c) return 0;
    DWORD old = c->exStyle;
    c->exStyle = exStyle;
    // Turning checkboxes on gives rows without a state image image 1, so they show unchecked.
    if (c->Checkboxes())
        for (Row& r : c->rows)
            if (!(r.state & LVIS_STATEIMAGEMASK)) r.state |= INDEXTOSTATEIMAGEMASK(1);
    c->Redraw();
    return old;
}

DWORD CListCtrl::GetListStyle() const {
    auto* c = L(this);
    return c ? c->style : 0;
}

DWORD CListCtrl::GetExtendedStyle() const {
    auto* c = L(this);
    return c ? c->exStyle : 0;
}

BOOL CListCtrl::GetItemRect(int index, RECT* r, UINT code) const {
    auto* c = L(this);
    if (!c || !r || !c->Valid(index)) return FALSE;
    CRect b = c->Bounds(index);
    // LVIR_ICON gives an empty rectangle where the label starts.
    if (code == LVIR_LABEL)
        b = c->Label(index);
    else if (code == LVIR_ICON)
        b.right = b.left = c->Label(index).left;
    *r = b;
    return TRUE;
}

BOOL CListCtrl::GetSubItemRect(int index, int subItem, int code, RECT* r) const {
    auto* c = L(this);
    if (!c || !r || !c->Valid(index) || subItem < 0 || subItem >= int(c->columns.size())) return FALSE;
    // Sub-item 0 uses the item rectangles: LVIR_BOUNDS the whole row, and any other code the
    // label.
    if (subItem == 0)
        return GetItemRect(index, r, code == LVIR_BOUNDS ? UINT(LVIR_BOUNDS) : UINT(LVIR_LABEL));
    CRect b = c->Bounds(index);
    b.left = c->ColumnLeft(subItem);
    b.right = b.left + c->columns[subItem].width;
    *r = b;
    return TRUE;
}

int CListCtrl::HitTest(CPoint pt, UINT* flags) const {
    LVHITTESTINFO info{pt, 0, -1, 0};
    int i = HitTest(&info);
    if (flags) *flags = info.flags;
    return i;
}

int CListCtrl::HitTest(LVHITTESTINFO* info) const {
    auto* c = L(this);
    if (!c || !info) return -1;
    CPoint p(info->pt);
    info->iItem = c->HitRow(p);
    info->iSubItem = 0;
    info->flags = LVHT_NOWHERE;
    if (info->iItem >= 0) {
        // In a checkbox list, a point left of the label counts as the state icon.
        if (c->Checkboxes() && p.x < c->Label(info->iItem).left)
            info->flags = LVHT_ONITEMSTATEICON;
        else
            info->flags = LVHT_ONITEMLABEL;
    }
    return info->iItem;
}

int CListCtrl::SubItemHitTest(LVHITTESTINFO* info) const {
    int i = HitTest(info);
    auto* c = L(this);
    // The sub-item is clamped to 0 when no column is hit.
    if (i >= 0 && c) info->iSubItem = std::max(0, c->HitColumn(info->pt.x));
    return i;
}

int CListCtrl::GetTopIndex() const {
    auto* c = L(this);
    return c ? c->top : 0;
}

int CListCtrl::GetCountPerPage() const {
    auto* c = L(this);
    return c ? c->PerPage() : 0;
}

BOOL CListCtrl::EnsureVisible(int index, BOOL) {
    auto* c = L(this);
    if (!c || !c->Valid(index)) return FALSE;
    int page = std::max(1, c->PerPage());
    // Scrolls as little as possible: a page of 4, top 0 and index 6 give top 3. Rows already in
    // view leave top alone.
    if (index < c->top)
        c->top = index;
    else if (index >= c->top + page)
        c->top = index - page + 1;
    c->UpdateScroll();
    c->Redraw();
    return TRUE;
}

int CListCtrl::GetRowHeight() const {
    auto* c = L(this);
    return c ? c->rowHeight : 0;
}

int CListCtrl::GetHeaderHeight() const {
    auto* c = L(this);
    return c ? c->HeaderH() : 0;
}

// The comparison gets the rows' item data, not their indices. The indices are sorted and the rows
// then moved into that order.
BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, UINT_PTR data) {
    auto* c = L(this);
    if (!c || !compare) return FALSE;
    std::vector<LPARAM> order(c->rows.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = LPARAM(i);
    // Sorting indices, comparing the rows' item data.
    struct Ctx {
        PFNLVCOMPARE cmp;
        UINT_PTR data;
        const std::vector<Row>* rows;
    } ctx{compare, data, &c->rows};
    // The comparison must be a lambda without captures to pass as PFNLVCOMPARE, so its context
    // goes through a thread-local pointer. Saving and restoring it lets a comparison start a
    // nested sort on the same thread.
    thread_local const Ctx* t_ctx = nullptr;
    const Ctx* saved = t_ctx;
    t_ctx = &ctx;
    ListMergeSort(
        order,
        [](LPARAM a, LPARAM b, LPARAM) {
            return t_ctx->cmp((*t_ctx->rows)[size_t(a)].data, (*t_ctx->rows)[size_t(b)].data,
                              LPARAM(t_ctx->data));
        },
        0);
    t_ctx = saved;
    std::vector<Row> sorted;
    sorted.reserve(order.size());
    for (LPARAM i : order)
        sorted.push_back(std::move(c->rows[size_t(i)]));
    c->rows.swap(sorted);
    // Indices have changed, so the anchor no longer names a row.
    c->anchor = -1;
    c->Redraw();
    return TRUE;
}

// Returns null when the row is invalid, the box cannot be made, or the parent refuses the edit.
CEdit* CListCtrl::EditLabel(int index) {
    return reinterpret_cast<CEdit*>(SendMessageW(LVM_EDITLABELW, WPARAM(index)));
}

CEdit* CListCtrl::GetEditControl() const {
    return reinterpret_cast<CEdit*>(const_cast<CListCtrl*>(this)->SendMessageW(LVM_GETEDITCONTROL));
}
