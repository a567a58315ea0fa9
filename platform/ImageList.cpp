/*
 * Keeps a list of PNG icons, scaled to the list's size, as GdkPixbufs addressed by index in the
 * order they were added. The images sit behind a shared_ptr, so copies of a CImageList share them
 * and the last owner releases them.
 */
#include "platform/ImageList.h"

#include <string>

#include <gtk/gtk.h>

#include "platform/Resources.h"

struct CImageList::Images {
    std::vector<GdkPixbuf*> pixbufs;
    ~Images() {
        for (GdkPixbuf* p : pixbufs)
            g_object_unref(p);
    }
};

CImageList::CImageList() : m_images(std::make_shared<Images>()) {}
CImageList::~CImageList() = default;

// The last three arguments are ignored. A new image set replaces the old one, which stays alive
// only for copies still holding it.
BOOL CImageList::Create(int cx, int cy, UINT, int, int) {
    if (cx <= 0 || cy <= 0) return FALSE;
    m_cx = cx;
    m_cy = cy;
    m_images = std::make_shared<Images>();
    return TRUE;
}

int CImageList::AddIcon(UINT iconId) {
    auto bytes = Platform::LoadResource("icons/" + std::to_string(iconId) + ".png");
    if (!bytes) return -1;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return -1;
    const bool written = gdk_pixbuf_loader_write(loader, bytes->data(), bytes->size(), nullptr);
    const bool ok = gdk_pixbuf_loader_close(loader, nullptr) && written;
    GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    GdkPixbuf* sized = nullptr;
    // An image of the exact size gets its own reference. Any other size is scaled to m_cx by m_cy,
    // so every entry has the list's size.
    if (image)
        sized = (gdk_pixbuf_get_width(image) == m_cx && gdk_pixbuf_get_height(image) == m_cy)
                    ? GDK_PIXBUF(g_object_ref(image))
                    : gdk_pixbuf_scale_simple(image, m_cx, m_cy, GDK_INTERP_BILINEAR);
    g_object_unref(loader);
    if (!sized) return -1;
    m_images->pixbufs.push_back(sized);
    return int(m_images->pixbufs.size()) - 1;
}

int CImageList::GetImageCount() const {
    return int(m_images->pixbufs.size());
}

// Returns the GdkPixbuf without taking a new reference, so it lives only as long as the list's
// images.
void* CImageList::GetImage(int index) const {
    if (index < 0 || index >= GetImageCount()) return nullptr;
    return m_images->pixbufs[size_t(index)];
}
