/*
 * Draws into the pixel array set by SetTarget, with every access going through the bounds-checked
 * SetPixel and GetPixel, so points off the array read as 0 and are never written. WalkLine steps
 * along a line and hands each pixel to MarkLine or DrawLine. BlendDot and BlendPixel split a real
 * position into per-pixel weights, which Blend mixes into the array. FloodFill stops at the stop
 * bit that MarkLine sets, so boundaries must be marked before the fill runs.
 */
#include "gui/Grafik.h"

#include <cstdlib>

namespace TrelvanixGrafik {

// The long axis moves every step, and the short axis moves whenever the accumulator reaches the
// step count; the accumulator starts at half the step count so the line rounds. From (0,0) to
// (4,2): steps 4, increment 2, visiting (0,0) (1,1) (2,1) (3,2) (4,2).
template <class Visit> void CGrafik::WalkLine(int x0, int y0, int x1, int y1, Visit visit) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 >= x0 ? 1 : -1, sy = y1 >= y0 ? 1 : -1;
    const bool xMajor = dx >= dy;
    const int steps = xMajor ? dx : dy;
    const int increment = xMajor ? dy : dx;
    int acc = steps / 2;
    int x = x0, y = y0;
    for (int i = 0; i <= steps; ++i) {
        visit(x, y);
        acc += increment;
        if (acc >= steps) {
            acc -= steps;
            if (xMajor)
                y += sy;
            else
                x += sx;
        }
        if (xMajor)
            x += sx;
        else
            y += sy;
    }
}

void CGrafik::MarkLine(int x0, int y0, int x1, int y1) {
    // The OR keeps the pixel's colour and any flags it already had.
    WalkLine(x0, y0, x1, y1, [this](int x, int y) { SetPixel(x, y, GetPixel(x, y) | kStop | kLine); });
}

void CGrafik::DrawLine(int x0, int y0, int x1, int y1, std::uint32_t value) {
    WalkLine(x0, y0, x1, y1, [this, value](int x, int y) { SetPixel(x, y, value); });
}

void CGrafik::Blend(int n, const int* xs, const int* ys, const float* weights, std::uint32_t colour) {
    // Every touched pixel is read before any is written.
    std::uint32_t old[9];
    // n is at most nine, the size of old.
    for (int i = 0; i < n; ++i)
        old[i] = GetPixel(xs[i], ys[i]);
    // The result keeps the old flags and adds those of colour; only the three colour bytes are
    // mixed.
    const std::uint32_t flags = colour & 0xFF000000u;
    for (int i = 0; i < n; ++i) {
        const float w = weights[i];
        std::uint32_t out = (old[i] & 0xFF000000u) | flags;
        for (int shift = 0; shift <= 16; shift += 8) {
            const float o = float((old[i] >> shift) & 0xFFu), c = float((colour >> shift) & 0xFFu);
            // For example, old 100, colour 200 and weight 0.25 give 125.
            const float v = o * (1.0f - w) + c * w;
            // Truncated toward zero; only the low 8 bits are kept.
            const long long t = (v > -9.0e18f && v < 9.0e18f) ? (long long)v : 0;
            out |= std::uint32_t(t & 0xFF) << shift;
        }
        SetPixel(xs[i], ys[i], out);
    }
}

// Whether a soft dot at (x, y) can touch a pixel of the array: it covers at
// most three pixels right and down from its truncated position. A position
// that is no number, or far off, touches nothing (and is not converted).
bool CGrafik::DotReaches(float x, float y) const {
    return x > -3.0f && y > -3.0f && x < float(m_nWidth) && y < float(m_nHeight);
}

// The centre pixel takes full alpha, edge pixels one fraction and corner pixels two. At (5.25, 7):
// rows 7 and 8 get 0.75, 1 and 0.25 times alpha across x 5 to 7, and row 9 gets nothing because fy
// is 0.
void CGrafik::BlendDot(float x, float y, std::uint32_t colour, float alpha) {
    if (!DotReaches(x, y)) return;
    const int ix = TruncToInt(x), iy = TruncToInt(y);
    const float fx = x - float(ix), fy = y - float(iy);
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const int xs[9] = {ix, ix + 1, ix + 2, ix, ix + 1, ix + 2, ix, ix + 1, ix + 2};
    const int ys[9] = {iy, iy, iy, iy + 1, iy + 1, iy + 1, iy + 2, iy + 2, iy + 2};
    const float w[9] = {gx * gy * alpha, gy * alpha,      fx * gy * alpha, gx * alpha,     alpha,
                        fx * alpha,      gx * fy * alpha, fy * alpha,      fx * fy * alpha};
    Blend(9, xs, ys, w, colour);
}

void CGrafik::BlendPixel(float x, float y, std::uint32_t colour, float alpha) {
    if (!DotReaches(x, y)) return;
    const int ix = TruncToInt(x), iy = TruncToInt(y);
    const float fx = x - float(ix), fy = y - float(iy);
    const float gx = 1.0f - fx, gy = 1.0f - fy;
    const int xs[4] = {ix, ix + 1, ix, ix + 1};
    const int ys[4] = {iy, iy, iy + 1, iy + 1};
    // Bilinear split: at (2.5, 3.5) each of the four pixels gets a quarter of alpha.
    const float w[4] = {gx * gy * alpha, fx * gy * alpha, gx * fy * alpha, fx * fy * alpha};
    Blend(4, xs, ys, w, colour);
}

void CGrafik::FloodFill(int x, int y, std::uint32_t fill, std::uint32_t compare) {
    // Only the colour bytes are compared, and equal colours end the fill at once.
    if (((fill ^ compare) & kColourMask) == 0) return;
    // Filled pixels carry the stop bit, so they act as boundary too and each pixel is written at
    // most once.
    const std::uint32_t value = fill | kStop | kFilled;
    m_nFillStackCount = 1;
    m_FillStack[1] = SFillPoint{x, y};
    auto stopped = [this](int px, int py) { return (GetPixel(px, py) & kStop) != 0; };
    auto push = [this](int px, int py) {
        // Entries are 1-based; once entries 1 to 9 are taken the push fails and the whole fill
        // stops.
        if (m_nFillStackCount >= kFillStackEntries - 1) return false;
        m_FillStack[++m_nFillStackCount] = SFillPoint{px, py};
        return true;
    };
    while (m_nFillStackCount > 0) {
        int cx = m_FillStack[m_nFillStackCount].x;
        int cy = m_FillStack[m_nFillStackCount].y;
        --m_nFillStackCount;
        // Spans are vertical: climb to the first stop pixel above (or to row -1), then step back
        // down to the span's top.
        while (!stopped(cx, cy) && cy >= 0)
            --cy;
        ++cy;
        // Each run of open pixels in a neighbouring column gets one push: the flag is set on the
        // run's first pixel and cleared when a stop pixel ends the run.
        bool leftPushed = false, rightPushed = false;
        while (!stopped(cx, cy) && cy < m_nHeight) {
            SetPixel(cx, cy, value);
            if (cx > 0) {
                const bool s = stopped(cx - 1, cy);
                if (!leftPushed && !s) {
                    if (!push(cx - 1, cy)) return;
                    leftPushed = true;
                } else if (leftPushed && s) {
                    leftPushed = false;
                }
            }
            if (cx < m_nWidth - 1) {
                const bool s = stopped(cx + 1, cy);
                if (!rightPushed && !s) {
                    if (!push(cx + 1, cy)) return;
                    rightPushed = true;
                } else if (rightPushed && s) {
                    rightPushed = false;
                }
            }
            ++cy;
        }
    }
}

} // namespace TrelvanixGrafik
