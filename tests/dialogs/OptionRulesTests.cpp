/*
 * Checks the rules behind the option pages without any window: conversions between shown and
 * stored values, ratio text, picking list entries by exact or prefix match, the local address
 * list, proxy field enabling, the last-page lookup, the database client probe and tooltip lengths.
 * Each test feeds literal inputs through one function and compares the result with the expected
 * value.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <cwchar>
#include <set>

#include "app/Conversion.h"
#include "database/MySqlClient.h"
#include "dialogs/OptionRules.h"

using namespace TrelvanixOptionen;

// Shown rates are KiB and stored ones bytes: 2097151 × 1024 = 2147482624 fits in an int, while
// 2097152 × 1024 = 2147483648 does not and is capped at 2147483647. Shown rates of zero or below
// mean unlimited, stored as -1.
TEST(OptionRules, RatesAndTimesConvertIn64BitsAndCap) {
    struct {
        std::int64_t shown;
        int stored;
    } toStored[] = {{1, 1024},
                    {10, 10240},
                    {0, -1},
                    {-1, -1},
                    {-7, -1},
                    {2097151, 2147482624},
                    {2097152, 2147483647},
                    {7200000, 2147483647},
                    {std::int64_t(1) << 40, 2147483647}};
    for (auto& c : toStored)
        EXPECT_EQ(RateToStored(c.shown), c.stored) << c.shown;

    struct {
        int stored;
        int shown;
    } toShown[] = {{10240, 10}, {1500, 1}, {-1, -1}, {1023, 0}, {-2048, -2}, {2147483647, 2097151}};
    for (auto& c : toShown)
        EXPECT_EQ(RateToShown(c.stored), c.shown) << c.stored;

    struct {
        std::int64_t seconds;
        int stored;
    } seconds[] = {
        {0, 0}, {3600, 3600000}, {2147483, 2147483000}, {2147484, 2147483647}, {4294967295, 2147483647}};
    for (auto& c : seconds)
        EXPECT_EQ(SecondsToStored(c.seconds), c.stored) << c.seconds;
    EXPECT_EQ(SecondsToShown(3600000), 3600);
}

TEST(OptionRules, RatiosAreStoredWithAPoint) {
    struct {
        const wchar_t* typed;
        const wchar_t* stored;
    } cases[] = {{L"1,5", L"1.5"}, {L" 0,25 ", L"0.25"}, {L"2", L"2"},
                 {L"1.5", L"1.5"}, {L"abc", L"abc"},     {L"", L""}};
    for (auto& c : cases)
        EXPECT_EQ(NormaliseRatioText(c.typed), c.stored) << c.typed;
}

TEST(OptionRules, ForwardAddressMatchesExactlyBeforeAnyPrefix) {
    const std::vector<CStringW> box = {L"192.168.1.10", L"192.168.1.1", L"fe80::1", L"10.0.0.1"};
    struct {
        const wchar_t* stored;
        int entry;
    } cases[] = {
        {L"192.168.1.1", 1},  // not 192.168.1.10, which merely starts with it
        {L"192.168.1.10", 0}, //
        {L"192.168", 0},      // a prefix picks the first entry that starts with it
        {L"FE80::", 2},       // not case-sensitive
        {L"172.16.0.1", 0},   // no longer local: the first address
        {L"", 0},
    };
    // An exact match wins first, then the first case-insensitive prefix match, otherwise entry 0;
    // an empty list has no entry and gives -1.
    for (auto& c : cases)
        EXPECT_EQ(ChooseForwardAddressEntry(box, c.stored), c.entry) << c.stored;
    EXPECT_EQ(ChooseForwardAddressEntry({}, L"192.168.1.1"), -1);
}

TEST(OptionRules, LocalAddressesAreNumericAndListedOnce) {
    const auto addresses = LocalAddresses();
    std::set<CStringW> seen;
    for (const auto& a : addresses) {
        EXPECT_TRUE(seen.insert(a).second) << "twice: " << WideToUtf8(a);
        std::string text = WideToUtf8(a);
        // A scope suffix after an IPv6 link-local address would make inet_pton fail, so it is cut
        // off before parsing.
        const size_t scope = text.find('%');
        if (scope != std::string::npos) text.resize(scope);
        // 16 bytes hold an IPv6 address, the larger of the two forms.
        unsigned char buf[16];
        EXPECT_TRUE(inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1)
            << text;
    }
    EXPECT_TRUE(seen.count(L"127.0.0.1")) << "the loopback interface is up in every test environment";
}

TEST(OptionRules, ProxyTypeSelectsByPrefixAndSetsTheFields) {
    const std::vector<CStringW> list = {L"none", L"socks4", L"socks5", L"socks5pw", L"http", L"httppw"};
    // The first entry that starts with the text wins, so "socks5" picks index 2 over "socks5pw" at
    // 3, and "ftp" matches none.
    EXPECT_EQ(FindPrefixEntry(list, L"HTTP"), 4);
    EXPECT_EQ(FindPrefixEntry(list, L"socks5"), 2);
    EXPECT_EQ(FindPrefixEntry(list, L"httppw"), 5);
    EXPECT_EQ(FindPrefixEntry(list, L"ftp"), -1);

    struct {
        const wchar_t* type;
        SProxyFieldState state;
    } cases[] = {
        {L"none", {false, false, false, false}}, {L"socks4", {true, false, true, true}},
        {L"socks5", {false, false, true, true}}, {L"socks5pw", {true, true, true, true}},
        {L"http", {false, false, true, true}},   {L"httppw", {true, true, true, true}},
        {L"", {false, false, true, true}}, // no entry shown: a stored type matched none
    };
    for (auto& c : cases)
        EXPECT_EQ(ProxyFieldsFor(c.type), c.state) << WideToUtf8(c.type);
}

TEST(OptionRules, LastOptionNeedsTheExactLabel) {
    // Only the exact, case-sensitive label finds its page; any other text falls back to page 0.
    EXPECT_EQ(PageLabels()[size_t(FindLastOptionPage(L"Visual"))], L"Visual");
    EXPECT_EQ(PageLabels()[size_t(FindLastOptionPage(L"Disk Cache"))], L"Disk Cache");
    for (const wchar_t* other : {L"visual", L"VISUAL", L"", L"Visual ", L"Nonsense"})
        EXPECT_EQ(FindLastOptionPage(other), 0) << WideToUtf8(other);
    EXPECT_EQ(PageLabels().size(), 11u);
}

TEST(OptionRules, DatabaseProbeUsesTheClientLoader) {
    EXPECT_EQ(DatabaseClientAvailable(), TrelvanixDatenbank::LoadMySqlClient() != nullptr);
    // A list naming a library that cannot be loaded yields nullptr rather than an error.
    EXPECT_EQ(TrelvanixDatenbank::LoadMySqlClient({"libnot-a-client-library.so.9"}), nullptr);
}

TEST(OptionRules, ToolTipsFitTheNotificationBuffer) {
    EXPECT_STREQ(OptionToolTip(64, 1091), L"Option list");
    EXPECT_STREQ(OptionToolTip(178, 1106), L"Proxy server port");
    EXPECT_STREQ(OptionToolTip(169, 1005), L"Default seeding time, 0 for unlimited");
    EXPECT_STREQ(OptionToolTip(168, 1005), L"Lower TCP port limit for outgoing connections");
    EXPECT_EQ(OptionToolTip(171, 1062), nullptr); // the Paths page has none
    EXPECT_EQ(OptionToolTip(179, 1112), nullptr);
    // Every text fits the 80 characters of the notification's buffer with
    // its terminator.
    for (int templateId : {64, 168, 169, 170, 172, 173, 175, 178, 179, 188}) {
        // Every id from 1000 to 1119 is queried on each template; ids without a tooltip return
        // nullptr and are skipped.
        for (int id = 1000; id < 1120; ++id) {
            const wchar_t* text = OptionToolTip(templateId, id);
            if (text) {
                EXPECT_LT(std::wcslen(text), 80u) << templateId << "/" << id;
            }
        }
    }
}
