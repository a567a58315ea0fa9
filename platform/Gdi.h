// GDI objects on cairo and pango: pens, brushes, fonts, bitmaps and
// regions, with the structures of device-independent bitmaps.
#pragma once

#include <memory>

#include "platform/CStringW.h"
#include "platform/Geometry.h"

typedef struct _cairo_surface cairo_surface_t;
typedef struct _cairo_region cairo_region_t;

// Stock values the program passes.
enum : int { PS_SOLID = 0, PS_NULL = 5 };
enum : int { FW_DONTCARE = 0, FW_NORMAL = 400, FW_BOLD = 700 };
enum : DWORD { ANSI_CHARSET = 0, DEFAULT_CHARSET = 1 };
enum : DWORD { OUT_DEFAULT_PRECIS = 0, OUT_TT_PRECIS = 4 };
enum : DWORD { CLIP_DEFAULT_PRECIS = 0, CLIP_TT_ALWAYS = 0x20 };
enum : DWORD { DEFAULT_QUALITY = 0, ANTIALIASED_QUALITY = 4 };
enum : DWORD { DEFAULT_PITCH = 0, FIXED_PITCH = 1, VARIABLE_PITCH = 2, FF_SWISS = 0x20, FF_MODERN = 0x30 };
enum : DWORD { BI_RGB = 0 };
enum : UINT { DIB_RGB_COLORS = 0 };

#pragma pack(push, 1)
struct BITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight; // negative: rows top to bottom
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
};
struct RGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
};
struct BITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
};
#pragma pack(pop)
static_assert(sizeof(BITMAPINFOHEADER) == 40 && sizeof(BITMAPINFO) == 44);

struct BITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    void* bmBits;
};

struct TEXTMETRICW {
    LONG tmHeight;
    LONG tmAscent;
    LONG tmDescent;
    LONG tmInternalLeading;
    LONG tmExternalLeading;
    LONG tmAveCharWidth;
    LONG tmMaxCharWidth;
    LONG tmWeight;
};

// Base of the objects a device context selects.
class CGdiObject {
public:
    CGdiObject() = default;
    virtual ~CGdiObject() = default;
    CGdiObject(const CGdiObject&) = delete;
    CGdiObject& operator=(const CGdiObject&) = delete;
    virtual BOOL DeleteObject() = 0;
};

class CPen : public CGdiObject {
public:
    CPen() = default;
    CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
    BOOL CreatePen(int style, int width, COLORREF color);
    BOOL DeleteObject() override;
    bool IsCreated() const { return m_created; }
    int Style() const { return m_style; }
    int Width() const { return m_width; }
    COLORREF Color() const { return m_color; }

private:
    bool m_created = false;
    int m_style = PS_SOLID;
    int m_width = 1;
    COLORREF m_color = 0;
};

class CBrush : public CGdiObject {
public:
    CBrush() = default;
    explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
    BOOL CreateSolidBrush(COLORREF color);
    BOOL DeleteObject() override;
    bool IsCreated() const { return m_created; }
    COLORREF Color() const { return m_color; }

private:
    bool m_created = false;
    COLORREF m_color = 0xFFFFFF;
};

// A font resolved through fontconfig. Heights are pixels as Windows means
// them: a positive height is the cell height (ascent + descent), a negative
// one the character (em) height.
struct FontData;
class CFont : public CGdiObject {
public:
    CFont() = default;
    ~CFont() override;
    BOOL CreateFontW(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                     BYTE underline, BYTE strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                     DWORD quality, DWORD pitchAndFamily, const wchar_t* face);
    BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic,
                    BYTE underline, BYTE strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                    DWORD quality, DWORD pitchAndFamily, const wchar_t* face) {
        return CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut,
                           charSet, outPrecision, clipPrecision, quality, pitchAndFamily, face);
    }
    BOOL DeleteObject() override;
    bool IsCreated() const { return m_data != nullptr; }
    const std::shared_ptr<const FontData>& Data() const { return m_data; }
    // The family fontconfig chose for the face (tests, diagnostics).
    CStringW ResolvedFamily() const;

private:
    std::shared_ptr<const FontData> m_data;
};

// A 32-bit colour bitmap on a cairo image surface (CAIRO_FORMAT_RGB24 has
// the byte order of a 32-bit Windows DIB), or a monochrome one (kept as
// black and white pixels of the same format).
class CBitmap : public CGdiObject {
public:
    CBitmap() = default;
    ~CBitmap() override;
    // bitsPerPixel 1 (rows padded to 16 bits, bit set = white) or 32.
    BOOL CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits);
    BOOL CreateCompatibleBitmap(class CDC* dc, int width, int height);
    // The embedded image "skin/<id>.png"; a 1-bit greyscale image becomes a
    // monochrome bitmap.
    BOOL LoadBitmap(UINT id);
    BOOL DeleteObject() override;
    int GetBitmap(BITMAP* bm) const;
    CSize GetSize() const { return CSize(m_width, m_height); }
    bool IsMonochrome() const { return m_bitsPixel == 1; }
    bool IsCreated() const { return m_surface != nullptr; }
    cairo_surface_t* Surface() const { return m_surface; }
    // Takes over a cairo RGB24 image surface (tests, decoded images).
    BOOL Attach(cairo_surface_t* rgb24Surface);

private:
    cairo_surface_t* m_surface = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_bitsPixel = 32;
};

// Region handles: scanline regions (cairo_region_t).
struct RegionData;
using HRGN = RegionData*;

HRGN CreateRectRgn(int left, int top, int right, int bottom);
// The ellipse inscribed in the box; as in GDI the right and bottom edges of
// the box lie outside, so (0, 0, w + 1, h + 1) covers a w x h window.
HRGN CreateEllipticRgn(int left, int top, int right, int bottom);
// A rectangle with corners rounded by an ellipse of ellipseWidth x ellipseHeight.
HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight);
BOOL DeleteObject(HRGN rgn);
BOOL PtInRegion(HRGN rgn, int x, int y);
int GetRgnBox(HRGN rgn, RECT* box);
// The scanline rectangles (platform use).
const cairo_region_t* RegionOf(HRGN rgn);
HRGN CopyRegion(HRGN rgn);

class CRgn : public CGdiObject {
public:
    CRgn() = default;
    ~CRgn() override;
    BOOL CreateRectRgn(int l, int t, int r, int b) { return Set(::CreateRectRgn(l, t, r, b)); }
    BOOL CreateEllipticRgn(int l, int t, int r, int b) { return Set(::CreateEllipticRgn(l, t, r, b)); }
    BOOL CreateRoundRectRgn(int l, int t, int r, int b, int w, int h) {
        return Set(::CreateRoundRectRgn(l, t, r, b, w, h));
    }
    BOOL DeleteObject() override;
    // Gives the handle away (the window that takes it owns it).
    HRGN Detach();
    BOOL PtInRegion(int x, int y) const { return ::PtInRegion(m_hObject, x, y); }
    operator HRGN() const { return m_hObject; }
    HRGN m_hObject = nullptr;

private:
    BOOL Set(HRGN rgn);
};
