#include "DC.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include "TextCodec.h"
#include "Wnd.h"

namespace {
void SetColor(cairo_t* cr, COLORREF c) {
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}
} // namespace

CDC::CDC(cairo_t* cr) { Attach(cr, false); }

CDC::~CDC() {
    if (m_owned && m_cr) cairo_destroy(m_cr);
}

void CDC::Attach(cairo_t* cr, bool owned) {
    m_cr = cr;
    m_owned = owned;
}

void CDC::FillSolidRect(const RECT& r, COLORREF color) {
    FillSolidRect(r.left, r.top, r.right - r.left, r.bottom - r.top, color);
}

void CDC::FillSolidRect(int x, int y, int cx, int cy, COLORREF color) {
    if (!m_cr) return;
    cairo_save(m_cr);
    SetColor(m_cr, color);
    cairo_rectangle(m_cr, x, y, cx, cy);
    cairo_fill(m_cr);
    cairo_restore(m_cr);
}

COLORREF CDC::SetTextColor(COLORREF color) {
    COLORREF old = m_textColor;
    m_textColor = color;
    return old;
}

int CDC::SetBkMode(int mode) {
    int old = m_bkMode;
    m_bkMode = mode;
    return old;
}

COLORREF CDC::SetBkColor(COLORREF color) {
    COLORREF old = m_bkColor;
    m_bkColor = color;
    return old;
}

BOOL CDC::TextOutW(int x, int y, const CStringW& text) {
    if (!m_cr) return FALSE;
    PangoLayout* layout = pango_cairo_create_layout(m_cr);
    std::string utf8 = TextCodec::EncodeUtf8(text.str());
    pango_layout_set_text(layout, utf8.c_str(), int(utf8.size())); // plain text, never markup
    PangoFontDescription* font = pango_font_description_from_string("Sans 9");
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    cairo_save(m_cr);
    if (m_bkMode == OPAQUE) {
        int w = 0, h = 0;
        pango_layout_get_pixel_size(layout, &w, &h);
        SetColor(m_cr, m_bkColor);
        cairo_rectangle(m_cr, x, y, w, h);
        cairo_fill(m_cr);
    }
    SetColor(m_cr, m_textColor);
    cairo_move_to(m_cr, x, y);
    pango_cairo_show_layout(m_cr, layout);
    cairo_restore(m_cr);
    g_object_unref(layout);
    return TRUE;
}

CPaintDC::CPaintDC(CWnd*) {
    if (cairo_t* cr = CWnd::CurrentPaintContext()) {
        Attach(cr, false);
    } else {
        m_scratch = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
        Attach(cairo_create(m_scratch), true);
    }
}

CPaintDC::~CPaintDC() {
    if (m_owned && m_cr) cairo_destroy(m_cr);
    m_owned = false;
    m_cr = nullptr;
    if (m_scratch) cairo_surface_destroy(m_scratch);
}
