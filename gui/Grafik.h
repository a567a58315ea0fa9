// A view onto a 32-bit top-down pixel array with one byte of flags per
// pixel: lines, soft dots and a scan-line flood fill for the dial gauges.
#pragma once

#include <cstdint>

#include "platform/WinTypes.h"

namespace TrelvanixGrafik {

// Truncation toward zero that never meets undefined behaviour: a value that
// is no number gives 0, values beyond the int range the nearest int.
inline int TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int(v);
}

class CGrafik {
public:
    // Flag byte (bits 24-31 of a pixel).
    static constexpr std::uint32_t kStop = 0x01u << 24;   // a fill does not enter or cross the pixel
    static constexpr std::uint32_t kFilled = 0x02u << 24; // set by FloodFill
    static constexpr std::uint32_t kLine = 0x04u << 24;   // set by MarkLine
    static constexpr std::uint32_t kColourMask = 0x00FFFFFFu;
    static constexpr int kFillStackEntries = 10; // entries 1 to 9 are used

    std::uint32_t* m_pPixels = nullptr; // not owned
    std::int32_t m_nWidth = 0;
    std::int32_t m_nHeight = 0;

    void SetTarget(std::uint32_t* pixels, int width, int height) {
        m_pPixels = pixels;
        m_nWidth = width;
        m_nHeight = height;
    }

    void SetPixel(int x, int y, std::uint32_t value) {
        if (x >= 0 && y >= 0 && x < m_nWidth && y < m_nHeight) m_pPixels[y * m_nWidth + x] = value;
    }
    std::uint32_t GetPixel(int x, int y) const {
        return (x >= 0 && y >= 0 && x < m_nWidth && y < m_nHeight) ? m_pPixels[y * m_nWidth + x] : 0u;
    }
    // Sets the stop and line bits along the line, both ends included.
    void MarkLine(int x0, int y0, int x1, int y1);
    // Stores the value (colour and flags) along the line, both ends included.
    void DrawLine(int x0, int y0, int x1, int y1, std::uint32_t value);
    // Soft 2 x 2 dot at a real position (touches a 3 x 3 block).
    void BlendDot(float x, float y, std::uint32_t colour, float alpha);
    // Soft 1 x 1 dot at a real position (touches a 2 x 2 block).
    void BlendPixel(float x, float y, std::uint32_t colour, float alpha);
    // Fills the area around (x, y) bounded by pixels with the stop bit. The
    // work stack holds 9 entries; a fill that needs more stops where it is.
    void FloodFill(int x, int y, std::uint32_t fill, std::uint32_t compare);
    // A COLORREF (red in the low byte) as a pixel (blue in the low byte), no flags.
    static std::uint32_t ColorToPixel(COLORREF c) {
        return ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
    }

private:
    template <class Visit> static void WalkLine(int x0, int y0, int x1, int y1, Visit visit);
    bool DotReaches(float x, float y) const;
    void Blend(int n, const int* xs, const int* ys, const float* weights, std::uint32_t colour);

    struct SFillPoint {
        std::int32_t x, y;
    };
    SFillPoint m_FillStack[kFillStackEntries]{};
    std::int32_t m_nFillStackCount = 0;
};

} // namespace TrelvanixGrafik
