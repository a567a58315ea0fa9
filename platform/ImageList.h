// CImageList: small images of one size for tree items, loaded from the
// embedded icons ("icons/<id>.png"). Copying shares the images.
#pragma once

#include <memory>
#include <vector>

#include "platform/WinTypes.h"

enum : UINT { ILC_MASK = 0x1, ILC_COLOR32 = 0x20 };
enum : int { TVSIL_NORMAL = 0 };

class CImageList {
public:
    CImageList();
    ~CImageList();
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    // Appends the icon resource, scaled to the list's size; its index, or
    // -1 when there is no such icon.
    int AddIcon(UINT iconId);
    int GetImageCount() const;
    int Width() const { return m_cx; }
    int Height() const { return m_cy; }
    // The image (a GdkPixbuf), or null. For the layer's controls.
    void* GetImage(int index) const;

private:
    struct Images;
    std::shared_ptr<Images> m_images;
    int m_cx = 16, m_cy = 16;
};
