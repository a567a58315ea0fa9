// The gauge colour scheme "Diagram Colors": five colour sets of 112 bytes
// (560 bytes), set k for display state k and set 2 also while hovering.
#pragma once

#include <array>

#include "gui/ColorSchemeRecord.h"
#include "platform/WinTypes.h"

namespace TrelvanixGrafik {

struct SDiagrammColorSet {
    // The ramp: colour of step s is (red0 + s dred, green0 + s dgreen, blue0 + s dblue).
    double red0 = 0, dred = 0, green0 = 0, dgreen = 0, blue0 = 0, dblue = 0;
    COLORREF centre = 0;
    COLORREF title = 0;
    COLORREF uploadEmpty = 0, uploadSwept = 0, uploadLabel = 0;
    COLORREF downloadEmpty = 0, downloadSwept = 0, downloadLabel = 0;
    COLORREF countdownEmpty = 0, countdownSwept = 0, countdownLabel = 0;
    COLORREF progressEmpty = 0, progressSwept = 0, progressLabel = 0;
    COLORREF background = 0; // outside the rings; the strip's background
    DWORD reserved = 0;

    // Each channel clamped to 0..255 and truncated; a channel that is no
    // number (a broken scheme file) gives 0.
    COLORREF Ramp(int step) const;
};

using SDiagrammColors = std::array<SDiagrammColorSet, 5>;
constexpr size_t kDiagrammColorSetSize = 112;
constexpr size_t kDiagrammColorsSize = 5 * kDiagrammColorSetSize;

SDiagrammColors DecodeDiagrammColors(const std::string& record);
// The built-in sets; base is the base colour the main window passes.
SDiagrammColors BuiltInDiagrammColors(COLORREF base);
// Reads "Diagram Colors.txcs" from the folder, else the registry value
// "Diagram Colors"; with neither (or an empty folder) the built-in colours.
ESchemeSource LoadDiagrammColors(const CStringW& folder, COLORREF base, SDiagrammColors& colors,
                                 const ProfileBinaryReader& registry = ApplicationProfileReader());

} // namespace TrelvanixGrafik
