#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "app/ErrorCategory.h"

TEST(WideToUtf8, Table) {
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
    std::wstring beyond;
    beyond.push_back(wchar_t(0x110000));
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
    std::wstring hundred(100, L'\u20AC');
    EXPECT_EQ(WideToUtf8(hundred.c_str()).size(), 300u);
}

TEST(Utf8ToWide, Table) {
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
    for (const auto& c : cases) EXPECT_EQ(Utf8ToWide(c.in).str(), c.out) << c.in;
}

TEST(ErrorCategory, NamesAndMessages) {
    using namespace TrelvanixErrors;
    EXPECT_STREQ(trelvanix_category.name(), "Trelvanix Error");
    EXPECT_EQ(trelvanix_category.message(-1), "Unknown error");
    EXPECT_EQ(trelvanix_category.message(7), "Unknown error");
    EXPECT_EQ(trelvanix_category.message(6), "peer sends messages that serve no transfer");
    EXPECT_EQ(trelvanix_category.message(0), "no error");
    EXPECT_EQ(trelvanix_category.message(1), "trelvanix chat message larger than 1024 bytes");
    EXPECT_EQ(trelvanix_category.message(2), "trelvanix peer exchange message larger than 500 kB");
    EXPECT_EQ(trelvanix_category.message(3), "invalid peer exchange request");
    EXPECT_EQ(trelvanix_category.message(4), "unknown peer exchange extension message");
    EXPECT_EQ(trelvanix_category.message(5), "database query message larger than 1M bytes");
    boost::system::error_code ec = make_error_code(invalid_pex_request);
    EXPECT_EQ(ec.value(), 3);
    EXPECT_EQ(&ec.category(), &trelvanix_category);
}
