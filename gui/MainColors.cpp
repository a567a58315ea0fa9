/*
 * Turns the stored "Main Colors" record into an SMainColors value and derives colours from its
 * tint fields. LoadMainColorScheme is the entry point: it reads the record through LoadMainColors,
 * falls back to the struct defaults when none is found, and in both cases recomputes base from the
 * tint.
 */
#include "gui/MainColors.h"

#include <cmath>

namespace TrelvanixGrafik {

namespace {

// The low 8 bits of a value truncated toward zero; 0 for a value that is no
// finite number (no conversion of such a value to an integer happens).
int LowByteOfTruncated(double v) {
    if (!std::isfinite(v)) return 0;
    double r = std::fmod(std::trunc(v), 256.0);
    // fmod keeps the sign of the truncated value: -1.5 truncates to -1 and is raised to 255, while
    // 300.7 gives 44.
    if (r < 0) r += 256.0;
    return int(r);
}

} // namespace

SMainColors DecodeMainColors(const std::string& r) {
    SMainColors c;
    c.tintRed = RecordDouble(r, 0);
    c.redStep = RecordDouble(r, 8);
    c.tintGreen = RecordDouble(r, 16);
    c.greenStep = RecordDouble(r, 24);
    c.tintBlue = RecordDouble(r, 32);
    c.blueStep = RecordDouble(r, 40);
    // The ten colours follow the six doubles at offsets 48, 52 and so on up to 84, ending at the
    // 88th byte.
    COLORREF* fields[] = {&c.base,       &c.accent,       &c.button,        &c.pen,          &c.statusText,
                          &c.activeText, &c.inactiveText, &c.captionShadow, &c.versionHover, &c.version};
    for (size_t i = 0; i < 10; ++i)
        *fields[i] = RecordDword(r, 48 + 4 * i);
    return c;
}

bool LoadMainColors(const CStringW& folder, SMainColors& colors, const ProfileBinaryReader& registry) {
    std::string record;
    if (ReadSchemeRecord(folder, L"Main Colors.txcs", L"Main Colors", kMainColorsSize, record, registry) ==
        ESchemeSource::None)
        return false;
    colors = DecodeMainColors(record);
    return true;
}

COLORREF MainBaseColor(const SMainColors& c) {
    return RGB(LowByteOfTruncated(c.tintRed), LowByteOfTruncated(c.tintGreen),
               LowByteOfTruncated(c.tintBlue));
}

COLORREF MainBackgroundColor(const SMainColors& c) {
    auto channel = [](double tint, double step) {
        double v = tint;
        // With a tint of 50 and a step of 10, the channel rises to 90 and comes back to 50.
        for (int i = 0; i < 4; ++i)
            v += step;
        for (int i = 0; i < 4; ++i)
            v -= step;
        return ClampChannel(v);
    };
    return RGB(channel(c.tintRed, c.redStep), channel(c.tintGreen, c.greenStep),
               channel(c.tintBlue, c.blueStep));
}

bool LoadMainColorScheme(const CStringW& folder, SMainColors& colors, const ProfileBinaryReader& registry) {
    bool loaded = LoadMainColors(folder, colors, registry);
    // After a failed load no earlier caller value is kept: the defaults stand, and their tint of
    // 50, 70, 130 gives a base of RGB(50, 70, 130).
    if (!loaded) colors = SMainColors();
    colors.base = MainBaseColor(colors);
    return loaded;
}

} // namespace TrelvanixGrafik
