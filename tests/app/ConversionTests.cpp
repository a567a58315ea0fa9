/*
 * Tests the text conversions between wide strings and UTF-8, the error category's names and
 * messages, and the cleaning of remote text for log lines. Each test runs a table of inputs
 * through the function and compares every result with the expected one.
 */
#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "app/ErrorCategory.h"

TEST(WideToUtf8, Table) {
    // Lone surrogates are appended with push_back because a universal character name in a wide
    // literal may not name a surrogate code point.
    std::wstring loneHighEnd = L"ab";
    loneHighEnd.push_back(wchar_t(0xD83D));
    std::wstring loneHighMiddle = L"a";
    loneHighMiddle.push_back(wchar_t(0xD83D));
    loneHighMiddle += L"b";
    std::wstring pair;
    pair.push_back(wchar_t(0xD83D));
    pair.push_back(wchar_t(0xDE00));
    std::wstring loneLow;
    loneLow.push_back(wchar_t(0xDC00));
    // A value above U+10FFFF fits only because wchar_t is 32 bits wide here.
    std::wstring beyond;
    beyond.push_back(wchar_t(0x110000));
    // A lone high surrogate at the end and a value beyond the Unicode range both give the same
    // fixed string. A lone surrogate elsewhere is written as its own three-byte sequence.
    struct Case {
        std::wstring in;
        std::string out;
    } cases[] = {
        {L"", ""},
        {L"plain", "plain"},
        {L"\u00e9", "\xC3\xA9"},
        {L"\U0001F600", "\xF0\x9F\x98\x80"},
        {loneHighEnd, "-TX-"},
        {loneHighMiddle, "a\xED\xA0\xBD" "b"},
        {pair, "\xF0\x9F\x98\x80"},
        {loneLow, "\xED\xB0\x80"},
        {beyond, "-TX-"},
    };
    for (const auto& c : cases) EXPECT_EQ(WideToUtf8(c.in.c_str()), c.out);
    // Every code point from U+0800 to U+FFFF takes three UTF-8 bytes, so 100 euro signs must give
    // 3 × 100 = 300 bytes.
    std::wstring hundred(100, L'\u20AC');
    EXPECT_EQ(WideToUtf8(hundred.c_str()).size(), 300u);
}

TEST(Utf8ToWide, Table) {
    // The last case shows the fallback reads the whole input byte by byte: all three bytes become
    // their Windows-1252 characters, not only the bad one.
    struct Case {
        const char* in;
        std::wstring out;
    } cases[] = {
        {"", L""},
        {"\xC3\xA9", L"\u00e9"},
        {"\xE9", L"\u00e9"},          // not UTF-8: read as Windows-1252
        {"a\x80z", L"a\u20ACz"},      // 0x80 is the euro sign there
        {"\xC0\xAF", L"\u00C0\u00AF"}, // overlong forms are not UTF-8
        {"\xED\xA0\x80", L"\u00ED\u00A0\u20AC"},
    };
    // Streaming c.in names the failing input in the message.
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in).str(), c.out) << c.in;
}

TEST(ErrorCategory, NamesAndMessages) {
    using namespace TrelvanixErrors;
    // Codes 0 through 7 have their own messages, and values outside that range, here -1 and 8,
    // give "Unknown error".
    EXPECT_STREQ(trelvanix_category.name(), "Trelvanix Error");
    EXPECT_EQ(trelvanix_category.message(-1), "Unknown error");
    EXPECT_EQ(trelvanix_category.message(8), "Unknown error");
    EXPECT_EQ(trelvanix_category.message(7), "a peer named an address of this host or its network");
    EXPECT_EQ(trelvanix_category.message(6), "peer sends messages that serve no transfer");
    EXPECT_EQ(trelvanix_category.message(0), "no error");
    EXPECT_EQ(trelvanix_category.message(1), "trelvanix chat message larger than 1024 bytes");
    EXPECT_EQ(trelvanix_category.message(2), "trelvanix peer exchange message larger than 500 kB");
    EXPECT_EQ(trelvanix_category.message(3), "invalid peer exchange request");
    EXPECT_EQ(trelvanix_category.message(4), "unknown peer exchange extension message");
    EXPECT_EQ(trelvanix_category.message(5), "database query message larger than 1M bytes");
    // make_error_code ties the enumerator to this category, so the code keeps value 3 and points
    // at the same category object.
    boost::system::error_code ec = make_error_code(invalid_pex_request);
    EXPECT_EQ(ec.value(), 3);
    EXPECT_EQ(&ec.category(), &trelvanix_category);
}

// Remote text for a log line: one line, no controls, no bidirectional
// formatting (a name that shows other text than it holds), cut to its length.
TEST(CleanRemoteText, Table) {
    // UTF-8 of U+202A..U+202E, U+2066..U+2069, U+200E, U+200F, U+061C.
    const std::string lre = "\xE2\x80\xAA", rle = "\xE2\x80\xAB", pdf = "\xE2\x80\xAC", lro = "\xE2\x80\xAD",
                      rlo = "\xE2\x80\xAE", lri = "\xE2\x81\xA6", rli = "\xE2\x81\xA7", fsi = "\xE2\x81\xA8",
                      pdi = "\xE2\x81\xA9", lrm = "\xE2\x80\x8E", rlm = "\xE2\x80\x8F", alm = "\xD8\x9C";
    struct Case {
        std::string in;
        // The longest result in characters, counted after the removals.
        int max;
        const wchar_t* out;
    } cases[] = {
        {"plain", 200, L"plain"},
        {"a\r\nb\tc", 200, L"abc"},
        {"c1\xC2\x85x\x7F", 200, L"c1x"},
        {"sep\xE2\x80\xA8x\xE2\x80\xA9", 200, L"sepx"},
        {rlo + "fdp.exe", 200, L"fdp.exe"},
        {lre + "a" + rle + "b" + pdf + "c" + lro + "d", 200, L"abcd"},
        {lri + "a" + rli + "b" + fsi + "c" + pdi, 200, L"abc"},
        {lrm + "a" + rlm + "b" + alm, 200, L"ab"},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 200, L"\x05E9\x05DC\x05D5\x05DD"}, // Hebrew letters stay
        {rlo + rlo + "abcdef", 3, L"abc"}, // the removed ones do not count
    };
    // Both sides go through WideToUtf8 so that std::string values are compared and shown on
    // failure.
    for (const Case& c : cases)
        EXPECT_EQ(WideToUtf8(CleanRemoteText(c.in, c.max)), WideToUtf8(CStringW(c.out))) << c.in;
}
