/*
 * Loads the program's PNG icons once per id into a cache that lives until the process ends. It
 * also applies a window's big and small icons to its top-level GTK window. LoadAppIcon decodes the
 * embedded image and keeps both the pixbuf and a cairo surface of it; the handle it returns is the
 * cached SIconImage. CWnd::SetIcon stores a handle, and ApplyIcons hands the pixbufs to the window
 * system.
 */
#include "platform/Icon.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <gtk/gtk.h>

#include "platform/Resources.h"
#include "platform/Wnd.h"
#include "platform/detail/IconImage.h"

namespace {

// Guards g_icons against concurrent LoadAppIcon calls.
std::mutex g_iconsMutex;
// Kept to the end of the process: handles are never destroyed.
std::map<UINT, std::unique_ptr<SIconImage>>* g_icons = new std::map<UINT, std::unique_ptr<SIconImage>>;

// Returns a new reference that the caller owns; the loader's own reference goes with the loader.
GdkPixbuf* DecodePng(const std::vector<std::uint8_t>& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    const bool written = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), nullptr);
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pb = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pb) g_object_ref(pb);
    g_object_unref(loader);
    return pb;
}

// The pixbuf's pixels as a premultiplied ARGB32 surface.
cairo_surface_t* SurfaceOf(GdkPixbuf* pb) {
    const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(s);
    gdk_cairo_set_source_pixbuf(cr, pb, 0, 0);
    // SOURCE copies the pixels as they are instead of blending them.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    return s;
}

} // namespace

HICON LoadAppIcon(UINT id) {
    std::lock_guard lock(g_iconsMutex);
    auto it = g_icons->find(id);
    if (it != g_icons->end()) return it->second.get();
    auto bytes = Platform::LoadResource("icons/" + std::to_string(id) + ".png");
    GdkPixbuf* pb = bytes ? DecodePng(*bytes) : nullptr;
    // A failed load is not cached, so the next call tries again.
    if (!pb) return nullptr;
    auto icon = std::make_unique<SIconImage>();
    icon->id = id;
    icon->pixbuf = pb;
    icon->surface = SurfaceOf(pb);
    return g_icons->emplace(id, std::move(icon)).first->second.get();
}

CSize GetIconSize(HICON icon) {
    if (!icon || !icon->pixbuf) return CSize(0, 0);
    return CSize(gdk_pixbuf_get_width(icon->pixbuf), gdk_pixbuf_get_height(icon->pixbuf));
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    // Slot 1 holds the big icon and slot 0 the small one; the previous handle is returned.
    HICON& slot = m_icons[big ? 1 : 0];
    HICON before = slot;
    slot = icon;
    ApplyIcons();
    return before;
}

void CWnd::ApplyIcons() {
    if (!m_top) return;
    // The window system picks the size it shows from the list.
    GList* list = nullptr;
    // A pixbuf set as both big and small is listed only once. g_list_free below frees only the
    // list nodes.
    for (HICON icon : m_icons)
        if (icon && icon->pixbuf && !g_list_find(list, icon->pixbuf))
            list = g_list_append(list, icon->pixbuf);
    gtk_window_set_icon_list(GTK_WINDOW(m_top), list);
    g_list_free(list);
}
