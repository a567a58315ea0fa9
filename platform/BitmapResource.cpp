// Bitmaps from the embedded resources: "skin/<id>.png".
#include <cstring>
#include <string>
#include <vector>

#include <cairo.h>

#include "platform/Gdi.h"
#include "platform/Resources.h"

namespace {

// A read cursor over the resource bytes for cairo's PNG stream callback.
struct PngReader {
    const std::vector<std::uint8_t>* bytes;
    size_t pos = 0;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<PngReader*>(closure);
    // A read past the end fails the load instead of copying short data.
    if (r->pos + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

} // namespace

BOOL CBitmap::LoadBitmap(UINT id) {
    auto bytes = Platform::LoadResource("skin/" + std::to_string(id) + ".png");
    // 33 bytes cover the PNG signature and the whole header chunk, so the bytes read below exist.
    if (!bytes || bytes->size() < 33) return FALSE;
    // A 1-bit greyscale image is a monochrome bitmap (a mask).
    const bool monochrome = (*bytes)[24] == 1 && (*bytes)[25] == 0;
    PngReader reader{&*bytes};
    cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        return FALSE;
    }
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    // Into the DIB layout (RGB24 over white for images with transparency).
    cairo_surface_t* rgb = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(rgb);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_surface(cr, png, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(png);
    cairo_surface_flush(rgb);
    // Every other image keeps the RGB24 surface as its bitmap.
    if (!monochrome) return Attach(rgb);
    // Rows padded to 16 bits, bit set = white.
    const int stride = ((w + 15) / 16) * 2;
    std::vector<std::uint8_t> bits(size_t(stride) * size_t(h), 0);
    const unsigned char* d = cairo_image_surface_get_data(rgb);
    const int s = cairo_image_surface_get_stride(rgb);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            std::memcpy(&v, d + size_t(y) * size_t(s) + size_t(x) * 4, 4);
            // The low byte of an RGB24 pixel is blue; in a greyscale source all channels match,
            // and 128 or above counts as white.
            if ((v & 0xFF) >= 128)
                bits[size_t(y) * size_t(stride) + size_t(x / 8)] |= std::uint8_t(0x80 >> (x % 8));
        }
    cairo_surface_destroy(rgb);
    return CreateBitmap(w, h, 1, 1, bits.data());
}
