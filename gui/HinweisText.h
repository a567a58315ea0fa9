// The hint popup that opens when the mouse rests on a torrent window: a
// small top-most window with a text in a light markup (links in square-
// bracket tags, plain "http" addresses made into links), an optional map of
// the torrent's pieces, and a footer telling whether the markup is shown
// decoded or as plain text. One object serves the whole process.
#pragma once

#include <list>
#include <vector>

#include <libtorrent/bitfield.hpp>

#include "gui/DiagrammColors.h"
#include "platform/CStringW.h"
#include "platform/DC.h"
#include "platform/Gdi.h"
#include "platform/Wnd.h"

namespace TrelvanixGrafik {

struct SHintTextPart {
    RECT rect{0, 0, 0, 0}; // client coordinates, set by the layout
    CStringW text;
    bool newLine = false; // the part begins a new line
};

struct SHintTextBlock {
    std::list<SHintTextPart> parts;
    CStringW target; // empty for plain text
    CStringW tag;    // the tag name it came from
    bool IsLink() const { return !target.IsEmpty(); }
};

// Which pixels of a piece map of width x height show a missing piece: the
// pixels walk column by column, each covering the next pieces / pixels of
// them (at least one more than that share, pieces past the last ignored).
// Index x * height + y.
std::vector<bool> PieceMapMissing(const libtorrent::bitfield& pieces, int width, int height);

class CHinweisText : public CWnd {
public:
    // Timer ids: 11 closes the hint after 20 seconds; 22, armed by the torrent
    // window when the mouse leaves it, closes it once the mouse is outside.
    enum : UINT_PTR { kLifeTimer = 11, kLeaveTimer = 22 };
    static constexpr int kLineHeight = 14;
    static constexpr int kIndent = 14;
    static constexpr int kMaxText = 4096; // longer texts are cut

    CHinweisText();
    ~CHinweisText() override;

    // Lays the text out and opens the popup below the anchor (a rectangle in
    // the parent's client coordinates). colors: the colour set of the
    // hovered torrent's state; simple: a plain frame instead of the skin.
    void ShowHint(const CStringW& text, const RECT* anchor, CWnd* parent, const SDiagrammColorSet* colors,
                  bool simple);
    // The pieces the map shows; null empties it.
    void SetPieces(const libtorrent::bitfield* pieces);
    // Replaces the running timer by id (after ms); the popup closes on it.
    void ArmTimer(UINT_PTR id, UINT ms);

    // The layout steps (on the current text).
    static CStringW TrimText(const CStringW& text);
    void ParseMarkup(const CStringW& text);
    // Splits every part into words; the length of the longest word made.
    int SplitWords();
    // Places every part in a box of width w (in: the box; out: the width
    // the box grew to); returns the widest x reached, height the text's.
    int LayoutParts(CDC* measure, int& w, int& height);

    const std::list<SHintTextBlock>& Blocks() const { return m_Blocks; }
    const CStringW& Text() const { return m_strText; }
    const libtorrent::bitfield& Pieces() const { return m_Pieces; }
    const CRect& PieceRect() const { return m_rcPieces; }
    bool IsDecoded() const { return m_bDecoded; }
    void SetDecoded(bool decoded) { m_bDecoded = decoded; }
    bool IsSimple() const { return m_bSimple; }
    UINT_PTR CurrentTimer() const { return m_nTimerId; }
    const SHintTextBlock* HoveredBlock() const { return m_pHovered; }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return TRUE; }
    void OnTimer(UINT_PTR id) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonUp(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    void OnSize(UINT type, int cx, int cy) override;
    LRESULT OnNcPaintMsg(WPARAM, LPARAM);
    LRESULT OnNcCalcSizeMsg(WPARAM, LPARAM);

    DECLARE_MESSAGE_MAP()

private:
    // One step of the markup parser on the working text; false when nothing
    // could be parsed.
    bool ParseTag(CStringW& work);
    void FindAutoLinks();
    void CreateFonts();
    void LoadSkin(const SDiagrammColorSet& colors);
    void DrawBlock(CDC* dc, const SHintTextBlock& block, COLORREF colour);
    void DrawPieceMap(CDC* dc);
    const SHintTextBlock* LinkAt(CPoint point) const;

    CStringW m_strFontFace = L"Arial";
    std::list<CStringW> m_TagNames{L"url", L"img", L"email"};
    CRect m_rcPieces;
    COLORREF m_crPiece = 0;
    COLORREF m_crMissing = 0;
    libtorrent::bitfield m_Pieces;
    enum { TopLeft, TopRight, BottomRight, BottomLeft };
    CBitmap m_Corner[4], m_Mask[4];
    CDC m_CornerDC[4];
    CFont m_TextFont, m_LinkFont;
    CPen m_FramePen;
    COLORREF m_crText = 0;
    CStringW m_strText;
    UINT_PTR m_nTimerId = 0;
    std::list<SHintTextBlock> m_Blocks;
    const SHintTextBlock* m_pHovered = nullptr;
    bool m_bDecoded = true;
    bool m_bSimple = false;
};

extern CHinweisText g_HinweisText;

} // namespace TrelvanixGrafik
