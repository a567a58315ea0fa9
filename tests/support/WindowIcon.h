// What the X server holds as a window's icon (_NET_WM_ICON, the property
// window lists and task switchers read), compared with an icon image of
// the program's resources.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace TestSupport {

// The images of the window's _NET_WM_ICON: each its width, height and
// width x height pixels 0xAARRGGBB. Empty when the window has none.
struct SWindowIconImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
};

inline std::vector<SWindowIconImage> WindowIcons(GtkWidget* top) {
    std::vector<SWindowIconImage> images;
    GdkWindow* window = top ? gtk_widget_get_window(top) : nullptr;
    if (!window) return images;
    GdkAtom type = GDK_NONE;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (!gdk_property_get(window, gdk_atom_intern_static_string("_NET_WM_ICON"),
                          gdk_atom_intern_static_string("CARDINAL"), 0, G_MAXLONG, FALSE, &type, &format,
                          &length, &data))
        return images;
    // Format 32 comes as an array of longs.
    const auto* values = reinterpret_cast<const long*>(data);
    const size_t count = format == 32 ? size_t(length) / sizeof(long) : 0;
    for (size_t i = 0; i + 2 <= count;) {
        SWindowIconImage image;
        image.width = int(values[i]);
        image.height = int(values[i + 1]);
        i += 2;
        const size_t n = size_t(image.width) * size_t(image.height);
        if (image.width <= 0 || image.height <= 0 || i + n > count) break;
        for (size_t k = 0; k < n; ++k) {
            const std::uint32_t argb = std::uint32_t(values[i + k]);
            image.pixels.push_back(argb >> 24 ? argb : 0); // transparent is transparent
        }
        i += n;
        images.push_back(std::move(image));
    }
    g_free(data);
    return images;
}

// The program's icon resources/icons/<id>.png as 0xAARRGGBB pixels.
inline SWindowIconImage ProgramIcon(int id) {
    SWindowIconImage image;
    const std::string path = SourceDir() + "/resources/icons/" + std::to_string(id) + ".png";
    GdkPixbuf* pb = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    if (!pb) return image;
    image.width = gdk_pixbuf_get_width(pb);
    image.height = gdk_pixbuf_get_height(pb);
    const int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
    const guchar* p = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            const guchar* q = p + y * stride + x * channels;
            const std::uint32_t a = channels == 4 ? q[3] : 0xFF;
            image.pixels.push_back(a ? a << 24 | std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2]
                                     : 0);
        }
    g_object_unref(pb);
    return image;
}

// Whether the window's icon is the program's icon id (at its own size).
inline bool WindowShowsProgramIcon(GtkWidget* top, int id) {
    const SWindowIconImage expected = ProgramIcon(id);
    if (expected.pixels.empty()) return false;
    for (const SWindowIconImage& image : WindowIcons(top))
        if (image.width == expected.width && image.height == expected.height &&
            image.pixels == expected.pixels)
            return true;
    return false;
}

} // namespace TestSupport
