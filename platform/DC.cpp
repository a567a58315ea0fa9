/*
 * Implements a GDI-style device context on top of a cairo context. CDC keeps its own drawing state
 * (selected pen, brush and font, colours, mapping mode, origins and extents) and applies it on
 * each call. The mapping is composed onto the matrix cairo had when the context was attached.
 * SaveDC pushes that state together with a cairo_save, and RestoreDC pops both. Text is drawn
 * through PangoText layouts, bitmaps are cairo image surfaces, and a path is recorded between
 * BeginPath and EndPath and then used up by StrokePath. CPaintDC borrows the current paint
 * context, while a CWindowDC created outside a paint records into a surface that waits in a
 * per-window queue until ReplayDirectDrawing paints it or DropDirectDrawing frees it.
 */
#include "platform/DC.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <unordered_map>

#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include "platform/detail/IconImage.h"
#include "platform/detail/PangoText.h"
#include "platform/detail/WndWidgets.h"
#include "platform/Wnd.h"
#include "platform/detail/WndFrame.h"

namespace {

// COLORREF keeps red in the low byte. Each channel is scaled from 0–255 to cairo's 0–1, so
// 0x0000FF gives pure red.
void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// The ternary operation index sits in bits 16–23 of a raster-operation value; for example,
// 0x00CC0020 yields 0xCC.
int RopCode(DWORD rop) {
    return int((rop >> 16) & 0xFF);
}

// Sets the source for a ternary operation code that needs no pattern.
bool SetSourceForCode(cairo_t* cr, int code, cairo_surface_t* src, double sx, double sy) {
    // A false return leaves the source unset, so the caller draws nothing.
    switch (code) {
    case 0xCC: // source copy
        cairo_set_source_surface(cr, src, sx, sy);
        return true;
    case 0x00: // blackness
        cairo_set_source_rgb(cr, 0, 0, 0);
        return true;
    case 0xFF: // whiteness
        cairo_set_source_rgb(cr, 1, 1, 1);
        return true;
    default: // destination kept (0xAA) or not supported
        return false;
    }
}

} // namespace

CDC::CDC() = default;

// Borrows the context, so Release never destroys it.
CDC::CDC(cairo_t* cr) {
    Attach(cr, false);
}

// The recorded path is freed first; Release then destroys the context only if this object owns it.
CDC::~CDC() {
    if (m_path) cairo_path_destroy(m_path);
    Release();
}

void CDC::Release() {
    if (m_owned && m_cr) cairo_destroy(m_cr);
    m_cr = nullptr;
    m_owned = false;
}

// The matrix present at attach time becomes the base that ApplyTransform resets to. Mapping
// changes therefore compose onto the caller's transform instead of replacing it.
void CDC::Attach(cairo_t* cr, bool owned) {
    Release();
    m_cr = cr;
    m_owned = owned;
    if (m_cr) {
        cairo_matrix_t m;
        cairo_get_matrix(m_cr, &m);
        double v[6] = {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
        // The values are stored in cairo_matrix_t field order, the same order ApplyTransform and
        // CPaintDC use to rebuild the matrix.
        std::memcpy(m_base, v, sizeof(v));
        ApplyTransform();
    }
}

// A memory DC draws into a private 1x1 bitmap until a real bitmap is selected; the compatible DC
// argument is ignored.
BOOL CDC::CreateCompatibleDC(CDC*) {
    m_memory = true;
    m_defaultBitmap.CreateBitmap(1, 1, 1, 1, nullptr);
    m_bitmap = nullptr;
    Attach(cairo_create(m_defaultBitmap.Surface()), true);
    return TRUE;
}

// Clearing m_memory makes later bitmap selections return null without drawing anywhere.
BOOL CDC::DeleteDC() {
    Release();
    m_bitmap = nullptr;
    m_memory = false;
    return TRUE;
}

// Returns the selected font's data, or the shared default when none is selected.
const std::shared_ptr<const FontData>& CDC::Font() const {
    return m_state.font ? m_state.font : PangoText::DefaultFont();
}

// Only the font's data is used for drawing. Selecting null falls back to the default font, and the
// previous CFont pointer is returned so it can be reselected.
CFont* CDC::SelectObject(CFont* font) {
    CFont* old = m_state.fontObject;
    m_state.fontObject = font;
    m_state.font = font ? font->Data() : nullptr;
    return old;
}

// The pen's style, width and colour are copied at selection time. Null gives a solid black pen 1
// pixel wide.
CPen* CDC::SelectObject(CPen* pen) {
    CPen* old = m_state.penObject;
    m_state.penObject = pen;
    m_state.penStyle = pen ? pen->Style() : PS_SOLID;
    m_state.penWidth = pen ? pen->Width() : 1;
    m_state.penColor = pen ? pen->Color() : 0;
    return old;
}

// Selecting null sets the brush colour to white (0xFFFFFF).
CBrush* CDC::SelectObject(CBrush* brush) {
    CBrush* old = m_state.brushObject;
    m_state.brushObject = brush;
    m_state.brushColor = brush ? brush->Color() : 0xFFFFFF;
    return old;
}

// Only memory DCs accept bitmaps. A null or uncreated bitmap selects the private default, and
// m_bitmap then reads null. The context is recreated on the new surface, so every cairo save is
// unwound first and the SaveDC stack is emptied. m_state carries over, and Attach reapplies its
// mapping.
CBitmap* CDC::SelectObject(CBitmap* bitmap) {
    if (!m_memory) return nullptr;
    CBitmap* old = m_bitmap;
    CBitmap* target = bitmap && bitmap->IsCreated() ? bitmap : &m_defaultBitmap;
    m_bitmap = target == &m_defaultBitmap ? nullptr : bitmap;
    for (size_t i = 0; i < m_saved.size(); ++i)
        cairo_restore(m_cr);
    m_saved.clear();
    Attach(cairo_create(target->Surface()), true);
    return old;
}

// Returns the new depth, 1 for the first save, which RestoreDC accepts as an absolute level.
int CDC::SaveDC() {
    if (!m_cr) return 0;
    m_saved.push_back(m_state);
    cairo_save(m_cr);
    return int(m_saved.size());
}

BOOL CDC::RestoreDC(int saved) {
    if (!m_cr || m_saved.empty()) return FALSE;
    // A positive value names a depth returned by SaveDC, and a negative one counts back from the
    // top. With three saves, -1 and 3 both give index 2, and 1 gives index 0.
    int index = saved < 0 ? int(m_saved.size()) + saved : saved - 1;
    if (index < 0 || index >= int(m_saved.size())) return FALSE;
    m_state = m_saved[size_t(index)];
    // Pops one cairo save for each level from the top down to the target, so cairo's state matches
    // the restored m_state.
    for (int i = int(m_saved.size()); i > index; --i)
        cairo_restore(m_cr);
    m_saved.resize(size_t(index));
    // Reapplies the restored mapping over the base matrix.
    ApplyTransform();
    return TRUE;
}

// Builds base · translate(viewport origin) · scale(viewport extent / window extent) ·
// translate(-window origin). For example, with window origin (10,0), window extent 100, viewport
// extent 200 and viewport origin 0, logical x 60 lands at device x (60-10)*2 = 100.
void CDC::ApplyTransform() {
    if (!m_cr) return;
    cairo_matrix_t base{m_base[0], m_base[1], m_base[2], m_base[3], m_base[4], m_base[5]};
    cairo_set_matrix(m_cr, &base);
    cairo_translate(m_cr, m_state.vpOrg.x, m_state.vpOrg.y);
    if (m_state.mapMode == MM_ANISOTROPIC || m_state.mapMode == MM_ISOTROPIC) {
        // A zero window extent leaves that axis unscaled. A zero scale is skipped because it would
        // make the matrix non-invertible.
        double sx = m_state.winExt.cx ? double(m_state.vpExt.cx) / m_state.winExt.cx : 1.0;
        double sy = m_state.winExt.cy ? double(m_state.vpExt.cy) / m_state.winExt.cy : 1.0;
        if (sx != 0 && sy != 0) cairo_scale(m_cr, sx, sy);
    }
    cairo_translate(m_cr, -m_state.winOrg.x, -m_state.winOrg.y);
}

// Switching to MM_TEXT resets both extents to 1x1, so a later switch to a scaling mode starts
// unscaled. Origins are kept.
int CDC::SetMapMode(int mode) {
    int old = m_state.mapMode;
    m_state.mapMode = mode;
    if (mode == MM_TEXT) m_state.winExt = m_state.vpExt = CSize(1, 1);
    ApplyTransform();
    return old;
}

// In non-scaling modes the extent stays unchanged and its current value is returned.
CSize CDC::SetExtent(CSize& extent, int cx, int cy) {
    CSize old = extent;
    // Only the scaling modes have extents of their own.
    if (m_state.mapMode == MM_ANISOTROPIC || m_state.mapMode == MM_ISOTROPIC) {
        extent = CSize(cx, cy);
        ApplyTransform();
    }
    return old;
}

CSize CDC::SetWindowExt(int cx, int cy) {
    return SetExtent(m_state.winExt, cx, cy);
}
CSize CDC::SetViewportExt(int cx, int cy) {
    return SetExtent(m_state.vpExt, cx, cy);
}

CPoint CDC::SetWindowOrg(int x, int y) {
    CPoint old = m_state.winOrg;
    m_state.winOrg = CPoint(x, y);
    ApplyTransform();
    return old;
}

CPoint CDC::SetViewportOrg(int x, int y) {
    CPoint old = m_state.vpOrg;
    m_state.vpOrg = CPoint(x, y);
    ApplyTransform();
    return old;
}

// Mirrors ApplyTransform in integer form, without the base matrix: subtract the source origin,
// scale by target extent over source extent, round, then add the target origin. With window origin
// (10,0), extents 100 and 200 and viewport origin (5,0), LPtoDP maps x 60 to lround(50*200/100)+5
// = 105, and DPtoLP maps 105 back to 60.
void CDC::MapPoints(POINT* points, int count, bool toDevice) const {
    const CPoint& fromOrg = toDevice ? m_state.winOrg : m_state.vpOrg;
    const CPoint& toOrg = toDevice ? m_state.vpOrg : m_state.winOrg;
    const CSize& fromExt = toDevice ? m_state.winExt : m_state.vpExt;
    const CSize& toExt = toDevice ? m_state.vpExt : m_state.winExt;
    // A zero source extent turns scaling off instead of dividing by zero.
    const bool scaled =
        (m_state.mapMode == MM_ANISOTROPIC || m_state.mapMode == MM_ISOTROPIC) && fromExt.cx && fromExt.cy;
    for (int i = 0; i < count; ++i) {
        double x = points[i].x - fromOrg.x, y = points[i].y - fromOrg.y;
        if (scaled) {
            x = x * toExt.cx / fromExt.cx;
            y = y * toExt.cy / fromExt.cy;
        }
        points[i].x = LONG(std::lround(x)) + toOrg.x;
        points[i].y = LONG(std::lround(y)) + toOrg.y;
    }
}

void CDC::LPtoDP(POINT* points, int count) const {
    MapPoints(points, count, true);
}
void CDC::DPtoLP(POINT* points, int count) const {
    MapPoints(points, count, false);
}

// The rectangle is converted as two corner points, which relies on left, top, right and bottom
// being laid out as two POINTs.
void CDC::LPtoDP(RECT* r) const {
    LPtoDP(reinterpret_cast<POINT*>(r), 2);
}
void CDC::DPtoLP(RECT* r) const {
    DPtoLP(reinterpret_cast<POINT*>(r), 2);
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF old = m_state.textColor;
    m_state.textColor = color;
    return old;
}

int CDC::SetBkMode(int mode) {
    int old = m_state.bkMode;
    m_state.bkMode = mode;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF old = m_state.bkColor;
    m_state.bkColor = color;
    return old;
}

// Only HALFTONE has an effect, in StretchBlt's choice of filter.
int CDC::SetStretchBltMode(int mode) {
    int old = m_state.stretchMode;
    m_state.stretchMode = mode;
    return old;
}

// Whenever there is a context, the result is COMPLEXREGION, including for empty rectangles and for
// rectangles outside the clip.
int CDC::ExcludeClipRect(int left, int top, int right, int bottom) {
    if (!m_cr) return 0;
    if (right <= left || bottom <= top) return COMPLEXREGION;
    // Nothing to do when no rectangle of the clip reaches into it.
    if (cairo_rectangle_list_t* list = cairo_copy_clip_rectangle_list(m_cr)) {
        // If cairo cannot list the clip as rectangles, the status is not success and the exclusion
        // goes ahead.
        bool reaches = list->status != CAIRO_STATUS_SUCCESS;
        for (int i = 0; !reaches && i < list->num_rectangles; ++i) {
            const cairo_rectangle_t& r = list->rectangles[i];
            reaches = r.x < right && r.x + r.width > left && r.y < bottom && r.y + r.height > top;
        }
        cairo_rectangle_list_destroy(list);
        if (!reaches) return COMPLEXREGION;
    }
    // The clip box and the rectangle are filled even-odd, so their overlap becomes a hole in the
    // clip.
    RECT box;
    GetClipBox(&box);
    // cairo_clip consumes the current path, so the path is copied here and appended back after
    // clipping.
    cairo_path_t* path = cairo_copy_path(m_cr); // a path being built stays
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, box.left, box.top, box.right - box.left, box.bottom - box.top);
    cairo_rectangle(m_cr, left, top, right - left, bottom - top);
    // The caller's fill rule is restored so later fills are unaffected.
    const cairo_fill_rule_t rule = cairo_get_fill_rule(m_cr);
    cairo_set_fill_rule(m_cr, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(m_cr);
    cairo_set_fill_rule(m_cr, rule);
    cairo_append_path(m_cr, path);
    cairo_path_destroy(path);
    return COMPLEXREGION;
}

// Returns 2 for a non-empty box, 1 for an empty box or a DC with no context, and 0 only when r is
// null.
int CDC::GetClipBox(RECT* r) const {
    if (!r) return 0;
    if (!m_cr) {
        *r = RECT{0, 0, 0, 0};
        return 1;
    }
    double x0, y0, x1, y1;
    cairo_clip_extents(m_cr, &x0, &y0, &x1, &y1);
    cairo_surface_t* target = cairo_get_target(m_cr);
    if (cairo_surface_get_type(target) == CAIRO_SURFACE_TYPE_IMAGE) {
        // Clip extents of an unclipped image context are unbounded: use the image.
        double w = cairo_image_surface_get_width(target), h = cairo_image_surface_get_height(target);
        double ux0 = 0, uy0 = 0, ux1 = w, uy1 = h;
        // The image corners are mapped into user space so the bound follows the current mapping.
        // min and max handle flipped or negative scales.
        cairo_device_to_user(m_cr, &ux0, &uy0);
        cairo_device_to_user(m_cr, &ux1, &uy1);
        x0 = std::max(x0, std::min(ux0, ux1));
        y0 = std::max(y0, std::min(uy0, uy1));
        x1 = std::min(x1, std::max(ux0, ux1));
        y1 = std::min(y1, std::max(uy0, uy1));
    }
    *r = RECT{LONG(std::floor(x0)), LONG(std::floor(y0)), LONG(std::ceil(x1)), LONG(std::ceil(y1))};
    return (r->right > r->left && r->bottom > r->top) ? 2 : 1;
}

void CDC::FillSolidRect(const RECT& r, COLORREF color) {
    FillSolidRect(r.left, r.top, r.right - r.left, r.bottom - r.top, color);
}

// Inside a path bracket nothing is painted, but the background colour is still set.
void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    // As in MFC, the colour becomes the background colour.
    m_state.bkColor = color;
    if (!m_cr || m_inPath) return;
    cairo_save(m_cr);
    SetColor(m_cr, color);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, x, y, cx, cy);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

// A null brush fills with the selected brush's colour.
void CDC::FillRect(const RECT* r, CBrush* brush) {
    if (!m_cr || !r || m_inPath) return;
    cairo_save(m_cr);
    SetColor(m_cr, brush ? brush->Color() : m_state.brushColor);
    cairo_new_path(m_cr);
    cairo_rectangle(m_cr, r->left, r->top, r->right - r->left, r->bottom - r->top);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

// Only moves the current position; nothing is drawn and the path is untouched.
CPoint CDC::MoveTo(int x, int y) {
    CPoint old = m_state.pos;
    m_state.pos = CPoint(x, y);
    return old;
}

void CDC::DrawFocusRect(const RECT* r) {
    if (!m_cr || !r || m_inPath) return;
    // right and bottom are made inclusive, so a rectangle with no pixel inside draws nothing.
    const int left = r->left, top = r->top, right = r->right - 1, bottom = r->bottom - 1;
    if (right < left || bottom < top) return;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    // Every other pixel of the frame, counted from its top-left corner; a
    // pixel is taken once even where two sides meet.
    auto dot = [&](int x, int y) {
        // Example: the rectangle (0,0)-(4,3) dots (0,0), (2,0), (0,2), (2,2) and, on the sides,
        // (3,1).
        if (((x - left) + (y - top)) % 2 == 0) cairo_rectangle(m_cr, x, y, 1, 1);
    };
    for (int x = left; x <= right; ++x) {
        dot(x, top);
        if (bottom != top) dot(x, bottom);
    }
    for (int y = top + 1; y < bottom; ++y) {
        dot(left, y);
        if (right != left) dot(right, y);
    }
    // White under "difference" inverts what is there.
    cairo_set_source_rgb(m_cr, 1, 1, 1);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_DIFFERENCE);
    // With antialiasing off, each 1x1 rectangle covers exactly one pixel.
    cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

// The current position moves even when nothing is drawn: with a null pen, without a context, or
// inside a path, where the line is not added to the path either.
BOOL CDC::LineTo(int x, int y) {
    CPoint from = m_state.pos;
    m_state.pos = CPoint(x, y);
    if (!m_cr || m_state.penStyle == PS_NULL || m_inPath) return TRUE;
    cairo_save(m_cr);
    SetColor(m_cr, m_state.penColor);
    cairo_new_path(m_cr);
    // Pens 0 or 1 pixel wide are walked Bresenham-style as 1x1 rectangles, so the end point is
    // left out. From (0,0) to (3,1): there are 3 steps, acc starts at 1, and the pixels (0,0),
    // (1,0) and (2,1) are filled.
    if (m_state.penWidth <= 1) {
        // Thin lines touch whole pixels, the last one excluded.
        int dx = std::abs(x - from.x), dy = std::abs(y - from.y);
        int sx = x >= from.x ? 1 : -1, sy = y >= from.y ? 1 : -1;
        int steps = std::max(dx, dy), acc = steps / 2;
        int px = from.x, py = from.y;
        for (int i = 0; i < steps; ++i) {
            cairo_rectangle(m_cr, px, py, 1, 1);
            if (dx >= dy) {
                px += sx;
                acc += dy;
                if (acc >= dx) acc -= dx, py += sy;
            } else {
                py += sy;
                acc += dx;
                if (acc >= dy) acc -= dy, px += sx;
            }
        }
        cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
        cairo_fill(m_cr);
    } else {
        // Wider pens stroke through pixel centres (the +0.5 offsets) with round caps, which covers
        // the end point too.
        cairo_set_line_width(m_cr, m_state.penWidth);
        cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(m_cr, from.x + 0.5, from.y + 0.5);
        cairo_line_to(m_cr, x + 0.5, y + 0.5);
        cairo_stroke(m_cr);
    }
    cairo_restore(m_cr);
    return TRUE;
}

// y is the top of the text cell, and the layout is placed so its baseline lands at y plus the
// font's ascent. Inside a path, the glyph outlines are added to the current path and no background
// is filled.
void CDC::DrawLine(int x, int y, const std::wstring& text, int underline, bool fillBackground) {
    if (!m_cr || text.empty()) return;
    const auto& font = Font();
    PangoLayout* layout = PangoText::Line(font, text, underline);
    double top = y + font->ascent - PangoText::Baseline(layout);
    if (m_inPath) {
        cairo_move_to(m_cr, x, top);
        pango_cairo_layout_path(m_cr, layout);
        return;
    }
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    if (fillBackground) {
        SetColor(m_cr, m_state.bkColor);
        cairo_rectangle(m_cr, x, y, PangoText::Width(font, text), font->height);
        cairo_fill(m_cr);
        layout = PangoText::Line(font, text, underline);
    }
    SetColor(m_cr, m_state.textColor);
    cairo_move_to(m_cr, x, top);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
}

// Draws a single line with no underline; the background is filled only in OPAQUE mode.
BOOL CDC::TextOutW(int x, int y, const CStringW& text) {
    if (!m_cr) return FALSE;
    DrawLine(x, y, text.str(), -1, m_state.bkMode == OPAQUE);
    return TRUE;
}

namespace {

// underline is the index within text of the character to underline, or -1 for none.
struct TextLine {
    std::wstring text;
    int underline = -1;
};

// Removes the '&' prefixes: "&&" is one '&', "&x" underlines x.
void StripPrefixes(const std::wstring& in, std::wstring& out, std::vector<bool>& marks) {
    out.clear();
    marks.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == L'&') {
            if (i + 1 >= in.size()) break;
            ++i;
            out += in[i];
            marks.push_back(in[i] != L'&');
            continue;
        }
        out += in[i];
        marks.push_back(false);
    }
}

// A line wider than width keeps as much of its start as fits with "..."
// after it (only "..." when not even one character does).
void EndWithEllipsis(const std::shared_ptr<const FontData>& font, std::wstring& text, int& underline,
                     int width) {
    // Text that already fits is left unchanged.
    if (text.empty() || PangoText::Width(font, text) <= width) return;
    static const std::wstring dots = L"...";
    const int dotsWidth = PangoText::Width(font, dots);
    std::vector<int> edges;
    PangoText::Edges(font, text, edges);
    // The right edges give the length; the shaped text has the last word
    // (kerning may move it by a pixel either way).
    size_t n = 0;
    // The first estimate comes from per-character right edges. It is then corrected by measuring
    // the shaped prefix plus the dots: shrink until it fits, then grow while one more character
    // still fits.
    while (n < text.size() && edges[n] + dotsWidth <= width)
        ++n;
    auto fits = [&](size_t k) { return PangoText::Width(font, text.substr(0, k) + dots) <= width; };
    while (n > 0 && !fits(n))
        --n;
    while (n + 1 < text.size() && fits(n + 1))
        ++n;
    text = text.substr(0, n) + dots;
    // An underline on a removed character is dropped.
    if (underline >= int(n)) underline = -1;
}

} // namespace

// Works in three passes: split the text into lines (prefix stripping, line breaks, word breaking),
// measure them, then either report the size (DT_CALCRECT) or draw each line into r. A negative
// count means the text is null-terminated, and null text counts as empty.
int CDC::DrawTextW(const wchar_t* text, int count, RECT* r, UINT format) {
    if (!r) return 0;
    std::wstring raw =
        text ? (count < 0 ? std::wstring(text) : std::wstring(text, size_t(count))) : std::wstring();
    std::wstring shown;
    std::vector<bool> marks;
    // With DT_NOPREFIX every '&' is shown and nothing is underlined.
    if (format & DT_NOPREFIX) {
        shown = raw;
        marks.assign(shown.size(), false);
    } else {
        StripPrefixes(raw, shown, marks);
    }
    const auto& font = Font();
    const int lineHeight = font->height;
    const int boxWidth = r->right - r->left;

    // Only the first marked character in the range is underlined.
    auto makeLine = [&](size_t from, size_t to) {
        TextLine l;
        l.text = shown.substr(from, to - from);
        for (size_t i = from; i < to; ++i)
            if (marks[i]) {
                l.underline = int(i - from);
                break;
            }
        return l;
    };

    std::vector<TextLine> lines;
    if (format & DT_SINGLELINE) {
        TextLine l = makeLine(0, shown.size());
        // On a single line, CR and LF characters are deleted rather than breaking the line.
        std::erase_if(l.text, [](wchar_t c) { return c == L'\r' || c == L'\n'; });
        lines.push_back(l);
    } else {
        size_t start = 0;
        std::vector<int> edges;
        // Each pass handles one paragraph, ending at CR, LF or the end of the text. An empty
        // paragraph still yields an empty line, so blank lines keep their height.
        while (start <= shown.size()) {
            size_t end = shown.find_first_of(L"\r\n", start);
            size_t paraEnd = end == std::wstring::npos ? shown.size() : end;
            size_t pos = start;
            // Without DT_WORDBREAK, a paragraph is one line however wide it is.
            if (!(format & DT_WORDBREAK) || pos == paraEnd) {
                lines.push_back(makeLine(pos, paraEnd));
            }
            while ((format & DT_WORDBREAK) && pos < paraEnd) {
                std::wstring_view rest(shown.data() + pos, paraEnd - pos);
                PangoText::Edges(font, rest, edges);
                size_t fit = 0;
                // fit counts the leading characters whose right edge lies within the box width.
                while (fit < rest.size() && edges[fit] <= boxWidth)
                    ++fit;
                size_t take = rest.size();
                if (fit < rest.size()) {
                    // Break after the last blank that fits; a word longer than
                    // the box stands on its own line.
                    size_t blank = rest.find_last_of(L' ', fit);
                    // Example: if the box holds "hello wor" of "hello world" (fit 9), the last
                    // blank at or before 9 is at 5, so "hello" is taken and the next line starts
                    // at "world". A blank at position 0 is not used, since it would take nothing.
                    if (blank != std::wstring_view::npos && blank > 0) {
                        take = blank;
                    } else {
                        size_t next = rest.find(L' ');
                        // With no blank, the whole remainder is taken; the max with 1 keeps the
                        // walk moving when the rest starts with a blank.
                        take = next == std::wstring_view::npos ? rest.size() : std::max<size_t>(next, 1);
                    }
                }
                size_t lineEnd = pos + take;
                size_t trimmed = lineEnd;
                // Trailing blanks are trimmed from the shown line and leading blanks skipped
                // before the next one, so wrapped lines neither end nor start with spaces.
                while (trimmed > pos && shown[trimmed - 1] == L' ')
                    --trimmed;
                lines.push_back(makeLine(pos, trimmed));
                pos = lineEnd;
                while (pos < paraEnd && shown[pos] == L' ')
                    ++pos;
            }
            if (end == std::wstring::npos) break;
            // A CR LF pair counts as one break, and a lone CR or LF also breaks.
            start =
                end + ((shown[end] == L'\r' && end + 1 < shown.size() && shown[end + 1] == L'\n') ? 2 : 1);
            // Text ending in a break gets no extra empty line at the end; "abc\n" gives one line.
            if (start == shown.size()) break;
        }
    }

    // Ellipses are skipped while calculating, so DT_CALCRECT reports the full width.
    if ((format & DT_END_ELLIPSIS) && !(format & DT_CALCRECT))
        for (auto& l : lines)
            EndWithEllipsis(font, l.text, l.underline, boxWidth);

    int widest = 0;
    std::vector<int> widths;
    for (const auto& l : lines) {
        widths.push_back(PangoText::Width(font, l.text));
        widest = std::max(widest, widths.back());
    }
    int total = lineHeight * int(lines.size());
    // DT_CALCRECT only moves r's right and bottom to fit the text block, and draws nothing.
    if (format & DT_CALCRECT) {
        r->right = r->left + widest;
        r->bottom = r->top + total;
        return total;
    }
    // Without a context, the block height is still returned.
    if (!m_cr) return total;

    int y = r->top;
    // Vertical centring and bottom alignment apply only to single lines; other text starts at r's
    // top. Example: with top 0, bottom 20 and line height 14, centring puts the line at y 3.
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            y = (r->top + r->bottom - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            y = r->bottom - lineHeight;
    }
    // Drawing is clipped to r unless DT_NOCLIP is set or a path is being recorded, because
    // clipping would consume that path.
    bool clip = !(format & DT_NOCLIP) && !m_inPath;
    if (clip) {
        cairo_save(m_cr);
        cairo_new_path(m_cr);
        cairo_rectangle(m_cr, r->left, r->top, boxWidth, r->bottom - r->top);
        cairo_clip(m_cr);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        int x = r->left;
        if (format & DT_CENTER)
            x = (r->left + r->right - widths[i]) / 2;
        else if (format & DT_RIGHT)
            x = r->right - widths[i];
        DrawLine(x, y, lines[i].text, lines[i].underline, m_state.bkMode == OPAQUE);
        y += lineHeight;
    }
    if (clip) cairo_restore(m_cr);
    // For a vertically placed single line, the result is the distance from r's top to the bottom
    // of the drawn line, which is 17 in the centring example above; otherwise it is the block
    // height.
    return (format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM)) ? y - r->top : total;
}

CSize CDC::GetTextExtent(const CStringW& text) const {
    return GetTextExtent(text, text.GetLength());
}

// Measured through GetTextExtentExPoint, asking only for the size.
CSize CDC::GetTextExtent(const wchar_t* text, int count) const {
    SIZE s{0, 0};
    GetTextExtentExPoint(text, count, 0, nullptr, nullptr, &s);
    return CSize(s);
}

// edges holds each character's right edge measured from the start of the string. The count that
// fits is the number of leading edges within maxExtent, and dx receives one int per edge. The
// width comes from the shaped string, which can differ slightly from the last edge. The height is
// the font height, even for empty text.
BOOL CDC::GetTextExtentExPoint(const wchar_t* text, int count, int maxExtent, int* fit, int* dx,
                               SIZE* size) const {
    // Null text with a positive count fails; null text with a zero or negative count measures as
    // empty.
    if (!text && count > 0) return FALSE;
    std::wstring_view s(text ? text : L"", count < 0 ? (text ? std::wcslen(text) : 0) : size_t(count));
    const auto& font = Font();
    std::vector<int> edges;
    PangoText::Edges(font, s, edges);
    if (fit) {
        int n = 0;
        while (size_t(n) < edges.size() && edges[size_t(n)] <= maxExtent)
            ++n;
        *fit = n;
    }
    if (dx) std::copy(edges.begin(), edges.end(), dx);
    if (size) *size = SIZE{edges.empty() ? 0 : PangoText::Width(font, s), font->height};
    return TRUE;
}

// The fifth field is set to 0; the others come from the font's metrics.
BOOL CDC::GetTextMetrics(TEXTMETRICW* tm) const {
    if (!tm) return FALSE;
    const auto& f = Font();
    *tm = TEXTMETRICW{f->height, f->ascent,       f->descent,      f->internalLeading,
                      0,         f->aveCharWidth, f->maxCharWidth, f->weight};
    return TRUE;
}

// Discards any path kept from an earlier EndPath, along with the context's current path. While
// m_inPath is set, the fill and line calls here draw nothing, and text adds its outlines to the
// path.
BOOL CDC::BeginPath() {
    if (!m_cr) return FALSE;
    if (m_path) cairo_path_destroy(m_path);
    m_path = nullptr;
    cairo_new_path(m_cr);
    m_inPath = true;
    return TRUE;
}

// The outline is copied out and the context's path cleared, so drawing done before StrokePath
// cannot disturb it.
BOOL CDC::EndPath() {
    if (!m_cr || !m_inPath) return FALSE;
    m_path = cairo_copy_path(m_cr);
    cairo_new_path(m_cr);
    m_inPath = false;
    return TRUE;
}

// Succeeds even when no path was begun.
BOOL CDC::AbortPath() {
    if (m_path) cairo_path_destroy(m_path);
    m_path = nullptr;
    if (m_cr) cairo_new_path(m_cr);
    m_inPath = false;
    return TRUE;
}

// Strokes the path kept by EndPath with the selected pen, then frees it, so a second StrokePath
// fails until another path is ended. A null pen uses up the path without drawing.
BOOL CDC::StrokePath() {
    if (!m_cr || !m_path) return FALSE;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    cairo_append_path(m_cr, m_path);
    if (m_state.penStyle != PS_NULL) {
        SetColor(m_cr, m_state.penColor);
        // Widths below 1 are drawn 1 pixel wide.
        cairo_set_line_width(m_cr, std::max(1, m_state.penWidth));
        cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
        // GDI's wide pens are not antialiased; cairo's aliased stroke is also
        // several times cheaper.
        cairo_set_antialias(m_cr, CAIRO_ANTIALIAS_NONE);
        // Curves are flattened to within half a pixel, which is coarser than cairo's default and
        // gives fewer segments to stroke.
        cairo_set_tolerance(m_cr, 0.5);
        cairo_stroke(m_cr);
    }
    cairo_new_path(m_cr);
    cairo_restore(m_cr);
    cairo_path_destroy(m_path);
    m_path = nullptr;
    return TRUE;
}

// Only source copy, blackness and whiteness are drawn. 0xAA (keep the destination) succeeds
// without drawing, and any other code fails. The source point is mapped to device space because
// the source is read from its raw surface.
BOOL CDC::BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop) {
    if (!m_cr || width <= 0 || height <= 0) return FALSE;
    int code = RopCode(rop);
    if (code == 0xAA) return TRUE;
    POINT p{xSrc, ySrc};
    if (src) src->LPtoDP(&p);
    cairo_surface_t* surface = src && src->m_cr ? cairo_get_target(src->m_cr) : nullptr;
    if (code == 0xCC && !surface) return FALSE;
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    // Placing the surface at (x - p.x, y - p.y) puts source pixel p at destination (x, y); copying
    // from (5,5) to (20,10) offsets the source by (15,5).
    if (!SetSourceForCode(m_cr, code, surface, x - p.x, y - p.y)) {
        cairo_restore(m_cr);
        return FALSE;
    }
    // SOURCE replaces destination pixels, alpha included, instead of blending over them.
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(m_cr, x, y, width, height);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    return TRUE;
}

BOOL CDC::DrawIcon(int x, int y, HICON icon) {
    // Fails when the icon has no surface.
    if (!m_cr || !icon || !icon->surface) return FALSE;
    // The icon's own size, blended over what is there by its transparency.
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    cairo_set_source_surface(m_cr, icon->surface, x, y);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_OVER);
    cairo_rectangle(m_cr, x, y, cairo_image_surface_get_width(icon->surface),
                    cairo_image_surface_get_height(icon->surface));
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    return TRUE;
}

BOOL CDC::StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int srcWidth,
                     int srcHeight, DWORD rop) {
    if (!m_cr || !src || !src->m_cr || width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return FALSE;
    // Any code other than source copy falls back to an unscaled BitBlt of width by height, and the
    // source size is ignored.
    if (RopCode(rop) != 0xCC) return BitBlt(x, y, width, height, src, xSrc, ySrc, rop);
    POINT p{xSrc, ySrc};
    src->LPtoDP(&p);
    cairo_surface_t* whole = cairo_get_target(src->m_cr);
    // A sub-surface limited to the source rectangle, padded at its edges, keeps pixels outside it
    // from bleeding into the scaled result.
    cairo_surface_t* part = cairo_surface_create_for_rectangle(whole, p.x, p.y, srcWidth, srcHeight);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern,
                             m_state.stretchMode == HALFTONE ? CAIRO_FILTER_GOOD : CAIRO_FILTER_NEAREST);
    cairo_matrix_t m;
    // The pattern matrix maps destination to source: destination (x, y) lands on the sub-surface's
    // (0, 0), and each destination pixel spans srcWidth/width source pixels, so shrinking 200 to
    // 100 steps 2 source pixels per destination pixel.
    cairo_matrix_init_scale(&m, double(srcWidth) / width, double(srcHeight) / height);
    cairo_matrix_translate(&m, -x, -y);
    cairo_pattern_set_matrix(pattern, &m);
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    cairo_set_source(m_cr, pattern);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(m_cr, x, y, width, height);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(part);
    return TRUE;
}

BOOL CDC::MaskBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, CBitmap& mask, int xMask,
                  int yMask, DWORD rop) {
    // Draws in two passes over the mask. Where a mask pixel is non-black, the code in bits 16–23
    // applies; elsewhere, including outside the mask, the code in bits 24–31 applies. Each pass
    // builds an A8 coverage surface of width by height and paints its source through it.
    if (!m_cr || width <= 0 || height <= 0 || !mask.IsCreated()) return FALSE;
    cairo_surface_t* maskSurface = mask.Surface();
    // The mask's pixels are read directly as 32-bit words, so pending drawing on it is flushed
    // first.
    cairo_surface_flush(maskSurface);
    const unsigned char* md = cairo_image_surface_get_data(maskSurface);
    int mstride = cairo_image_surface_get_stride(maskSurface);
    CSize msize = mask.GetSize();
    POINT p{xSrc, ySrc};
    if (src) src->LPtoDP(&p);
    cairo_surface_t* surface = src && src->m_cr ? cairo_get_target(src->m_cr) : nullptr;

    int codes[2] = {int((rop >> 16) & 0xFF), int((rop >> 24) & 0xFF)}; // foreground (white), background
    for (int part = 0; part < 2; ++part) {
        int code = codes[part];
        if (code == 0xAA) continue;
        if (code == 0xCC && !surface) return FALSE;
        cairo_surface_t* alpha = cairo_image_surface_create(CAIRO_FORMAT_A8, width, height);
        cairo_surface_flush(alpha);
        unsigned char* ad = cairo_image_surface_get_data(alpha);
        int astride = cairo_image_surface_get_stride(alpha);
        for (int j = 0; j < height; ++j) {
            for (int i = 0; i < width; ++i) {
                int mx = xMask + i, my = yMask + j;
                // Only the colour bits are tested, so the alpha byte never decides whether a pixel
                // is black.
                bool white = mx >= 0 && my >= 0 && mx < msize.cx && my < msize.cy &&
                             (reinterpret_cast<const std::uint32_t*>(md + my * mstride)[mx] & 0xFFFFFF) != 0;
                ad[j * astride + i] = (white == (part == 0)) ? 255 : 0;
            }
        }
        cairo_surface_mark_dirty(alpha);
        cairo_save(m_cr);
        cairo_new_path(m_cr);
        // A code SetSourceForCode does not support leaves its pass undrawn.
        if (SetSourceForCode(m_cr, code, surface, x - p.x, y - p.y)) cairo_mask_surface(m_cr, alpha, x, y);
        cairo_restore(m_cr);
        cairo_surface_destroy(alpha);
    }
    return TRUE;
}

// Accepts only uncompressed 32-bit DIBs. startScan and scanLines select a band of rows, clamped to
// the DIB's height. The result is the number of rows used, or 0 on rejection.
int CDC::SetDIBitsToDevice(int x, int y, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                           UINT scanLines, const void* bits, const BITMAPINFO* info, UINT) {
    if (!m_cr || !bits || !info) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0 || h.biHeight == 0) return 0;
    const int w = h.biWidth;
    const int rows = std::abs(h.biHeight);
    const bool topDown = h.biHeight < 0;
    if (startScan >= UINT(rows) || scanLines == 0) return 0;
    scanLines = std::min<UINT>(scanLines, UINT(rows) - startScan);
    // The rows handed over, top row first, as an image: a top-down DIB is
    // one already (the fourth byte of a pixel means nothing to RGB24).
    cairo_surface_t* image = nullptr;
    // A top-down DIB whose row stride matches is wrapped in place without copying. Otherwise the
    // rows are copied, and bottom-up ones are flipped, so the image reads top-down.
    if (topDown && cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w) == w * 4) {
        image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(const_cast<void*>(bits)),
                                                    CAIRO_FORMAT_RGB24, w, int(scanLines), w * 4);
    } else {
        image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, int(scanLines));
        cairo_surface_flush(image);
        unsigned char* d = cairo_image_surface_get_data(image);
        int stride = cairo_image_surface_get_stride(image);
        const auto* s = static_cast<const unsigned char*>(bits);
        for (UINT i = 0; i < scanLines; ++i) {
            // Row 0 of a bottom-up band is its lowest row, so the image's top row is the band's
            // last.
            UINT srcRow = topDown ? i : scanLines - 1 - i;
            std::memcpy(d + size_t(i) * size_t(stride), s + size_t(srcRow) * size_t(w) * 4, size_t(w) * 4);
        }
        cairo_surface_mark_dirty(image);
    }
    // The image's top row is DIB row (startScan) from the top for top-down
    // DIBs; bottom-up DIBs count their scans (and ySrc) from the bottom.
    int imageTopRow = topDown ? int(startScan) : rows - int(startScan) - int(scanLines);
    // srcTop turns ySrc into a row counted from the top. Example: in a bottom-up DIB 100 rows tall
    // with all rows given, ySrc 0 and height 10 give srcTop 90, the bottom ten rows.
    int srcTop = topDown ? ySrc : rows - ySrc - int(height);
    cairo_save(m_cr);
    cairo_new_path(m_cr);
    // Source row srcTop lands at y, and the clip to the destination rectangle removes whatever
    // falls outside it.
    cairo_set_source_surface(m_cr, image, x - xSrc, y - srcTop + imageTopRow);
    cairo_set_operator(m_cr, CAIRO_OPERATOR_SOURCE);
    cairo_rectangle(m_cr, x, y, int(width), int(height));
    cairo_clip(m_cr);
    // Filling only the image's own rectangle leaves destination pixels outside the supplied band
    // untouched.
    cairo_rectangle(m_cr, x - xSrc, y - srcTop + imageTopRow, w, int(scanLines));
    cairo_fill(m_cr);
    cairo_restore(m_cr);
    cairo_surface_destroy(image);
    return int(scanLines);
}

// With bits null, only the header is filled: the bitmap's size, 32 bits per pixel, uncompressed,
// and a positive height meaning bottom-up. With bits given, the caller's header decides
// orientation and row pitch. Rows are copied with the alpha byte cleared, and the count stops at
// the bitmap's last row.
int GetDIBits(HDC, CBitmap* bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info, UINT) {
    if (!bitmap || !bitmap->IsCreated() || !info) return 0;
    CSize size = bitmap->GetSize();
    BITMAPINFOHEADER& h = info->bmiHeader;
    if (!bits) {
        h = BITMAPINFOHEADER{40, size.cx, size.cy, 1, 32, BI_RGB, DWORD(size.cx * size.cy * 4), 0, 0, 0, 0};
        return 1;
    }
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0) return 0;
    const bool topDown = h.biHeight < 0;
    const int rows = size.cy;
    cairo_surface_t* s = bitmap->Surface();
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = std::min<int>(h.biWidth, size.cx);
    auto* out = static_cast<std::uint32_t*>(bits);
    int done = 0;
    for (UINT i = 0; i < scanLines; ++i) {
        int scan = int(startScan + i);
        if (scan >= rows) break;
        int row = topDown ? scan : rows - 1 - scan;
        const auto* src = reinterpret_cast<const std::uint32_t*>(d + size_t(row) * size_t(stride));
        for (int x = 0; x < w; ++x)
            out[size_t(i) * size_t(h.biWidth) + size_t(x)] = src[x] & 0xFFFFFFu;
        ++done;
    }
    return done;
}

// Copies the other way: DIB rows overwrite the bitmap's rows with alpha cleared, and a monochrome
// bitmap stores any non-black pixel as white.
int SetDIBits(HDC, CBitmap* bitmap, UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
              UINT) {
    if (!bitmap || !bitmap->IsCreated() || !info || !bits) return 0;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    if (h.biBitCount != 32 || h.biCompression != BI_RGB || h.biWidth <= 0) return 0;
    CSize size = bitmap->GetSize();
    const bool topDown = h.biHeight < 0;
    cairo_surface_t* s = bitmap->Surface();
    cairo_surface_flush(s);
    unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    int w = std::min<int>(h.biWidth, size.cx);
    const auto* in = static_cast<const std::uint32_t*>(bits);
    int done = 0;
    for (UINT i = 0; i < scanLines; ++i) {
        int scan = int(startScan + i);
        if (scan >= size.cy) break;
        int row = topDown ? scan : size.cy - 1 - scan;
        auto* dst = reinterpret_cast<std::uint32_t*>(d + size_t(row) * size_t(stride));
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = in[size_t(i) * size_t(h.biWidth) + size_t(x)] & 0xFFFFFFu;
            dst[x] = bitmap->IsMonochrome() ? (v ? 0xFFFFFFu : 0u) : v;
        }
        ++done;
    }
    // Tells cairo the pixels were changed through direct memory access.
    cairo_surface_mark_dirty(s);
    return done;
}

// Borrows the current paint context when there is one. Otherwise it draws into a private 1x1
// surface, so calls succeed but nothing is shown.
CPaintDC::CPaintDC(CWnd*) {
    if (cairo_t* cr = CWnd::CurrentPaintContext()) {
        Attach(cr, false);
    } else {
        m_scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        Attach(cairo_create(m_scratch), true);
    }
}

CPaintDC::~CPaintDC() {
    // Leave the paint's own context as it was given.
    for (size_t i = 0; i < m_saved.size(); ++i)
        cairo_restore(m_cr);
    m_saved.clear();
    // The borrowed context gets back the matrix it had at attach, undoing mapping changes made
    // through this DC.
    if (!m_owned && m_cr) {
        cairo_matrix_t base{m_base[0], m_base[1], m_base[2], m_base[3], m_base[4], m_base[5]};
        cairo_set_matrix(m_cr, &base);
    }
    Release();
    if (m_scratch) cairo_surface_destroy(m_scratch);
}

namespace {

// Drawings of window DCs waiting for the window's next paint (UI thread).
std::unordered_map<const CWnd*, std::vector<cairo_surface_t*>>& PendingDrawings() {
    // The queue owns each surface until ReplayDirectDrawing or DropDirectDrawing destroys it.
    static std::unordered_map<const CWnd*, std::vector<cairo_surface_t*>> pending;
    return pending;
}

} // namespace

// Picks a target in this order: the frame's context during non-client painting; a window-sized
// recording when the window has a frame and is not the one being painted; the current paint
// context when this window is being painted; a client-sized recording when WndWidgets::Client
// finds a client; otherwise a 1x1 scratch surface.
CWindowDC::CWindowDC(CWnd* wnd, bool clientOnly) : m_wnd(wnd) {
    WndNonClient* nc = wnd && !clientOnly ? wnd->NonClient() : nullptr;
    if (nc && WndFrame::PaintContext(wnd)) {
        // Inside the window's WM_NCPAINT.
        cairo_t* cr = WndFrame::PaintContext(wnd);
        // Saved here and restored in the destructor, so the borrowed context is left as it was
        // found.
        cairo_save(cr);
        Attach(cr, false);
        return;
    }
    if (nc && nc->frame && CWnd::CurrentPaintWindow() != wnd) {
        CRect window;
        wnd->GetWindowRect(&window);
        // Sizes of at least 1 keep the recording valid for an empty window.
        cairo_rectangle_t extents{0, 0, double(std::max(1, window.Width())),
                                  double(std::max(1, window.Height()))};
        m_recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
        // Marks the recording as being in window coordinates, which the destructor splits between
        // frame and client.
        m_windowCoordinates = true;
        Attach(cairo_create(m_recording), true);
        return;
    }
    if (wnd && CWnd::CurrentPaintWindow() == wnd && CWnd::CurrentPaintContext()) {
        cairo_t* cr = CWnd::CurrentPaintContext();
        cairo_save(cr);
        Attach(cr, false);
        return;
    }
    if (WndWidgets::Client(wnd)) {
        CRect client;
        wnd->GetClientRect(&client);
        cairo_rectangle_t extents{0, 0, double(std::max(1, client.Width())),
                                  double(std::max(1, client.Height()))};
        m_recording = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
        Attach(cairo_create(m_recording), true);
        return;
    }
    m_scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    Attach(cairo_create(m_scratch), true);
}

CWindowDC::~CWindowDC() {
    // Unwinds the SaveDC levels, then the save taken on a borrowed context, before releasing.
    for (size_t i = 0; i < m_saved.size(); ++i)
        cairo_restore(m_cr);
    m_saved.clear();
    if (!m_owned && m_cr) cairo_restore(m_cr);
    Release();
    // A window-coordinate recording is drawn onto the frame at once. The part over the client
    // rectangle is re-recorded in client coordinates and queued, and that area is invalidated so
    // the next paint replays it.
    if (m_recording && m_windowCoordinates) {
        if (m_wnd->GetSafeHwnd()) {
            WndFrame::DrawOntoFrame(m_wnd, m_recording);
            // What fell on the client area shows there too.
            const CRect client = m_wnd->NonClient()->client;
            double x, y, w, h;
            cairo_recording_surface_ink_extents(m_recording, &x, &y, &w, &h);
            CRect ink(LONG(std::floor(x)), LONG(std::floor(y)), LONG(std::ceil(x + w)),
                      LONG(std::ceil(y + h)));
            CRect over;
            if (w > 0 && h > 0 && over.IntersectRect(ink, client)) {
                cairo_rectangle_t extents{0, 0, double(client.Width()), double(client.Height())};
                cairo_surface_t* part = cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents);
                cairo_t* cr = cairo_create(part);
                // Offsetting by the client's top-left corner turns window coordinates into client
                // coordinates.
                cairo_set_source_surface(cr, m_recording, -double(client.left), -double(client.top));
                cairo_paint(cr);
                cairo_destroy(cr);
                PendingDrawings()[m_wnd].push_back(part);
                over.OffsetRect(-client.left, -client.top);
                // over is shifted into client coordinates, and FALSE asks for no background erase.
                m_wnd->InvalidateRect(&over, FALSE);
            }
        }
        cairo_surface_destroy(m_recording);
    } else if (m_recording) {
        double x, y, w, h;
        cairo_recording_surface_ink_extents(m_recording, &x, &y, &w, &h);
        // A client recording is queued, and then owned by the queue, only if something was drawn
        // and the window still exists; otherwise it is destroyed here.
        if (w > 0 && h > 0 && m_wnd->GetSafeHwnd()) {
            PendingDrawings()[m_wnd].push_back(m_recording);
            // The invalidated area is the ink extents rounded outward; ink from 2.5 to 7.2 gives 2
            // to 8.
            RECT area{LONG(std::floor(x)), LONG(std::floor(y)), LONG(std::ceil(x + w)),
                      LONG(std::ceil(y + h))};
            m_wnd->InvalidateRect(&area, FALSE);
        } else {
            cairo_surface_destroy(m_recording);
        }
    }
    if (m_scratch) cairo_surface_destroy(m_scratch);
}

namespace Platform {

// Paints each queued drawing for the window onto cr, in queue order, and frees it. The list is
// moved out and the entry erased before painting begins.
void ReplayDirectDrawing(CWnd* wnd, cairo_t* cr) {
    auto it = PendingDrawings().find(wnd);
    if (it == PendingDrawings().end()) return;
    std::vector<cairo_surface_t*> drawings = std::move(it->second);
    PendingDrawings().erase(it);
    for (cairo_surface_t* d : drawings) {
        cairo_save(cr);
        cairo_set_source_surface(cr, d, 0, 0);
        cairo_paint(cr);
        cairo_restore(cr);
        cairo_surface_destroy(d);
    }
}

// Frees the window's queued drawings without painting them, and removes its entry.
void DropDirectDrawing(CWnd* wnd) {
    auto it = PendingDrawings().find(wnd);
    if (it == PendingDrawings().end()) return;
    for (cairo_surface_t* d : it->second)
        cairo_surface_destroy(d);
    PendingDrawings().erase(it);
}

} // namespace Platform
