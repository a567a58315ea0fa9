/*
 * Tests CStringW's Format, which follows Windows wide-printf conventions: %s and %c are wide, %S
 * and %C narrow, %I64 sizes are accepted, %n writes nothing, and the decimal point stays a dot
 * whatever the C locale. It also checks the editing and search methods, and the TextCodec
 * encoders: strict UTF-8 decoding that rejects illegal forms, and UTF-16LE round trips that keep
 * lone surrogates.
 */
#include <clocale>
#include <gtest/gtest.h>

#include "platform/CStringW.h"
#include "platform/NumberText.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"

TEST(CStringWFormat, WideFormatSemantics) {
    struct Case {
        CStringW got;
        const wchar_t* want;
    };
    CStringW a, b, c, d, e, f, g, h, i;
    // In a wide format %s and %ls take wide strings, while %S and %hs take narrow ones.
    a.Format(L"%s|%S|%hs|%ls", L"wide", "narrow", "narrow2", L"wide2");
    b.Format(L"%c%C%hc%lc", L'x', 'y', 'z', L'\u00e9');
    c.Format(L"[%5s][%-5s][%.2s]", L"ab", L"ab", L"abcdef");
    d.Format(L"%d %u %x %X %05d %+d", -12, 42u, 255u, 255u, 42, 7);
    // %I64d and %I64u are the 64-bit size prefixes. The last value is the largest unsigned 64-bit
    // number.
    e.Format(L"%I64d %lld %I64u", (long long)-5000000000LL, 123456789012LL, (unsigned long long)18446744073709551615ULL);
    f.Format(L"%.3f %e %g", 3.14159, 1500.0, 0.5);
    g.Format(L"100%% %s", L"done");
    // The star takes width or precision from the arguments. 2.25 is exact in binary, so precision
    // 1 gives 2.2 with the tie going to the even digit.
    h.Format(L"%*d|%-*d|%.*f", 4, 7, 4, 7, 1, 2.25);
    i.Format(L"%zu %ld", size_t(9), long(-3));
    for (const Case& t : {Case{a, L"wide|narrow|narrow2|wide2"}, Case{b, L"xyz\u00e9"},
                          Case{c, L"[   ab][ab   ][ab]"}, Case{d, L"-12 42 ff FF 00042 +7"},
                          Case{e, L"-5000000000 123456789012 18446744073709551615"},
                          Case{f, L"3.142 1.500000e+03 0.5"}, Case{g, L"100% done"}, Case{h, L"   7|7   |2.2"},
                          Case{i, L"9 -3"}})
        EXPECT_EQ(t.got, t.want);
}

TEST(CStringWFormat, NarrowUtf8ArgumentIsDecoded) {
    CStringW s;
    // A narrow %S argument is decoded as UTF-8, not as single bytes.
    s.Format(L"%S", "caf\xC3\xA9");
    EXPECT_EQ(s, L"caf\u00e9");
}

TEST(CStringWFormat, PercentNNeverWrites) {
    int target = 12345;
    CStringW s;
    // %n consumes its pointer argument but never stores through it, so target keeps 12345.
    s.Format(L"a%nb", &target);
    EXPECT_EQ(s, L"ab");
    EXPECT_EQ(target, 12345);
}

TEST(CStringWFormat, DecimalPointIsAlwaysADotUnderACommaLocale) {
    TestSupport::CScopedCommaLocale comma;
    TRELVANIX_REQUIRE_COMMA_LOCALE(comma);
    CStringW s;
    // Formatting and the C-locale helpers must produce a dot even while a comma locale is active.
    s.Format(L"%.2f", 1.5);
    EXPECT_EQ(s, L"1.50");
    double v = 0;
    EXPECT_TRUE(ScanDoubleC(L"2.75", v));
    EXPECT_DOUBLE_EQ(v, 2.75);
    EXPECT_EQ(FormatDoubleC(0.125, 6), "0.125000");
}

TEST(CStringW, EditingOperations) {
    CStringW s(L"  Hello, World  ");
    s.Trim();
    EXPECT_EQ(s, L"Hello, World");
    EXPECT_EQ(s.Left(5), L"Hello");
    EXPECT_EQ(s.Right(5), L"World");
    EXPECT_EQ(s.Mid(7), L"World");
    EXPECT_EQ(s.Mid(7, 2), L"Wo");
    // Out-of-range Mid and Right clamp to the string: empty and whole respectively.
    EXPECT_EQ(s.Mid(50), L"");
    EXPECT_EQ(s.Right(50), L"Hello, World");
    EXPECT_EQ(s.Find(L"World"), 7);
    EXPECT_EQ(s.Find(L'z'), -1);
    // The last o in Hello, World is at index 8.
    EXPECT_EQ(s.ReverseFind(L'o'), 8);
    EXPECT_EQ(CStringW(L"a\"b\"c").Remove(L'"'), 2);
    CStringW r(L"aXbXc");
    EXPECT_EQ(r.Replace(L"X", L"--"), 2);
    EXPECT_EQ(r, L"a--b--c");
    EXPECT_EQ(CStringW(L"ABC").CompareNoCase(L"abc"), 0);
    EXPECT_LT(CStringW(L"abc").CompareNoCase(L"abd"), 0);
    int pos = 0;
    CStringW line(L";a;;b;");
    // Tokenize skips empty fields between separators. After the last token it returns empty and
    // sets pos to -1.
    EXPECT_EQ(line.Tokenize(L";", pos), L"a");
    EXPECT_EQ(line.Tokenize(L";", pos), L"b");
    EXPECT_EQ(line.Tokenize(L";", pos), L"");
    EXPECT_EQ(pos, -1);
    CStringW buf;
    wcscpy(buf.GetBuffer(10), L"xyz");
    // ReleaseBuffer without a length measures up to the terminator, so the length becomes 3, not
    // 10.
    buf.ReleaseBuffer();
    EXPECT_EQ(buf.GetLength(), 3);
}

TEST(TextCodec, StrictUtf8RejectsIllegalForms) {
    std::wstring out;
    struct Case {
        const char* bytes;
        bool ok;
    } cases[] = {
        {"plain", true},          {"\xC3\xA9", true},         {"\xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},      // overlong
        {"\xED\xA0\x80", false},  // encoded surrogate
        {"\xF4\x90\x80\x80", false}, // above U+10FFFF
        {"\x80", false},          // stray continuation
        {"\xE2\x82", false},      // cut off
    };
    // The strict decoder returns false on overlong forms, encoded surrogates, values above the
    // Unicode range, stray continuation bytes and cut-off sequences.
    for (const auto& c : cases) EXPECT_EQ(TextCodec::DecodeUtf8Strict(c.bytes, out), c.ok) << c.bytes;
}

TEST(TextCodec, Utf16RoundTripKeepsLoneSurrogates) {
    std::wstring text = L"A\U0001F600B";
    text.push_back(wchar_t(0xD800));
    std::string bytes = TextCodec::EncodeUtf16Le(text);
    // A, B and the lone surrogate take one unit each, and the emoji takes two, so 5 units come to
    // 10 bytes.
    EXPECT_EQ(bytes.size(), 2u * 5u);
    EXPECT_EQ(TextCodec::DecodeUtf16Le(bytes), text);
}
