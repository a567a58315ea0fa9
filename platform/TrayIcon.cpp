/*
 * Shows a GtkStatusIcon for a window and turns its clicks into messages posted to that window. The
 * icon, owner and message sit in a TrayIconData that the signal handlers receive as their data.
 * For that reason Remove disconnects the handlers before releasing the icon, and the destructor
 * removes the icon before deleting the data. Add removes any earlier icon first, so a second Add
 * replaces it.
 */
#include "platform/TrayIcon.h"

#include <string>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/Icon.h"
#include "platform/Messages.h"
#include "platform/Resources.h"
#include "platform/TextCodec.h"
#include "platform/Wnd.h"
#include "platform/detail/IconImage.h"

// GtkStatusIcon is the tray icon of GTK 3 (deprecated in favour of
// application indicators, which need a D-Bus service of the desktop).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct TrayIconData {
    GtkStatusIcon* icon = nullptr;
    HWND owner = nullptr;
    UINT message = 0;
};

namespace {

// The click kind travels in lParam; wParam is always 0.
void OnActivate(GtkStatusIcon*, gpointer data) {
    auto* d = static_cast<TrayIconData*>(data);
    ::PostMessageW(d->owner, d->message, 0, WM_LBUTTONDOWN);
}

void OnPopupMenu(GtkStatusIcon*, guint, guint, gpointer data) {
    auto* d = static_cast<TrayIconData*>(data);
    ::PostMessageW(d->owner, d->message, 0, WM_RBUTTONDOWN);
}

} // namespace

CTrayIcon::CTrayIcon() : m_data(new TrayIconData) {}

CTrayIcon::~CTrayIcon() {
    Remove();
    delete m_data;
}

bool CTrayIcon::TrayAvailable() {
    if (!PlatformHasDisplay()) return false;
    // A tray exists only where an X11 display's _NET_SYSTEM_TRAY_S<screen number> selection has an
    // owner; other displays report none.
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    return XGetSelectionOwner(x, XInternAtom(x, name.c_str(), False)) != 0;
}

bool CTrayIcon::Add(CWnd* owner, UINT message, const CStringW& tip, UINT iconId) {
    if (!TrayAvailable() || !owner) return false;
    Remove();
    // The handle is stored rather than the CWnd, and messages are posted to it.
    m_data->owner = owner->GetSafeHwnd();
    m_data->message = message;
    HICON image = LoadAppIcon(iconId);
    // Without the resource image, the icon is made blank.
    m_data->icon = image ? gtk_status_icon_new_from_pixbuf(image->pixbuf) : gtk_status_icon_new();
    g_signal_connect(m_data->icon, "activate", G_CALLBACK(OnActivate), m_data);
    g_signal_connect(m_data->icon, "popup-menu", G_CALLBACK(OnPopupMenu), m_data);
    SetTip(tip);
    gtk_status_icon_set_visible(m_data->icon, TRUE);
    return true;
}

void CTrayIcon::SetTip(const CStringW& tip) {
    // Plain text, never markup.
    if (m_data->icon)
        gtk_status_icon_set_tooltip_text(m_data->icon, TextCodec::EncodeUtf8(tip.GetString()).c_str());
}

void CTrayIcon::Remove() {
    if (!m_data->icon) return;
    // Handlers are dropped first, so no later signal posts to this owner.
    g_signal_handlers_disconnect_by_data(m_data->icon, m_data);
    gtk_status_icon_set_visible(m_data->icon, FALSE);
    g_object_unref(m_data->icon);
    // A null icon is what IsShown and the other calls test for "not shown".
    m_data->icon = nullptr;
}

CStringW CTrayIcon::GetTip() const {
    if (!m_data->icon) return CStringW();
    gchar* text = gtk_status_icon_get_tooltip_text(m_data->icon);
    CStringW tip = text ? CStringW(TextCodec::DecodeUtf8OrCp1252(text).c_str()) : CStringW();
    g_free(text);
    return tip;
}

bool CTrayIcon::IsShown() const {
    return m_data->icon != nullptr;
}

bool CTrayIcon::GetScreenRect(RECT* r) const {
    GdkRectangle area;
    // A zero width still fills r but returns false, since the icon has no place on screen then.
    if (!m_data->icon || !r || !gtk_status_icon_get_geometry(m_data->icon, nullptr, &area, nullptr))
        return false;
    *r = RECT{area.x, area.y, area.x + area.width, area.y + area.height};
    return area.width > 0;
}

#pragma GCC diagnostic pop
