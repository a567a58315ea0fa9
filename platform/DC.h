// Device contexts drawing through cairo, text through pango.
//
// A CDC draws on a cairo context: the one of a paint in progress (CPaintDC),
// one opened on a window outside painting (CWindowDC, CClientDC), or one on
// the bitmap selected into a memory context (CreateCompatibleDC). Logical
// coordinates map to device pixels through the mapping mode, as in GDI.
#pragma once

#include <memory>
#include <vector>

#include "platform/CStringW.h"
#include "platform/Gdi.h"
#include "platform/Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct cairo_path cairo_path_t;
struct FontData;
class CWnd;
class CDC;
using HDC = CDC*;

enum : int { TRANSPARENT = 1, OPAQUE = 2 };
enum : int { NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };
enum : int { MM_TEXT = 1, MM_ISOTROPIC = 7, MM_ANISOTROPIC = 8 };
enum : int { BLACKONWHITE = 1, WHITEONBLACK = 2, COLORONCOLOR = 3, HALFTONE = 4 };
enum : DWORD { SRCCOPY = 0x00CC0020, DSTCOPY = 0x00AA0029 };
constexpr DWORD MAKEROP4(DWORD fore, DWORD back) {
    return ((back << 8) & 0xFF000000) | fore;
}

// DrawText formats.
enum : UINT {
    DT_TOP = 0x0,
    DT_LEFT = 0x0,
    DT_CENTER = 0x1,
    DT_RIGHT = 0x2,
    DT_VCENTER = 0x4,
    DT_BOTTOM = 0x8,
    DT_WORDBREAK = 0x10,
    DT_SINGLELINE = 0x20,
    DT_EXPANDTABS = 0x40,
    DT_NOCLIP = 0x100,
    DT_CALCRECT = 0x400,
    DT_NOPREFIX = 0x800,
    DT_END_ELLIPSIS = 0x8000,
};

class CDC {
public:
    CDC();
    explicit CDC(cairo_t* cr);
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    HDC GetSafeHdc() { return this; }
    cairo_t* GetCairo() const { return m_cr; }
    // A memory context: draws into the bitmap selected into it (a 1 x 1
    // bitmap until then).
    BOOL CreateCompatibleDC(CDC* dc);
    BOOL DeleteDC();
    BOOL IsPrinting() const { return FALSE; }

    // Selection returns the object selected before (null for the built-in one).
    CFont* SelectObject(CFont* font);
    CPen* SelectObject(CPen* pen);
    CBrush* SelectObject(CBrush* brush);
    CBitmap* SelectObject(CBitmap* bitmap);
    CBitmap* GetCurrentBitmap() const { return m_bitmap; }

    // Saves the selected objects, colours, modes, mapping and clipping.
    int SaveDC();
    // A negative index counts back from the last save.
    BOOL RestoreDC(int saved);

    int SetMapMode(int mode);
    int GetMapMode() const { return m_state.mapMode; }
    CSize SetWindowExt(int cx, int cy);
    CSize SetWindowExt(SIZE s) { return SetWindowExt(s.cx, s.cy); }
    CSize GetWindowExt() const { return m_state.winExt; }
    CSize SetViewportExt(int cx, int cy);
    CSize SetViewportExt(SIZE s) { return SetViewportExt(s.cx, s.cy); }
    CSize GetViewportExt() const { return m_state.vpExt; }
    CPoint SetWindowOrg(int x, int y);
    CPoint SetWindowOrg(POINT p) { return SetWindowOrg(p.x, p.y); }
    CPoint GetWindowOrg() const { return m_state.winOrg; }
    CPoint SetViewportOrg(int x, int y);
    CPoint GetViewportOrg() const { return m_state.vpOrg; }
    void LPtoDP(POINT* points, int count = 1) const;
    void LPtoDP(RECT* r) const;
    void DPtoLP(POINT* points, int count = 1) const;
    void DPtoLP(RECT* r) const;

    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_state.textColor; }
    COLORREF SetBkColor(COLORREF color);
    COLORREF GetBkColor() const { return m_state.bkColor; }
    int SetBkMode(int mode);
    int GetBkMode() const { return m_state.bkMode; }
    int SetStretchBltMode(int mode);
    int GetStretchBltMode() const { return m_state.stretchMode; }
    // The bounds of what may be drawn, in logical units.
    int GetClipBox(RECT* r) const;
    // Takes a rectangle (logical units) out of what may be drawn; kept
    // until the context is restored past it. Returns COMPLEXREGION, or 0
    // without a context.
    int ExcludeClipRect(int left, int top, int right, int bottom);
    int ExcludeClipRect(const RECT* r) {
        return r ? ExcludeClipRect(r->left, r->top, r->right, r->bottom) : 0;
    }

    void FillSolidRect(const RECT& r, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    void FillRect(const RECT* r, CBrush* brush);
    CPoint MoveTo(int x, int y);
    // A line with the selected pen; the end point is not drawn.
    BOOL LineTo(int x, int y);
    // The focus mark: a dotted frame one pixel wide just inside the
    // rectangle, every other pixel inverted, so that drawing it again
    // takes it away.
    void DrawFocusRect(const RECT* r);

    // Text with the selected font; the top-left corner at (x, y).
    BOOL TextOutW(int x, int y, const CStringW& text);
    BOOL TextOut(int x, int y, const CStringW& text) { return TextOutW(x, y, text); }
    // DrawText with the formats above; count -1 means up to the NUL. Returns
    // the height of the text. Without DT_NOPREFIX '&' underlines the next
    // character and "&&" shows one '&'. With DT_END_ELLIPSIS a line wider
    // than the rectangle keeps its start and ends with "..." (in every
    // alignment).
    int DrawTextW(const wchar_t* text, int count, RECT* r, UINT format);
    int DrawText(const CStringW& text, RECT* r, UINT format) { return DrawTextW(text, -1, r, format); }
    int DrawText(const wchar_t* text, int count, RECT* r, UINT format) {
        return DrawTextW(text, count, r, format);
    }
    CSize GetTextExtent(const CStringW& text) const;
    CSize GetTextExtent(const wchar_t* text, int count) const;
    // How many characters fit into maxExtent pixels (fit), the right edge of
    // each character (dx, count entries) and the extent of the whole text.
    BOOL GetTextExtentExPoint(const wchar_t* text, int count, int maxExtent, int* fit, int* dx,
                              SIZE* size) const;
    BOOL GetTextMetrics(TEXTMETRICW* tm) const;

    // Paths: text drawn between BeginPath and EndPath becomes the path's
    // outline; StrokePath draws it with the selected pen.
    BOOL BeginPath();
    BOOL EndPath();
    BOOL AbortPath();
    BOOL StrokePath();

    BOOL BitBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, DWORD rop);
    // HALFTONE filters; other modes take the nearest pixel. A 1-pixel strip
    // of the source stretches to a uniform band.
    BOOL StretchBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, int srcWidth,
                    int srcHeight, DWORD rop);
    // The source where the monochrome mask is white (foreground operation),
    // the background operation elsewhere; SRCCOPY and DSTCOPY are supported.
    BOOL MaskBlt(int x, int y, int width, int height, CDC* src, int xSrc, int ySrc, CBitmap& mask, int xMask,
                 int yMask, DWORD rop);

    // The icon at its own size with its top-left corner at (x, y), blended
    // by its transparency.
    BOOL DrawIcon(int x, int y, HICON icon);
    BOOL DrawIcon(POINT p, HICON icon) { return DrawIcon(p.x, p.y, icon); }
    // Copies rows of a 32-bit DIB to the context (biHeight < 0: top row first).
    int SetDIBitsToDevice(int x, int y, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                          UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage);

protected:
    struct State {
        CFont* fontObject = nullptr;
        std::shared_ptr<const FontData> font;
        CPen* penObject = nullptr;
        int penStyle = 0;
        int penWidth = 1;
        COLORREF penColor = 0;
        CBrush* brushObject = nullptr;
        COLORREF brushColor = 0xFFFFFF;
        COLORREF textColor = 0;
        COLORREF bkColor = 0xFFFFFF;
        int bkMode = OPAQUE;
        int stretchMode = BLACKONWHITE;
        int mapMode = MM_TEXT;
        CPoint winOrg, vpOrg;
        CSize winExt{1, 1}, vpExt{1, 1};
        CPoint pos;
    };

    void Attach(cairo_t* cr, bool owned);
    void Release();
    void ApplyTransform();
    CSize SetExtent(CSize& extent, int cx, int cy);
    void MapPoints(POINT* points, int count, bool toDevice) const;
    // Draws (or adds to the path) one line of text with its top-left corner at (x, y).
    void DrawLine(int x, int y, const std::wstring& text, int underline, bool fillBackground);
    const std::shared_ptr<const FontData>& Font() const;

    cairo_t* m_cr = nullptr;
    bool m_owned = false;
    State m_state;
    std::vector<State> m_saved;
    CBitmap* m_bitmap = nullptr;
    CBitmap m_defaultBitmap;
    bool m_memory = false;
    bool m_inPath = false;
    cairo_path_t* m_path = nullptr;
    double m_base[6] = {1, 0, 0, 1, 0, 0}; // the device transform the context came with
};

// The device context of a WM_PAINT in progress. Outside a paint it draws
// into a throw-away surface.
class CPaintDC : public CDC {
public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;

private:
    cairo_surface_t* m_scratch = nullptr;
};

// Drawing on a window outside its paint handler. Within the window's own
// paint it draws into that paint. Otherwise the drawing is recorded and
// shown on top of the window's next paint, which follows at once (the area
// drawn is invalidated): as on Windows it stays until that area is painted
// again. CWindowDC covers the whole window, CClientDC the client area; here
// both are the same area.
// CWindowDC covers the whole window in window coordinates (the frame of a
// top-level window included), CClientDC the client area only.
class CWindowDC : public CDC {
public:
    explicit CWindowDC(CWnd* wnd) : CWindowDC(wnd, false) {}
    ~CWindowDC() override;

protected:
    CWindowDC(CWnd* wnd, bool clientOnly);

private:
    CWnd* m_wnd = nullptr;
    bool m_windowCoordinates = false;
    cairo_surface_t* m_recording = nullptr;
    cairo_surface_t* m_scratch = nullptr;
};

class CClientDC : public CWindowDC {
public:
    explicit CClientDC(CWnd* wnd) : CWindowDC(wnd, true) {}
};

// Pixel rows of a bitmap as a 32-bit DIB: with bits null only the header is
// filled. Monochrome bitmaps read as black and white.
int GetDIBits(HDC dc, CBitmap* bitmap, UINT startScan, UINT scanLines, void* bits, BITMAPINFO* info,
              UINT usage);
int SetDIBits(HDC dc, CBitmap* bitmap, UINT startScan, UINT scanLines, const void* bits,
              const BITMAPINFO* info, UINT usage);
inline int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSrc, int ySrc,
                             UINT startScan, UINT scanLines, const void* bits, const BITMAPINFO* info,
                             UINT usage) {
    return dc ? dc->SetDIBitsToDevice(x, y, width, height, xSrc, ySrc, startScan, scanLines, bits, info,
                                      usage)
              : 0;
}
inline BOOL GetTextExtentExPointW(HDC dc, const wchar_t* text, int count, int maxExtent, int* fit, int* dx,
                                  SIZE* size) {
    return dc ? dc->GetTextExtentExPoint(text, count, maxExtent, fit, dx, size) : FALSE;
}
inline BOOL GetTextMetricsW(HDC dc, TEXTMETRICW* tm) {
    return dc ? dc->GetTextMetrics(tm) : FALSE;
}

namespace Platform {
// Window class use: draws what window DCs drew on the window since its last
// paint (after its WM_PAINT), and forgets it when the window goes.
void ReplayDirectDrawing(CWnd* wnd, cairo_t* cr);
void DropDirectDrawing(CWnd* wnd);
} // namespace Platform
