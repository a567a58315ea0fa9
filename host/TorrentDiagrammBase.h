// The window a torrent window derives from.
//
// The torrent window is drawn as a dial gauge (TrelvanixGrafik::CDiagramm of
// the drawing library). Until that gauge is linked into this program, the
// small stand-in below takes its place: it keeps the same state the gauge
// reads (display state, the four needles of both layouts with their maxima,
// values and labels, the title, the layout index, hover and tracking) and
// paints a plain box with the title and the state text. Switching to the
// real gauge is a change of the alias at the end of this file.
#pragma once

#include <cmath>

#include "CStringW.h"
#include "Wnd.h"

namespace TrelvanixGrafik {

// One needle of one layout.
struct SDiagrammNeedle {
    double maximum = 100.0;
    double value = 1.0;
    double startAngle = 0.7853982;
    double sweep = 0.7853982;
    double anglePerUnit = 0.7853982 * 0.01;
    CStringW label = L"0";
};

// One of the two layouts (0 full size, 1 two thirds).
struct SDiagrammLayout {
    int width = 166;
    int height = 100;
    SDiagrammNeedle download, upload, countdown, progress;
    CStringW titleText; // the text shown in the gauge's centre
};

class CDiagrammStandIn : public CWnd {
public:
    CDiagrammStandIn(const CStringW& folder, const CStringW& fileName, const CStringW& colorSchemeFolder,
                     const wchar_t* fontFace, COLORREF baseColor);
    ~CDiagrammStandIn() override = default;

    // Creates the child window ("Torrent" as its text) at the position with
    // the current layout's size. Strip mode is remembered.
    bool Create(const CStringW& name, const POINT* position, CWnd* parent, bool stripMode);

    void SetProgressNeedle(double value) { SetNeedle(Layout().progress, value); }
    void SetTimeNeedle(double value) { SetNeedle(Layout().countdown, value); }
    void SetDownloadNeedle(double value) { SetNeedle(Layout().download, value); }
    void SetUploadNeedle(double value) { SetNeedle(Layout().upload, value); }
    void SetRateScales(double uploadMaximum, double downloadMaximum);
    void SetLayout(int index);
    int GetLayoutWidth() const { return Layout().width; }
    int GetLayoutHeight() const { return Layout().height; }
    void SetTitle(const CStringW& title);
    CStringW GetTitle() const { return m_strTitle; }
    CStringW GetFileName() const { return m_strFileName; }
    static void FreeSharedImages() {}

    // Sets a needle's value: at most its maximum; not a number gives the maximum.
    static void SetNeedle(SDiagrammNeedle& needle, double value);
    // Sets a needle's maximum (at most 1 becomes 1 where asked) and re-sets its value.
    static void SetNeedleMaximum(SDiagrammNeedle& needle, double maximum);

    SDiagrammLayout& Layout() { return m_Layouts[m_nLayout]; }
    const SDiagrammLayout& Layout() const { return m_Layouts[m_nLayout]; }

    int m_nDisplayState = 0; // 0 stopped, 1 queued, 2 active, 3 complete, 4 fault
    bool m_bStripMode = false;
    CStringW m_strColorSchemeFolder;
    CStringW m_strFolder;
    CStringW m_strFileName;
    CStringW m_strTitle;
    const wchar_t* m_pFontFace = nullptr;
    COLORREF m_BaseColor = 0;
    SDiagrammLayout m_Layouts[2];
    int m_nLayout = 0;
    bool m_bHover = false;
    bool m_bTracking = false;

protected:
    void OnPaint() override;
};

} // namespace TrelvanixGrafik

using CTorrentDiagrammBase = TrelvanixGrafik::CDiagrammStandIn;
