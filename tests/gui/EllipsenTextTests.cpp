#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "gui/EllipsenText.h"

using TrelvanixGrafik::CEllipsenText;
using TrelvanixGrafik::ITextMeasure;

namespace {

// Every character is 6 pixels wide; lines are 10 pixels high.
class FixedMeasure : public ITextMeasure {
public:
    int height = 10;
    int LineHeight() override { return height; }
    int FitCount(const CStringW& text, int width) override { return std::min(text.GetLength(), width / 6); }
};

std::vector<std::wstring> Texts(const CEllipsenText& e, int layout) {
    std::vector<std::wstring> out;
    for (auto* l = e.FirstLine(layout); l; l = l->next.get())
        out.push_back(l->text.str());
    return out;
}

std::vector<RECT> Rects(const CEllipsenText& e, int layout) {
    std::vector<RECT> out;
    for (auto* l = e.FirstLine(layout); l; l = l->next.get())
        out.push_back(l->rect);
    return out;
}

// A box of one line per layout with a given width, to test breaking.
struct OneLine {
    CEllipsenText e;
    FixedMeasure m;
};

} // namespace

TEST(EllipsenText, LinesFollowTheEllipseInBothLayouts) {
    CEllipsenText e;
    FixedMeasure m;
    e.Layout(10, 20, 100, 50, m);
    // Layout 0: 5 lines from 0; layout 1: 4 lines from 5 (half a line down).
    EXPECT_EQ(e.LineCount(0), 5);
    EXPECT_EQ(e.LineCount(1), 4);
    auto r0 = Rects(e, 0);
    ASSERT_EQ(r0.size(), 5u); // positions 0,10,20 above the centre, 40,50 below; 30 is skipped
    // v = 0: the top of the ellipse has no width.
    EXPECT_EQ(r0[0].left, 60);
    EXPECT_EQ(r0[0].right, 60);
    EXPECT_EQ(r0[0].top, 20);
    EXPECT_EQ(r0[0].bottom, 30);
    // v = 10: t = 50 sin(acos(15/25)) = 40.
    EXPECT_EQ(r0[1].left, 20);
    EXPECT_EQ(r0[1].right, 100);
    // v = 40 (below the centre): the line sits on the position.
    EXPECT_EQ(r0[3].top, 50);
    EXPECT_EQ(r0[3].bottom, 60);
    EXPECT_EQ(r0[3].left, 20);
    auto r1 = Rects(e, 1);
    ASSERT_EQ(r1.size(), 4u);
    EXPECT_EQ(r1[0].top, 25);
    EXPECT_EQ(e.Origin(), CPoint(10, 20));
}

TEST(EllipsenText, ALineTallerThanTheBoxGivesNoLines) {
    CEllipsenText e;
    FixedMeasure m;
    m.height = 60;
    e.Layout(0, 0, 100, 50, m);
    EXPECT_EQ(e.FirstLine(0), nullptr); // the one grid position lies in the middle band
    EXPECT_EQ(e.FirstLine(1), nullptr);
    e.SetText(L"hello", m);
    EXPECT_EQ(e.GetText(), L"hello");
    EXPECT_EQ(e.FirstLine(0), nullptr);
}

TEST(EllipsenText, EmptyTextLeavesEveryLineEmptyAndTheLayoutAsItWas) {
    CEllipsenText e;
    FixedMeasure m;
    e.Layout(0, 0, 120, 80, m);
    e.SetText(L"some words here", m);
    int active = e.ActiveLayout();
    e.SetText(L"", m);
    for (int layout = 0; layout < 2; ++layout)
        for (auto& t : Texts(e, layout))
            EXPECT_TRUE(t.empty());
    EXPECT_EQ(e.ActiveLayout(), active);
}

TEST(EllipsenText, BreaksAtTheFirstBreakCharacterFoundInTheSecondHalf) {
    struct Case {
        std::wstring text;
        int fit; // characters that fit the first line
        std::wstring first;
    };
    const std::vector<Case> cases = {
        {L"abcdefg-hijklmno", 10, L"abcdefg-"},   // hyphen in the second half, no space
        {L"ab cdefgh-ijklmn", 10, L"ab cdefgh-"}, // space found first, but in the first half: hard cut
        {L"abcdefghijklmnop", 10, L"abcdefghij"}, // nothing to break at: hard cut
        {L"abcdef ghi.jklm", 10, L"abcdef"},      // space in the second half wins over the full stop
        {L"ab.cdefgh_ijkl", 10,
         L"ab.cdefgh_"}, // full stop before the underscore in the list, but in the first half
    };
    for (const auto& k : cases) {
        CEllipsenText e;
        FixedMeasure m;
        // A 2-line ellipse box: the widest line is the one we look at.
        e.Layout(0, 0, 1000, 20, m);
        // Shape the first line of layout 0 directly through the box width:
        // a box 20 high has lines at v = 0 (width 0) and v = 10 (below the centre).
        auto* line = const_cast<CEllipsenText::SLine*>(e.FirstLine(0));
        ASSERT_NE(line, nullptr);
        line->rect = RECT{0, 0, 6 * k.fit, 10};
        e.SetText(k.text, m);
        EXPECT_EQ(e.FirstLine(0)->text.str(), k.first) << k.text;
    }
}

TEST(EllipsenText, ZeroWidthLinesStayEmptyAndTheTextContinues) {
    CEllipsenText e;
    FixedMeasure m;
    e.Layout(0, 0, 100, 50, m);
    e.SetText(L"abc", m);
    auto t = Texts(e, 0);
    ASSERT_EQ(t.size(), 5u);
    EXPECT_TRUE(t[0].empty()); // width 0 at the very top
}

TEST(EllipsenText, AShortTextMovesDownUntilItIsCentred) {
    // Eight equal lines in layout 0: the text takes two lines in every pass.
    CEllipsenText e;
    FixedMeasure m;
    e.Layout(0, 0, 100000, 80, m);
    EXPECT_EQ(e.LineCount(0), 8);
    int i = 0;
    for (auto* l = e.FirstLine(0); l; l = l->next.get(), ++i)
        const_cast<CEllipsenText::SLine*>(l)->rect = RECT{0, i * 10, 60, i * 10 + 10};
    e.SetText(L"abcdefghij klmnop", m); // 10 characters per line
    auto t = Texts(e, 0);
    ASSERT_EQ(t.size(), 8u);
    EXPECT_EQ(t, (std::vector<std::wstring>{L"", L"", L"", L"abcdefghij", L"klmnop", L"", L"", L""}));
}

TEST(EllipsenText, TheLayoutPlacingMoreTextInFewerLinesIsActive) {
    CEllipsenText e;
    FixedMeasure m;
    e.Layout(0, 0, 166, 60, m);
    e.SetText(L"x", m);
    // Layout 1 places as many characters (1) in as many lines: layout 0 stays.
    EXPECT_EQ(e.ActiveLayout(), 0);
    e.SetText(std::wstring(200, L'w'), m);
    // Too long for either: layout 1 has five usable lines to layout 0's four
    // (its top and bottom lines have no width) and places more.
    EXPECT_EQ(e.ActiveLayout(), 1);
    e.SetText(L"", m);
    EXPECT_EQ(e.ActiveLayout(), 1);
    for (auto& t : Texts(e, 1))
        EXPECT_TRUE(t.empty()) << "no stale text on the active layout";
}

TEST(EllipsenText, ANegativeOrFlatBoxMakesNoBrokenLines) {
    CEllipsenText e;
    FixedMeasure m;
    e.Layout(0, 0, 0, 0, m); // ry = 0: the half width is no number
    for (int layout = 0; layout < 2; ++layout)
        for (const auto& r : Rects(e, layout))
            EXPECT_LE(r.right - r.left, 0);
    e.Layout(0, 0, 50, -30, m);
    e.SetText(L"text", m);
    SUCCEED();
}

// With a font the layout waits for the first look at the lines; what is then
// seen must match laying the same calls out at once with that font.
TEST(EllipsenText, AFontLayoutThatWaitsEndsLikeOneDoneAtOnce) {
    CFont font;
    font.CreateFontW(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS, ANTIALIASED_QUALITY,
                     FF_MODERN | VARIABLE_PITCH, L"Arial");
    const CStringW title = L"/home/user/Downloads/Some.Long-Torrent.Name (2024) [remastered] part_07.iso";
    struct Step {
        const char* what;
        std::function<void(CEllipsenText&, TrelvanixGrafik::ITextMeasure*)> run;
    };
    // Each case: the calls in order; nullptr measure means the font overload.
    const std::vector<std::vector<Step>> cases = {
        {{"text", [&](CEllipsenText& e, auto* m) { m ? e.SetText(title, *m) : e.SetText(title, &font); }},
         {"box", [&](CEllipsenText& e, auto* m) { m ? e.Layout(3, 4, 160, 120, *m) : e.Layout(3, 4, 160, 120, &font); }}},
        {{"box", [&](CEllipsenText& e, auto* m) { m ? e.Layout(0, 0, 90, 70, *m) : e.Layout(0, 0, 90, 70, &font); }},
         {"box", [&](CEllipsenText& e, auto* m) { m ? e.Layout(0, 0, 200, 150, *m) : e.Layout(0, 0, 200, 150, &font); }},
         {"text", [&](CEllipsenText& e, auto* m) { m ? e.SetText(title, *m) : e.SetText(title, &font); }},
         {"text", [&](CEllipsenText& e, auto* m) {
              m ? e.SetText(L"short", *m) : e.SetText(L"short", &font);
          }}},
        {{"text", [&](CEllipsenText& e, auto* m) { m ? e.SetText(title, *m) : e.SetText(title, &font); }},
         {"box", [&](CEllipsenText& e, auto* m) { m ? e.Layout(0, 0, 140, 100, *m) : e.Layout(0, 0, 140, 100, &font); }},
         {"empty", [&](CEllipsenText& e, auto* m) { m ? e.SetText(L"", *m) : e.SetText(L"", &font); }}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        CEllipsenText waiting, atOnce;
        TrelvanixGrafik::CFontMeasure measure(&font);
        for (const Step& s : cases[c]) {
            s.run(waiting, nullptr);
            s.run(atOnce, &measure);
        }
        EXPECT_EQ(waiting.GetText(), atOnce.GetText());
        EXPECT_EQ(waiting.ActiveLayout(), atOnce.ActiveLayout());
        for (int layout = 0; layout < 2; ++layout) {
            EXPECT_EQ(waiting.LineCount(layout), atOnce.LineCount(layout));
            EXPECT_EQ(Texts(waiting, layout), Texts(atOnce, layout));
            auto rw = Rects(waiting, layout), ra = Rects(atOnce, layout);
            ASSERT_EQ(rw.size(), ra.size());
            for (size_t i = 0; i < rw.size(); ++i) {
                EXPECT_EQ(rw[i].left, ra[i].left);
                EXPECT_EQ(rw[i].top, ra[i].top);
                EXPECT_EQ(rw[i].right, ra[i].right);
            }
        }
        if (c == 0) {
            // The long title really was broken over several lines.
            int filled = 0;
            for (const auto& t : Texts(waiting, waiting.ActiveLayout())) filled += t.empty() ? 0 : 1;
            EXPECT_GE(filled, 2);
        }
    }
}
