// The hint popup's text: markup, words, layout, piece map and placement.
#include <algorithm>

#include <gtest/gtest.h>

#include "gui/HinweisText.h"
#include "platform/SystemMetrics.h"

using TrelvanixGrafik::CHinweisText;
using TrelvanixGrafik::SHintTextBlock;

namespace {

// Blocks as "text" (plain) or "text->target" (link), parts joined with '|'.
std::wstring Describe(const std::list<SHintTextBlock>& blocks) {
    std::wstring out;
    for (const SHintTextBlock& b : blocks) {
        if (!out.empty()) out += L" ; ";
        std::wstring parts;
        for (const auto& p : b.parts) {
            if (!parts.empty()) parts += L"|";
            parts += p.text.str();
        }
        out += parts;
        if (b.IsLink()) out += L"->" + b.target.str();
    }
    return out;
}

} // namespace

TEST(HintMarkup, TagsAndAddressesBecomeBlocks) {
    struct Case {
        const wchar_t* text;
        const wchar_t* blocks;
    };
    const Case cases[] = {
        {L"see [url=T x]the page[/url] now", L"see  ; the page->T x ;  now"},
        {L"[url]http://a/b[/url][email]m@x[/email]", L"http://a/b->http://a/b ; m@x->m@x"},
        // No tag name after "[": the bracket text stays plain.
        {L"[b]bold[/b]", L"[b] ; bold[/b]"},
        // Addresses in plain text end at a blank or "("; at the very end they stay plain.
        {L"go http://x.org (now)", L"go  ; http://x.org->http://x.org ;  (now)"},
        {L"go http://x.org", L"go  ; http://x.org"},
        // Tag names are lower case only.
        {L"[URL]x[/URL]", L"[URL] ; x[/URL]"},
        // A closing tag before the target's end: a link without text, no crash.
        {L"[url=a[/url]b]c", L"->a[/url ; b]c"},
        // A tag without its closing tag: its target is dropped, the text stays.
        {L"a [url=t]open", L"a  ; open"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        CHinweisText hint;
        hint.ParseMarkup(c.text);
        EXPECT_EQ(Describe(hint.Blocks()), c.blocks) << c.text;
    }
}

TEST(HintMarkup, WordsSplitAtBreaksAndSeventyCharacters) {
    CHinweisText hint;
    hint.ParseMarkup(CStringW(L'w', 200));
    EXPECT_EQ(hint.SplitWords(), 70);
    ASSERT_EQ(hint.Blocks().size(), 1u);
    const auto& parts = hint.Blocks().front().parts;
    ASSERT_EQ(parts.size(), 3u);
    std::vector<int> lengths;
    std::vector<bool> newLines;
    for (const auto& p : parts) {
        lengths.push_back(p.text.GetLength());
        newLines.push_back(p.newLine);
    }
    EXPECT_EQ(lengths, (std::vector<int>{70, 70, 60}));
    EXPECT_EQ(newLines, (std::vector<bool>{false, true, true}));

    CHinweisText words;
    words.ParseMarkup(L"a.b/c\r\nnext line\x25BApara");
    words.SplitWords();
    std::wstring joined;
    for (const auto& p : words.Blocks().front().parts)
        joined += (p.newLine ? L"^" : L"") + p.text.str() + L"|";
    EXPECT_EQ(joined, L"a.|b/|c|^next| line|\x25BApara|");
}

TEST(HintMarkup, TrimKeepsTheFirstCharacter) {
    EXPECT_EQ(CHinweisText::TrimText(L"   "), L" ");
    EXPECT_EQ(CHinweisText::TrimText(L"ab \r\n\n"), L"ab");
    EXPECT_EQ(CHinweisText::TrimText(L"\n"), L"\n");
}

TEST(HintPieceMap, PixelsShowMissingPiecesOfTheirShare) {
    // 1000 pieces on 20 x 14 pixels: 3.57 pieces per pixel, 4 tested each.
    libtorrent::bitfield pieces(1000, true);
    const std::vector<bool> whole = TrelvanixGrafik::PieceMapMissing(pieces, 20, 14);
    EXPECT_EQ(whole.size(), 280u);
    EXPECT_TRUE(std::none_of(whole.begin(), whole.end(), [](bool b) { return b; }));
    struct Case {
        int missingPiece;
        std::vector<int> pixels; // index x * 14 + y
    };
    // Pixel i starts at piece trunc(i x 3.57) and tests four pieces, so a
    // piece near a pixel's end is seen by the next pixel as well.
    const Case cases[] = {
        {0, {0}}, {3, {0, 1}}, {4, {1}}, {7, {2}}, {10, {2, 3}}, {999, {279}},
    };
    for (const Case& c : cases) {
        libtorrent::bitfield p(1000, true);
        p.clear_bit(c.missingPiece);
        const std::vector<bool> missing = TrelvanixGrafik::PieceMapMissing(p, 20, 14);
        ASSERT_EQ(missing.size(), 280u);
        std::vector<int> got;
        for (int i = 0; i < 280; ++i)
            if (missing[size_t(i)]) got.push_back(i);
        EXPECT_EQ(got, c.pixels) << "missing piece " << c.missingPiece;
    }
    // An empty map or no pieces: nothing to draw.
    EXPECT_TRUE(TrelvanixGrafik::PieceMapMissing(libtorrent::bitfield(), 20, 14).empty());
    EXPECT_TRUE(TrelvanixGrafik::PieceMapMissing(pieces, 0, 14).empty());
}

TEST(HintPopup, LayoutPlacesTheMapAndStaysOnTheScreen) {
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, L"P", L"P", WS_POPUP, CRect(0, 0, 400, 300), nullptr, 0));
    const TrelvanixGrafik::SDiagrammColorSet colors = TrelvanixGrafik::BuiltInDiagrammColors(0)[2];
    const int screenH = GetSystemMetrics(SM_CYSCREEN);

    CHinweisText hint;
    RECT anchor{10, 20, 310, 16};
    hint.ShowHint(L"\x25BAName\n\x25BAPieces: 1 of 2 completed", &anchor, &parent, &colors, false);
    ASSERT_NE(hint.m_hWnd, nullptr);
    CRect r;
    hint.GetWindowRect(&r);
    CPoint origin(10, 20);
    parent.ClientToScreen(&origin);
    EXPECT_EQ(r.TopLeft(), CPoint(origin.x + 2, origin.y + 2));
    EXPECT_GE(r.Width(), 300 + 16);
    // The map: below the last line, from the indent to 84 pixels before the right edge.
    const CRect map = hint.PieceRect();
    EXPECT_EQ(map.left, CHinweisText::kIndent);
    EXPECT_EQ(map.Height(), CHinweisText::kLineHeight);
    EXPECT_EQ(map.right, r.Width() - 16 - 84);
    EXPECT_EQ(hint.CurrentTimer(), UINT_PTR(CHinweisText::kLifeTimer));
    hint.DestroyWindow();

    // Near the bottom of the screen the popup opens above its anchor.
    RECT low{10, screenH - 30, 310, 16};
    hint.ShowHint(L"\x25BAName\n\x25BAComment", &low, &parent, &colors, true);
    hint.GetWindowRect(&r);
    CPoint lowOrigin(10, screenH - 30);
    parent.ClientToScreen(&lowOrigin);
    EXPECT_LE(r.bottom, lowOrigin.y);
    EXPECT_GE(r.top, 0);
    hint.DestroyWindow();

    // A very long text is cut; the popup is still made.
    hint.ShowHint(CStringW(L'x', 20000), &anchor, &parent, &colors, true);
    EXPECT_EQ(hint.Text().GetLength(), CHinweisText::kMaxText);
    EXPECT_NE(hint.m_hWnd, nullptr);
    hint.DestroyWindow();
    parent.DestroyWindow();
}
