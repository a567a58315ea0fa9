/*
 * Implements GDI-like objects on cairo and pango. Pens and brushes only record their settings and
 * a created flag; fonts hold shared font data made by PangoText; bitmaps own a cairo RGB24 image
 * surface. A region handle is a heap RegionData wrapping a cairo_region_t. Elliptic and rounded
 * regions are built as one-pixel-high row rectangles, top to bottom, joined by one cairo call.
 * CRgn owns its handle, frees it on DeleteObject or destruction, and gives it up through Detach.
 */
#include "platform/Gdi.h"

#include <cmath>
#include <vector>
#include <cstring>

#include <cairo.h>

#include "platform/DC.h"
#include "platform/detail/PangoText.h"
#include "platform/TextCodec.h"

// Nothing is allocated, so creation cannot fail and always returns TRUE.
BOOL CPen::CreatePen(int style, int width, COLORREF color) {
    m_created = true;
    m_style = style;
    m_width = width;
    m_color = color;
    return TRUE;
}

// TRUE only on the first delete after a create; a second call returns FALSE.
BOOL CPen::DeleteObject() {
    BOOL was = m_created;
    m_created = false;
    return was;
}

BOOL CBrush::CreateSolidBrush(COLORREF color) {
    m_created = true;
    m_color = color;
    return TRUE;
}

BOOL CBrush::DeleteObject() {
    BOOL was = m_created;
    m_created = false;
    return was;
}

CFont::~CFont() = default;

// Only height, weight, italic and face are used; the other arguments have no effect.
BOOL CFont::CreateFontW(int height, int, int, int, int weight, BYTE italic, BYTE, BYTE, DWORD, DWORD, DWORD,
                        DWORD, DWORD, const wchar_t* face) {
    m_data = PangoText::MakeFont(height, weight, italic != 0, face ? face : L"");
    return TRUE;
}

BOOL CFont::DeleteObject() {
    BOOL was = m_data != nullptr;
    m_data.reset();
    return was;
}

CStringW CFont::ResolvedFamily() const {
    if (!m_data) return CStringW();
    return CStringW(TextCodec::DecodeUtf8OrCp1252(m_data->family));
}

// The destructor frees the surface unless Detach-like ownership ended earlier through
// DeleteObject.
CBitmap::~CBitmap() {
    DeleteObject();
}

BOOL CBitmap::CreateBitmap(int width, int height, UINT, UINT bitsPerPixel, const void* bits) {
    // The old surface goes first, so a failed call leaves the bitmap empty rather than holding the
    // previous image.
    DeleteObject();
    if (width <= 0 || height <= 0 || (bitsPerPixel != 1 && bitsPerPixel != 32)) return FALSE;
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_surface);
        m_surface = nullptr;
        return FALSE;
    }
    m_width = width;
    m_height = height;
    m_bitsPixel = int(bitsPerPixel);
    // Pending cairo drawing must be flushed before the pixel memory is written directly.
    cairo_surface_flush(m_surface);
    unsigned char* data = cairo_image_surface_get_data(m_surface);
    int stride = cairo_image_surface_get_stride(m_surface);
    // The whole buffer, stride padding included, is zeroed, so a null bits pointer yields an
    // all-black bitmap.
    std::memset(data, 0, size_t(stride) * size_t(height));
    if (bits) {
        const auto* src = static_cast<const unsigned char*>(bits);
        if (bitsPerPixel == 32) {
            // Source rows are packed at width*4 bytes while cairo's stride may be wider, so rows
            // are copied one at a time.
            for (int y = 0; y < height; ++y)
                std::memcpy(data + y * stride, src + size_t(y) * width * 4, size_t(width) * 4);
        } else {
            // Monochrome rows are padded to 16 bits: width 20 gives (35/16)*2 = 4 bytes. Bits run
            // most significant first, so x = 9 reads byte 1 with mask 0x40, and a set bit becomes
            // white.
            size_t rowBytes = size_t((width + 15) / 16) * 2;
            for (int y = 0; y < height; ++y) {
                auto* row = reinterpret_cast<std::uint32_t*>(data + y * stride);
                for (int x = 0; x < width; ++x)
                    row[x] = (src[y * rowBytes + size_t(x / 8)] & (0x80 >> (x % 8))) ? 0xFFFFFFu : 0u;
            }
        }
    }
    // Tells cairo its cached copy of the pixels is stale after the direct writes.
    cairo_surface_mark_dirty(m_surface);
    return TRUE;
}

BOOL CBitmap::CreateCompatibleBitmap(CDC*, int width, int height) {
    return CreateBitmap(width, height, 1, 32, nullptr);
}

BOOL CBitmap::Attach(cairo_surface_t* surface) {
    DeleteObject();
    // The old surface is already released here; a rejected surface is not taken over and stays
    // with the caller.
    if (!surface || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24) return FALSE;
    m_surface = surface;
    m_width = cairo_image_surface_get_width(surface);
    m_height = cairo_image_surface_get_height(surface);
    m_bitsPixel = 32;
    return TRUE;
}

BOOL CBitmap::DeleteObject() {
    if (!m_surface) return FALSE;
    cairo_surface_destroy(m_surface);
    m_surface = nullptr;
    m_width = m_height = 0;
    return TRUE;
}

int CBitmap::GetBitmap(BITMAP* bm) const {
    if (!bm || !m_surface) return 0;
    *bm = BITMAP{0, m_width,           m_height, m_bitsPixel == 1 ? ((m_width + 15) / 16) * 2 : m_width * 4,
                 1, WORD(m_bitsPixel), nullptr};
    return int(sizeof(BITMAP));
}

// Regions.

struct RegionData {
    cairo_region_t* region;
};

namespace {

// The RegionData is heap-allocated and freed only by DeleteObject(HRGN).
HRGN Wrap(cairo_region_t* r) {
    return new RegionData{r};
}

// One row of a shape; the rows are made top to bottom and become one region
// at once (a union per row costs a pass over the region each time).
void AddSpan(std::vector<cairo_rectangle_int_t>& rows, int x0, int x1, int y) {
    if (x1 <= x0) return;
    rows.push_back(cairo_rectangle_int_t{x0, y, x1 - x0, 1});
}

} // namespace

// Swapped corners make any box valid; a zero width or height gives an empty region.
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    cairo_rectangle_int_t rect{left, top, right - left, bottom - top};
    return Wrap(cairo_region_create_rectangle(&rect));
}

HRGN CreateEllipticRgn(int left, int top, int right, int bottom) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    std::vector<cairo_rectangle_int_t> rows;
    // The box's right and bottom edges are outside the region.
    int w = right - left - 1, h = bottom - top - 1;
    // A box one pixel wide or high or less produces no rows, and the region is empty.
    if (w > 0 && h > 0) {
        double a = w / 2.0, b = h / 2.0;
        double cx = left + a, cy = top + b;
        for (int y = top; y < top + h; ++y) {
            double dy = (y + 0.5 - cy) / b;
            double dx = a * std::sqrt(std::max(0.0, 1.0 - dy * dy));
            AddSpan(rows, int(std::lround(cx - dx)), int(std::lround(cx + dx)), y);
        }
    }
    return Wrap(cairo_region_create_rectangles(rows.data(), int(rows.size())));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    std::vector<cairo_rectangle_int_t> rows;
    int w = right - left - 1, h = bottom - top - 1;
    if (w > 0 && h > 0) {
        // Corner radii are clamped to the box. Example: box (0, 0, 21, 11) with an 8 x 8 ellipse
        // gives rx = ry = 4; row 0 has fromEdge 0.5, dy 0.875, inset lround(2.06) = 2, span 2 to
        // 18; row 4 has fromEdge 4.5 >= ry and no inset.
        double rx = std::min(std::abs(ellipseWidth), w) / 2.0;
        double ry = std::min(std::abs(ellipseHeight), h) / 2.0;
        for (int y = top; y < top + h; ++y) {
            double yc = y + 0.5;
            double fromEdge = std::min(yc - top, top + h - yc); // distance to the nearer horizontal edge
            int inset = 0;
            // An ellipse height of 0 makes ry 0, so no row is inset and the region is the plain
            // rectangle.
            if (ry > 0 && fromEdge < ry) {
                double dy = (ry - fromEdge) / ry;
                inset = int(std::lround(rx - rx * std::sqrt(std::max(0.0, 1.0 - dy * dy))));
            }
            AddSpan(rows, left + inset, left + w - inset, y);
        }
    }
    return Wrap(cairo_region_create_rectangles(rows.data(), int(rows.size())));
}

// Frees both the cairo region and the wrapper; the handle is invalid afterwards.
BOOL DeleteObject(HRGN rgn) {
    if (!rgn) return FALSE;
    cairo_region_destroy(rgn->region);
    delete rgn;
    return TRUE;
}

// A null handle contains no point.
BOOL PtInRegion(HRGN rgn, int x, int y) {
    return rgn && cairo_region_contains_point(rgn->region, x, y) ? TRUE : FALSE;
}

int GetRgnBox(HRGN rgn, RECT* box) {
    if (!rgn || !box) return 0;
    cairo_rectangle_int_t e;
    cairo_region_get_extents(rgn->region, &e);
    *box = RECT{e.x, e.y, e.x + e.width, e.y + e.height};
    // Any non-empty region reports 2, even when its shape is not a rectangle.
    return cairo_region_is_empty(rgn->region) ? 1 : 2; // NULLREGION : SIMPLEREGION
}

const cairo_region_t* RegionOf(HRGN rgn) {
    return rgn ? rgn->region : nullptr;
}

// The copy is a new handle the caller must free with DeleteObject.
HRGN CopyRegion(HRGN rgn) {
    return rgn ? Wrap(cairo_region_copy(rgn->region)) : nullptr;
}

CRgn::~CRgn() {
    DeleteObject();
}

BOOL CRgn::DeleteObject() {
    if (!m_hObject) return FALSE;
    ::DeleteObject(m_hObject);
    m_hObject = nullptr;
    return TRUE;
}

HRGN CRgn::Detach() {
    HRGN h = m_hObject;
    m_hObject = nullptr;
    return h;
}

// Any handle held before is freed first; FALSE when the new handle is null.
BOOL CRgn::Set(HRGN rgn) {
    DeleteObject();
    m_hObject = rgn;
    return rgn != nullptr;
}
