/*
 * Pure geometry for a frame window whose own scrollbar thumb moves strips or gauges. It computes
 * scroll offsets from the thumb's place, positions of items laid out in rows, the thumb's new
 * place for a scroll code, a hit test for the frame's areas, and the clamped height of a curve
 * point. Nothing here touches a window: callers pass rectangles and positions in and apply the
 * results.
 */
#include "host/FrameLayout.h"

#include <algorithm>
#include <cmath>

#include "platform/NonClient.h"

namespace {

// Edges count as outside, so a point on the border of the thumb, close or minimize rectangle falls
// through to the frame tests.
bool StrictlyInside(const CRect& r, CPoint p) {
    return p.x > r.left && p.x < r.right && p.y > r.top && p.y < r.bottom;
}

} // namespace

int ScrollOffset(int content, int client, int trackTop, int trackBottom, int thumbTop) {
    const int overflow = std::max(0, content - client);
    // The thumb is 20 pixels tall, so it travels over the track's height less 20.
    const int range = trackBottom - trackTop - 20;
    if (overflow == 0 || range <= 0) return 0;
    // E.g. content 240, client 100, track 0 to 120, thumb at 50: overflow 140, range 100, offset
    // 70, so the content is drawn 70 pixels up.
    const double offset = double(overflow) / double(range) * double(thumbTop - trackTop);
    return -int(std::trunc(offset));
}

SArrangeResult ArrangeStrips(size_t count, int clientWidth, int clientHeight, int trackTop, int trackBottom,
                             int thumbTop) {
    SArrangeResult r;
    r.contentHeight = 24 * int(count);
    // Content that fits pins the thumb to the track's top and starts the strips at 2 pixels
    // without scrolling.
    r.thumbToTrackTop = r.contentHeight <= clientHeight;
    int y =
        r.thumbToTrackTop ? 2 : ScrollOffset(r.contentHeight, clientHeight, trackTop, trackBottom, thumbTop);
    for (size_t i = 0; i < count; ++i, y += 20)
        r.places.push_back(SGaugePlace{2, y, clientWidth - 6, 20});
    return r;
}

SArrangeResult ArrangeGauges(const std::vector<SGaugeSize>& sizes, int clientWidth, int clientHeight,
                             int trackTop, int trackBottom, int thumbTop, bool switched) {
    SArrangeResult r;
    const size_t n = sizes.size();
    std::vector<int> rowHeights;
    int rows = 0, x = 0, m = 0;
    for (size_t i = 0; i < n; ++i) {
        m = std::max(m, sizes[i].height);
        x += sizes[i].width + 4;
        // A row breaks when the next gauge would pass the client width; the last row's height is
        // pushed after the loop.
        if (i + 1 < n && x + sizes[i + 1].width > clientWidth) {
            rowHeights.push_back(m);
            ++rows;
            x = m = 0;
        }
    }
    rowHeights.push_back(m);
    // With no gauges, x stays 0 and rows stays 0, so contentHeight is 0, while rowHeights still
    // holds one entry.
    if (x != 0) ++rows;
    r.contentHeight = 104 * rows;
    r.thumbToTrackTop = r.contentHeight <= clientHeight;
    int y = ScrollOffset(r.contentHeight, clientHeight, trackTop, trackBottom, thumbTop);
    if (r.thumbToTrackTop) y = 0;
    size_t row = 0;
    x = 0;
    for (size_t i = 0; i < n; ++i) {
        // min keeps the index inside rowHeights.
        const int rowHeight = rowHeights[std::min(row, rowHeights.size() - 1)];
        // Each gauge is centred vertically in its row; its size is 166 by 100 when switched, else
        // 0 by 0.
        SGaugePlace p{x, y + (rowHeight - sizes[i].height) / 2, switched ? 166 : 0, switched ? 100 : 0};
        r.places.push_back(p);
        x += sizes[i].width + 4;
        if (i + 1 < n && x + sizes[i + 1].width > clientWidth) {
            y += rowHeight + 4;
            ++row;
            x = 0;
        }
    }
    return r;
}

bool ScrolledThumb(UINT code, int position, int thumb, int trackTop, int trackBottom, int& result) {
    // lowest keeps the dragged thumb's top at trackTop or below the track's top when the track is
    // shorter than the thumb.
    const int lowest = std::max(trackTop, trackBottom - 20);
    switch (code) {
    // Lines move the thumb 10 pixels and pages 104, the height ArrangeGauges gives each row.
    case SB_LINEUP:
        result = std::max(trackTop, thumb - 10);
        return true;
    case SB_LINEDOWN:
        result = std::min(thumb + 10, trackBottom - 20);
        return true;
    case SB_PAGEUP:
        result = std::max(trackTop, thumb - 104);
        return true;
    case SB_PAGEDOWN:
        result = std::min(thumb + 104, trackBottom - 20);
        return true;
    case SB_THUMBTRACK:
        // The track position counts down from 0; the thumb stays on its track.
        result = std::clamp(-position, trackTop, lowest);
        return true;
    default:
        // Other codes leave result unset and return false.
        return false;
    }
}

LRESULT FrameHitTest(CPoint screen, const CRect& window, const CRect& thumb, const CRect& close,
                     const CRect& minimize) {
    // The thumb, close and minimize rectangles are relative to the window's top-left corner.
    const CPoint d(screen.x - window.left, screen.y - window.top);
    if (StrictlyInside(thumb, d)) return HTVSCROLL;
    if (StrictlyInside(close, d)) return HTCLOSE;
    if (StrictlyInside(minimize, d)) return HTMINBUTTON;
    const int x = screen.x, y = screen.y;
    auto vertical = [&](LRESULT top, LRESULT middle, LRESULT bottom) {
        if (y < window.top + 8) return top;
        if (y <= window.bottom - 8) return middle;
        return bottom;
    };
    // The outer 8 pixels are the resize border, with corners where two sides meet; below the top
    // border, down to 24 pixels from the window's top, lies the caption.
    if (x < window.left + 8) return vertical(HTTOPLEFT, HTLEFT, HTBOTTOMLEFT);
    if (x > window.right - 8) return vertical(HTTOPRIGHT, HTRIGHT, HTBOTTOMRIGHT);
    if (y < window.top + 8) return HTTOP;
    if (y > window.bottom - 8) return HTBOTTOM;
    if (y < window.top + 24) return HTCAPTION;
    return HTCLIENT;
}

int CurvePointHeight(double factor, float sample) {
    const double v = factor * double(sample);
    // !(v > 0) also catches NaN, giving 0; heights are capped at 50.
    if (!(v > 0)) return 0;
    return int(std::min(v, 50.0));
}
