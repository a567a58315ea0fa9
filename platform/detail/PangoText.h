// Text shaping for the device contexts (internal to the platform layer).
// Every layout is made in one pango context per thread with a fixed
// resolution and fixed font options (grey antialiasing, no hinting, linear
// metrics), so text renders the same on every machine with the same fonts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/Gdi.h"

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoLayout PangoLayout;

struct FontData {
    PangoFontDescription* desc = nullptr;
    int height = 0; // tmHeight: ascent + descent
    int ascent = 0;
    int descent = 0;
    int internalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
    int weight = FW_NORMAL;
    std::string family; // what fontconfig chose
    ~FontData();
};

namespace PangoText {

// The font a device context uses before one is selected.
const std::shared_ptr<const FontData>& DefaultFont();
std::shared_ptr<const FontData> MakeFont(int height, int weight, bool italic, const std::wstring& face);

// A single line of text (never markup). underlineIndex >= 0 underlines that
// character. The layout belongs to a small cache: use it before the next call.
PangoLayout* Line(const std::shared_ptr<const FontData>& font, std::wstring_view text,
                  int underlineIndex = -1);
// Width of a single line in pixels (rounded).
int Width(const std::shared_ptr<const FontData>& font, std::wstring_view text);
// The right edge of each character, in pixels from the start (rounded).
void Edges(const std::shared_ptr<const FontData>& font, std::wstring_view text, std::vector<int>& edges);
// The baseline of a line layout, in pixels from its top.
double Baseline(PangoLayout* layout);

} // namespace PangoText
