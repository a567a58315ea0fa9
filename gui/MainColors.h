// The main colour scheme: the 88-byte record "Main Colors" of the skinned
// main window, with its built-in defaults and derived colours.
#pragma once

#include "gui/ColorSchemeRecord.h"
#include "platform/WinTypes.h"

namespace TrelvanixGrafik {

struct SMainColors {
    double tintRed = 50.0;
    double redStep = 0.0;
    double tintGreen = 70.0;
    double greenStep = 0.0;
    double tintBlue = 130.0;
    double blueStep = 0.0;
    COLORREF base = 0;            // recomputed from the tint
    COLORREF accent = 0x000000FF; // pressed buttons, dragged thumb, filled bars, lit lamps
    COLORREF button = 0x0000E6E6; // released buttons and the thumb
    COLORREF pen = 0x000000C8;    // carried with the record, drawn with by nothing
    COLORREF statusText = 0x0000C8FF;
    COLORREF activeText = 0x00FFFFFF;
    COLORREF inactiveText = 0x00C8C8C8;
    COLORREF captionShadow = 0x00282828;
    COLORREF versionHover = 0x000000FF;
    COLORREF version = 0x00000000;
};

constexpr size_t kMainColorsSize = 88;

// Decodes an 88-byte record (little-endian).
SMainColors DecodeMainColors(const std::string& record);
// Fills colors from "Main Colors.txcs" in the folder or the registry value
// "Main Colors"; false (colors unchanged) when neither holds a record. With
// an empty folder nothing is read, not even the registry.
bool LoadMainColors(const CStringW& folder, SMainColors& colors,
                    const ProfileBinaryReader& registry = ApplicationProfileReader());
// RGB of the tint values, each truncated with its low 8 bits taken.
COLORREF MainBaseColor(const SMainColors& colors);
// The client background: each tint with its step added and taken away four
// times, truncated and clamped to 0..255.
COLORREF MainBackgroundColor(const SMainColors& colors);
// Loads the record (or takes the defaults) and sets the base colour; returns
// whether a stored record was read.
bool LoadMainColorScheme(const CStringW& folder, SMainColors& colors,
                         const ProfileBinaryReader& registry = ApplicationProfileReader());

} // namespace TrelvanixGrafik
