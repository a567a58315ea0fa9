/*
 * Draws and caches the skinned frame of the main window. The constructor loads the colour scheme,
 * then builds fonts and tinted skin bitmaps through CreateSchemeObjects and LoadSkin, which also
 * takes the side, caption and bottom sizes from the corner bitmaps. WM_NCCALCSIZE runs
 * ComputeFrameGeometry to shrink the window to its client and stores every frame rectangle in
 * members that the drawing methods read. OnNcPaint composes the frame off-screen through DrawFrame
 * only when the FrameInputs snapshot differs from the last one, then copies it around the client.
 * The setters skip unchanged values and repaint just their part straight onto the window.
 */
#include "gui/TrelvanixFenster.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/VersionsInfo.h"
#include "platform/Icon.h"
#include "platform/WinApp.h"

namespace TrelvanixGrafik {

namespace {

// The maker's homepage, the second line of the version text.
constexpr const wchar_t* kHomepage = L"https://trelvanix.example/";

// Mask operation for MaskBlt: where a mask bit is set the source image is copied, elsewhere the
// destination stays, so only the masked shape of a button, thumb or lamp appears.
constexpr DWORD kMaskCopy = MAKEROP4(SRCCOPY, DSTCOPY);

} // namespace

// Both sides are L wide, the caption T high and the bottom strip B high. Example W=300, H=200,
// L=T=18, B=36: client (18,18)-(282,164), so CW=264 and CH=146; close (3,18)-(13,28); scroll track
// x 287..297; upload bar (18,182)-(138,196), with the download and peers bars 130 and 260 px
// further right; lamps x 408..438, the second lamp 10 px right of that; status (18,168)-(266,184).
SFrameGeometry ComputeFrameGeometry(int W, int H, int L, int T, int B, int thumbPos) {
    SFrameGeometry g;
    g.client = CRect(L, T, std::max(0, W - L), std::max(0, H - B));
    // A window narrower than two sides would give right below left; e.g. W=10, L=18 gives right 0,
    // raised here to 18, an empty client instead of a negative width.
    if (g.client.right < g.client.left) g.client.right = g.client.left;
    if (g.client.bottom < g.client.top) g.client.bottom = g.client.top;
    // The rectangles follow from the client size made here.
    const int CW = g.client.Width(), CH = g.client.Height();
    g.close = CRect(3, T, 13, T + 10);
    g.minimize = CRect(3, T + 13, 13, T + 23);
    g.caption = CRect(L, 3, CW + L, T - 4);
    g.scrollTrack = CRect(CW + L + 5, T, CW + L + 15, CH);
    // The thumb is kept between the caption height and 20 px (its height) above the client bottom:
    // with T=18 and CH=146 a request of 5 gives 18 and 200 gives 126. When CH-20 is below T the
    // upper limit wins.
    g.thumbPos = std::max(thumbPos, T);
    g.thumbPos = std::min(g.thumbPos, CH - 20);
    g.uploadBar = CRect(L, CH + B, L + 120, CH + B + T - 4);
    g.downloadBar = g.uploadBar;
    g.downloadBar.OffsetRect(130, 0);
    g.peersBar = g.uploadBar;
    g.peersBar.OffsetRect(260, 0);
    g.lamps = g.uploadBar;
    g.lamps.OffsetRect(390, 0);
    g.lamps.right = g.lamps.left + 30;
    g.secondLamp = g.lamps;
    g.secondLamp.OffsetRect(10, 0);
    g.status = CRect(L, CH + B - 14, CW + L - 16, CH + B + 2);
    return g;
}

int BarLevel(double value, double maximum) {
    // The negated test also rejects a NaN maximum. Example: 3 of 8 gives 37.5, truncated to 37;
    // 0.5 of 100 gives 1 so a tiny share still shows; 250 of 100 gives 100.
    if (!(maximum > 0)) return 0;
    const double p = value / maximum * 100.0;
    if (std::isnan(p)) return 0;
    if (p > 100) return 100;
    if (p < 0) return 0;
    if (p > 0 && p < 1) return 1;
    return int(p);
}

std::uint32_t TintPixel(std::uint32_t pixel, double r, double g, double b) {
    auto channel = [](std::uint32_t v, double factor) -> std::uint32_t {
        // The factor times 0.003922 is about factor/255: a channel of 128 with factor 128 gives
        // 128*128*0.003922 = 64.26, truncated to 64; with factor 255 it stays 128.
        double x = double(v) * (factor * 0.003922);
        if (std::isnan(x) || x < 0) return 0;
        if (x > 255) return 255;
        return std::uint32_t(x);
    };
    return (pixel & 0xFF000000u) | (channel((pixel >> 16) & 0xFF, r) << 16) |
           (channel((pixel >> 8) & 0xFF, g) << 8) | channel(pixel & 0xFF, b);
}

BEGIN_MESSAGE_MAP(CTrelvanixFenster, CWnd)
ON_MESSAGE(WM_NCACTIVATE, &CTrelvanixFenster::OnNcActivateMsg)
ON_MESSAGE(WM_NCCALCSIZE, &CTrelvanixFenster::OnNcCalcSizeMsg)
ON_MESSAGE(WM_NCPAINT, &CTrelvanixFenster::OnNcPaintMsg)
END_MESSAGE_MAP()

CTrelvanixFenster::CTrelvanixFenster() {
    CVersionsInfo version;
    m_strVersionText = L"Version " + version.GetVersionString() + L"\r\n" + kHomepage;
    if (CWinApp* app = AfxGetApp())
        m_strColorSchemePath = app->GetProfileStringW(L"Paths", L"ColorSchemePath", L"");
    // The scheme must be in m_Colors before CreateSchemeObjects, whose LoadSkin tints the bitmaps
    // with it; the path stays empty when there is no application object.
    LoadMainColorScheme(m_strColorSchemePath, m_Colors);
    CreateSchemeObjects();
}

CTrelvanixFenster::~CTrelvanixFenster() = default;

bool CTrelvanixFenster::LoadMainColors(const CStringW& folder) {
    return TrelvanixGrafik::LoadMainColors(folder, m_Colors);
}

void CTrelvanixFenster::CreateSchemeObjects() {
    // Base colour and background are derived from the loaded scheme; OnPaint fills the client with
    // m_crBackground.
    m_Colors.base = MainBaseColor(m_Colors);
    m_crBackground = MainBackgroundColor(m_Colors);
    // Caption and version fonts are bold (weight 700), the text font regular; the positive heights
    // 15, 16 and 14 are cell heights of the face in m_strFontFace.
    m_CaptionFont.CreateFontW(15, 0, 0, 0, 700, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                              ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, m_strFontFace);
    m_TextFont.CreateFontW(14, 0, 0, 0, 400, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                           ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, m_strFontFace);
    m_VersionFont.CreateFontW(16, 0, 0, 0, 700, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                              ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, m_strFontFace);
    // LoadSkin comes last: it replaces every skin bitmap and may change the frame sizes m_nL, m_nT
    // and m_nB.
    LoadSkin();
}

void CTrelvanixFenster::TintBitmap(CBitmap& bitmap, double r, double g, double b) {
    BITMAP bm{};
    // Empty or invalid bitmaps are left alone, so the pixel buffer below never has size zero.
    if (!bitmap.GetBitmap(&bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return;
    BITMAPINFO info{};
    // 40 is the size of BITMAPINFOHEADER. A positive height asks for bottom-up rows; as one header
    // serves both reading and writing, row order does not affect the per-pixel tint.
    info.bmiHeader.biSize = 40;
    info.bmiHeader.biWidth = bm.bmWidth;
    info.bmiHeader.biHeight = bm.bmHeight;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    // At 32 bits per pixel rows carry no padding, so width*height words hold the whole picture,
    // each read as 0xAARRGGBB.
    std::vector<std::uint32_t> pixels(size_t(bm.bmWidth) * size_t(bm.bmHeight));
    GetDIBits(nullptr, &bitmap, 0, UINT(bm.bmHeight), pixels.data(), &info, DIB_RGB_COLORS);
    for (std::uint32_t& p : pixels)
        p = TintPixel(p, r, g, b);
    SetDIBits(nullptr, &bitmap, 0, UINT(bm.bmHeight), pixels.data(), &info, DIB_RGB_COLORS);
}

void CTrelvanixFenster::LoadSkin() {
    // Each entry names a slot, its resource and its tint: 1 multiplies by the scheme's tint
    // factors, 2 and 3 by the red, green and blue of the accent or button colour, so a component
    // of 255 keeps a channel and 0 clears it.
    struct Entry {
        Skin slot;
        UINT id;
        int tint; // 0 none, 1 scheme tint, 2 accent, 3 button
    };
    // BarTinted and BarPlain load the same resource: one tinted with the accent colour, one left
    // as it is.
    static const Entry entries[] = {
        {TopLeft, 3001, 1},      {BottomLeft, 3003, 1},    {TopRight, 3005, 1},     {BottomRight, 3007, 1},
        {ClosePressed, 3009, 2}, {CloseReleased, 3010, 3}, {CloseMask, 3011, 0},    {MinPressed, 3012, 2},
        {MinReleased, 3013, 3},  {MinMask, 3014, 0},       {ThumbDragged, 3015, 2}, {Thumb, 3016, 3},
        {ThumbMask, 3017, 0},    {BarEmpty, 3018, 1},      {BarTinted, 3019, 2},    {BarPlain, 3019, 0},
        {LampLit, 3020, 2},      {LampUnlit, 3021, 1},     {LampMask, 3022, 0},
    };
    for (const Entry& e : entries) {
        CBitmap& bm = m_Skin[e.slot];
        // Deleting first lets LoadSkin run again for a new scheme; a slot whose resource fails to
        // load stays without a bitmap, and every drawing helper checks IsCreated before using it.
        bm.DeleteObject();
        if (!bm.LoadBitmap(e.id)) continue;
        auto rgb = [&](COLORREF c) { TintBitmap(bm, GetRValue(c), GetGValue(c), GetBValue(c)); };
        if (e.tint == 1) TintBitmap(bm, m_Colors.tintRed, m_Colors.tintGreen, m_Colors.tintBlue);
        if (e.tint == 2) rgb(m_Colors.accent);
        if (e.tint == 3) rgb(m_Colors.button);
        m_SkinDC[e.slot].DeleteDC();
        // Each bitmap gets a memory DC of its own, selected once here, that the blits read from.
        m_SkinDC[e.slot].CreateCompatibleDC(nullptr);
        m_SkinDC[e.slot].SelectObject(&bm);
    }
    // TopLeft's width is the side width and its height the caption height, BottomLeft's height the
    // bottom strip height; a missing bitmap keeps the previous values (18, 18 and 36 at start).
    if (m_Skin[TopLeft].IsCreated()) {
        m_nL = m_Skin[TopLeft].GetSize().cx;
        m_nT = m_Skin[TopLeft].GetSize().cy;
    }
    if (m_Skin[BottomLeft].IsCreated()) m_nB = m_Skin[BottomLeft].GetSize().cy;
    // Bitmaps are not compared in SameInputs, so this counter in the snapshot forces the next
    // OnNcPaint to compose the frame anew.
    ++m_nSkinGeneration;
}

// ---- messages ---------------------------------------------------------------------

int CTrelvanixFenster::OnCreate(LPCREATESTRUCT) {
    // Without WS_CAPTION the system draws no title bar; the caption is part of the skin painted by
    // OnNcPaint.
    ModifyStyle(WS_CAPTION, 0);
    m_hIcon = LoadAppIcon(128);
    return 0;
}

void CTrelvanixFenster::OnDestroy() {
    CRect r;
    GetWindowRect(&r);
    // A window off the screen (minimised) keeps the stored position.
    if (r.left >= 0 && r.top >= 0)
        if (CWinApp* app = AfxGetApp()) {
            // The outer window rectangle, frame included, in screen coordinates.
            app->WriteProfileInt(L"Configuration", L"Pos Left", int(r.left));
            app->WriteProfileInt(L"Configuration", L"Pos Top", int(r.top));
            app->WriteProfileInt(L"Configuration", L"Pos Right", int(r.right));
            app->WriteProfileInt(L"Configuration", L"Pos Bottom", int(r.bottom));
        }
}

LRESULT CTrelvanixFenster::OnNcActivateMsg(WPARAM wParam, LPARAM) {
    // The frame is repainted at once in the new state and TRUE lets the activation change go
    // ahead; the default procedure is not called, so it cannot draw a caption over the skin.
    // Losing activation also drops the version hover highlight.
    m_bActive = wParam != 0;
    if (!m_bActive) m_bVersionHover = false;
    OnNcPaint();
    return TRUE;
}

LRESULT CTrelvanixFenster::OnNcCalcSizeMsg(WPARAM, LPARAM lParam) {
    // rgrc[0] arrives as the proposed window rectangle in parent coordinates and must leave as the
    // client rectangle.
    auto* p = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
    if (!p) return 0;
    const CRect w = p->rgrc[0];
    // Geometry is window-relative, so only the client is moved into parent coordinates: window
    // (100,50)-(400,250) with default sizes gives client (118,68)-(382,214). The other rectangles
    // stay window-relative, matching the window DC used for drawing.
    SFrameGeometry g = ComputeFrameGeometry(w.Width(), w.Height(), m_nL, m_nT, m_nB, m_nThumbPos);
    g.client.OffsetRect(w.left, w.top);
    p->rgrc[0] = g.client;
    // Every frame rectangle is cached here for the drawing methods and the main window, so they
    // are valid only after the first WM_NCCALCSIZE.
    m_rcClose = g.close;
    m_rcMinimize = g.minimize;
    m_rcCaption = g.caption;
    m_rcScrollTrack = g.scrollTrack;
    m_nThumbPos = g.thumbPos;
    m_rcUploadBar = g.uploadBar;
    m_rcDownloadBar = g.downloadBar;
    m_rcPeersBar = g.peersBar;
    m_rcLamps = g.lamps;
    m_rcLamp2 = g.secondLamp;
    m_rcStatus = g.status;
    return 0;
}

LRESULT CTrelvanixFenster::OnNcPaintMsg(WPARAM, LPARAM) {
    // The update region in wParam is ignored: the whole frame is drawn and default processing is
    // skipped.
    OnNcPaint();
    return 0;
}

void CTrelvanixFenster::OnSize(UINT, int cx, int cy) {
    m_nClientWidth = cx;
    m_nClientHeight = cy;
    const CSize w = GetWindowSize();
    CRgn rgn;
    // The region is one pixel larger than the window because a round-rect region leaves out its
    // right and bottom edges; corners use a 2x2 ellipse. The system owns the region after
    // SetWindowRgn, hence Detach.
    rgn.CreateRoundRectRgn(0, 0, w.cx + 1, w.cy + 1, 2, 2);
    SetWindowRgn(rgn.Detach(), TRUE);
    CRect client;
    GetClientRect(&client);
    // The version box is 180 x 40 px, 8 px in from the client's top right; a client 264 wide gives
    // x 76..256.
    m_rcVersion.right = client.right - 8;
    m_rcVersion.left = m_rcVersion.right - 180;
    m_rcVersion.top = client.top + 8;
    m_rcVersion.bottom = m_rcVersion.top + 40;
}

void CTrelvanixFenster::OnPaint() {
    CPaintDC dc(this);
    dc.SetBkColor(m_crBackground);
    CRect clip;
    dc.GetClipBox(&clip);
    // Only the clip box is filled; with OnEraseBkgnd returning TRUE this is the client's only
    // background fill.
    dc.FillSolidRect(clip, m_crBackground);
    DrawInfoTexts(&dc);
}

// ---- drawing -------------------------------------------------------------------------

void CTrelvanixFenster::StretchColumn(CDC* dc, Skin image, int column, int row, int rows, const RECT& to) {
    // Stretches one pixel column (x = column, rows tall from row) over the target, so an edge of
    // any length reuses a corner bitmap's column.
    if (!m_Skin[image].IsCreated()) return;
    dc->StretchBlt(to.left, to.top, to.right - to.left, to.bottom - to.top, &m_SkinDC[image], column, row, 1,
                   rows, SRCCOPY);
}

void CTrelvanixFenster::StretchRow(CDC* dc, Skin image, int row, const RECT& to) {
    if (!m_Skin[image].IsCreated()) return;
    // One pixel row across the image's full width, stretched to the target height.
    const int w = m_Skin[image].GetSize().cx;
    dc->StretchBlt(to.left, to.top, to.right - to.left, to.bottom - to.top, &m_SkinDC[image], 0, row, w, 1,
                   SRCCOPY);
}

void CTrelvanixFenster::DrawMasked(CDC* dc, Skin image, Skin mask, int x, int y) {
    // Both image and mask must exist; the image's own size is drawn at x, y.
    if (!m_Skin[image].IsCreated() || !m_Skin[mask].IsCreated()) return;
    const CSize s = m_Skin[image].GetSize();
    dc->MaskBlt(x, y, s.cx, s.cy, &m_SkinDC[image], 0, 0, m_Skin[mask], 0, 0, kMaskCopy);
}

void CTrelvanixFenster::DrawRightEdge(CDC* dc) {
    const CSize w = GetWindowSize();
    const int W = w.cx, H = w.cy;
    // The right side is as wide as the left (m_nL), runs from the caption height to H - m_nT and
    // is stretched from TopRight's row m_nT - 1.
    StretchRow(dc, TopRight, m_nT - 1, CRect(W - m_nL, m_nT, W, H - m_nT));
}

void CTrelvanixFenster::DrawTopEdge(CDC* dc) {
    // The top edge fills between the corners from TopLeft's column m_nL - 1.
    StretchColumn(dc, TopLeft, m_nL - 1, 0, m_nT, CRect(m_nL, 0, GetWindowSize().cx - m_nL, m_nT));
}

CTrelvanixFenster::SFrameInputs CTrelvanixFenster::FrameInputs() const {
    SFrameInputs in;
    in.size = GetWindowSize();
    in.skin = m_nSkinGeneration;
    in.colors = m_Colors;
    in.fontFace = m_strFontFace;
    in.title = m_strTitle;
    in.status = m_strStatusText;
    in.active = m_bActive;
    in.closePressed = m_bClosePressed;
    in.minimizePressed = m_bMinimizePressed;
    // The thumb counts as dragged only while both coordinates of the drag start are nonzero;
    // DrawScrollBar uses the same test.
    in.dragging = m_ptDragStart.x != 0 && m_ptDragStart.y != 0;
    in.lamp1 = m_bLamp1;
    in.lamp2 = m_bLamp2;
    in.icon = m_hIcon;
    in.thumbPos = m_nThumbPos;
    // m_rcThumb is not captured: OnNcPaint derives it from the scroll track and thumb position,
    // both in the snapshot.
    std::copy(m_nLevels, m_nLevels + 5, in.levels);
    const CRect rects[10] = {m_rcClose,       m_rcMinimize,  m_rcCaption, m_rcScrollTrack, m_rcUploadBar,
                             m_rcDownloadBar, m_rcPeersBar, m_rcLamps,   m_rcLamp2,       m_rcStatus};
    std::copy(rects, rects + 10, in.rects);
    return in;
}

bool CTrelvanixFenster::SameInputs(const SFrameInputs& a, const SFrameInputs& b) {
    const SMainColors &x = a.colors, &y = b.colors;
    // Colours are compared field by field; a field of SMainColors left out here would not cause a
    // new composition when it changes.
    const bool sameColors = x.tintRed == y.tintRed && x.redStep == y.redStep && x.tintGreen == y.tintGreen &&
                            x.greenStep == y.greenStep && x.tintBlue == y.tintBlue && x.blueStep == y.blueStep &&
                            x.base == y.base && x.accent == y.accent && x.button == y.button && x.pen == y.pen &&
                            x.statusText == y.statusText && x.activeText == y.activeText &&
                            x.inactiveText == y.inactiveText && x.captionShadow == y.captionShadow &&
                            x.versionHover == y.versionHover && x.version == y.version;
    // The icon is compared by handle and the skin by its generation counter, not by pixels.
    return sameColors && a.size == b.size && a.skin == b.skin && a.fontFace == b.fontFace &&
           a.title == b.title && a.status == b.status && a.active == b.active &&
           a.closePressed == b.closePressed && a.minimizePressed == b.minimizePressed &&
           a.dragging == b.dragging && a.lamp1 == b.lamp1 && a.lamp2 == b.lamp2 && a.icon == b.icon &&
           a.thumbPos == b.thumbPos && std::equal(a.levels, a.levels + 5, b.levels) &&
           std::equal(a.rects, a.rects + 10, b.rects);
}

void CTrelvanixFenster::OnNcPaint() {
    if (!m_hWnd) return;
    CWindowDC dc(this);
    SFrameInputs inputs = FrameInputs();
    const int W = inputs.size.cx, H = inputs.size.cy;
    // A window of zero width or height paints nothing and leaves the cache as it was.
    if (W <= 0 || H <= 0) return;
    // The thumb's rectangle is set by each paint of the scroll bar.
    m_rcThumb = CRect(m_rcScrollTrack.left, m_nThumbPos, m_rcScrollTrack.right, m_nThumbPos + 20);
    if (!m_bFrameComposed || !SameInputs(inputs, m_FrameInputs)) {
        // The off-screen bitmap is recreated only when the window size changes; state changes
        // alone reuse it.
        if (m_FrameBitmap.GetSize() != inputs.size) {
            m_FrameDC.DeleteDC();
            m_FrameBitmap.DeleteObject();
            m_FrameBitmap.CreateCompatibleBitmap(nullptr, W, H);
            m_FrameDC.CreateCompatibleDC(nullptr);
            m_FrameDC.SelectObject(&m_FrameBitmap);
        }
        // Composed on white, as the window's frame picture starts, with a
        // context of its own each time (no state left from the last one).
        CDC compose;
        compose.CreateCompatibleDC(nullptr);
        CBitmap* old = compose.SelectObject(&m_FrameBitmap);
        compose.FillSolidRect(0, 0, W, H, 0xFFFFFF);
        DrawFrame(&compose);
        compose.SelectObject(old);
        // The snapshot enters the cache only after DrawFrame; W and H were copied before, so
        // nothing reads inputs after the move.
        m_FrameInputs = std::move(inputs);
        m_bFrameComposed = true;
    }
    // The frame draws nothing under the client, which paints itself: the
    // copy leaves the client out.
    const CRect c = ComputeFrameGeometry(W, H, m_nL, m_nT, m_nB, m_nThumbPos).client;
    dc.ExcludeClipRect(&c);
    // Copied whether or not it was recomposed, so a WM_NCPAINT with nothing changed costs one
    // blit.
    dc.BitBlt(0, 0, W, H, &m_FrameDC, 0, 0, SRCCOPY);
}

void CTrelvanixFenster::DrawFrame(CDC* dc) {
    CDC& d = *dc;
    // HALFTONE applies to every StretchBlt of the edges and bars below.
    d.SetStretchBltMode(HALFTONE);
    const CSize w = GetWindowSize();
    const int W = w.cx, H = w.cy;
    // Order matters, as later pieces overwrite earlier ones: the right corners cover the ends of
    // the stretched top and bottom edges, and the status text and icon go last over the bottom
    // strip.
    d.BitBlt(0, 0, m_nL, m_nT, &m_SkinDC[TopLeft], 0, 0, SRCCOPY);
    // The left side is stretched from TopLeft's row m_nT - 1, between the caption and H - m_nT.
    StretchRow(&d, TopLeft, m_nT - 1, CRect(0, m_nT, m_nL, H - m_nT));
    DrawCloseButton(&d);
    DrawMinimizeButton(&d);
    DrawTopEdge(&d);
    DrawCaption(&d);
    d.BitBlt(0, H - m_nB, m_nL, m_nB, &m_SkinDC[BottomLeft], 0, 0, SRCCOPY);
    StretchColumn(&d, BottomLeft, m_nL - 1, 0, m_nB, CRect(m_nL, H - m_nB, W - m_nL, H));
    DrawRateBars(&d);
    DrawLamps(&d);
    const CSize tr = m_Skin[TopRight].GetSize();
    d.BitBlt(W - tr.cx, 0, tr.cx, tr.cy, &m_SkinDC[TopRight], 0, 0, SRCCOPY);
    DrawRightEdge(&d);
    DrawScrollBar(&d);
    const CSize br = m_Skin[BottomRight].GetSize();
    d.BitBlt(W - br.cx, H - br.cy, br.cx, br.cy, &m_SkinDC[BottomRight], 0, 0, SRCCOPY);
    DrawStatusText(&d);
    DrawProgramIcon(&d);
}

void CTrelvanixFenster::DrawProgramIcon(CDC* dc) {
    // At the right end of the bottom strip, when the window is wide enough
    // to leave room beside the lamps.
    const int W = GetWindowSize().cx, H = GetWindowSize().cy;
    const int corner = m_Skin[BottomRight].GetSize().cx;
    // Example: a second lamp ending at x 448 and an 18 px corner need W > 480; the icon is then
    // drawn at x W - 32, 33 px above the bottom.
    if (m_hIcon && m_rcLamp2.right + corner + 14 < W) dc->DrawIcon(W - corner - 14, H - 33, m_hIcon);
}

void CTrelvanixFenster::DrawCloseButton(CDC* dc) {
    // With a null dc the button is drawn straight onto the window DC for a quick update; as its
    // state is in the snapshot, the next OnNcPaint still recomposes the cached frame.
    if (!dc) {
        if (!m_hWnd) return;
        CWindowDC own(this);
        DrawCloseButton(&own);
        return;
    }
    DrawMasked(dc, m_bClosePressed ? ClosePressed : CloseReleased, CloseMask, m_rcClose.left, m_rcClose.top);
}

void CTrelvanixFenster::DrawMinimizeButton(CDC* dc) {
    if (!dc) {
        if (!m_hWnd) return;
        CWindowDC own(this);
        DrawMinimizeButton(&own);
        return;
    }
    DrawMasked(dc, m_bMinimizePressed ? MinPressed : MinReleased, MinMask, m_rcMinimize.left,
               m_rcMinimize.top);
}

void CTrelvanixFenster::DrawScrollBar(CDC* dc) {
    if (!dc) {
        if (!m_hWnd) return;
        CWindowDC own(this);
        // HALFTONE is needed because DrawRightEdge stretches the edge strip.
        own.SetStretchBltMode(HALFTONE);
        DrawScrollBar(&own);
        return;
    }
    // The right edge is redrawn first, which wipes the thumb at its old position before the new
    // one is drawn.
    DrawRightEdge(dc);
    // The thumb is 20 px tall, placed as OnNcPaint computes it.
    m_rcThumb = CRect(m_rcScrollTrack.left, m_nThumbPos, m_rcScrollTrack.right, m_nThumbPos + 20);
    const bool dragging = m_ptDragStart.x != 0 && m_ptDragStart.y != 0;
    DrawMasked(dc, dragging ? ThumbDragged : Thumb, ThumbMask, m_rcThumb.left, m_rcThumb.top);
}

void CTrelvanixFenster::DrawCaption(CDC* dc) {
    if (!dc) {
        if (!m_hWnd) return;
        CWindowDC own(this);
        own.SetStretchBltMode(HALFTONE);
        // The title is drawn transparently, so the top edge is redrawn first to wipe the old text.
        DrawTopEdge(&own);
        DrawCaption(&own);
        return;
    }
    dc->SetBkMode(TRANSPARENT);
    CFont* old = dc->SelectObject(&m_CaptionFont);
    CRect r = m_rcCaption;
    // A shadow in captionShadow first, then the title one pixel up and left in the active or
    // inactive colour.
    dc->SetTextColor(m_Colors.captionShadow);
    dc->DrawText(m_strTitle, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    r.OffsetRect(-1, -1);
    dc->SetTextColor(m_bActive ? m_Colors.activeText : m_Colors.inactiveText);
    dc->DrawText(m_strTitle, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    dc->SelectObject(old);
}

void CTrelvanixFenster::DrawStatusText(CDC* dc) {
    if (m_strStatusText.IsEmpty()) return;
    if (!dc) {
        if (!m_hWnd) return;
        CWindowDC own(this);
        own.SetStretchBltMode(HALFTONE);
        // Rows 16..31 of BottomLeft's column m_nL - 1 repaint the status rectangle's background
        // under the new text.
        StretchColumn(&own, BottomLeft, m_nL - 1, 16, 16, m_rcStatus);
        DrawStatusText(&own);
        return;
    }
    dc->SetBkMode(TRANSPARENT);
    CFont* old = dc->SelectObject(&m_TextFont);
    dc->SetTextColor(m_Colors.statusText);
    CRect r = m_rcStatus;
    // At most 400 characters are drawn.
    dc->DrawText(m_strStatusText.Left(400), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    dc->SelectObject(old);
}

void CTrelvanixFenster::DrawBar(CDC* dc, Skin image, int x, int y, int from, int to) {
    // Levels are pixels: the bar is 7 px tall, one px per percent, so 0..100 spans 100 px; empty
    // ranges and a missing bitmap draw nothing.
    if (to <= from || !m_Skin[image].IsCreated()) return;
    dc->StretchBlt(x + from, y, to - from, 7, &m_SkinDC[image], 0, 0, 1, 7, SRCCOPY);
}

void CTrelvanixFenster::DrawRateBars(CDC* dc) {
    dc->SetBkMode(TRANSPARENT);
    CFont* old = dc->SelectObject(&m_TextFont);
    dc->SetTextColor(m_bActive ? m_Colors.activeText : m_Colors.inactiveText);
    struct Bar {
        const CRect& rect;
        const wchar_t* label;
        int outer, inner;
    };
    // Outer is the level of the second value, inner of the first (see SetRateBars). Example outer
    // 60, inner 25: tinted 0..25, plain 25..60, empty 60..100.
    const Bar bars[] = {{m_rcUploadBar, L"ulr", m_nLevels[0], m_nLevels[1]},
                        {m_rcDownloadBar, L"dlr", m_nLevels[2], m_nLevels[3]}};
    for (const Bar& b : bars) {
        CRect r = b.rect;
        dc->DrawText(b.label, &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
        // Bars start 20 px right of their label and 4 px below the rectangle's top.
        const int x = b.rect.left + 20, y = b.rect.top + 4;
        DrawBar(dc, BarTinted, x, y, 0, b.inner);
        DrawBar(dc, BarPlain, x, y, b.inner, b.outer);
        if (b.outer < 100) DrawBar(dc, BarEmpty, x, y, b.outer, 100);
    }
    CRect r = m_rcPeersBar;
    dc->DrawText(L"prs", &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    const int x = m_rcPeersBar.left + 20, y = m_rcPeersBar.top + 4;
    // The peers bar has no inner part: tinted up to its level, empty after it.
    if (m_nLevels[4] > 0) DrawBar(dc, BarTinted, x, y, 0, m_nLevels[4]);
    if (m_nLevels[4] < 100) DrawBar(dc, BarEmpty, x, y, m_nLevels[4], 100);
    dc->SelectObject(old);
}

void CTrelvanixFenster::DrawLamps(CDC* dc) {
    if (!dc) {
        if (!m_hWnd) return;
        CWindowDC own(this);
        DrawLamps(&own);
        return;
    }
    dc->SetBkMode(TRANSPARENT);
    CFont* old = dc->SelectObject(&m_TextFont);
    dc->SetTextColor(m_bActive ? m_Colors.activeText : m_Colors.inactiveText);
    CRect r = m_rcLamps;
    dc->DrawText(L"icc", &r, DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    // The second lamp sits 10 px right of the first, as its rectangle is the first moved by 10;
    // both use the first rectangle's top.
    DrawMasked(dc, m_bLamp1 ? LampLit : LampUnlit, LampMask, m_rcLamps.left + 20, m_rcLamps.top + 4);
    DrawMasked(dc, m_bLamp2 ? LampLit : LampUnlit, LampMask, m_rcLamp2.left + 20, m_rcLamps.top + 4);
    dc->SelectObject(old);
}

void CTrelvanixFenster::RepaintBottomHalf(int left, int right, bool bars) {
    if (!m_hWnd) return;
    CWindowDC dc(this);
    dc.SetStretchBltMode(HALFTONE);
    const int H = GetWindowSize().cy;
    // The lower half of the bottom strip between left and right is wiped from BottomLeft's column
    // m_nL - 1, then only bars or lamps are redrawn; with m_nB = 36, source rows 18..35 fill y
    // H-18..H.
    StretchColumn(&dc, BottomLeft, m_nL - 1, m_nB / 2, m_nB - m_nB / 2, CRect(left, H - m_nB / 2, right, H));
    if (bars)
        DrawRateBars(&dc);
    else
        DrawLamps(&dc);
}

void CTrelvanixFenster::SetTitle(const CStringW& text) {
    // Equal text returns without drawing; otherwise the window text is set too and the caption
    // drawn directly onto the window.
    if (text == m_strTitle) return;
    m_strTitle = text;
    SetWindowTextW(text);
    DrawCaption(nullptr);
}

void CTrelvanixFenster::SetStatusLeds(bool first, bool second) {
    // Unchanged lamps return at once; otherwise only the span from the first lamp to the end of
    // the second is repainted.
    if (first == m_bLamp1 && second == m_bLamp2) return;
    m_bLamp1 = first;
    m_bLamp2 = second;
    RepaintBottomHalf(m_rcLamps.left, m_rcLamp2.right, false);
}

void CTrelvanixFenster::SetRateBars(double uploadFirst, double uploadSecond, double uploadMaximum,
                                    double downloadFirst, double downloadSecond, double downloadMaximum,
                                    double peers, double peersMaximum) {
    // Each value becomes a 0..100 level of its maximum. Example uploadFirst 30, uploadSecond 80,
    // uploadMaximum 200: inner 15, outer 40.
    const int levels[5] = {BarLevel(uploadSecond, uploadMaximum), BarLevel(uploadFirst, uploadMaximum),
                           BarLevel(downloadSecond, downloadMaximum),
                           BarLevel(downloadFirst, downloadMaximum), BarLevel(peers, peersMaximum)};
    if (std::equal(levels, levels + 5, m_nLevels)) return;
    std::copy(levels, levels + 5, m_nLevels);
    // Repaints from the end of the left side to the peers bar's right, covering all three bars.
    RepaintBottomHalf(m_nL, m_rcPeersBar.right, true);
}

void CTrelvanixFenster::DrawInfoTexts(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    CFont* old = dc->SelectObject(&m_TextFont);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(m_Colors.inactiveText);
    // The info text sits in the client's bottom 16 px, 8 px in from the left.
    CRect text(client.left + 8, client.bottom - 16, client.right, client.bottom);
    const int split = m_strInfoText.Find(L"Pee");
    // In a client wider than 424 px the text is split at its first "Pee" into two right-aligned
    // parts ending 219 and 385 px from the client's left, e.g. "Up 3 Peers 5" becomes "Up 3 " and
    // "Peers 5"; otherwise it is one left-aligned line.
    if (client.Width() > 424 && split >= 0) {
        CRect first = text, second = text;
        first.right = client.left + 8 + 211;
        second.right = client.left + 8 + 377;
        dc->DrawText(m_strInfoText.Left(split), &first, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
        dc->DrawText(m_strInfoText.Mid(split), &second, DT_RIGHT | DT_SINGLELINE | DT_NOPREFIX);
    } else {
        dc->DrawText(m_strInfoText, &text, DT_SINGLELINE | DT_NOPREFIX);
    }
    dc->SelectObject(&m_VersionFont);
    dc->SetTextColor(m_bVersionHover ? m_Colors.versionHover : m_Colors.version);
    CRect v = m_rcVersion;
    // Without DT_SINGLELINE the CR LF in the version text gives two right-aligned lines; the
    // colour follows m_bVersionHover.
    dc->DrawText(m_strVersionText, &v, DT_RIGHT | DT_NOPREFIX);
    dc->SelectObject(old);
}

} // namespace TrelvanixGrafik
