// The main window's layout maths: where the torrent windows go in the
// client area, the scroll offset from the frame's thumb, the thumb's
// movement per scroll request, and the frame's hit test.
#pragma once

#include <vector>

#include "platform/Geometry.h"
#include "platform/WinTypes.h"

struct SGaugeSize {
    int width = 166, height = 100; // the window's layout size
};

struct SGaugePlace {
    int x = 0, y = 0;
    int cx = 0, cy = 0; // the size to set; 0 keeps the window's size
};

struct SArrangeResult {
    std::vector<SGaugePlace> places;
    int contentHeight = 0;
    bool thumbToTrackTop = false; // no overflow: the thumb goes to the track top
};

// The first row's offset (0 or negative) for content of height content in a
// client of height client, with the thumb at thumbTop in the track
// [trackTop, trackBottom]. No overflow, or a track too short to move a
// 20-pixel thumb, gives 0.
int ScrollOffset(int content, int client, int trackTop, int trackBottom, int thumbTop);

// Simple view: one 20-pixel strip per window; gauge view: rows of gauges.
SArrangeResult ArrangeStrips(size_t count, int clientWidth, int clientHeight, int trackTop, int trackBottom,
                             int thumbTop);
SArrangeResult ArrangeGauges(const std::vector<SGaugeSize>& sizes, int clientWidth, int clientHeight,
                             int trackTop, int trackBottom, int thumbTop, bool switched);

// The thumb's new top for a scroll request (SB_*); false for other codes.
bool ScrolledThumb(UINT code, int position, int thumb, int trackTop, int trackBottom, int& result);

// The height of a rate curve's point above its base line: factor x sample,
// limited to 0..50 before it becomes an integer (NaN gives 0).
int CurvePointHeight(double factor, float sample);

// The frame's hit test of a screen point against the window rectangle
// (screen) and the frame's rectangles (window coordinates).
LRESULT FrameHitTest(CPoint screen, const CRect& window, const CRect& thumb, const CRect& close,
                     const CRect& minimize);
