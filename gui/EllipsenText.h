// A single text laid out over the horizontal lines that fit inside an
// ellipse, broken at word-like boundaries, centred vertically and drawn
// centred line by line. Two line grids (layouts) are tried; the one that
// places more of the text in fewer lines is drawn.
#pragma once

#include <memory>

#include "platform/CStringW.h"
#include "platform/DC.h"
#include "platform/Geometry.h"

namespace TrelvanixGrafik {

// How the layout measures text: the line height, and how many leading
// characters of a text fit into a width.
class ITextMeasure {
public:
    virtual ~ITextMeasure() = default;
    virtual int LineHeight() = 0;
    virtual int FitCount(const CStringW& text, int width) = 0;
};

// Measures with a font selected into a memory device context.
class CFontMeasure : public ITextMeasure {
public:
    explicit CFontMeasure(CFont* font);
    int LineHeight() override;
    int FitCount(const CStringW& text, int width) override;

private:
    CDC m_dc;
};

class CEllipsenText {
public:
    struct SLine {
        RECT rect;
        std::unique_ptr<SLine> next;
        CStringW text;
    };

    CEllipsenText() = default;
    virtual ~CEllipsenText();
    CEllipsenText(const CEllipsenText&) = delete;
    CEllipsenText& operator=(const CEllipsenText&) = delete;

    // Rebuilds the lines of both layouts for the ellipse inscribed in the
    // box, then lays the stored text out again. With a font, the work waits
    // until the lines are first asked for (drawn, counted, read): a window
    // that is sized or retitled many times before it shows, or never shows,
    // measures its text once or not at all. The font must outlive the text
    // or the next call.
    void Layout(int x, int y, int width, int height, CFont* font);
    void Layout(int x, int y, int width, int height, ITextMeasure& measure);
    // Stores the text and distributes it over the lines of both layouts.
    void SetText(const CStringW& text, CFont* font);
    void SetText(const CStringW& text, ITextMeasure& measure);
    // Draws the lines of the active layout; the caller selects the font and
    // the background mode.
    void Draw(COLORREF colour, CDC* dc) const;
    void Clear();

    const CStringW& GetText() const { return m_strText; }
    int ActiveLayout() const { Settle(); return m_nActiveLayout; }
    int LineCount(int layout) const { Settle(); return m_nLineCount[layout & 1]; }
    const SLine* FirstLine(int layout) const { Settle(); return m_pLines[layout & 1].get(); }
    CPoint Origin() const { return CPoint(m_nX, m_nY); }

private:
    // Runs the layout a font call left waiting.
    void Settle() const;

    struct SPending {
        CFont* font = nullptr; // waiting when set
        bool box = false;      // a new box (else only a new text)
        int width = 0;
        int height = 0;
    };
    mutable SPending m_Pending;

    CStringW m_strText;
    std::unique_ptr<SLine> m_pLines[2];
    int m_nActiveLayout = 0;
    int m_nX = 0;
    int m_nY = 0;
    int m_nLineCount[2] = {1, 1};
};

} // namespace TrelvanixGrafik
