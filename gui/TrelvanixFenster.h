// Base class of the program's skinned main window: a top-level window
// without a caption of the window manager that paints its whole frame from
// tinted skin bitmaps (rounded corners, caption, close and minimise buttons,
// a scroll thumb, a bottom strip with the status line, three rate bars and
// two lamps) and, in its client area, an info line and the version text.
#pragma once

#include <cstdint>

#include "gui/MainColors.h"
#include "platform/DC.h"
#include "platform/Gdi.h"
#include "platform/Wnd.h"

namespace TrelvanixGrafik {

// The frame's rectangles for a window of W x H (window coordinates), from
// the side width L, caption height T and bottom strip height B.
struct SFrameGeometry {
    CRect client;
    CRect close, minimize, caption, scrollTrack, uploadBar, downloadBar, peersBar, lamps, secondLamp, status;
    int thumbPos = 0;
};
SFrameGeometry ComputeFrameGeometry(int width, int height, int L, int T, int B, int thumbPos);
// A bar's level 0..100 from a value and its maximum (0 without a maximum,
// at least 1 for any positive share).
int BarLevel(double value, double maximum);
// One pixel (0x00RRGGBB) multiplied channel-wise by r/255, g/255, b/255,
// each product limited to 0..255 (a NaN factor gives 0); the top byte stays.
std::uint32_t TintPixel(std::uint32_t pixel, double r, double g, double b);

class CTrelvanixFenster : public CWnd {
public:
    CTrelvanixFenster();
    ~CTrelvanixFenster() override;

    void SetTitle(const CStringW& text);
    void SetStatusLeds(bool first, bool second);
    void SetRateBars(double uploadFirst, double uploadSecond, double uploadMaximum, double downloadFirst,
                     double downloadSecond, double downloadMaximum, double peers, double peersMaximum);
    void DrawStatusText(CDC* dc);
    void DrawInfoTexts(CDC* dc);
    void DrawCloseButton(CDC* dc);
    void DrawMinimizeButton(CDC* dc);
    void DrawScrollBar(CDC* dc);
    void DrawCaption(CDC* dc);
    // Repaints the whole frame: a copy of the composed frame, composed anew
    // when anything it shows has changed.
    void OnNcPaint();
    // Draws every part of the frame onto dc (window coordinates).
    void DrawFrame(CDC* dc);
    static void TintBitmap(CBitmap& bitmap, double r, double g, double b);
    bool LoadMainColors(const CStringW& folder);

    const SMainColors& Colors() const { return m_Colors; }
    const CStringW& FontFace() const { return m_strFontFace; }
    int BarLevelValue(int index) const { return m_nLevels[index]; }
    bool Lamp(int index) const { return index == 0 ? m_bLamp1 : m_bLamp2; }

    // Frame geometry and state (read and changed by the main window).
    SMainColors m_Colors;
    CStringW m_strFontFace = L"Arial";
    CRect m_rcPeersBar, m_rcLamps, m_rcLamp2, m_rcDownloadBar, m_rcUploadBar;
    CRect m_rcVersion;
    bool m_bVersionHover = false;
    CStringW m_strInfoText = L"Zarvellia";
    CStringW m_strStatusText = L"TrelVVVVVv ...";
    CStringW m_strVersionText;
    CStringW m_strColorSchemePath;
    CStringW m_strTitle = L"Trelvanix";
    CFont m_CaptionFont, m_TextFont, m_VersionFont;
    COLORREF m_crBackground = 0;
    bool m_bActive = false;
    HICON m_hIcon = nullptr; // the program's icon, drawn in the bottom strip
    int m_nClientWidth = 200, m_nClientHeight = 100;
    int m_nThumbPos = 0;
    CRect m_rcThumb, m_rcScrollTrack, m_rcClose, m_rcMinimize, m_rcCaption, m_rcStatus;
    CPoint m_ptDragStart{0, 0};
    bool m_bClosePressed = false, m_bMinimizePressed = false;

    // Sizes of the skin: side width, caption height, bottom strip height.
    int SideWidth() const { return m_nL; }
    int CaptionHeight() const { return m_nT; }
    int BottomHeight() const { return m_nB; }

protected:
    LRESULT OnNcActivateMsg(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcCalcSizeMsg(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcPaintMsg(WPARAM wParam, LPARAM lParam);
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnPaint() override;
    void OnSize(UINT type, int cx, int cy) override;

    DECLARE_MESSAGE_MAP()

private:
    enum Skin {
        TopLeft,
        BottomLeft,
        TopRight,
        BottomRight,
        ClosePressed,
        CloseReleased,
        CloseMask,
        MinPressed,
        MinReleased,
        MinMask,
        ThumbDragged,
        Thumb,
        ThumbMask,
        BarEmpty,
        BarTinted,
        BarPlain,
        LampLit,
        LampUnlit,
        LampMask,
        SkinCount
    };
    void LoadSkin();
    void CreateSchemeObjects();
    void StretchColumn(CDC* dc, Skin image, int column, int row, int rows, const RECT& to);
    void StretchRow(CDC* dc, Skin image, int row, const RECT& to);
    void DrawMasked(CDC* dc, Skin image, Skin mask, int x, int y);
    void DrawBar(CDC* dc, Skin image, int x, int y, int from, int to);
    void DrawRateBars(CDC* dc);
    void DrawLamps(CDC* dc);
    void RepaintBottomHalf(int left, int right, bool bars);
    void DrawRightEdge(CDC* dc);
    void DrawTopEdge(CDC* dc);
    void DrawProgramIcon(CDC* dc);

    // Everything the composed frame depends on: the window size, the skin and
    // colours, the state of the buttons, thumb, bars and lamps and the texts.
    struct SFrameInputs {
        CSize size;
        unsigned skin = 0;
        SMainColors colors;
        CStringW fontFace, title, status;
        bool active = false, closePressed = false, minimizePressed = false, dragging = false;
        bool lamp1 = false, lamp2 = false;
        HICON icon = nullptr;
        int thumbPos = 0;
        int levels[5] = {};
        CRect rects[10];
    };
    SFrameInputs FrameInputs() const;
    static bool SameInputs(const SFrameInputs& a, const SFrameInputs& b);

    CBitmap m_Skin[SkinCount];
    unsigned m_nSkinGeneration = 0;
    // The composed frame and the inputs it was composed from.
    CBitmap m_FrameBitmap;
    CDC m_FrameDC;
    SFrameInputs m_FrameInputs;
    bool m_bFrameComposed = false;
    CDC m_SkinDC[SkinCount];
    int m_nL = 18, m_nT = 18, m_nB = 36;
    int m_nLevels[5] = {}; // upload outer, upload inner, download outer, download inner, peers
    bool m_bLamp1 = false, m_bLamp2 = false;
};

} // namespace TrelvanixGrafik
