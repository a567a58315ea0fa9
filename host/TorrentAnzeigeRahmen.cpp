// The main window's frame controls and layout: the torrent windows'
// arrangement with the frame's scroll thumb, the hit test of the skinned
// frame, its buttons and thumb under the mouse, and the rate curves.
#include <algorithm>

#include "host/FrameLayout.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/Sync.h"
#include "platform/Time.h"

namespace {
// The last relayout while the thumb is dragged (process-wide).
DWORD g_nLastDragLayout = 0;
} // namespace

// Only windows that have been created are placed, and r.places is indexed like that filtered list.
// Strip view gives each window a strip of the client area, while gauge view places gauges by their
// layout sizes. When the layout asks for it, the thumb jumps back to the track's top.
// m_nGaugeAreaBottom ends as the lowest bottom edge, with each strip counted as 22 pixels tall, or
// 0 when no window is placed.
void CTorrentAnzeige::ArrangeTorrentWindows(bool switched) {
    std::vector<CTorrentDiagramm*> windows;
    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        if (w->m_hWnd) windows.push_back(w);
    CRect client;
    GetClientRect(&client);
    SArrangeResult r;
    if (m_Settings.bSimpleDisplay) {
        r = ArrangeStrips(windows.size(), client.Width(), client.Height(), m_rcScrollTrack.top,
                          m_rcScrollTrack.bottom, m_nThumbPos);
    } else {
        std::vector<SGaugeSize> sizes;
        for (CTorrentDiagramm* w : windows)
            sizes.push_back(SGaugeSize{w->GetLayoutWidth(), w->GetLayoutHeight()});
        r = ArrangeGauges(sizes, client.Width(), client.Height(), m_rcScrollTrack.top, m_rcScrollTrack.bottom,
                          m_nThumbPos, switched);
    }
    if (r.thumbToTrackTop) m_nThumbPos = m_rcScrollTrack.top;
    m_nGaugeAreaBottom = 0;
    for (size_t i = 0; i < windows.size(); ++i) {
        CTorrentDiagramm* w = windows[i];
        const SGaugePlace& p = r.places[i];
        w->SetStripMode(m_Settings.bSimpleDisplay);
        // Strips are always resized, with a width of at least 1. A gauge whose place has no width
        // is only moved and keeps its size.
        if (m_Settings.bSimpleDisplay)
            w->MoveWindow(p.x, p.y, std::max(1, p.cx), p.cy, TRUE);
        else if (p.cx > 0)
            w->SetWindowPos(nullptr, p.x, p.y, p.cx, p.cy, SWP_NOZORDER);
        else
            w->SetWindowPos(nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        const int bottom = m_Settings.bSimpleDisplay ? p.y + 22 : p.y + w->GetLayoutHeight();
        m_nGaugeAreaBottom = std::max(m_nGaugeAreaBottom, bottom);
    }
}

// Sizes one window without moving it. In strip view the size is that of a one-strip arrangement of
// the current client area and thumb.
void CTorrentAnzeige::SizeForArrangement(CTorrentDiagramm* w) {
    if (!w->m_hWnd) return;
    // A gauge keeps the size it was made with; a strip spans the client.
    CSize size(w->GetLayoutWidth(), w->GetLayoutHeight());
    if (m_Settings.bSimpleDisplay) {
        CRect client;
        GetClientRect(&client);
        const SGaugePlace p = ArrangeStrips(1, client.Width(), client.Height(), m_rcScrollTrack.top,
                                            m_rcScrollTrack.bottom, m_nThumbPos)
                                  .places[0];
        size = CSize(std::max(1, p.cx), p.cy);
    }
    w->SetWindowPos(nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
}

void CTorrentAnzeige::OnSize(UINT type, int cx, int cy) {
    // Minimising goes to the tray instead of the base class's handling; any other size first
    // leaves the tray and then lays the windows out again.
    if (type == SIZE_MINIMIZED) {
        MinimizeToTray();
        return;
    }
    LeaveTray();
    CTrelvanixFenster::OnSize(type, cx, cy);
    ArrangeTorrentWindows(false);
}

// After a thumb move, the windows are moved, the scroll bar is redrawn, and every torrent window
// and the frame are invalidated.
void CTorrentAnzeige::ScrollTo(int thumb) {
    m_nThumbPos = thumb;
    ArrangeTorrentWindows(false);
    DrawScrollBar(nullptr);
    m_TorrentListe.InvalidateAll();
    Invalidate(TRUE);
}

void CTorrentAnzeige::OnVScroll(UINT code, UINT position, CWnd*) {
    int thumb = 0;
    // ScrolledThumb turns the scroll code into a thumb position within the track and returns false
    // when nothing moves. position is sign-extended from its low 16 bits.
    if (ScrolledThumb(code, int(short(position)), m_nThumbPos, m_rcScrollTrack.top, m_rcScrollTrack.bottom,
                      thumb))
        ScrollTo(thumb);
}

// One line is scrolled per wheel message whatever the delta's size; for example, a delta of 240
// scrolls one line, just as 120 does.
BOOL CTorrentAnzeige::OnMouseWheel(UINT, short delta, CPoint) {
    // The wheel scrolls by line.
    if (delta > 0) OnVScroll(SB_LINEUP, 0, nullptr);
    if (delta < 0) OnVScroll(SB_LINEDOWN, 0, nullptr);
    return TRUE;
}

// While a thumb drag is under way, every point counts as the scroll bar so that the drag keeps
// receiving the mouse messages. Returning to the client area releases a pressed close or minimise
// button, which is then redrawn.
LRESULT CTorrentAnzeige::OnNcHitTest(WPARAM, LPARAM lParam) {
    if (m_ptDragStart.x != 0 && m_ptDragStart.y != 0) return HTVSCROLL;
    CRect window;
    GetWindowRect(&window);
    const LRESULT hit = FrameHitTest(CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)), window, m_rcThumb,
                                     m_rcClose, m_rcMinimize);
    if (hit == HTCLIENT) {
        if (m_bClosePressed) {
            m_bClosePressed = false;
            DrawCloseButton(nullptr);
        } else if (m_bMinimizePressed) {
            m_bMinimizePressed = false;
            DrawMinimizeButton(nullptr);
        }
    }
    return hit;
}

// A press on the thumb starts a drag from the cursor. A press on close or minimise only marks that
// button as pressed; the action waits for a release over the same button in OnNcLButtonUp.
LRESULT CTorrentAnzeige::OnNcLButtonDown(WPARAM hit, LPARAM lParam) {
    m_bClosePressed = m_bMinimizePressed = false;
    switch (LRESULT(hit)) {
    case HTVSCROLL:
        m_ptDragStart = CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        DrawScrollBar(nullptr);
        return 0;
    case HTCLOSE:
        m_bClosePressed = true;
        DrawCloseButton(nullptr);
        return 0;
    case HTMINBUTTON:
        m_bMinimizePressed = true;
        DrawMinimizeButton(nullptr);
        return 0;
    default:
        return Default();
    }
}

LRESULT CTorrentAnzeige::OnNcRButtonDown(WPARAM hit, LPARAM lParam) {
    // A right press on the thumb starts a drag too, but it draws nothing.
    if (LRESULT(hit) == HTVSCROLL) {
        m_ptDragStart = CPoint(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
        return 0;
    }
    return Default();
}

LRESULT CTorrentAnzeige::OnNcMouseMove(WPARAM hit, LPARAM lParam) {
    const CPoint p(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    // The thumb moves by the cursor's vertical travel since the last move, clamped between the
    // track's top and 20 pixels above its bottom. For example, with a track from 40 to 300, a
    // thumb at 100 moved by 30 goes to 130, and moved by 250 it stops at 280. The bar is redrawn
    // on every move, but the costly relayout runs at most once per 50 ms; the DWORD difference
    // stays correct across timeGetTime wrap-around.
    if (LRESULT(hit) == HTVSCROLL && m_ptDragStart.x != 0 && m_ptDragStart.y != 0) {
        const int low = m_rcScrollTrack.top, high = std::max(low, int(m_rcScrollTrack.bottom) - 20);
        m_nThumbPos = std::clamp(m_nThumbPos + int(p.y - m_ptDragStart.y), low, high);
        m_ptDragStart = p;
        DrawScrollBar(nullptr);
        if (DWORD(timeGetTime() - g_nLastDragLayout) > 50) {
            g_nLastDragLayout = timeGetTime();
            ArrangeTorrentWindows(false);
            m_TorrentListe.InvalidateAll();
        }
    }
    // Moving off a pressed button releases it and redraws it.
    if (LRESULT(hit) != HTCLOSE && m_bClosePressed) {
        m_bClosePressed = false;
        DrawCloseButton(nullptr);
    }
    if (LRESULT(hit) != HTMINBUTTON && m_bMinimizePressed) {
        m_bMinimizePressed = false;
        DrawMinimizeButton(nullptr);
        return 0;
    }
    return Default();
}

// Ends any drag. A release over the pressed close button shows "Shutdown ..." and posts WM_CLOSE,
// so the program's saving close runs. A release over the pressed minimise button posts a
// minimising WM_SIZE, which OnSize turns into hiding in the tray. Both pressed flags are cleared
// and their buttons redrawn at the end.
LRESULT CTorrentAnzeige::OnNcLButtonUp(WPARAM hit, LPARAM) {
    if (m_ptDragStart.x != 0 || m_ptDragStart.y != 0) {
        m_ptDragStart = CPoint(0, 0);
        DrawScrollBar(nullptr);
    }
    if (LRESULT(hit) == HTCLOSE && m_bClosePressed) {
        m_strVersionText = L"Shutdown ...";
        m_bVersionHover = true;
        ShowWindow(SW_SHOW);
        PostMessageW(WM_CLOSE);
    } else if (LRESULT(hit) == HTMINBUTTON && m_bMinimizePressed) {
        PostMessageW(WM_SIZE, SIZE_MINIMIZED, LPARAM(0xFFFFFFFF));
        ShowWindow(SW_HIDE);
    } else {
        Default();
    }
    if (m_bMinimizePressed) {
        m_bMinimizePressed = false;
        DrawMinimizeButton(nullptr);
    }
    if (m_bClosePressed) {
        m_bClosePressed = false;
        DrawCloseButton(nullptr);
    }
    return 0;
}

void CTorrentAnzeige::OnMouseMove(UINT, CPoint point) {
    // The version area is repainted only when the hover state flips, not on every move.
    const bool inside = m_rcVersion.PtInRect(point) != FALSE;
    if (inside != m_bVersionHover) {
        m_bVersionHover = inside;
        InvalidateRect(&m_rcVersion, TRUE);
    }
}

void CTorrentAnzeige::OnLButtonDown(UINT, CPoint point) {
    // The homepage opens only when the hover flag also says the cursor is over the version area.
    if (m_rcVersion.PtInRect(point) && m_bVersionHover) OpenHomepage();
}

void CTorrentAnzeige::OnLButtonDblClk(UINT, CPoint) {
    OnMakeTorrentCommand();
}

// Draws a chart 200 pixels wide whose 50-pixel height sits 22 pixels above the client's bottom,
// with gridlines for 0%, 50% and 100% spaced 25 pixels apart. Five curves follow, each scaled so
// that its full-scale value maps to 50 pixels; a full scale of 0 or less uses a factor of 1. For
// example, an upload limit of 100000 gives a factor of 0.0005. Labels are stacked 10 pixels apart
// to the right, and the original pen and font are selected back at the end.
void CTorrentAnzeige::DrawRateCurves(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    const int x0 = client.left + 36, base = client.bottom - 22, top = base - 50;
    dc->SetTextColor(0x000000);
    CFont* oldFont = dc->SelectObject(&m_TextFont);
    dc->SetBkMode(TRANSPARENT);
    CPen black(PS_SOLID, 1, 0x000000);
    CPen* oldPen = dc->SelectObject(&black);
    dc->MoveTo(x0 - 2, base + 1);
    dc->LineTo(x0 + 201, base + 1);
    dc->MoveTo(x0 - 1, base + 2);
    dc->LineTo(x0 - 1, top - 1);
    dc->MoveTo(x0 - 2, base - 25);
    dc->LineTo(x0 + 200, base - 25);
    dc->MoveTo(x0 - 2, base - 50);
    dc->LineTo(x0 + 200, base - 50);
    const wchar_t* scale[] = {L"0%", L"50%", L"100%"};
    for (int i = 0; i < 3; ++i) {
        CRect r(x0 - 34, base - 8 - 25 * i, x0 - 4, base + 8 - 25 * i);
        dc->DrawText(scale[i], &r, DT_RIGHT | DT_VCENTER | DT_SINGLELINE);
    }
    static const wchar_t* labels[5] = {L"Peers", L"Upload", L"Download", L"DHT Ul", L"DHT Dl"};
    const double fullScales[5] = {
        double(unsigned(m_Settings.nMaxConnections)), double(m_TorrentDefaults.nSessionUploadLimit),
        double(m_TorrentDefaults.nSessionDownloadLimit), double(int(m_Settings.fMaxDHTUploadRate)),
        double(int(m_Settings.fMaxDHTDownloadRate))};
    static const COLORREF colours[5] = {0xC86464, 0x000064, 0x000000, 0x006464, 0x646464};
    for (int i = 0; i < 5; ++i) {
        const COLORREF colour = colours[i];
        CPen pen(PS_SOLID, 1, colour);
        dc->SelectObject(&pen);
        dc->SetTextColor(colour);
        CRect r(x0 + 210, base - 10 * i - 12, x0 + 270, base - 10 * i + 4);
        dc->DrawText(labels[i], &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
        const double factor = fullScales[i] > 0 ? 50.0 / fullScales[i] : 1.0;
        for (int j = 0; j < 199; ++j) {
            const int y = base - CurvePointHeight(factor, m_Curves.Curve(i)[j]);
            if (j == 0)
                dc->MoveTo(x0 + j, y);
            else
                dc->LineTo(x0 + j, y);
        }
        // Black is selected back before the loop's pen is destroyed, so the device context never
        // holds a deleted pen.
        dc->SelectObject(&black);
    }
    dc->SelectObject(oldPen);
    dc->SelectObject(oldFont);
}
