// The progress bar and the list box.
#include <algorithm>
#include <cwctype>

#include "platform/ListBox.h"
#include "platform/ProgressCtrl.h"
#include "platform/detail/Control.h"
#include "platform/detail/ControlFactory.h"
#include "platform/detail/WndWidgets.h"

using namespace Platform::detail;

namespace {

// Holds the range, position and step itself; the GTK progress bar only ever sees the fraction that
// Show works out.
struct ProgressControl : Control {
    int lower = 0, upper = 100, pos = 0, step = 10;
    void Show() {
        double span = double(upper) - double(lower);
        // Example: range 0..200 and pos 50 give 0.25. An empty or inverted range (upper <= lower)
        // shows 0, and the clamp keeps the fraction within 0..1.
        double f = span > 0 ? (double(pos) - lower) / span : 0.0;
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(widget), std::clamp(f, 0.0, 1.0));
    }
};

// Backs a list box with a two-column list store: column 0 holds the UTF-8 text and column 1 the
// 64-bit item data from SetItemData.
struct ListBoxControl : Control {
    GtkListStore* store = nullptr;
    GtkWidget* view = nullptr;
    bool sorted = false; // "sort": AddString keeps the entries in text order
    int Count() const { return gtk_tree_model_iter_n_children(GTK_TREE_MODEL(store), nullptr); }
    // A negative index is refused before GTK is asked; an index past the end makes
    // gtk_tree_model_iter_nth_child return false.
    bool Nth(int i, GtkTreeIter* it) const {
        return i >= 0 && gtk_tree_model_iter_nth_child(GTK_TREE_MODEL(store), it, nullptr, i);
    }
    CStringW Text(int i) const {
        GtkTreeIter it;
        if (!Nth(i, &it)) return {};
        gchar* s = nullptr;
        gtk_tree_model_get(GTK_TREE_MODEL(store), &it, 0, &s, -1);
        CStringW t = Wide(s);
        g_free(s);
        return t;
    }
    // Returns the row index of the selected row, or LB_ERR when nothing is selected.
    int Selected() const {
        GtkTreeModel* m = nullptr;
        GtkTreeIter it;
        if (!gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &m, &it))
            return LB_ERR;
        GtkTreePath* p = gtk_tree_model_get_path(m, &it);
        int i = gtk_tree_path_get_indices(p)[0];
        gtk_tree_path_free(p);
        return i;
    }
};

void OnListBoxSelection(GtkTreeSelection*, gpointer data) {
    static_cast<Control*>(data)->Command(LBN_SELCHANGE);
}
void OnListBoxActivated(GtkTreeView*, GtkTreePath*, GtkTreeViewColumn*, gpointer data) {
    static_cast<Control*>(data)->Command(LBN_DBLCLK);
}

// P and B give null when the window has no control of the expected kind; each public method below
// then returns a default or LB_ERR.
ProgressControl* P(const CProgressCtrl* w) {
    return dynamic_cast<ProgressControl*>(ControlOf(w));
}
ListBoxControl* B(const CListBox* w) {
    return dynamic_cast<ListBoxControl*>(ControlOf(w));
}

// Hidden template controls get no WS_VISIBLE, and an id of -1 becomes 0xFFFF. If CreateEx fails,
// the object is deleted and null is returned.
template <class T> T* Make(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* w = new T;
    DWORD style = WS_CHILD | ((t.flags & DCF_HIDDEN) ? 0u : DWORD(WS_VISIBLE));
    if (!w->CreateEx(0, L"", L"", style, rect, parent, UINT(t.id == -1 ? 0xFFFF : t.id))) {
        delete w;
        return nullptr;
    }
    return w;
}

} // namespace

namespace Platform::detail {

CWnd* CreateProgressControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* w = Make<CProgressCtrl>(t, rect, parent);
    // A window without a client widget is returned with no control attached, so P and B give null
    // for it later.
    if (!w || !WndWidgets::Client(w)) return w;
    auto* c = new ProgressControl;
    c->kind = t.kind;
    AttachControl(w, c, gtk_progress_bar_new(), nullptr);
    return w;
}

CWnd* CreateListBoxControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* w = Make<CListBox>(t, rect, parent);
    if (!w || !WndWidgets::Client(w)) return w;
    auto* c = new ListBoxControl;
    c->kind = t.kind;
    c->sorted = (t.flags & DCF_SORT) != 0;
    c->store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_UINT64);
    c->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c->store));
    // The tree view holds its own reference to the store. Dropping this one leaves the view as the
    // store's only owner, and c->store stays valid while the view lives.
    g_object_unref(c->store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(c->view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(c->view), FALSE);
    gtk_tree_view_insert_column_with_attributes(GTK_TREE_VIEW(c->view), -1, "", gtk_cell_renderer_text_new(),
                                                "text", 0, nullptr);
    // Template items are appended in template order, even when sorted is set.
    for (const CStringW& item : t.items) {
        GtkTreeIter it;
        gtk_list_store_append(c->store, &it);
        gtk_list_store_set(c->store, &it, 0, Utf8(item).c_str(), 1, guint64(0), -1);
    }
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), c->view);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(c->view)), "changed",
                     G_CALLBACK(OnListBoxSelection), c);
    // A selection change becomes LBN_SELCHANGE, and row activation (double-click or Enter) becomes
    // LBN_DBLCLK, both sent through the control's Command.
    g_signal_connect(c->view, "row-activated", G_CALLBACK(OnListBoxActivated), c);
    AttachControl(w, c, scroller, c->view);
    return w;
}

} // namespace Platform::detail

void CProgressCtrl::SetRange32(int lower, int upper) {
    if (auto* c = P(this)) {
        c->lower = lower;
        c->upper = upper;
        // Keeps pos inside the new range, whichever bound is larger. Example: pos 150 with range
        // 0..100 becomes 100.
        c->pos = std::clamp(c->pos, std::min(lower, upper), std::max(lower, upper));
        c->Show();
    }
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
    auto* c = P(this);
    lower = c ? c->lower : 0;
    upper = c ? c->upper : 100;
}

int CProgressCtrl::SetPos(int pos) {
    auto* c = P(this);
    if (!c) return 0;
    int old = c->pos;
    c->pos = std::clamp(pos, std::min(c->lower, c->upper), std::max(c->lower, c->upper));
    c->Show();
    return old;
}

int CProgressCtrl::GetPos() const {
    auto* c = P(this);
    return c ? c->pos : 0;
}

int CProgressCtrl::SetStep(int step) {
    auto* c = P(this);
    if (!c) return 0;
    return std::exchange(c->step, step);
}

int CProgressCtrl::StepIt() {
    auto* c = P(this);
    if (!c) return 0;
    int old = c->pos;
    int next = c->pos + c->step;
    // Example: range 0..100, step 10 and pos 95 give next 105, which wraps to 5.
    if (next > c->upper) next = c->lower + (next - c->upper); // wraps as in Windows
    c->pos = next;
    c->Show();
    return old;
}

namespace {
std::wstring Folded(const wchar_t* text) {
    // A null text folds to an empty string; towlower works per wchar_t under the current C locale.
    std::wstring s(text ? text : L"");
    for (auto& ch : s)
        ch = wchar_t(std::towlower(wint_t(ch)));
    return s;
}
} // namespace

int CListBox::AddString(const wchar_t* text) {
    auto* c = B(this);
    // An unsorted list, or a window without a list control, appends.
    if (!c || !c->sorted) return InsertString(-1, text);
    // Case-insensitive text order; an equal entry keeps the older one first.
    const std::wstring key = Folded(text);
    // Upper-bound binary search for the first entry whose folded text is greater than the key.
    // Example: with "apple", "Banana", "cherry", adding "banana" lands at index 2, after the equal
    // "Banana".
    int lo = 0, hi = c->Count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (Folded(c->Text(mid).GetString()) <= key)
            lo = mid + 1;
        else
            hi = mid;
    }
    return InsertString(lo, text);
}

int CListBox::InsertString(int index, const wchar_t* text) {
    auto* c = B(this);
    if (!c) return LB_ERR;
    Quiet q(c);
    int n = c->Count();
    // Any out-of-range index, including -1, appends at n.
    if (index < 0 || index > n) index = n;
    GtkTreeIter it;
    gtk_list_store_insert(c->store, &it, index);
    gtk_list_store_set(c->store, &it, 0, Utf8(CStringW(text ? text : L"")).c_str(), 1, guint64(0), -1);
    return index;
}

int CListBox::DeleteString(UINT index) {
    auto* c = B(this);
    GtkTreeIter it;
    if (!c || !c->Nth(int(index), &it)) return LB_ERR;
    Quiet q(c);
    gtk_list_store_remove(c->store, &it);
    // On success it returns the number of entries that remain.
    return c->Count();
}

void CListBox::ResetContent() {
    if (auto* c = B(this)) {
        Quiet q(c);
        gtk_list_store_clear(c->store);
    }
}

int CListBox::GetCount() const {
    auto* c = B(this);
    return c ? c->Count() : 0;
}

int CListBox::GetCurSel() const {
    auto* c = B(this);
    return c ? c->Selected() : LB_ERR;
}

int CListBox::SetCurSel(int index) {
    auto* c = B(this);
    if (!c) return LB_ERR;
    Quiet q(c);
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c->view));
    GtkTreeIter it;
    if (!c->Nth(index, &it)) {
        gtk_tree_selection_unselect_all(sel);
        // Index -1 clears the selection and returns 0; any other out-of-range index also clears it
        // but returns LB_ERR.
        return index == -1 ? 0 : LB_ERR;
    }
    gtk_tree_selection_select_iter(sel, &it);
    return index;
}

int CListBox::GetText(int index, CStringW& text) const {
    auto* c = B(this);
    if (!c || index < 0 || index >= c->Count()) return LB_ERR;
    text = c->Text(index);
    // Returns the text's length in characters.
    return text.GetLength();
}

int CListBox::SetItemData(int index, UINT_PTR data) {
    auto* c = B(this);
    GtkTreeIter it;
    if (!c || !c->Nth(index, &it)) return LB_ERR;
    gtk_list_store_set(c->store, &it, 1, guint64(data), -1);
    return 0;
}

UINT_PTR CListBox::GetItemData(int index) const {
    auto* c = B(this);
    GtkTreeIter it;
    if (!c || !c->Nth(index, &it)) return 0;
    guint64 v = 0;
    gtk_tree_model_get(GTK_TREE_MODEL(c->store), &it, 1, &v, -1);
    return UINT_PTR(v);
}

int CListBox::FindString(int start, const wchar_t* prefix) const {
    auto* c = B(this);
    if (!c || !prefix) return LB_ERR;
    int n = c->Count();
    const std::wstring want = Folded(prefix);
    // The search starts just after start and wraps around, so start itself is checked last; an
    // out-of-range start, including -1, searches from 0. Example: 4 entries and start 2 check 3,
    // 0, 1, 2.
    int from = (start < 0 || start >= n) ? 0 : start + 1;
    // With no entries the loop never runs, so the modulo never divides by zero.
    for (int k = 0; k < n; ++k) {
        int i = (from + k) % n;
        const std::wstring have = Folded(c->Text(i).GetString());
        // This is a case-insensitive prefix match, so an empty prefix matches the first entry
        // checked.
        if (have.compare(0, want.size(), want) == 0) return i;
    }
    return LB_ERR;
}

int CListBox::SelectString(int start, const wchar_t* prefix) {
    const int i = FindString(start, prefix);
    if (i == LB_ERR) return LB_ERR;
    SetCurSel(i);
    return i;
}
