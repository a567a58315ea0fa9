// The dial-gauge window of one torrent: an elliptic gauge with four dials
// (upload rate left, download rate right, countdown at the bottom, progress
// at the top), each with a needle, a swept coloured sector and a label, and
// the title laid out inside the inner ellipse; or a flat strip of texts.
// The torrent window derives from it and feeds it values.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/CStringW.h"
#include "platform/DC.h"
#include "gui/DiagrammColors.h"
#include "gui/EllipsenText.h"
#include "platform/Gdi.h"
#include "gui/Grafik.h"
#include "platform/Wnd.h"

namespace TrelvanixGrafik {

struct SDiagrammNeedle {
    std::int32_t outerX = 0, outerY = 0, innerX = 0, innerY = 0;
    double maximum = 100.0;  // value at the end of the dial
    double value = 1.0;      // never above the maximum
    double spare = 0.0;      // kept for the derived window
    double startAngle = 0.0; // angle of value 0
    double sweep = 0.0;      // signed angle from 0 to the maximum
    double anglePerUnit = 0.0;
    RECT labelRect{0, 0, 0, 0};
    CStringW label = L"0";
};

struct SDiagrammLayout {
    CRgn region; // scratch object for the window region
    CEllipsenText title;
    std::int32_t width = 166, height = 100;
    float centreX = 83.0f, centreY = 50.0f;
    std::int32_t scale = 20;
    float innerRadiusX = 0, outerRadiusX = 0, innerRadiusY = 0, outerRadiusY = 0;
    enum { UpperLeft, LowerLeft, UpperRight, LowerRight };
    POINT outerDiagonal[4]{};
    POINT innerDiagonal[4]{};
    SDiagrammNeedle download, upload, countdown, progress;
    CFont labelFont;
    CFont titleFont, uploadFont, downloadFont;
    CPen outlinePen;
};

struct SDiagrammStripGeometry {
    CRect client, square, title, progress, countdown, upload, download;
    CFont font;
};

// The rendered pixel arrays of one layout size, shared by every gauge of
// that size: per colour set the gauge with every dial empty (background)
// and with every dial swept, and the work array of the paint in progress.
struct SDiagrammImages {
    BITMAPINFO info{};
    int width = 0, height = 0, scale = 0;
    std::unique_ptr<std::uint32_t[]> work;
    std::unique_ptr<std::uint32_t[]> background[5];
    std::unique_ptr<std::uint32_t[]> swept[5];
};

class CDiagramm : public CWnd, public CGrafik {
public:
    // folder: the data folder; fileName: the torrent's file name;
    // colorSchemePath: folder of "Diagram Colors.txcs"; fontFace: face of the
    // title, label and strip fonts (not owned); base: the scheme's base colour.
    CDiagramm(const CStringW& folder, const CStringW& fileName, const CStringW& colorSchemePath,
              const wchar_t* fontFace, COLORREF base);
    ~CDiagramm() override;

    // Creates the child window (the layout's size at pos) and shows it.
    bool Create(const CStringW& name, const POINT* pos, CWnd* parent, bool stripMode);

    void SetProgressNeedle(double value); // fraction 0..1
    void SetTimeNeedle(double value);     // in the unit of the countdown maximum
    void SetDownloadNeedle(double value); // bytes per second
    void SetUploadNeedle(double value);   // bytes per second
    // Maxima at or below 1 become 1.
    void SetRateScales(double uploadMaximum, double downloadMaximum);
    void SetLayout(int index);
    int GetLayout() const { return m_nLayout; }
    std::int32_t GetLayoutWidth() const { return m_Layouts[m_nLayout].width; }
    std::int32_t GetLayoutHeight() const { return m_Layouts[m_nLayout].height; }
    void SetTitle(const CStringW& title);
    CStringW GetTitle() const { return m_strTitle; }
    CStringW GetFileName() const { return m_strFileName; }

    // Display state 0..4 (selects the colour set), hover (colour set 2).
    int GetDisplayState() const { return m_nDisplayState; }
    void SetDisplayState(int state) { m_nDisplayState = state; }
    bool IsHovering() const { return m_bHover; }
    void SetHover(bool hover) { m_bHover = hover; }
    bool IsTracking() const { return m_bTracking; }
    bool IsStripMode() const { return m_bStripMode; }
    void SetStripMode(bool on) { m_bStripMode = on; }
    bool IsMinimised() const { return m_bMinimised; }
    SDiagrammLayout& Layout(int index) { return m_Layouts[index & 1]; }
    const SDiagrammLayout& Layout(int index) const { return m_Layouts[index & 1]; }
    SDiagrammLayout& CurrentLayout() { return m_Layouts[m_nLayout]; }
    const SDiagrammStripGeometry& StripGeometry() const { return m_Strip; }
    float GetDiagonalAngle() const { return m_fDiagonalAngle; }

    // Frees the shared images of every size (the main window, once, after
    // all gauge windows). Windows still alive keep what they use.
    static void FreeSharedImages();
    // The colour sets of the process (loaded by the first gauge).
    static const SDiagrammColors& Colors() { return s_Colors; }
    // Gauge windows constructed and not yet destroyed, but at least 1 once
    // one existed.
    static int WindowCount() { return s_nWindowCount; }
    // The images this window paints with (null before its first size
    // message or in strip mode).
    std::shared_ptr<const SDiagrammImages> Images(int layout) const { return m_pImages[layout & 1]; }

    // The registered class name of the gauge windows.
    // The gauge windows' class: the crosshair cursor over them.
    static const wchar_t* ClassName();

protected:
    int OnCreate(LPCREATESTRUCT cs) override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnSize(UINT type, int cx, int cy) override;
    void OnPaint() override;

    // Geometry.
    void ComputeLayout(SDiagrammLayout& l, int cx, int cy, int scale);
    void ComputeStripGeometry(const CRect& window);
    void SetNeedle(const SDiagrammLayout& l, SDiagrammNeedle& n, double value);
    void ApplyRegion();

    // Rendering of the shared images.
    void RenderImages(SDiagrammImages& images, const SDiagrammLayout& l);
    void DrawBase(const SDiagrammLayout& l, const SDiagrammColorSet& set);
    void DrawTicks(const SDiagrammLayout& l, const SDiagrammColorSet& set);
    void DrawBevel(const SDiagrammLayout& l, const SDiagrammColorSet& set);
    // Painting.
    void FillUploadSector(const SDiagrammLayout& l);
    void FillDownloadSector(const SDiagrammLayout& l);
    void FillProgressSector(const SDiagrammLayout& l);
    void FillCountdownSector(const SDiagrammLayout& l);
    void DrawNeedleEdge(const SDiagrammLayout& l, float x0, float y0, float x1, float y1,
                        std::uint32_t colour);
    void PaintGauge(CDC* dc);
    void PaintStrip(CDC* dc);
    void DrawCountdownLabel(CDC* dc);
    void DrawProgressLabel(CDC* dc);
    void DrawUploadLabel(CDC* dc);
    void DrawDownloadLabel(CDC* dc);
    void DrawTitle(CDC* dc);
    // Colour set of the surfaces (2 while hovering) and of the texts.
    int SurfaceSet() const;
    int TextSet() const;

    int m_nDisplayState = 0;
    bool m_bStripMode = false;
    SDiagrammStripGeometry m_Strip;
    CStringW m_strColorSchemePath;
    CStringW m_strFolder;
    CStringW m_strFileName;
    CStringW m_strTitle;
    const wchar_t* m_pszFontFace = nullptr;
    SDiagrammLayout m_Layouts[2];
    int m_nLayout = 0;
    float m_fDiagonalAngle = 0.7853982f;
    bool m_bHover = false;
    bool m_bTracking = false;
    bool m_bMinimised = false;
    std::shared_ptr<SDiagrammImages> m_pImages[2];

    DECLARE_MESSAGE_MAP()

private:
    void FillSector(const SDiagrammLayout& l, const SDiagrammNeedle& n, double lowerBound, COLORREF swept,
                    POINT start, double edgeLow, double edgeHigh, int edgeDx, int edgeDy);
    void DrawStrokedLabel(CDC* dc, const SDiagrammNeedle& n, COLORREF colour);
    void DrawPlainLabel(CDC* dc, const SDiagrammNeedle& n, CFont& font, COLORREF colour, COLORREF ground);
    void DrawStripRate(CDC* dc, const CStringW& text, const CRect& column, COLORREF colour);
    std::shared_ptr<SDiagrammImages> SharedImages(int layout);

    static SDiagrammColors s_Colors;
    static bool s_bColorsTried;
    static int s_nWindowCount;
    static std::vector<std::shared_ptr<SDiagrammImages>> s_Images[2];
};

} // namespace TrelvanixGrafik
