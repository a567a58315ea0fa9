// A tool of the build: writes the program's icon in the sizes of the desktop's
// icon theme. Usage: trelvanix_icon_sizes <icon.png> <folder> <size>...
// writes <folder>/<size>/trelvanix.png for each size.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <icon.png> <folder> <size>...\n", argv[0]);
        return 2;
    }
    GError* error = nullptr;
    GdkPixbuf* icon = gdk_pixbuf_new_from_file(argv[1], &error);
    if (!icon) {
        std::fprintf(stderr, "%s: %s\n", argv[1], error->message);
        return 1;
    }
    const int from = gdk_pixbuf_get_width(icon);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "not a size: %s\n", argv[i]);
            return 2;
        }
        // A whole multiple keeps the pixels sharp; anything else is filtered.
        const GdkInterpType filter = size % from == 0 ? GDK_INTERP_NEAREST : GDK_INTERP_HYPER;
        GdkPixbuf* scaled = gdk_pixbuf_scale_simple(icon, size, size, filter);
        const std::string folder = std::string(argv[2]) + "/" + argv[i];
        g_mkdir_with_parents(folder.c_str(), 0755);
        const std::string path = folder + "/trelvanix.png";
        if (!scaled || !gdk_pixbuf_save(scaled, path.c_str(), "png", &error, nullptr)) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error ? error->message : "cannot scale");
            return 1;
        }
        g_object_unref(scaled);
    }
    g_object_unref(icon);
    return 0;
}
