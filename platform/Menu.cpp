/*
 * Keeps a popup menu as a list of entries (id, flags, text) that the insert, check and default
 * calls edit in memory, and shows it through GTK only while TrackPopupMenu runs. TrackPopupMenu
 * either passes the menu to a test hook or builds a GtkMenu from the entries, pops it up at a
 * screen point and runs a nested loop with posted messages held back. During that loop g_open
 * points at a stack OpenState, so OpenMenu, OpenMenuItemRect and DismissOpenMenus can reach the
 * open menu. Signal handlers record the chosen id, and an idle callback ends the loop. All signal
 * and idle links to that state are cut before TrackPopupMenu returns.
 */
#include "platform/Menu.h"

#include <algorithm>

#include <gtk/gtk.h>

#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/Wnd.h"

namespace {

// When set, TrackPopupMenu calls this and shows nothing; its return value is taken as the chosen
// id.
Platform::MenuHook g_menuHook;

// The menu being tracked.
struct OpenState {
    const CMenu* menu = nullptr;
    GtkWidget* widget = nullptr;
    // Each non-separator entry's command id paired with its GTK widget, in menu order; OnActivate
    // and OpenMenuItemRect search it to map between the two.
    std::vector<std::pair<UINT, GtkWidget*>> items;
    // 0 means nothing was chosen (dismissed).
    UINT chosen = 0;
    bool done = false;
    // Id of the pending EndTracking idle source, 0 when none, so it is scheduled once and can be
    // removed if tracking ends first.
    guint endSource = 0;
};
// Non-null only while TrackPopupMenu's nested loop runs; it also keeps a second menu from opening
// inside the first.
OpenState* g_open = nullptr;

// Clears endSource because returning G_SOURCE_REMOVE removes the source, and uses done so the
// nested loop is ended at most once.
gboolean EndTracking(gpointer data) {
    auto* s = static_cast<OpenState*>(data);
    s->endSource = 0;
    if (!s->done) {
        s->done = true;
        Platform::EndNestedLoop();
    }
    return G_SOURCE_REMOVE;
}

void OnDeactivate(GtkMenuShell*, gpointer data) {
    // An entry's "activate" follows its menu's "deactivate": end after it.
    auto* s = static_cast<OpenState*>(data);
    // High priority lets tracking end before ordinary idle work, but still after the pending
    // activate.
    if (!s->endSource) s->endSource = g_idle_add_full(G_PRIORITY_HIGH, EndTracking, s, nullptr);
}

void OnActivate(GtkMenuItem* item, gpointer data) {
    auto* s = static_cast<OpenState*>(data);
    // Matches by widget identity; each widget is listed once, so at most one id is recorded per
    // activation.
    for (auto& [id, widget] : s->items)
        if (widget == GTK_WIDGET(item)) s->chosen = id;
}

GtkWidget* MakeItem(const CMenu::Item& item, bool isDefault) {
    if (item.flags & MF_SEPARATOR) return gtk_separator_menu_item_new();
    // Only checked entries get a check-menu-item; unchecked ones are plain items, with no check
    // box.
    GtkWidget* w = (item.flags & MF_CHECKED) ? gtk_check_menu_item_new() : gtk_menu_item_new();
    if (item.flags & MF_CHECKED) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), TRUE);
    // Plain text: the entry's text is never markup; the default entry is bold.
    GtkWidget* label = gtk_label_new(TextCodec::EncodeUtf8(item.text.GetString()).c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    if (isDefault) {
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
        gtk_label_set_attributes(GTK_LABEL(label), attrs);
        // gtk_label_set_attributes keeps its own reference, so ours is dropped here.
        pango_attr_list_unref(attrs);
    }
    gtk_container_add(GTK_CONTAINER(w), label);
    // Both MF_GRAYED and MF_DISABLED make the entry insensitive, so it cannot be activated.
    if (item.flags & (MF_GRAYED | MF_DISABLED)) gtk_widget_set_sensitive(w, FALSE);
    return w;
}

} // namespace

BOOL CMenu::CreatePopupMenu() {
    m_created = true;
    m_items.clear();
    // UINT(-1) means no default entry.
    m_default = UINT(-1);
    return TRUE;
}

BOOL CMenu::DestroyMenu() {
    m_created = false;
    m_items.clear();
    m_default = UINT(-1);
    return TRUE;
}

BOOL CMenu::AppendMenuW(UINT flags, UINT_PTR id, const wchar_t* text) {
    // UINT(-1) as position is clamped to the end by InsertMenuW, so this appends.
    return InsertMenuW(UINT(-1), flags | MF_BYPOSITION, id, text);
}

BOOL CMenu::InsertMenuW(UINT position, UINT flags, UINT_PTR id, const wchar_t* text) {
    size_t at = m_items.size();
    if (flags & MF_BYPOSITION) {
        // A position past the end appends: with 3 entries, position 10 gives at = 3.
        at = std::min(size_t(position), m_items.size());
    } else {
        const Item* before = Find(position, MF_BYCOMMAND);
        if (!before) return FALSE;
        at = size_t(before - m_items.data());
    }
    Item item;
    // MF_BYPOSITION only picks how position is read; it is not stored with the entry.
    item.flags = flags & ~UINT(MF_BYPOSITION);
    // Separators always get id 0, so lookups by command never hit them.
    item.id = (flags & MF_SEPARATOR) ? 0 : UINT(id);
    item.text = text ? text : L"";
    m_items.insert(m_items.begin() + std::ptrdiff_t(at), std::move(item));
    return TRUE;
}

// By command, the first non-separator entry with that id wins when ids repeat.
const CMenu::Item* CMenu::Find(UINT item, UINT flags) const {
    if (flags & MF_BYPOSITION) return item < m_items.size() ? &m_items[item] : nullptr;
    for (const Item& i : m_items)
        if (!(i.flags & MF_SEPARATOR) && i.id == item) return &i;
    return nullptr;
}

// Only the MF_CHECKED bit of check is applied. Example: an unchecked entry with check = MF_CHECKED
// returns 0, and its flags gain 0x8.
UINT CMenu::CheckMenuItem(UINT id, UINT check) {
    Item* i = Find(id, check & MF_BYPOSITION);
    if (!i) return UINT(-1);
    UINT old = i->flags & MF_CHECKED;
    i->flags = (i->flags & ~UINT(MF_CHECKED)) | (check & MF_CHECKED);
    return old;
}

BOOL CMenu::SetDefaultItem(UINT item, BOOL byPosition) {
    const Item* i = Find(item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (!i) return FALSE;
    // Stores the entry's id, not its position, so the default follows the command if entries are
    // inserted before it.
    m_default = i->id;
    return TRUE;
}

UINT CMenu::GetMenuItemID(int position) const {
    if (position < 0 || size_t(position) >= m_items.size()) return UINT(-1);
    // A separator at this position yields 0.
    return m_items[size_t(position)].id;
}

UINT CMenu::GetMenuState(UINT item, UINT flags) const {
    const Item* i = Find(item, flags);
    return i ? i->flags : UINT(-1);
}

int CMenu::GetMenuStringW(UINT item, CStringW& text, UINT flags) const {
    // On no match the text is emptied and 0 is returned.
    const Item* i = Find(item, flags);
    text = i ? i->text : CStringW();
    return text.GetLength();
}

UINT CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT*) {
    UINT chosen = 0;
    if (g_menuHook) {
        chosen = g_menuHook(*this, x, y);
    } else if (PlatformHasDisplay() && !g_open) {
        OpenState state;
        state.menu = this;
        GtkWidget* menu = gtk_menu_new();
        // Sinking the floating reference keeps the menu object alive through gtk_widget_destroy
        // until the final unref.
        g_object_ref_sink(menu);
        state.widget = menu;
        for (const Item& item : m_items) {
            GtkWidget* w = MakeItem(item, !(item.flags & MF_SEPARATOR) && item.id == m_default);
            if (!(item.flags & MF_SEPARATOR)) {
                state.items.emplace_back(item.id, w);
                // The handlers get a pointer to this stack state; that holds only because they are
                // disconnected before it goes out of scope.
                g_signal_connect(w, "activate", G_CALLBACK(OnActivate), &state);
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
        }
        gtk_widget_show_all(menu);
        g_signal_connect(menu, "deactivate", G_CALLBACK(OnDeactivate), &state);

        GdkWindow* anchor = nullptr;
        int ox = 0, oy = 0;
        // The anchor is the top-level widget window of the outermost ancestor of owner.
        for (CWnd* w = owner; w; w = w->GetParent())
            if (!w->GetParent() && w->GetTopWidget()) anchor = gtk_widget_get_window(w->GetTopWidget());
        if (anchor)
            gdk_window_get_origin(anchor, &ox, &oy);
        else
            anchor = gdk_get_default_root_window();
        // Turns the screen point into anchor coordinates: window origin (100,50) and point
        // (130,70) give a 1x1 rectangle at (30,20). The root window's origin stays 0,0.
        GdkRectangle at{x - ox, y - oy, 1, 1};
        // gtk_get_current_event returns a copy, freed below; GTK uses it to tie the popup to the
        // input that opened it.
        GdkEvent* trigger = gtk_get_current_event();
        g_open = &state;
        gtk_menu_popup_at_rect(GTK_MENU(menu), anchor, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST,
                               trigger);
        if (trigger) gdk_event_free(trigger);
        // Posted messages wait: no close or removal may delete a window
        // whose handler is below this call.
        Platform::HoldPostedMessages(true);
        // The loop runs only if the popup was actually shown.
        if (gtk_widget_get_visible(menu)) Platform::RunNestedLoop();
        Platform::HoldPostedMessages(false);
        // Teardown order: clear g_open, remove a pending EndTracking that would touch state, then
        // disconnect the handlers holding &state, and only then destroy the menu.
        g_open = nullptr;
        if (state.endSource) g_source_remove(state.endSource);
        g_signal_handlers_disconnect_by_data(menu, &state);
        for (auto& [id, w] : state.items)
            g_signal_handlers_disconnect_by_data(w, &state);
        gtk_widget_destroy(menu);
        g_object_unref(menu);
        chosen = state.chosen;
    }
    if (flags & TPM_RETURNCMD) return chosen;
    // Without TPM_RETURNCMD the id goes to the owner as a posted WM_COMMAND, which is held back
    // until the menu has closed.
    if (chosen && owner) owner->PostMessageW(WM_COMMAND, chosen, 0);
    return chosen ? 1 : 0;
}

namespace Platform {

const CMenu* OpenMenu() {
    return g_open ? g_open->menu : nullptr;
}

bool OpenMenuItemRect(UINT id, RECT* screen) {
    if (!g_open || !screen) return false;
    // Only a mapped entry has a screen place; an unmapped match is skipped.
    for (auto& [itemId, w] : g_open->items) {
        if (itemId != id || !gtk_widget_get_mapped(w)) continue;
        GdkWindow* gw = gtk_widget_get_window(w);
        if (!gw) return false;
        int ox = 0, oy = 0;
        gdk_window_get_origin(gw, &ox, &oy);
        GtkAllocation a;
        gtk_widget_get_allocation(w, &a);
        *screen = RECT{ox + a.x, oy + a.y, ox + a.x + a.width, oy + a.y + a.height};
        return true;
    }
    return false;
}

void SetMenuHook(MenuHook hook) {
    g_menuHook = std::move(hook);
}

void DismissOpenMenus() {
    // Cancelling closes the menu, which ends tracking through the deactivate path.
    if (g_open && g_open->widget) gtk_menu_shell_cancel(GTK_MENU_SHELL(g_open->widget));
}

} // namespace Platform

// ---- the system menu ---------------------------------------------------------

CMenu* CWnd::GetSystemMenu(BOOL revert) {
    // The menu is built on first use; revert rebuilds it with the default entries, discarding
    // earlier changes.
    if (!m_sysMenu || revert) {
        m_sysMenu = std::make_unique<CMenu>();
        m_sysMenu->CreatePopupMenu();
        m_sysMenu->AppendMenuW(MF_STRING, SC_RESTORE, L"Restore");
        m_sysMenu->AppendMenuW(MF_STRING, SC_MINIMIZE, L"Minimize");
        m_sysMenu->AppendMenuW(MF_STRING, SC_MAXIMIZE, L"Maximize");
        m_sysMenu->AppendMenuW(MF_SEPARATOR);
        m_sysMenu->AppendMenuW(MF_STRING, SC_CLOSE, L"Close");
    }
    return m_sysMenu.get();
}

void CWnd::ShowSystemMenu(CPoint screen) {
    CMenu* menu = GetSystemMenu(FALSE);
    // TPM_RETURNCMD stops a WM_COMMAND; the choice is posted as WM_SYSCOMMAND, with the screen
    // point packed into lParam.
    UINT id = menu->TrackPopupMenu(TPM_RETURNCMD, screen.x, screen.y, this);
    if (id) PostMessageW(WM_SYSCOMMAND, id, MAKELPARAM(screen.x, screen.y));
}

