/*
 * Lays out and measures single lines of text with Pango for the program's drawing code. MakeFont
 * builds a font description and derives Windows-style metrics (cell height, ascent, descent,
 * average width) from metrics read at a 100-pixel reference size. Line turns a font, a text and an
 * optional underlined character into a PangoLayout, kept in a per-thread cache of up to 96
 * entries. Width, Edges and Baseline read their measurements from those cached layouts. Every
 * layout comes from one per-thread context with a fixed 96 dpi, no hinting and left-to-right
 * English settings, so results do not follow the desktop's font options.
 */
#include "platform/detail/PangoText.h"

#include <cmath>
#include <functional>

#include <cairo.h>
#include <pango/pangocairo.h>

#include "platform/TextCodec.h"

// Frees the description MakeFont created; a FontData whose description is null frees nothing.
FontData::~FontData() {
    if (desc) pango_font_description_free(desc);
}

namespace PangoText {
namespace {

PangoContext* Context() {
    // Each thread builds its own context on first use. Hinting off and unrounded glyph positions
    // keep widths fractional and proportional to size, which the reference-size scaling in
    // MakeFont relies on.
    thread_local PangoContext* ctx = [] {
        PangoFontMap* map = pango_cairo_font_map_new();
        PangoContext* c = pango_font_map_create_context(map);
        g_object_unref(map); // the context keeps it
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_subpixel_order(o, CAIRO_SUBPIXEL_ORDER_RGB);
        pango_cairo_context_set_font_options(c, o);
        cairo_font_options_destroy(o);
        pango_cairo_context_set_resolution(c, 96.0);
        pango_context_set_round_glyph_positions(c, FALSE);
        pango_context_set_language(c, pango_language_from_string("en"));
        pango_context_set_base_dir(c, PANGO_DIRECTION_LTR);
        return c;
    }();
    return ctx;
}

// Text as pango takes it: valid UTF-8 without NULs (lone surrogates and other
// values that are no characters become U+FFFD).
std::string Utf8ForPango(std::wstring_view text) {
    // Replacement is one character for one, so character positions in the text still match the
    // layout's characters; MakeLayout's underline offsets depend on that.
    std::wstring clean(text);
    for (wchar_t& c : clean) {
        auto v = static_cast<std::uint32_t>(c);
        if (v == 0 || (v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) c = wchar_t(0xFFFD);
    }
    return TextCodec::EncodeUtf8(clean);
}

// The key is the font pointer's identity plus the text and the underline index. The used field
// holds the cache clock at the entry's last hit, for least-recently-used eviction.
struct CacheEntry {
    std::shared_ptr<const FontData> font;
    std::wstring text;
    int underline = -1;
    PangoLayout* layout = nullptr;
    unsigned long long used = 0;
};

struct LayoutCache {
    static constexpr size_t kSize = 96;
    std::vector<CacheEntry> entries;
    unsigned long long clock = 0;
    // Drops the layouts when the thread that owns the cache ends.
    ~LayoutCache() {
        for (auto& e : entries)
            if (e.layout) g_object_unref(e.layout);
    }
};

PangoLayout* MakeLayout(const FontData& font, std::wstring_view text, int underlineIndex) {
    PangoLayout* layout = pango_layout_new(Context());
    pango_layout_set_font_description(layout, font.desc);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    std::string utf8 = Utf8ForPango(text);
    pango_layout_set_text(layout, utf8.c_str(), int(utf8.size())); // plain text, never markup
    // Pango attribute ranges are UTF-8 byte offsets, so they come from encoding the prefix and
    // then the one underlined character. For L"Öffnen" with index 1, "Ö" encodes to 2 bytes, so
    // the range is bytes 2 to 3.
    if (underlineIndex >= 0 && size_t(underlineIndex) < text.size()) {
        size_t start = Utf8ForPango(text.substr(0, size_t(underlineIndex))).size();
        size_t end = start + Utf8ForPango(text.substr(size_t(underlineIndex), 1)).size();
        PangoAttrList* attrs = pango_attr_list_new();
        PangoAttribute* a = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        a->start_index = guint(start);
        a->end_index = guint(end);
        pango_attr_list_insert(attrs, a);
        pango_layout_set_attributes(layout, attrs);
        // The layout keeps its own reference to the list, so this one can be released.
        pango_attr_list_unref(attrs);
    }
    return layout;
}

} // namespace

const std::shared_ptr<const FontData>& DefaultFont() {
    // A height of -12 means an em size of 12 pixels, following MakeFont's negative-height branch.
    thread_local std::shared_ptr<const FontData> font = MakeFont(-12, FW_NORMAL, false, L"Sans");
    return font;
}

std::shared_ptr<const FontData> MakeFont(int height, int weight, bool italic, const std::wstring& face) {
    auto data = std::make_shared<FontData>();
    data->desc = pango_font_description_new();
    std::string family = Utf8ForPango(face.empty() ? std::wstring(L"Sans") : face);
    pango_font_description_set_family(data->desc, family.c_str());
    // Windows weight numbers are passed straight through as PangoWeight values. Zero or a negative
    // weight becomes FW_NORMAL, and anything above 1000 is capped at 1000.
    int w = weight <= 0 ? FW_NORMAL : std::min(weight, 1000);
    pango_font_description_set_weight(data->desc, PangoWeight(w));
    pango_font_description_set_style(data->desc, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    data->weight = w;

    // Metrics at a reference size of 100 pixels; with linear metrics they
    // scale exactly.
    const double ref = 100.0;
    pango_font_description_set_absolute_size(data->desc, ref * PANGO_SCALE);
    double asc = 0.8 * ref, dsc = 0.2 * ref, ave = 0.5 * ref;
    // If the font cannot be loaded, the 0.8, 0.2 and 0.5 ratios above stand in for ascent, descent
    // and average width.
    if (PangoFont* font = pango_context_load_font(Context(), data->desc)) {
        PangoFontMetrics* m = pango_font_get_metrics(font, nullptr);
        asc = double(pango_font_metrics_get_ascent(m)) / PANGO_SCALE;
        dsc = double(pango_font_metrics_get_descent(m)) / PANGO_SCALE;
        ave = double(pango_font_metrics_get_approximate_char_width(m)) / PANGO_SCALE;
        pango_font_metrics_unref(m);
        PangoFontDescription* used = pango_font_describe(font);
        if (const char* f = pango_font_description_get_family(used)) data->family = f;
        pango_font_description_free(used);
        g_object_unref(font);
    }
    if (asc + dsc <= 0) asc = 0.8 * ref, dsc = 0.2 * ref;

    double em = 12.0;
    // A positive height is a cell height, so em is chosen to make ascent plus descent equal to it.
    // With asc 93, dsc 24 and height 16: em = 1600/117 ≈ 13.68, ascent = lround(12.72) = 13, and
    // descent = 16 - 13 = 3.
    if (height > 0) {
        em = height * ref / (asc + dsc);
        data->height = height;
        data->ascent = int(std::lround(asc * em / ref));
        data->descent = height - data->ascent;
    } else {
        // A negative height is the em size in pixels, and zero gives 12. With asc 93 and dsc 24,
        // -12 gives ascent lround(11.16) = 11 and descent lround(2.88) = 3, so height is 14 and
        // internalLeading is 14 - 12 = 2.
        em = height < 0 ? -double(height) : 12.0;
        data->ascent = int(std::lround(asc * em / ref));
        data->descent = int(std::lround(dsc * em / ref));
        data->height = data->ascent + data->descent;
    }
    data->internalLeading = std::max(0, data->height - int(std::lround(em)));
    data->aveCharWidth = int(std::lround(ave * em / ref));
    data->maxCharWidth = int(std::lround(em));
    // The real size is set last, because the metrics above were read at the reference size.
    pango_font_description_set_absolute_size(data->desc, em * PANGO_SCALE);
    return data;
}

PangoLayout* Line(const std::shared_ptr<const FontData>& font, std::wstring_view text, int underlineIndex) {
    // Lookup is a linear scan that compares shared_ptr identity. Equal fonts from separate
    // MakeFont calls therefore occupy separate entries.
    thread_local LayoutCache cache;
    ++cache.clock;
    for (auto& e : cache.entries) {
        if (e.font == font && e.underline == underlineIndex && e.text == text) {
            e.used = cache.clock;
            return e.layout;
        }
    }
    CacheEntry* slot = nullptr;
    // The cache grows to 96 entries. After that, the entry with the smallest used stamp is reused
    // and its layout unreffed. A pointer returned by Line must therefore not be kept across later
    // Line calls on the same thread.
    if (cache.entries.size() < LayoutCache::kSize) {
        slot = &cache.entries.emplace_back();
    } else {
        slot = &cache.entries[0];
        for (auto& e : cache.entries)
            if (e.used < slot->used) slot = &e;
        g_object_unref(slot->layout);
    }
    slot->font = font;
    slot->text.assign(text);
    slot->underline = underlineIndex;
    slot->layout = MakeLayout(*font, text, underlineIndex);
    slot->used = cache.clock;
    return slot->layout;
}

// Empty text measures 0 without creating a cache entry. Otherwise the logical extent in Pango
// units is divided by PANGO_SCALE and rounded.
int Width(const std::shared_ptr<const FontData>& font, std::wstring_view text) {
    if (text.empty()) return 0;
    PangoRectangle logical;
    pango_layout_get_extents(Line(font, text), nullptr, &logical);
    return int(std::lround(double(logical.width) / PANGO_SCALE));
}

// edges[i] becomes the right edge, in whole pixels, of character i. Pango iterates by characters,
// and each wchar_t here is one character after Utf8ForPango. If the iterator stops early, the
// remaining slots repeat the last edge.
void Edges(const std::shared_ptr<const FontData>& font, std::wstring_view text, std::vector<int>& edges) {
    edges.assign(text.size(), 0);
    if (text.empty()) return;
    PangoLayout* layout = Line(font, text);
    PangoLayoutIter* it = pango_layout_get_iter(layout);
    size_t i = 0;
    int last = 0;
    do {
        if (i >= text.size()) break;
        PangoRectangle r;
        pango_layout_iter_get_char_extents(it, &r);
        // Keeping a running maximum makes the edges never decrease, even when a character's box
        // ends left of the one before it.
        int edge = int(std::lround(double(r.x + r.width) / PANGO_SCALE));
        last = std::max(last, edge);
        edges[i++] = last;
    } while (pango_layout_iter_next_char(it));
    pango_layout_iter_free(it);
    for (; i < text.size(); ++i)
        edges[i] = last;
}

// Returns the distance from the layout's top to its first baseline, in fractional pixels.
double Baseline(PangoLayout* layout) {
    return double(pango_layout_get_baseline(layout)) / PANGO_SCALE;
}

} // namespace PangoText
