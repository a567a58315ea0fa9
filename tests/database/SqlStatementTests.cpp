// Statement formats and column parsers, without a server.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "database/DatenbankVerbindung.h"
#include "database/SqlStatement.h"
#include "tests/database/TestDatabase.h"
#include "platform/Time.h"

using namespace TrelvanixDatenbank;

namespace {

// Fills `out` through FormatStatement, starting from "untouched" so a caller can see whether a
// refused format wrote anything. Reports success in `ok` and drops the problem text.
std::string Fill(size_t size, std::string_view format, std::initializer_list<SqlArg> args, bool& ok) {
    std::string out = "untouched", problem;
    ok = FormatStatement(out, size, format, args, problem);
    return out;
}

} // namespace

// Maximum unsigned 32- and 64-bit values, a negative %d and a float written with six decimals. The
// text goes in as given, with no escaping added.
TEST(StatementFormat, NumbersAndTextsAsPrintfWouldWriteThem) {
    bool ok;
    EXPECT_EQ(Fill(2048,
                   "UPDATE torrent_data SET priority=%u,upload_limit=%d,seeding_ratio=%f,uploaded=%I64u,"
                   "name='%s' WHERE id=%u",
                   {4294967295u, -1, 1.5f, std::uint64_t(18446744073709551615ull), "a\\'b", 7u}, ok),
              "UPDATE torrent_data SET priority=4294967295,upload_limit=-1,seeding_ratio=1.500000,"
              "uploaded=18446744073709551615,name='a\\'b' WHERE id=7");
    EXPECT_TRUE(ok);
    // "%%" writes a single percent sign, and %f always writes six decimals.
    EXPECT_EQ(Fill(100, "LIKE '100%%' %f", {0.1f}, ok), "LIKE '100%' 0.100000");
    // Doubles are accepted for %f as well as floats.
    EXPECT_EQ(Fill(100, "%f %f", {-2.25, 123456.0}, ok), "-2.250000 123456.000000");
    EXPECT_EQ(Fill(100, "finished=%u", {std::uint8_t(255)}, ok), "finished=255");
}

// Under the comma-decimal locale, %f must still write a decimal point. ParseFloat must take "1.5"
// and refuse "1,5".
TEST(StatementFormat, DecimalPointStaysUnderACommaLocale) {
    TestSupport::CScopedCommaLocale comma;
    TRELVANIX_REQUIRE_COMMA_LOCALE(comma);
    bool ok;
    EXPECT_EQ(Fill(100, "seeding_ratio=%f,peer_ratio=%f", {1.5f, 0.25f}, ok),
              "seeding_ratio=1.500000,peer_ratio=0.250000");
    float f = 0;
    EXPECT_TRUE(ParseFloat("1.5", f));
    EXPECT_EQ(f, 1.5f);
    EXPECT_FALSE(ParseFloat("1,5", f));
}

// For each case FormatStatement must return false, leave the output unchanged and name a problem.
TEST(StatementFormat, RefusesWhatItCannotWriteFaithfully) {
    struct Case {
        const char* what;
        size_t size;
        std::string_view format;
        std::vector<SqlArg> args;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // "name='" plus 1020 characters plus "'" is 1027 characters, or 1028 with the terminating
    // zero, which is over the size of 1024.
    const std::string longText(1020, 'x');
    // "one byte over": "12345" needs 6 bytes with its terminating zero, but the size given is 5.
    const Case cases[] = {
        {"NaN ratio", 100, "seeding_ratio=%f", {nan}},
        {"infinite ratio", 100, "peer_ratio=%f", {-inf}},
        {"text for %u", 100, "id=%u", {"1"}},
        {"signed for %u", 100, "id=%u", {-1}},
        {"unsigned for %d", 100, "limit=%d", {1u}},
        {"64 bits for %u", 100, "id=%u", {std::uint64_t(1) << 32}},
        {"number for %s", 100, "name='%s'", {5u}},
        {"missing value", 100, "a=%u,b=%u", {1u}},
        {"value too many", 100, "a=%u", {1u, 2u}},
        {"unknown directive", 100, "a=%x", {1u}},
        {"one byte over", 5, "12345", {}},
        {"long text", 1024, "name='%s'", {longText}},
    };
    for (const Case& c : cases) {
        std::string out = "untouched", problem;
        EXPECT_FALSE(FormatStatement(out, c.size, c.format, c.args, problem)) << c.what;
        EXPECT_EQ(out, "untouched") << c.what;
        EXPECT_FALSE(problem.empty()) << c.what;
    }
    bool ok;
    EXPECT_EQ(Fill(6, "12345", {}, ok), "12345"); // exactly fits with its terminating zero
    EXPECT_TRUE(ok);
}

// Each refused input must leave the output at its previous value of 99.
TEST(ColumnParsers, AcceptExactlyOneNumber) {
    std::uint32_t u = 99;
    EXPECT_TRUE(ParseUnsigned("4294967295", u));
    EXPECT_EQ(u, 4294967295u);
    // The list covers empty input, one over the 32-bit maximum, a sign, trailing text, a leading
    // space, a fraction and a hex prefix.
    for (const char* bad : {"", "4294967296", "-1", "12a", " 12", "1.0", "0x10"}) {
        u = 99;
        EXPECT_FALSE(ParseUnsigned(bad, u)) << bad;
        EXPECT_EQ(u, 99u) << bad;
    }
    EXPECT_FALSE(ParseUnsigned(nullptr, u));

    std::int32_t d = 0;
    // The 32-bit minimum parses, while one over the maximum is refused.
    EXPECT_TRUE(ParseSigned("-2147483648", d));
    EXPECT_EQ(d, std::numeric_limits<std::int32_t>::min());
    EXPECT_FALSE(ParseSigned("2147483648", d));

    std::uint64_t big = 0;
    EXPECT_TRUE(ParseUnsigned64("18446744073709551615", big));
    EXPECT_EQ(big, 18446744073709551615ull);
    EXPECT_FALSE(ParseUnsigned64("18446744073709551616", big));

    std::uint8_t small = 0;
    EXPECT_TRUE(ParseUnsigned8("1", small));
    EXPECT_EQ(small, 1);

    float f = 0;
    for (auto [text, value] : {std::pair{"1.5", 1.5f}, {"1e-05", 1e-05f}, {"-0.25", -0.25f}, {"3", 3.0f}}) {
        EXPECT_TRUE(ParseFloat(text, f)) << text;
        EXPECT_EQ(f, value) << text;
    }
    // Refused: empty text, nan and inf words, 1e39 (beyond float range), trailing text, a comma
    // and a second point.
    for (const char* bad : {"", "nan", "inf", "1e39", "1.5x", "1,5", "1.5.3"})
        EXPECT_FALSE(ParseFloat(bad, f)) << bad;
}

TEST(ColumnParsers, DateTimesInTheServersForm) {
    COleDateTime t;
    // A leap day parses and formats back in the same "YYYY-MM-DD HH:MM:SS" form.
    ParseDateTimeColumn("2024-02-29 13:05:09", t);
    ASSERT_EQ(t.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(FormatDateTimeColumn(t), "2024-02-29 13:05:09");
    EXPECT_EQ(t.Format(L"%Y/%m/%d %H.%M.%S"), CStringW(L"2024/02/29 13.05.09"));
    EXPECT_EQ(t.Format(L"%A"), CStringW(L"Thursday"));
    // 2023 has no February 29. Also refused: an all-zero date, month 13, hour 24 and a one-digit
    // month. Each gives an invalid status and an empty formatted text.
    for (const char* bad : {"2023-02-29 00:00:00", "0000-00-00 00:00:00", "2024-13-01 00:00:00",
                            "2024-01-01 24:00:00", "2024-1-01 00:00:00", "yesterday"}) {
        COleDateTime v;
        ParseDateTimeColumn(bad, v);
        EXPECT_EQ(v.GetStatus(), COleDateTime::invalid) << bad;
        EXPECT_EQ(FormatDateTimeColumn(v), "") << bad;
    }
    COleDateTime null;
    ParseDateTimeColumn(nullptr, null);
    EXPECT_EQ(null.GetStatus(), COleDateTime::invalid);
    COleDateTime day;
    // A date without a time is read as midnight.
    ParseDateTimeColumn("2001-09-11", day);
    EXPECT_EQ(FormatDateTimeColumn(day), "2001-09-11 00:00:00");
    EXPECT_EQ(COleDateTime::GetCurrentTime().GetStatus(), COleDateTime::valid);
    // Across a month end and a leap day.
    COleDateTimeSpan span = COleDateTime(2024, 3, 1, 1, 30, 0) - COleDateTime(2024, 2, 28, 23, 0, 0);
    EXPECT_EQ(span.GetStatus(), COleDateTimeSpan::valid);
    EXPECT_EQ(span.GetTotalMinutes(), 26 * 60 + 30);
    // Subtracting from an invalid time gives an invalid span.
    EXPECT_EQ((null - day).GetStatus(), COleDateTimeSpan::invalid);
}

// Accepts exactly 40 hex digits in either case. Refuses 39 or 41 characters, a "../" prefix, a
// non-hex letter, an embedded zero byte and empty text.
TEST(InfoHashText, OnlyFortyHexDigitsMayNameAFile) {
    EXPECT_TRUE(IsInfoHashText("0123456789ABCDEFabcdef0123456789abcdef01"));
    for (std::string bad :
         {std::string(39, 'A'), std::string(41, 'A'), std::string("../") + std::string(37, 'A'),
          std::string(39, 'A') + "G", std::string(39, 'A') + '\0', std::string()})
        EXPECT_FALSE(IsInfoHashText(bad)) << bad;
}

// Given only a library name that cannot load, the connection creates no table objects and reports
// "No database". Ping and SaveTorrent both return false.
TEST(Connection, MissingClientLibraryMeansNoDatabase) {
    const std::vector<std::string> missing = {"libtrelvanix-no-such-client.so.0"};
    CDatenbankVerbindung db(L"127.0.0.1", 1, L"user", L"password", true, &missing);
    EXPECT_FALSE(db.IsConnected());
    EXPECT_EQ(db.m_pTorrentDataTable, nullptr);
    EXPECT_EQ(db.m_pResumeDataTable, nullptr);
    EXPECT_EQ(db.m_pPieceSelectionTable, nullptr);
    EXPECT_EQ(db.m_pTrackersTable, nullptr);
    EXPECT_EQ(db.m_pIpFilterTable, nullptr);
    EXPECT_EQ(db.m_pNodesTable, nullptr);
    EXPECT_EQ(db.GetErrorText(), CStringW(L"No database"));
    EXPECT_FALSE(db.Ping());
    EXPECT_FALSE(db.SaveTorrent());
}

// Skips when no client library is present, so what is checked is the unreachable-server text: the
// prefix "DB error: " followed by a reason.
TEST(Connection, UnreachableServerGivesTheClientsReason) {
    // Port 1 on the loopback address: nobody listens there.
    CDatenbankVerbindung db(L"127.0.0.1", 1, L"user", L"password", true);
    if (!TrelvanixDatenbank::LoadMySqlClient()) GTEST_SKIP() << "no MySQL client library installed";
    EXPECT_FALSE(db.IsConnected());
    CStringW text = db.GetErrorText();
    EXPECT_EQ(text.Left(10), CStringW(L"DB error: "));
    EXPECT_GT(text.GetLength(), 10);
}
