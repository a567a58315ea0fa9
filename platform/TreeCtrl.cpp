#include "platform/TreeCtrl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/ImageList.h"
#include "platform/TextCodec.h"

#include "platform/detail/Control.h"
#include "platform/detail/ControlFactory.h"
#include "platform/detail/WndWidgets.h"

using namespace Platform::detail;

namespace {

// A row holds its text and one number, its key: the item's id above the
// image (plus one, 0: none) in the low bits. One number column instead of
// two saves a value cell per row, which shows in trees of many items.
enum { COL_TEXT, COL_KEY };
constexpr int kImageBits = 20;
constexpr guint64 kImageMask = (guint64(1) << kImageBits) - 1;

guint64 KeyOf(guint64 id, int image) {
    // An image the key cannot hold is none (no image list has that many).
    const guint64 img = image >= -1 && guint64(image) + 1 <= kImageMask ? guint64(image + 1) : 0;
    return (id << kImageBits) | img;
}
guint64 IdOfKey(guint64 key) {
    return key >> kImageBits;
}
int ImageOfKey(guint64 key) {
    return int(key & kImageMask) - 1;
}
guint64 KeyOfRow(GtkTreeModel* m, GtkTreeIter* it) {
    guint64 key = 0;
    gtk_tree_model_get(m, it, COL_KEY, &key, -1);
    return key;
}

struct TreeControl : Control {
    GtkTreeStore* store = nullptr;
    GtkWidget* view = nullptr;
    guint64 nextId = 1;
    guint64 selected = 0;

    // The rows' nodes by id, at id - firstId (ids are handed out in order,
    // and stay below 2^44, far more than a control ever hands out): a tree
    // store's iterators stay valid while their row exists, so a lookup costs
    // nothing however large the tree. An iterator is the store's stamp (the
    // same for all, until the store is cleared) and the row's node, so only
    // the node is kept: a quarter of the memory of whole iterators, which a
    // tree of many items fills page by page. A deleted row has no node.
    std::vector<gpointer> rows;
    gint stamp = 0;
    guint64 firstId = 1;
    // Redrawing off: the view has no model (the control keeps a reference
    // to it); the expansions asked for meanwhile, in order.
    bool detached = false;
    std::vector<std::pair<guint64, UINT>> pendingExpand;
    // Item data other than 0, by id.
    std::unordered_map<guint64, LPARAM> data;
    std::vector<GdkPixbuf*> images;
    // A new row's values (text, key), set up once: an insertion only puts
    // its text and key in.
    GValue newRow[2] = {G_VALUE_INIT, G_VALUE_INIT};

    TreeControl() {
        g_value_init(&newRow[0], G_TYPE_STRING);
        g_value_init(&newRow[1], G_TYPE_UINT64);
    }
    ~TreeControl() override {
        g_value_unset(&newRow[0]);
        g_value_unset(&newRow[1]);
        ClearImages();
        if (detached) g_object_unref(store);
    }
    void ClearImages() {
        for (GdkPixbuf* p : images)
            g_object_unref(p);
        images.clear();
    }
    bool Find(guint64 id, GtkTreeIter* out) const {
        if (id < firstId || id - firstId >= rows.size()) return false;
        gpointer node = rows[size_t(id - firstId)];
        if (!node) return false;
        *out = GtkTreeIter{stamp, node, nullptr, nullptr};
        return true;
    }
    void Remember(guint64 id, const GtkTreeIter& it) {
        rows.resize(size_t(id - firstId) + 1);
        rows.back() = it.user_data;
        stamp = it.stamp;
    }
    void ForgetAll() {
        rows.clear();
        data.clear();
        firstId = nextId;
    }
    void Detach();
    void Attach();
    HTREEITEM Insert(const char* utf8, int image, HTREEITEM parent, HTREEITEM after);
    void ExpandNow(guint64 id, UINT code);
    // Forgets the row and every row below it.
    void Forget(GtkTreeIter* row) {
        GtkTreeModel* m = GTK_TREE_MODEL(store);
        const guint64 v = IdOfKey(KeyOfRow(m, row));
        if (v >= firstId && v - firstId < rows.size()) rows[size_t(v - firstId)] = nullptr;
        data.erase(v);
        GtkTreeIter child;
        if (!gtk_tree_model_iter_children(m, &child, row)) return;
        do
            Forget(&child);
        while (gtk_tree_model_iter_next(m, &child));
    }
    static HTREEITEM H(guint64 id) { return reinterpret_cast<HTREEITEM>(std::uintptr_t(id)); }
    static guint64 Id(HTREEITEM h) { return guint64(reinterpret_cast<std::uintptr_t>(h)); }
    HTREEITEM HOf(GtkTreeIter* it) const { return H(IdOfKey(KeyOfRow(GTK_TREE_MODEL(store), it))); }
    LPARAM DataOf(guint64 id) const {
        auto it = data.find(id);
        return it == data.end() ? 0 : it->second;
    }
};

void OnSelectionChanged(GtkTreeSelection* sel, gpointer data) {
    auto* c = static_cast<TreeControl*>(data);
    if (c->detached) return; // the view let go of its rows, the selection stays
    GtkTreeModel* m = nullptr;
    GtkTreeIter it;
    guint64 now = 0;
    if (gtk_tree_selection_get_selected(sel, &m, &it)) now = IdOfKey(KeyOfRow(m, &it));
    if (now == c->selected) return;
    NMTREEVIEWW nm{};
    nm.action = c->quiet ? TVC_UNKNOWN : TVC_BYMOUSE;
    nm.itemOld.hItem = TreeControl::H(c->selected);
    nm.itemOld.lParam = c->DataOf(c->selected);
    nm.itemNew.hItem = TreeControl::H(now);
    nm.itemNew.lParam = c->DataOf(now);
    c->selected = now;
    int quiet = c->quiet;
    c->quiet = 0; // the program's own selection is reported too, as in Windows
    c->Notify(&nm.hdr, TVN_SELCHANGEDW);
    c->quiet = quiet;
}

void ImageOfRow(GtkTreeViewColumn*, GtkCellRenderer* cell, GtkTreeModel* m, GtkTreeIter* it, gpointer data) {
    auto* c = static_cast<TreeControl*>(data);
    const int image = ImageOfKey(KeyOfRow(m, it));
    GdkPixbuf* p = image >= 0 && size_t(image) < c->images.size() ? c->images[size_t(image)] : nullptr;
    g_object_set(cell, "pixbuf", p, "visible", p != nullptr, nullptr);
}

void TreeControl::Detach() {
    if (detached) return;
    detached = true;
    g_object_ref(store);
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), nullptr);
}

void TreeControl::Attach() {
    if (!detached) return;
    gtk_tree_view_set_model(GTK_TREE_VIEW(view), GTK_TREE_MODEL(store));
    g_object_unref(store);
    detached = false;
    std::vector<std::pair<guint64, UINT>> expand;
    expand.swap(pendingExpand);
    for (const auto& [id, code] : expand)
        ExpandNow(id, code);
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(view));
    GtkTreeIter it;
    if (selected && Find(selected, &it))
        gtk_tree_selection_select_iter(sel, &it);
    else
        OnSelectionChanged(sel, this); // the selected item went meanwhile
    gtk_widget_queue_draw(view);
}

void TreeControl::ExpandNow(guint64 id, UINT code) {
    GtkTreeIter it;
    if (!Find(id, &it)) return;
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(store), &it);
    if (code == TVE_COLLAPSE)
        gtk_tree_view_collapse_row(GTK_TREE_VIEW(view), path);
    else
        gtk_tree_view_expand_row(GTK_TREE_VIEW(view), path, FALSE);
    gtk_tree_path_free(path);
}

TreeControl* T(const CTreeCtrl* t) {
    return dynamic_cast<TreeControl*>(ControlOf(t));
}

} // namespace

namespace Platform::detail {
CWnd* CreateTreeControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    auto* tree = new CTreeCtrl;
    DWORD style = WS_CHILD | ((t.flags & DCF_HIDDEN) ? 0u : DWORD(WS_VISIBLE));
    if (!tree->CreateEx(0, L"", L"", style, rect, parent, UINT(t.id == -1 ? 0xFFFF : t.id))) {
        delete tree;
        return nullptr;
    }
    if (!WndWidgets::Client(tree)) return tree;
    auto* c = new TreeControl;
    c->kind = t.kind;
    c->flags = t.flags;
    c->store = gtk_tree_store_new(2, G_TYPE_STRING, G_TYPE_UINT64);
    c->view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(c->store));
    g_object_unref(c->store);
    gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(c->view), FALSE);
    gtk_tree_view_set_enable_search(GTK_TREE_VIEW(c->view), FALSE);
    // One column: the item's image (when the tree has images), then its text
    // (plain text, never markup).
    GtkTreeViewColumn* column = gtk_tree_view_column_new();
    GtkCellRenderer* picture = gtk_cell_renderer_pixbuf_new();
    gtk_tree_view_column_pack_start(column, picture, FALSE);
    gtk_tree_view_column_set_cell_data_func(column, picture, ImageOfRow, c, nullptr);
    GtkCellRenderer* cell = gtk_cell_renderer_text_new();
    gtk_tree_view_column_pack_start(column, cell, TRUE);
    gtk_tree_view_column_add_attribute(column, cell, "text", COL_TEXT);
    gtk_tree_view_append_column(GTK_TREE_VIEW(c->view), column);
    gtk_tree_view_set_fixed_height_mode(GTK_TREE_VIEW(c->view), FALSE);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
    gtk_container_add(GTK_CONTAINER(scroller), c->view);
    g_signal_connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(c->view)), "changed",
                     G_CALLBACK(OnSelectionChanged), c);
    AttachControl(tree, c, scroller, c->view);
    if (t.flags & DCF_DISABLED) tree->EnableWindow(FALSE);
    return tree;
}
} // namespace Platform::detail

HTREEITEM CTreeCtrl::InsertItem(const wchar_t* text, HTREEITEM parent, HTREEITEM after) {
    return InsertItem(text, -1, -1, parent, after);
}

// Inserts a row of UTF-8 text (a valid one: GTK shows only those).
HTREEITEM TreeControl::Insert(const char* utf8, int image, HTREEITEM parent, HTREEITEM after) {
    GtkTreeIter p, it, sibling;
    GtkTreeIter* pp = nullptr;
    if (parent && parent != TVI_ROOT) {
        if (!Find(Id(parent), &p)) return nullptr;
        pp = &p;
    }
    const guint64 id = nextId++;
    // The values by hand: the store copies the text once, and nothing goes
    // through a variable argument list per row.
    static gint columns[2] = {COL_TEXT, COL_KEY};
    g_value_set_static_string(&newRow[0], utf8);
    g_value_set_uint64(&newRow[1], KeyOf(id, image));
    if (after == TVI_FIRST)
        gtk_tree_store_insert_with_valuesv(store, &it, pp, 0, columns, newRow, 2);
    else if (after && after != TVI_LAST && Find(Id(after), &sibling)) {
        gtk_tree_store_insert_after(store, &it, pp, &sibling);
        gtk_tree_store_set_valuesv(store, &it, columns, newRow, 2);
    } else
        gtk_tree_store_insert_with_valuesv(store, &it, pp, -1, columns, newRow, 2);
    g_value_set_static_string(&newRow[0], nullptr); // the text is the caller's
    Remember(id, it);
    return H(id);
}

HTREEITEM CTreeCtrl::InsertItem(const wchar_t* text, int image, int, HTREEITEM parent, HTREEITEM after) {
    auto* c = T(this);
    if (!c) return nullptr;
    const std::string utf8 = TextCodec::EncodeUtf8(text ? std::wstring_view(text) : std::wstring_view());
    return c->Insert(utf8.c_str(), image, parent, after);
}

namespace {
// The text as a row takes it: UTF-8 as it is, other bytes read as
// Windows-1252, as by Wide(), so that the row shows what the same text given
// as wide text would (made in `converted`).
const char* RowText(const char* utf8, std::string& converted) {
    if (!utf8) return "";
    // Plain ASCII, most texts, needs no closer look: eight bytes at a time.
    const std::size_t n = std::strlen(utf8);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, utf8 + i, 8);
        if (w & 0x8080808080808080ull) break;
    }
    while (i < n && static_cast<unsigned char>(utf8[i]) < 0x80u)
        ++i;
    if (i == n || g_utf8_validate(utf8 + i, gssize(n - i), nullptr)) return utf8;
    converted = Utf8(Wide(utf8));
    return converted.c_str();
}
} // namespace

HTREEITEM CTreeCtrl::InsertItem(const char* utf8Text, int image, int, HTREEITEM parent, HTREEITEM after) {
    auto* c = T(this);
    if (!c) return nullptr;
    std::string converted;
    return c->Insert(RowText(utf8Text, converted), image, parent, after);
}

BOOL CTreeCtrl::InsertItems(const std::vector<std::string>& utf8Texts, int image, HTREEITEM parent) {
    auto* c = T(this);
    if (!c) return FALSE;
    GtkTreeIter p, it;
    GtkTreeIter* pp = nullptr;
    if (parent && parent != TVI_ROOT) {
        if (!c->Find(TreeControl::Id(parent), &p)) return FALSE;
        pp = &p;
    }
    // From the last to the first, each in front: the store finds a new
    // row's place and path by walking its elder siblings, of which there are
    // none then. Nothing else is done per row than the store's own work.
    static gint columns[2] = {COL_TEXT, COL_KEY};
    std::string converted;
    for (auto t = utf8Texts.rbegin(); t != utf8Texts.rend(); ++t) {
        const guint64 id = c->nextId++;
        g_value_set_static_string(&c->newRow[0], RowText(t->c_str(), converted));
        g_value_set_uint64(&c->newRow[1], KeyOf(id, image));
        gtk_tree_store_insert_with_valuesv(c->store, &it, pp, 0, columns, c->newRow, 2);
        c->Remember(id, it);
    }
    g_value_set_static_string(&c->newRow[0], nullptr); // the texts are the caller's
    return TRUE;
}

CImageList* CTreeCtrl::SetImageList(CImageList* list, int) {
    auto* c = T(this);
    if (!c) return nullptr;
    c->ClearImages();
    if (list)
        for (int i = 0; i < list->GetImageCount(); ++i)
            c->images.push_back(GDK_PIXBUF(g_object_ref(list->GetImage(i))));
    gtk_widget_queue_draw(c->view);
    return nullptr;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int) {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return FALSE;
    const guint64 key = KeyOfRow(GTK_TREE_MODEL(c->store), &it);
    gtk_tree_store_set(c->store, &it, COL_KEY, KeyOf(IdOfKey(key), image), -1);
    return TRUE;
}

int CTreeCtrl::GetItemImage(HTREEITEM item) const {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return -1;
    return ImageOfKey(KeyOfRow(GTK_TREE_MODEL(c->store), &it));
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return FALSE;
    c->Forget(&it);
    gtk_tree_store_remove(c->store, &it);
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
    auto* c = T(this);
    if (!c) return FALSE;
    c->ForgetAll();
    c->pendingExpand.clear();
    gtk_tree_store_clear(c->store);
    return TRUE;
}

UINT CTreeCtrl::GetCount() const {
    auto* c = T(this);
    if (!c) return 0;
    UINT n = 0;
    gtk_tree_model_foreach(
        GTK_TREE_MODEL(c->store),
        [](GtkTreeModel*, GtkTreePath*, GtkTreeIter*, gpointer p) -> gboolean {
            ++*static_cast<UINT*>(p);
            return FALSE;
        },
        &n);
    return n;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, UINT_PTR data) {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return FALSE;
    const guint64 id = TreeControl::Id(item);
    if (data)
        c->data[id] = LPARAM(data);
    else
        c->data.erase(id);
    return TRUE;
}

UINT_PTR CTreeCtrl::GetItemData(HTREEITEM item) const {
    auto* c = T(this);
    return c ? UINT_PTR(c->DataOf(TreeControl::Id(item))) : 0;
}

CStringW CTreeCtrl::GetItemText(HTREEITEM item) const {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return {};
    gchar* s = nullptr;
    gtk_tree_model_get(GTK_TREE_MODEL(c->store), &it, COL_TEXT, &s, -1);
    CStringW t = Wide(s);
    g_free(s);
    return t;
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const wchar_t* text) {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return FALSE;
    gtk_tree_store_set(c->store, &it, COL_TEXT, Utf8(CStringW(text ? text : L"")).c_str(), -1);
    return TRUE;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
    auto* c = T(this);
    if (!c) return FALSE;
    c->Attach(); // selecting needs the view's rows
    GtkTreeSelection* sel = gtk_tree_view_get_selection(GTK_TREE_VIEW(c->view));
    Quiet q(c);
    if (!item) {
        gtk_tree_selection_unselect_all(sel);
        return TRUE;
    }
    GtkTreeIter it;
    if (!c->Find(TreeControl::Id(item), &it)) return FALSE;
    GtkTreePath* path = gtk_tree_model_get_path(GTK_TREE_MODEL(c->store), &it);
    gtk_tree_view_expand_to_path(GTK_TREE_VIEW(c->view), path);
    gtk_tree_view_set_cursor(GTK_TREE_VIEW(c->view), path, nullptr, FALSE);
    gtk_tree_path_free(path);
    return TRUE;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
    auto* c = T(this);
    return c ? TreeControl::H(c->selected) : nullptr;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
    return GetChildItem(TVI_ROOT);
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    auto* c = T(this);
    if (!c) return nullptr;
    GtkTreeIter p, it;
    GtkTreeIter* pp = nullptr;
    if (item && item != TVI_ROOT) {
        if (!c->Find(TreeControl::Id(item), &p)) return nullptr;
        pp = &p;
    }
    return gtk_tree_model_iter_children(GTK_TREE_MODEL(c->store), &it, pp) ? c->HOf(&it) : nullptr;
}

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return nullptr;
    return gtk_tree_model_iter_next(GTK_TREE_MODEL(c->store), &it) ? c->HOf(&it) : nullptr;
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    auto* c = T(this);
    GtkTreeIter it, parent;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return nullptr;
    return gtk_tree_model_iter_parent(GTK_TREE_MODEL(c->store), &parent, &it) ? c->HOf(&parent) : nullptr;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code) {
    auto* c = T(this);
    GtkTreeIter it;
    if (!c || !c->Find(TreeControl::Id(item), &it)) return FALSE;
    if (c->detached)
        c->pendingExpand.emplace_back(TreeControl::Id(item), code);
    else
        c->ExpandNow(TreeControl::Id(item), code);
    return TRUE;
}

LRESULT CTreeCtrl::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SETREDRAW) {
        if (auto* c = T(this)) {
            if (wParam)
                c->Attach();
            else
                c->Detach();
        }
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

BOOL CTreeCtrl::SortChildren(HTREEITEM item) {
    auto* c = T(this);
    if (!c) return FALSE;
    GtkTreeIter p, it;
    GtkTreeIter* pp = nullptr;
    if (item && item != TVI_ROOT) {
        if (!c->Find(TreeControl::Id(item), &p)) return FALSE;
        pp = &p;
    }
    GtkTreeModel* m = GTK_TREE_MODEL(c->store);
    std::vector<std::pair<std::wstring, int>> keys;
    if (gtk_tree_model_iter_children(m, &it, pp)) {
        do {
            gchar* s = nullptr;
            gtk_tree_model_get(m, &it, COL_TEXT, &s, -1);
            std::wstring key(Wide(s).GetString());
            g_free(s);
            for (auto& ch : key)
                ch = wchar_t(std::towlower(wint_t(ch)));
            keys.emplace_back(std::move(key), int(keys.size()));
        } while (gtk_tree_model_iter_next(m, &it));
    }
    if (keys.size() < 2) return TRUE;
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<gint> order;
    order.reserve(keys.size());
    for (const auto& k : keys)
        order.push_back(k.second);
    gtk_tree_store_reorder(c->store, pp, order.data());
    return TRUE;
}
