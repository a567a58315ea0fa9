/*
 * An owner-drawn push button in chosen face and text colours. The constructor and SetColors derive
 * seven pens and a face brush from those colours and the system button-face colour. DrawItem draws
 * nested frames, then a raised or pressed bevel depending on m_bPressed, fills the face and
 * centres the caption. Mouse down and up set m_bPressed, repaint, and pass the message on with
 * Default.
 */
#include "gui/FarbKnopf.h"

#include <algorithm>

#include "platform/DC.h"
#include "platform/SysColors.h"

namespace {
// A weighted mix capped at 255. For example, 0.6666*240 + 0.3333*0 gives 159.
int Blend(double s, double f, int sv, int fv) {
    return std::min(255, int(s * sv + f * fv));
}

// Outlines r inside its bounds, with the right and bottom edges at right-1 and bottom-1, then
// restores the previous pen.
void Frame(CDC* dc, CPen* pen, const CRect& r) {
    CPen* old = dc->SelectObject(pen);
    dc->MoveTo(r.left, r.top);
    dc->LineTo(r.right - 1, r.top);
    dc->LineTo(r.right - 1, r.bottom - 1);
    dc->LineTo(r.left, r.bottom - 1);
    dc->LineTo(r.left, r.top);
    dc->SelectObject(old);
}
} // namespace

CFarbKnopf::CFarbKnopf() {
    m_pFaceBrush = new CBrush(m_crFace);
    CreatePens();
}

CFarbKnopf::~CFarbKnopf() {
    delete m_pFaceBrush;
    DeletePens();
}

// The outer blend is two thirds system colour and one third face, and the inner blend is the
// reverse, so the frames step from the surroundings to the face. Light adds 90 (255 above 165) and
// dark subtracts 50 (0 below 50). For example, a channel of 200 gives 255 and 150.
CFarbKnopf::SPenColors CFarbKnopf::ComputePenColors(COLORREF face, COLORREF text, COLORREF s) {
    SPenColors c{};
    int f[3] = {GetRValue(face), GetGValue(face), GetBValue(face)};
    int b[3] = {GetRValue(s), GetGValue(s), GetBValue(s)};
    int outer[3], inner[3], light[3], dark[3];
    for (int i = 0; i < 3; ++i) {
        outer[i] = Blend(0.6666, 0.3333, b[i], f[i]);
        inner[i] = Blend(0.3333, 0.6666, b[i], f[i]);
        light[i] = f[i] > 165 ? 255 : f[i] + 90;
        dark[i] = f[i] < 50 ? 0 : f[i] - 50;
    }
    c.outerBlend = RGB(outer[0], outer[1], outer[2]);
    c.innerBlend = RGB(inner[0], inner[1], inner[2]);
    c.light = RGB(light[0], light[1], light[2]);
    c.dark = RGB(dark[0], dark[1], dark[2]);
    // A text colour above 0x00FFFFFF means automatic. It becomes black if any face channel has its
    // high bit set, else white, so face 0x404040 gets white.
    c.text = text > 0x00FFFFFF ? ((face & 0x00808080) ? RGB(0, 0, 0) : RGB(255, 255, 255)) : text;
    return c;
}

void CFarbKnopf::DeletePens() {
    // Nulling after delete makes a repeated call delete nullptr, which does nothing.
    for (CPen** p : {&m_pLightPen, &m_pOuterBlendPen, &m_pInnerBlendPen, &m_pDarkPen, &m_pBlackPen,
                     &m_pFacePen, &m_pTextPen}) {
        delete *p;
        *p = nullptr;
    }
}

void CFarbKnopf::CreatePens() {
    SPenColors c = ComputePenColors(m_crFace, m_crText, GetSysColor(COLOR_BTNFACE));
    m_crText = c.text; // automatic is resolved once
    m_pOuterBlendPen = new CPen(PS_SOLID, 1, c.outerBlend);
    m_pInnerBlendPen = new CPen(PS_SOLID, 1, c.innerBlend);
    m_pLightPen = new CPen(PS_SOLID, 1, c.light);
    m_pDarkPen = new CPen(PS_SOLID, 1, c.dark);
    m_pBlackPen = new CPen(PS_SOLID, 1, RGB(0, 0, 0));
    m_pFacePen = new CPen(PS_SOLID, 1, m_crFace);
    m_pTextPen = new CPen(PS_SOLID, 1, m_crText);
}

void CFarbKnopf::SetColors(COLORREF text, COLORREF face) {
    m_crText = text;
    m_crFace = face;
    // The brush and pens follow the new colours. The repaint is skipped before the window exists.
    delete m_pFaceBrush;
    m_pFaceBrush = new CBrush(face);
    DeletePens();
    CreatePens();
    if (GetSafeHwnd()) Invalidate(TRUE);
}

void CFarbKnopf::OnLButtonDown(UINT, CPoint) {
    m_bPressed = true;
    Invalidate(TRUE);
    Default();
}

void CFarbKnopf::OnLButtonUp(UINT, CPoint) {
    m_bPressed = false;
    Invalidate(TRUE);
    Default();
}

void CFarbKnopf::DrawItem(LPDRAWITEMSTRUCT dis) {
    CDC* dc = dis->hDC;
    CRect r(dis->rcItem);
    Frame(dc, m_pOuterBlendPen, r);
    r.DeflateRect(1, 1);
    Frame(dc, m_pInnerBlendPen, r);
    r.DeflateRect(1, 1);
    Frame(dc, m_pFacePen, r);
    // The text box is inset from the item's outer edge, apart from the frames. When pressed, it
    // shifts by one pixel right and down.
    CRect text(dis->rcItem.left + 4, dis->rcItem.top + 4, dis->rcItem.right - 2, dis->rcItem.bottom - 2);
    r.DeflateRect(1, 1);
    if (m_bPressed) {
        Frame(dc, m_pBlackPen, r);
        r.DeflateRect(1, 1);
        Frame(dc, m_pDarkPen, r);
        r.DeflateRect(1, 1);
        text.OffsetRect(1, 1);
    } else {
        // A raised bevel.
        int l = r.left, t = r.top, rr = r.right, b = r.bottom;
        CPen* old = dc->SelectObject(m_pLightPen);
        dc->MoveTo(l, b - 2);
        dc->LineTo(l, t);
        dc->LineTo(rr - 1, t);
        dc->SelectObject(m_pDarkPen);
        dc->MoveTo(l + 1, b - 2);
        dc->LineTo(rr - 2, b - 2);
        dc->LineTo(rr - 2, t);
        dc->SelectObject(m_pBlackPen);
        dc->MoveTo(l, b - 1);
        dc->LineTo(rr - 1, b - 1);
        dc->LineTo(rr - 1, t - 1);
        dc->SelectObject(old);
        // The face fill excludes the bevel lines just drawn.
        r = CRect(l + 1, t + 1, rr - 2, b - 2);
    }
    dc->FillRect(&r, m_pFaceBrush);
    CStringW caption;
    GetWindowTextW(caption);
    // The captions "+" and "-" sit one pixel higher than other captions.
    int up = (caption == L"+" || caption == L"-") ? 2 : 1;
    text.top -= up;
    text.bottom -= up;
    text.left -= 1;
    text.right -= 1;
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(m_crText);
    dc->DrawText(caption, &text, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOCLIP);
}
