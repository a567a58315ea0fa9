// Device contexts drawing through cairo.
#pragma once

#include "CStringW.h"
#include "Geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
class CWnd;

enum : int { TRANSPARENT = 1, OPAQUE = 2 };

class CDC {
public:
    CDC() = default;
    explicit CDC(cairo_t* cr);
    virtual ~CDC();
    CDC(const CDC&) = delete;
    CDC& operator=(const CDC&) = delete;

    cairo_t* GetCairo() const { return m_cr; }
    void FillSolidRect(const RECT& r, COLORREF color);
    void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
    COLORREF SetTextColor(COLORREF color);
    COLORREF GetTextColor() const { return m_textColor; }
    int SetBkMode(int mode);
    COLORREF SetBkColor(COLORREF color);
    // Draws text with the default UI font at (x, y), the top-left corner.
    BOOL TextOutW(int x, int y, const CStringW& text);

protected:
    void Attach(cairo_t* cr, bool owned);
    cairo_t* m_cr = nullptr;
    bool m_owned = false;
    COLORREF m_textColor = 0;
    COLORREF m_bkColor = 0xFFFFFF;
    int m_bkMode = OPAQUE;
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
