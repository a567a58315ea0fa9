/*
 * Buffers drawing for a target context. The constructor sets up a compatible bitmap with the
 * target's mapping so logical coordinates match, and the destructor copies the result to the
 * target. A printing target is drawn on directly instead.
 */
#include "gui/MemDC.h"

namespace TrelvanixGrafik {

CMemDC::CMemDC(CDC* target, bool fillBackground, const RECT* rect) : m_pDC(target) {
    m_bMemDC = !target->IsPrinting();
    if (rect)
        m_rect = *rect;
    else
        target->GetClipBox(&m_rect);
    if (m_bMemDC) {
        CreateCompatibleDC(target);
        // The bitmap is sized in device pixels, so the rectangle goes to device units for
        // CreateCompatibleBitmap and back to logical units afterwards.
        target->LPtoDP(&m_rect);
        m_bitmap.CreateCompatibleBitmap(target, m_rect.Width(), m_rect.Height());
        m_pOldBitmap = SelectObject(&m_bitmap);
        SetMapMode(target->GetMapMode());
        SetWindowExt(target->GetWindowExt());
        SetViewportExt(target->GetViewportExt());
        target->DPtoLP(&m_rect);
        // Maps the rectangle's top-left corner to the bitmap's origin, so drawing at target
        // coordinates lands in the bitmap.
        SetWindowOrg(m_rect.left, m_rect.top);
    } else {
        // A printer context is drawn on directly.
        Attach(target->GetCairo(), false);
    }
    if (fillBackground) FillSolidRect(m_rect, target->GetBkColor());
}

CMemDC::~CMemDC() {
    if (m_bMemDC) {
        // Copies the bitmap back at the same logical rectangle, then selects the previous bitmap
        // again.
        m_pDC->BitBlt(m_rect.left, m_rect.top, m_rect.Width(), m_rect.Height(), this, m_rect.left, m_rect.top,
                      SRCCOPY);
        SelectObject(m_pOldBitmap);
    } else {
        m_cr = nullptr; // borrowed, only forgotten
        m_owned = false;
    }
}

} // namespace TrelvanixGrafik
