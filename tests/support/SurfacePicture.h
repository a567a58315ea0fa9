// The pixels of a cairo image surface (0x00RRGGBB, row by row), for tests
// that look at what was drawn.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

namespace TestSupport {

struct SPicture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t At(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

inline SPicture ReadPicture(cairo_surface_t* s) {
    SPicture p;
    cairo_surface_flush(s);
    p.width = cairo_image_surface_get_width(s);
    p.height = cairo_image_surface_get_height(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x)
            p.pixels.push_back(reinterpret_cast<const std::uint32_t*>(data + size_t(y) * size_t(stride))[x] &
                               0xFFFFFFu);
    return p;
}

} // namespace TestSupport
