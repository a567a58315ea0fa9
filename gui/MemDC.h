// A device context that draws off screen into a compatible bitmap and
// copies the drawing to its target when it is destroyed.
#pragma once

#include "platform/DC.h"

namespace TrelvanixGrafik {

class CMemDC : public CDC {
public:
    // rect: the area to draw (logical units of the target); null takes the
    // target's clip box. fillBackground fills it with the target's
    // background colour first.
    CMemDC(CDC* target, bool fillBackground = false, const RECT* rect = nullptr);
    ~CMemDC() override;
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;

    CMemDC* operator->() { return this; }
    operator CMemDC*() { return this; }
    const CRect& Rect() const { return m_rect; }

private:
    CBitmap* m_pOldBitmap = nullptr;
    CDC* m_pDC = nullptr;
    CRect m_rect;
    bool m_bMemDC = false;
    CBitmap m_bitmap;
};

} // namespace TrelvanixGrafik
