// What an icon handle holds (inside the layer only).
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <cairo.h>

#include "platform/WinTypes.h"

struct SIconImage {
    UINT id = 0;
    GdkPixbuf* pixbuf = nullptr;        // for the window system (window and tray icons)
    cairo_surface_t* surface = nullptr; // ARGB32, for drawing
};
