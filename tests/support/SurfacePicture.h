// The pixels of a cairo image surface (0x00RRGGBB, row by row), for tests
// that look at what was drawn.
#pragma once

#include <cairo.h>

#include <algorithm>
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

// How many pixels of the rectangle [left, right) x [top, bottom), cut to
// the picture, pass the test (given 0x00RRGGBB).
template <class Test>
int CountPixels(const SPicture& p, int left, int top, int right, int bottom, Test test) {
    int n = 0;
    for (int y = std::max(0, top); y < std::min(bottom, p.height); ++y)
        for (int x = std::max(0, left); x < std::min(right, p.width); ++x)
            n += test(p.At(x, y)) ? 1 : 0;
    return n;
}

// Text ink: darker than mid-grey.
inline bool IsInk(std::uint32_t pixel) {
    return (pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF) < 3 * 128;
}

} // namespace TestSupport
