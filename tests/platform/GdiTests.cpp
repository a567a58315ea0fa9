// The drawing layer on image surfaces: fonts, text, regions, blits, DIBs,
// paths, saved states and map modes.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/DC.h"
#include "platform/Gdi.h"

namespace {

// A memory DC over a bitmap filled white, with pixel access.
struct Canvas {
    CBitmap bitmap;
    CDC dc;
    int w, h;
    // A 32-bit bitmap is selected into a memory DC and filled; the white background colour makes
    // opaque text backgrounds match the white fill, so Ink sees only glyphs.
    Canvas(int w_, int h_, COLORREF fill = RGB(255, 255, 255)) : w(w_), h(h_) {
        bitmap.CreateBitmap(w, h, 1, 32, nullptr);
        dc.CreateCompatibleDC(nullptr);
        dc.SelectObject(&bitmap);
        dc.FillSolidRect(0, 0, w, h, fill);
        dc.SetBkColor(RGB(255, 255, 255));
    }
    // COLORREF of a pixel.
    COLORREF At(int x, int y) {
        // Pending cairo drawing is flushed before the raw memory is read. Each pixel is a 32-bit
        // word with red in bits 16..23, green in 8..15 and blue in 0..7, so 0x00FF8000 reads as
        // RGB(255, 128, 0).
        cairo_surface_flush(bitmap.Surface());
        auto* d = cairo_image_surface_get_data(bitmap.Surface());
        std::uint32_t p =
            reinterpret_cast<std::uint32_t*>(d + y * cairo_image_surface_get_stride(bitmap.Surface()))[x];
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }
    // Bounding box of pixels that differ from the background.
    CRect Ink(COLORREF background = RGB(255, 255, 255)) {
        // The box starts inverted (left = w, right = -1), so the first differing pixel sets every
        // side; if none differs, right stays -1 and an empty CRect is returned. One ink pixel at
        // (3,4) gives (3,4,4,5).
        CRect r(w, h, -1, -1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (At(x, y) != background) {
                    r.left = std::min<int>(r.left, x), r.top = std::min<int>(r.top, y);
                    r.right = std::max<int>(r.right, x + 1), r.bottom = std::max<int>(r.bottom, y + 1);
                }
        return r.right < 0 ? CRect() : r;
    }
};

void MakeFont(CFont& f, int height, const wchar_t* face = L"Arial", int weight = FW_NORMAL) {
    f.CreateFontW(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, OUT_TT_PRECIS, CLIP_TT_ALWAYS,
                  ANTIALIASED_QUALITY, FF_MODERN | VARIABLE_PITCH, face);
}

} // namespace

TEST(Fonts, ArialResolvesToLiberationSansWithWindowsCellHeights) {
    for (int height : {6, 12, 14, 15, 16}) {
        CFont f;
        MakeFont(f, height);
        EXPECT_EQ(f.ResolvedFamily(), L"Liberation Sans");
        Canvas c(10, 10);
        c.dc.SelectObject(&f);
        TEXTMETRICW tm{};
        c.dc.GetTextMetrics(&tm);
        // A 12 request must give tmHeight 12 with ascent + descent also 12, the internal leading
        // being part of those 12.
        EXPECT_EQ(tm.tmHeight, height) << "a positive height is the cell height";
        EXPECT_EQ(tm.tmAscent + tm.tmDescent, height);
        EXPECT_GT(tm.tmInternalLeading, 0);
    }
    // Faces Debian does not have fall back to its default sans face (fonts-dejavu-core).
    CFont tahoma;
    MakeFont(tahoma, 12, L"Tahoma");
    EXPECT_EQ(tahoma.ResolvedFamily(), L"DejaVu Sans");
    CFont em;
    MakeFont(em, -20);
    Canvas c(10, 10);
    c.dc.SelectObject(&em);
    TEXTMETRICW tm{};
    c.dc.GetTextMetrics(&tm);
    // A negative height sizes the glyphs without their leading, so the full cell comes out taller
    // than 20.
    EXPECT_GT(tm.tmHeight, 20) << "a negative height is the character height";
    CFont bold;
    MakeFont(bold, 14, L"Arial", FW_BOLD);
    c.dc.SelectObject(&bold);
    EXPECT_GT(c.dc.GetTextExtent(L"Wide text").cx, (c.dc.SelectObject(&em), 0));
}

TEST(Text, ExtentsAndFitCountsAgree) {
    CFont f;
    MakeFont(f, 14);
    Canvas c(10, 10);
    c.dc.SelectObject(&f);
    const wchar_t* text = L"Hello, world";
    int n = int(std::wcslen(text));
    std::vector<int> dx(static_cast<size_t>(n));
    int fit = -1;
    SIZE whole{};
    // fit counts the characters within 1000 pixels, dx receives each character's cumulative right
    // edge, and whole the full string's size.
    ASSERT_TRUE(c.dc.GetTextExtentExPoint(text, n, 1000, &fit, dx.data(), &whole));
    EXPECT_EQ(fit, n);
    EXPECT_EQ(whole.cy, 14);
    // The last cumulative edge is the whole width.
    EXPECT_EQ(whole.cx, dx.back());
    for (int i = 1; i < n; ++i)
        EXPECT_GE(dx[size_t(i)], dx[size_t(i - 1)]);
    // Exactly the first five fit into the fifth edge, four into one pixel less.
    c.dc.GetTextExtentExPoint(text, n, dx[4], &fit, nullptr, nullptr);
    EXPECT_EQ(fit, 5);
    c.dc.GetTextExtentExPoint(text, n, dx[4] - 1, &fit, nullptr, nullptr);
    EXPECT_EQ(fit, 4);
    c.dc.GetTextExtentExPoint(text, n, 0, &fit, nullptr, nullptr);
    EXPECT_EQ(fit, 0);
    EXPECT_EQ(c.dc.GetTextExtent(L"").cx, 0);
    EXPECT_EQ(c.dc.GetTextExtent(L"Hello", 5).cx, dx[4]);
    // Text that is no valid UTF-8 or holds NULs is measured, not rejected.
    std::wstring odd = L"a";
    // A lone high surrogate and an embedded NUL; the length is passed explicitly, so the NUL does
    // not end the string.
    odd += wchar_t(0xD800);
    odd += L'\0';
    odd += L"b";
    EXPECT_GT(c.dc.GetTextExtent(odd.c_str(), int(odd.size())).cx, 0);
}

TEST(Text, DrawTextFormatsPlaceTheText) {
    CFont f;
    MakeFont(f, 16);
    struct Case {
        UINT format;
        const wchar_t* text;
        int checkX; // 0 left, 1 centre, 2 right
        bool vcentre;
    };
    const std::vector<Case> cases = {
        {DT_LEFT | DT_SINGLELINE | DT_NOPREFIX, L"Left", 0, false},
        {DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, L"Middle", 1, true},
        {DT_RIGHT | DT_VCENTER | DT_SINGLELINE, L"Right", 2, true},
    };
    for (const auto& k : cases) {
        Canvas c(200, 60);
        c.dc.SelectObject(&f);
        c.dc.SetBkMode(TRANSPARENT);
        // The box spans x 20..180 (centre 100) and y 10..50 (centre 30); the checks below allow a
        // few pixels for glyph bearings.
        CRect r(20, 10, 180, 50);
        c.dc.DrawText(k.text, &r, k.format);
        CRect ink = c.Ink();
        ASSERT_FALSE(ink.IsRectEmpty()) << k.text;
        EXPECT_TRUE(ink.left >= 20 && ink.right <= 180) << k.text;
        if (k.checkX == 0) {
            EXPECT_LE(ink.left, 23) << k.text;
        } else if (k.checkX == 1) {
            EXPECT_NEAR((ink.left + ink.right) / 2.0, 100, 3) << k.text;
        } else {
            EXPECT_GE(ink.right, 177) << k.text;
        }
        if (k.vcentre) {
            EXPECT_NEAR((ink.top + ink.bottom) / 2.0, 30, 4) << k.text;
        } else {
            // Without DT_VCENTER the text sits at the top, so its ink starts within 6 pixels of y
            // 10.
            EXPECT_LE(ink.top, 16) << k.text;
        }
    }
}

TEST(Text, PrefixesCalcRectAndWordBreak) {
    CFont f;
    MakeFont(f, 14);
    Canvas c(300, 200);
    c.dc.SelectObject(&f);
    // DT_CALCRECT only measures: the box starts with zero height and width, and the returned
    // height must equal the grown box's height.
    auto calc = [&](const wchar_t* s, UINT format, int width = 1000) {
        CRect r(0, 0, width, 0);
        int h = c.dc.DrawText(s, &r, format | DT_CALCRECT);
        EXPECT_EQ(h, r.Height());
        return r;
    };
    // '&' underlines the next character and is not shown; "&&" shows one.
    EXPECT_EQ(calc(L"&File", DT_SINGLELINE).Width(), c.dc.GetTextExtent(L"File").cx);
    EXPECT_EQ(calc(L"A&&B", DT_SINGLELINE).Width(), c.dc.GetTextExtent(L"A&B").cx);
    EXPECT_EQ(calc(L"A&&B", DT_SINGLELINE | DT_NOPREFIX).Width(), c.dc.GetTextExtent(L"A&&B").cx);
    EXPECT_EQ(calc(L"one", DT_SINGLELINE).Height(), 14);
    // Line breaks and word breaks.
    EXPECT_EQ(calc(L"first\r\nsecond", 0).Height(), 28);
    EXPECT_EQ(calc(L"first\r\nsecond", DT_SINGLELINE).Height(), 14);
    int word = c.dc.GetTextExtent(L"wordy").cx;
    // A width of word + 3 holds one "wordy" but not "wordy wordy", so each word takes its own
    // line: 3 × 14 = 42.
    CRect wrapped = calc(L"wordy wordy wordy", DT_WORDBREAK, word + 3);
    EXPECT_EQ(wrapped.Height(), 42);
    EXPECT_LE(wrapped.Width(), word + 3);
    // A word wider than the box stands alone on its line.
    CRect longWord = calc(L"a extraordinarily b", DT_WORDBREAK, 20);
    EXPECT_EQ(longWord.Height(), 42);
    EXPECT_GT(longWord.Width(), 20);

    // The underline is drawn: '&' text has more ink below the baseline.
    Canvas plain(100, 30), marked(100, 30);
    for (Canvas* cv : {&plain, &marked}) {
        cv->dc.SelectObject(&f);
        cv->dc.SetBkMode(TRANSPARENT);
    }
    CRect r(0, 0, 100, 30);
    plain.dc.DrawText(L"Fox", &r, DT_SINGLELINE | DT_NOPREFIX);
    marked.dc.DrawText(L"&Fox", &r, DT_SINGLELINE);
    // The underline under F reaches lower than the plain glyphs, pushing the ink's bottom edge
    // down.
    EXPECT_GT(marked.Ink().bottom, plain.Ink().bottom);
}

TEST(Text, ClippingBackgroundAndPlainText) {
    CFont f;
    MakeFont(f, 16);
    Canvas clipped(200, 40), free(200, 40), opaque(200, 40);
    CRect r(10, 10, 30, 30);
    for (Canvas* c : {&clipped, &free, &opaque}) {
        c->dc.SelectObject(&f);
        c->dc.SetTextColor(RGB(0, 0, 0));
    }
    clipped.dc.SetBkMode(TRANSPARENT);
    free.dc.SetBkMode(TRANSPARENT);
    clipped.dc.DrawText(L"Much too long", &r, DT_SINGLELINE | DT_NOPREFIX);
    free.dc.DrawText(L"Much too long", &r, DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
    // Without DT_NOCLIP the long text is cut at the box's right edge, 30.
    EXPECT_LE(clipped.Ink().right, 30);
    EXPECT_GT(free.Ink().right, 30);
    // Opaque mode paints the background behind the text.
    opaque.dc.SetBkColor(RGB(0, 0, 255));
    CRect o(10, 10, 190, 30);
    // The bk mode is left at its default here, so the blue background is painted behind the text;
    // (11,11) lies in the top-left corner of the text cell, clear of the glyph.
    opaque.dc.DrawText(L"x", &o, DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_EQ(opaque.At(11, 11), RGB(0, 0, 255));
    // Angle brackets are text, never markup.
    Canvas markup(200, 40);
    markup.dc.SelectObject(&f);
    markup.dc.SetBkMode(TRANSPARENT);
    CRect m(0, 0, 200, 40);
    markup.dc.DrawText(L"<b>x</b>", &m, DT_SINGLELINE | DT_NOPREFIX);
    // Seven characters drawn as text are far wider than four "x"; if the tags were treated as
    // markup, only one "x" would show.
    EXPECT_GT(markup.Ink().Width(), markup.dc.GetTextExtent(L"x").cx * 4);
}

// A cell too narrow for its number: the start stays and "..." ends it,
// whatever the alignment (cut at the left, 3145728 would read 145728).
TEST(Text, EndEllipsisKeepsTheStartInEveryAlignment) {
    CFont f;
    MakeFont(f, -11, L"Liberation Sans");
    const CStringW number = L"3145728";
    Canvas measure(10, 10);
    measure.dc.SelectObject(&f);
    const int whole = measure.dc.GetTextExtent(number).cx;
    const int dots = measure.dc.GetTextExtent(CStringW(L"...")).cx;
    const UINT base = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX;
    // The widths are: one pixel short, half width, barely more than the dots, and exactly fitting;
    // the last needs no cut, so expected stays the whole number.
    for (int width : {whole - 1, whole / 2, dots + 2, whole}) {
        // The longest start that fits with its dots, found by measuring.
        CStringW expected = number;
        if (whole > width) {
            int n = number.GetLength() - 1;
            // Drop characters from the end until prefix + "..." fits; n can reach 0, leaving only
            // the dots.
            while (n > 0 && measure.dc.GetTextExtent(number.Left(n) + L"...").cx > width)
                --n;
            expected = number.Left(n) + L"...";
        }
        for (UINT align : {UINT(DT_LEFT), UINT(DT_RIGHT), UINT(DT_CENTER)}) {
            SCOPED_TRACE("width " + std::to_string(width) + " align " + std::to_string(align));
            Canvas cut(120, 30), plain(120, 30);
            for (Canvas* c : {&cut, &plain}) {
                c->dc.SelectObject(&f);
                c->dc.SetBkMode(TRANSPARENT);
            }
            CRect r(20, 5, 20 + width, 25);
            cut.dc.DrawText(number, &r, base | align | DT_END_ELLIPSIS);
            // plain draws the expected shortened text without an ellipsis flag; a pixel-for-pixel
            // match proves the ellipsis output is exactly that text, aligned the same way.
            plain.dc.DrawText(expected, &r, base | align);
            ASSERT_FALSE(cut.Ink().IsRectEmpty());
            // The shortened text fits: nothing is left to the clipping.
            EXPECT_LE(measure.dc.GetTextExtent(expected).cx, width);
            bool same = true;
            for (int y = 0; y < 30 && same; ++y)
                for (int x = 0; x < 120 && same; ++x)
                    same = cut.At(x, y) == plain.At(x, y);
            EXPECT_TRUE(same) << "not drawn as " << std::string(expected.str().begin(), expected.str().end());
        }
    }
    // The calculation gives the whole text's size.
    CRect calc(0, 0, 10, 0);
    // DT_CALCRECT with DT_END_ELLIPSIS reports the full text width, not the 10-pixel box.
    measure.dc.DrawText(number, &calc, base | DT_END_ELLIPSIS | DT_CALCRECT);
    EXPECT_EQ(calc.Width(), whole);
}

TEST(Drawing, FocusRectangleInvertsEveryOtherPixelOfItsFourSides) {
    Canvas c(40, 30, RGB(10, 36, 106));
    // The inverted colour is each channel subtracted from 255: 255-10=245, 255-36=219,
    // 255-106=149.
    const COLORREF fill = RGB(10, 36, 106), inverted = RGB(245, 219, 149);
    CRect r(5, 4, 25, 14); // the frame: columns 5 and 24, rows 4 and 13
    c.dc.DrawFocusRect(&r);
    int marked = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool onFrame =
                x >= 5 && x <= 24 && y >= 4 && y <= 13 && (x == 5 || x == 24 || y == 4 || y == 13);
            const COLORREF want = onFrame && ((x - 5) + (y - 4)) % 2 == 0 ? inverted : fill;
            EXPECT_EQ(c.At(x, y), want) << x << "," << y;
            marked += c.At(x, y) == inverted;
        }
    // Columns 5 and 24 over rows 4..13 give 20 pixels, and rows 4 and 13 over columns 6..23 give
    // 36: 56 in all. The pixels with even (x-5)+(y-4) are inverted, 28 of them.
    EXPECT_EQ(marked, 28); // 56 frame pixels, half of them
    // Drawn again, it is gone.
    c.dc.DrawFocusRect(&r);
    // Inverting twice restores every pixel, so a second call erases the rectangle.
    EXPECT_TRUE(c.Ink(fill).IsRectEmpty());
}

TEST(Regions, EllipseAndRoundedRectangleScanlines) {
    HRGN e = CreateEllipticRgn(0, 0, 167, 101);
    RECT box{};
    GetRgnBox(e, &box);
    // The region ends one short of the given right and bottom edges: 167 × 101 gives a box of 166
    // × 100.
    EXPECT_EQ(CRect(box), CRect(0, 0, 166, 100));
    EXPECT_TRUE(PtInRegion(e, 83, 50));
    EXPECT_TRUE(PtInRegion(e, 0, 49));
    EXPECT_TRUE(PtInRegion(e, 165, 50));
    EXPECT_FALSE(PtInRegion(e, 0, 0));
    EXPECT_FALSE(PtInRegion(e, 165, 99));
    EXPECT_FALSE(PtInRegion(e, 166, 50));
    // Symmetric left to right.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 83; ++x)
            ASSERT_EQ(PtInRegion(e, x, y), PtInRegion(e, 165 - x, y)) << x << "," << y;
    DeleteObject(e);

    CRgn rr;
    rr.CreateRoundRectRgn(0, 0, 401, 27, 7, 7);
    // The rounded corner leaves (0,0) out, while (0,13) on the left edge's middle and (5,0) on the
    // top edge are in.
    EXPECT_FALSE(rr.PtInRegion(0, 0));
    EXPECT_TRUE(rr.PtInRegion(0, 13));
    EXPECT_TRUE(rr.PtInRegion(5, 0));
    EXPECT_TRUE(rr.PtInRegion(399, 13));
    EXPECT_FALSE(rr.PtInRegion(400, 13));
    // Detach gives the handle to the caller, who then deletes it; the wrapper keeps nothing.
    HRGN owned = rr.Detach();
    EXPECT_EQ(rr.m_hObject, nullptr);
    EXPECT_TRUE(DeleteObject(owned));
    HRGN empty = CreateEllipticRgn(0, 0, 1, 1);
    // 1 is NULLREGION: a 1 × 1 ellipse, shortened by the one-pixel rule, holds no pixel.
    EXPECT_EQ(GetRgnBox(empty, &box), 1);
    DeleteObject(empty);
}

TEST(Blits, BitBltStretchBltAndMaskBlt) {
    Canvas src(10, 10, RGB(0, 0, 0));
    src.dc.FillSolidRect(0, 0, 1, 10, RGB(255, 0, 0)); // a red first column
    src.dc.FillSolidRect(1, 0, 1, 10, RGB(0, 255, 0));
    src.dc.FillSolidRect(0, 9, 10, 1, RGB(0, 0, 255)); // a blue last row

    Canvas dst(60, 60);
    // Copies the 2 × 3 block at the source origin: (5,5) takes source (0,0), which is red, and
    // (6,7) takes source (1,2), which is green. (7,5) and (5,8) fall outside the block and stay
    // white.
    dst.dc.BitBlt(5, 5, 2, 3, &src.dc, 0, 0, SRCCOPY);
    EXPECT_EQ(dst.At(5, 5), RGB(255, 0, 0));
    EXPECT_EQ(dst.At(6, 7), RGB(0, 255, 0));
    EXPECT_EQ(dst.At(7, 5), RGB(255, 255, 255));
    EXPECT_EQ(dst.At(5, 8), RGB(255, 255, 255));

    // A 1-pixel strip stretched: a uniform band, whatever the filter.
    for (int mode : {HALFTONE, COLORONCOLOR}) {
        Canvas band(60, 20);
        band.dc.SetStretchBltMode(mode);
        // The source is column 0, rows 0..7, all red, with the blue row 9 left out; since the
        // source is uniform, any filter gives pure red over 50 × 10, and column 50 is untouched.
        band.dc.StretchBlt(0, 0, 50, 10, &src.dc, 0, 0, 1, 8, SRCCOPY);
        for (int x = 0; x < 50; x += 7)
            for (int y = 0; y < 10; y += 3)
                EXPECT_EQ(band.At(x, y), RGB(255, 0, 0)) << mode << " " << x << "," << y;
        EXPECT_EQ(band.At(50, 5), RGB(255, 255, 255));
        // The last row stretched across.
        band.dc.StretchBlt(0, 12, 60, 1, &src.dc, 2, 9, 1, 1, SRCCOPY);
        EXPECT_EQ(band.At(0, 12), RGB(0, 0, 255));
        EXPECT_EQ(band.At(59, 12), RGB(0, 0, 255));
    }

    // A monochrome mask: the image where the mask is white.
    // Rows of 16 bits, high bit first: row 0 sets x 0 and 1, row 1 sets x 1.
    unsigned char bytes[4] = {0xC0, 0x00, 0x40, 0x00};
    CBitmap mask;
    mask.CreateBitmap(2, 2, 1, 1, bytes);
    EXPECT_TRUE(mask.IsMonochrome());
    Canvas image(2, 2, RGB(10, 20, 30));
    Canvas target(4, 4, RGB(200, 200, 200));
    // MAKEROP4 uses SRCCOPY where a mask bit is set and DSTCOPY where it is clear. Target (1,2)
    // maps to mask (0,1), which is clear, so it keeps the grey.
    target.dc.MaskBlt(1, 1, 2, 2, &image.dc, 0, 0, mask, 0, 0, MAKEROP4(SRCCOPY, DSTCOPY));
    EXPECT_EQ(target.At(1, 1), RGB(10, 20, 30));
    EXPECT_EQ(target.At(2, 1), RGB(10, 20, 30));
    EXPECT_EQ(target.At(1, 2), RGB(200, 200, 200));
    EXPECT_EQ(target.At(2, 2), RGB(10, 20, 30));
    EXPECT_EQ(target.At(0, 0), RGB(200, 200, 200));
    EXPECT_EQ(target.At(3, 3), RGB(200, 200, 200));
}

TEST(Dibs, RoundTripsInBothRowOrders) {
    CBitmap b;
    std::vector<std::uint32_t> px = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00123456, 0x00ABCDEF, 0x00000000};
    ASSERT_TRUE(b.CreateBitmap(3, 2, 1, 32, px.data()));
    BITMAPINFO info{};
    // With no bits buffer, GetDIBits only fills in the header and returns 1.
    EXPECT_EQ(GetDIBits(nullptr, &b, 0, 2, nullptr, &info, DIB_RGB_COLORS), 1);
    EXPECT_EQ(info.bmiHeader.biWidth, 3);
    EXPECT_EQ(info.bmiHeader.biHeight, 2);
    EXPECT_EQ(info.bmiHeader.biBitCount, 32);
    std::vector<std::uint32_t> out(6);
    // A negative height asks for top-down rows, so the output equals the input order.
    info.bmiHeader.biHeight = -2; // top row first
    ASSERT_EQ(GetDIBits(nullptr, &b, 0, 2, out.data(), &info, DIB_RGB_COLORS), 2);
    EXPECT_EQ(out, px);
    // A positive height gives bottom-up rows: the second row, {0x123456, 0xABCDEF, 0}, comes
    // first.
    info.bmiHeader.biHeight = 2; // bottom row first
    GetDIBits(nullptr, &b, 0, 2, out.data(), &info, DIB_RGB_COLORS);
    EXPECT_EQ(out,
              (std::vector<std::uint32_t>{0x00123456, 0x00ABCDEF, 0, 0x00FF0000, 0x0000FF00, 0x000000FF}));
    // Tint every pixel and write back (as the skin does), flags byte ignored.
    for (auto& p : out)
        p = (p & 0x00FEFEFE) >> 1 | 0xFF000000u;
    ASSERT_EQ(SetDIBits(nullptr, &b, 0, 2, out.data(), &info, DIB_RGB_COLORS), 2);
    info.bmiHeader.biHeight = -2;
    GetDIBits(nullptr, &b, 0, 2, out.data(), &info, DIB_RGB_COLORS);
    // Read back top-down, out[0] is px[0] 0xFF0000 halved to 0x7F0000, and the flags byte comes
    // back as 0.
    EXPECT_EQ(out[0], 0x007F0000u);
    EXPECT_EQ(out[4], 0x00556677u);

    // SetDIBitsToDevice: a top-down array with flag bytes goes to the screen as colours.
    Canvas c(5, 5);
    std::vector<std::uint32_t> arr = {0x0300FF00, 0x01FF0000, 0x00000000, 0x050000FF};
    BITMAPINFO bi{};
    // Header: size 40, width 2, height -2 (top-down), 1 plane, 32 bits, BI_RGB, 16 bytes of image.
    bi.bmiHeader = BITMAPINFOHEADER{40, 2, -2, 1, 32, BI_RGB, 16, 0, 0, 0, 0};
    // Destination (1,1), size 2 × 2, source (0,0), starting at scan 0 for 2 scans; the top bytes
    // 0x03, 0x01 and 0x05 are ignored, so 0x0300FF00 shows as green.
    EXPECT_EQ(c.dc.SetDIBitsToDevice(1, 1, 2, 2, 0, 0, 0, 2, arr.data(), &bi, DIB_RGB_COLORS), 2);
    EXPECT_EQ(c.At(1, 1), RGB(0, 255, 0));
    EXPECT_EQ(c.At(2, 1), RGB(255, 0, 0));
    EXPECT_EQ(c.At(1, 2), RGB(0, 0, 0));
    EXPECT_EQ(c.At(2, 2), RGB(0, 0, 255));
    EXPECT_EQ(c.At(3, 3), RGB(255, 255, 255));
}

TEST(DeviceContext, PathsSavedStatesMapModesAndLines) {
    CFont f;
    MakeFont(f, 20);
    Canvas c(120, 40);
    c.dc.SelectObject(&f);
    c.dc.SetBkMode(TRANSPARENT);
    CRect r(0, 0, 120, 40);
    c.dc.BeginPath();
    c.dc.DrawText(L"Path", &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    c.dc.EndPath();
    // Text drawn between BeginPath and EndPath only adds its outlines to the path.
    EXPECT_TRUE(c.Ink().IsRectEmpty()) << "text in a path draws nothing";
    CPen pen(PS_SOLID, 3, RGB(90, 90, 90));
    c.dc.SelectObject(&pen);
    EXPECT_TRUE(c.dc.StrokePath());
    EXPECT_FALSE(c.Ink().IsRectEmpty());
    // StrokePath consumes the path, so a second stroke has nothing to draw.
    EXPECT_FALSE(c.dc.StrokePath()) << "the path is used up";

    // SaveDC / RestoreDC.
    c.dc.SetTextColor(RGB(1, 2, 3));
    int saved = c.dc.SaveDC();
    c.dc.SetTextColor(RGB(4, 5, 6));
    c.dc.SetMapMode(MM_ANISOTROPIC);
    c.dc.SaveDC();
    c.dc.SetTextColor(RGB(7, 8, 9));
    // -1 restores the most recent save, bringing back the colour set after the first SaveDC.
    EXPECT_TRUE(c.dc.RestoreDC(-1));
    EXPECT_EQ(c.dc.GetTextColor(), RGB(4, 5, 6));
    EXPECT_TRUE(c.dc.RestoreDC(saved));
    EXPECT_EQ(c.dc.GetTextColor(), RGB(1, 2, 3));
    EXPECT_EQ(c.dc.GetMapMode(), MM_TEXT);
    // Restoring to the first save also dropped the states above it, and that save itself is used
    // up.
    EXPECT_FALSE(c.dc.RestoreDC(saved));

    // Map modes: an anisotropic 2:1 scale and a moved origin.
    Canvas m(40, 40);
    m.dc.SetMapMode(MM_ANISOTROPIC);
    m.dc.SetWindowExt(1, 1);
    m.dc.SetViewportExt(2, 2);
    m.dc.SetWindowOrg(5, 5);
    POINT p{6, 7};
    m.dc.LPtoDP(&p);
    // Device = (logical - window origin) × viewport/window extent: (6-5)×2 = 2 and (7-5)×2 = 4.
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 4);
    m.dc.DPtoLP(&p);
    EXPECT_EQ(p.x, 6);
    m.dc.FillSolidRect(6, 6, 2, 2, RGB(0, 0, 0));
    // Logical (6,6) to (8,8) maps to device (2,2) to (6,6).
    EXPECT_EQ(m.Ink(), CRect(2, 2, 6, 6));
    m.dc.SetMapMode(MM_TEXT);
    m.dc.SetWindowOrg(0, 0);
    CRect clip;
    m.dc.GetClipBox(&clip);
    EXPECT_EQ(clip, CRect(0, 0, 40, 40));

    // Thin lines leave out their last pixel.
    Canvas l(10, 10);
    CPen black(PS_SOLID, 1, RGB(0, 0, 0));
    l.dc.SelectObject(&black);
    l.dc.MoveTo(1, 5);
    l.dc.LineTo(8, 5);
    // The line from x 1 to x 8 inks columns 1..7; the end point is left out.
    EXPECT_EQ(l.Ink(), CRect(1, 5, 8, 6));
    l.dc.MoveTo(3, 0);
    l.dc.LineTo(3, 10);
    // The line ends at y 10, outside the bitmap, so only that point is left out and row 9 is
    // drawn.
    EXPECT_EQ(l.At(3, 9), RGB(0, 0, 0));
}

TEST(Clipping, ExcludedRectangleStaysUntouchedUntilRestored) {
    Canvas c(20, 20);
    const int saved = c.dc.SaveDC();
    // Cutting a hole into the full clip leaves a non-rectangular region, hence COMPLEXREGION.
    EXPECT_EQ(c.dc.ExcludeClipRect(5, 6, 15, 12), COMPLEXREGION);
    // The same hole again, and one inside it, change nothing.
    c.dc.ExcludeClipRect(5, 6, 15, 12);
    c.dc.ExcludeClipRect(7, 7, 9, 9);
    c.dc.FillSolidRect(0, 0, 20, 20, RGB(0, 0, 0));
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const bool hole = x >= 5 && x < 15 && y >= 6 && y < 12;
            // The hole, x 5..14 and y 6..11, keeps the white fill; everything else turns black.
            ASSERT_EQ(c.At(x, y), hole ? RGB(255, 255, 255) : RGB(0, 0, 0)) << x << "," << y;
        }
    // A second hole overlapping the first adds to it.
    c.dc.ExcludeClipRect(12, 0, 20, 4);
    c.dc.FillSolidRect(0, 0, 20, 20, RGB(255, 0, 0));
    // (13,2) lies in the new hole and keeps the earlier black, (10,8) is still in the first hole,
    // and (1,1) is outside both.
    EXPECT_EQ(c.At(13, 2), RGB(0, 0, 0));
    EXPECT_EQ(c.At(10, 8), RGB(255, 255, 255));
    EXPECT_EQ(c.At(1, 1), RGB(255, 0, 0));
    // A path being built is kept.
    cairo_new_path(c.dc.GetCairo());
    cairo_move_to(c.dc.GetCairo(), 3, 4);
    // Changing the clip must not clear the path built through the cairo context; the current point
    // is checked to be still (3,4).
    c.dc.ExcludeClipRect(0, 19, 1, 20);
    double x = 0, y = 0;
    ASSERT_TRUE(cairo_has_current_point(c.dc.GetCairo()));
    cairo_get_current_point(c.dc.GetCairo(), &x, &y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 4);
    cairo_new_path(c.dc.GetCairo());
    // Restoring to the save made before the first exclusion removes every hole, so the blue fill
    // covers the whole canvas.
    c.dc.RestoreDC(saved);
    c.dc.FillSolidRect(0, 0, 20, 20, RGB(0, 0, 255));
    EXPECT_EQ(c.Ink(RGB(0, 0, 255)), CRect());
}
