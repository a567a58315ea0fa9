/*
 * Stands in for the torrent window's gauge: it keeps two layouts of needles, a title and a display
 * state, and paints them as a filled box with three lines of text. The constructor prepares both
 * layouts. Create sizes the child window from the current layout. The needle setters cap each
 * value at its needle's maximum. OnPaint reads whichever layout SetLayout last chose.
 */
#include "TorrentDiagrammBase.h"

#include "DC.h"

namespace TrelvanixGrafik {

CDiagrammStandIn::CDiagrammStandIn(const CStringW& folder, const CStringW& fileName,
                                   const CStringW& colorSchemeFolder, const wchar_t* fontFace, COLORREF baseColor)
    : m_strColorSchemeFolder(colorSchemeFolder), m_strFolder(folder), m_strFileName(fileName),
      m_strTitle(folder + fileName), m_pFontFace(fontFace), m_BaseColor(baseColor) {
    // Layout 1 is the smaller one; layout 0 keeps the struct defaults of 166 by 100.
    m_Layouts[1].width = 110;
    m_Layouts[1].height = 66;
    for (SDiagrammLayout& layout : m_Layouts) {
        layout.progress.maximum = 1.0;
        layout.progress.value = 0.1;
        // With a maximum of 1, the angle per unit equals the whole sweep.
        layout.progress.anglePerUnit = layout.progress.sweep;
        layout.titleText = fileName;
    }
}

bool CDiagrammStandIn::Create(const CStringW& name, const POINT* position, CWnd* parent, bool stripMode) {
    m_bStripMode = stripMode;
    POINT p = position ? *position : POINT{0, 0};
    CRect rect(p.x, p.y, p.x + GetLayoutWidth(), p.y + GetLayoutHeight());
    if (!CWnd::Create(L"TrelvanixDiagramm", name, WS_CHILD | WS_VISIBLE, rect, parent, 0)) return false;
    ShowWindow(SW_SHOW);
    return true;
}

void CDiagrammStandIn::SetNeedle(SDiagrammNeedle& needle, double value) {
    // Both NaN and values above the maximum become the maximum, so maximum 1 with value 1.5 gives
    // 1; negative values are kept.
    if (std::isnan(value) || value > needle.maximum) value = needle.maximum;
    needle.value = value;
}

void CDiagrammStandIn::SetNeedleMaximum(SDiagrammNeedle& needle, double maximum) {
    needle.maximum = maximum;
    // A maximum of 0 would divide by zero here; SetRateScales always passes at least 1.
    needle.anglePerUnit = needle.sweep / maximum;
    // Re-caps the existing value against the new maximum.
    SetNeedle(needle, needle.value);
}

void CDiagrammStandIn::SetRateScales(double uploadMaximum, double downloadMaximum) {
    SetNeedleMaximum(Layout().upload, uploadMaximum <= 1 ? 1 : uploadMaximum);
    SetNeedleMaximum(Layout().download, downloadMaximum <= 1 ? 1 : downloadMaximum);
}

void CDiagrammStandIn::SetLayout(int index) {
    // Only indices 0 and 1 match the two entries of m_Layouts; the window is not resized here.
    if (index == m_nLayout || index < 0 || index > 1) return;
    m_nLayout = index;
}

void CDiagrammStandIn::SetTitle(const CStringW& title) {
    m_strTitle = title;
    // Only the current layout's text changes; the other layout keeps its old title.
    Layout().titleText = title;
}

void CDiagrammStandIn::OnPaint() {
    static const COLORREF kStateColors[5] = {0x464664, 0x5A4646, 0x5A4646, 0x329632, 0x0000C8};
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    // The unsigned cast sends negative states, like those above 4, to the colour of state 4.
    dc.FillSolidRect(client, kStateColors[unsigned(m_nDisplayState) < 5 ? m_nDisplayState : 4]);
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(0xC8C8C8);
    const SDiagrammLayout& l = Layout();
    dc.TextOutW(4, 4, l.titleText);
    dc.TextOutW(4, client.Height() / 2, l.progress.label + L"  " + l.countdown.label);
    dc.TextOutW(4, client.Height() - 18, l.upload.label + L" / " + l.download.label);
}

} // namespace TrelvanixGrafik
