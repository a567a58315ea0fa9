// An owner-drawn push button in a face colour of the caller's choice, with
// a three-dimensional frame derived from that colour; pressed, it draws
// sunken. The dialog template gives the control the kind "ownerdraw".
#pragma once

#include "platform/Controls.h"
#include "platform/Gdi.h"

class CFarbKnopf : public CButton {
public:
    CFarbKnopf();
    ~CFarbKnopf() override;

    // A text colour above 0x00FFFFFF is automatic: black on a light face
    // (any channel of 128 or more), white otherwise.
    void SetColors(COLORREF text, COLORREF face);
    void DrawItem(LPDRAWITEMSTRUCT dis) override;

    // The frame colours for a face colour and the system button face.
    struct SPenColors {
        COLORREF outerBlend, innerBlend, light, dark, text;
    };
    static SPenColors ComputePenColors(COLORREF face, COLORREF text, COLORREF buttonFace);

    COLORREF GetFaceColor() const { return m_crFace; }
    COLORREF GetTextColor() const { return m_crText; }
    bool IsPressed() const { return m_bPressed; }

protected:
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;

private:
    void CreatePens();
    void DeletePens();

    COLORREF m_crText = 0x00FFFFFF;
    bool m_bPressed = false;
    CBrush* m_pFaceBrush = nullptr;
    CPen* m_pLightPen = nullptr;
    CPen* m_pOuterBlendPen = nullptr;
    CPen* m_pInnerBlendPen = nullptr;
    CPen* m_pDarkPen = nullptr;
    CPen* m_pBlackPen = nullptr;
    CPen* m_pFacePen = nullptr;
    CPen* m_pTextPen = nullptr;
    COLORREF m_crFace = RGB(192, 64, 64);
};
