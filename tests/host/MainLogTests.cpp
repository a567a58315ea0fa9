/*
 * Tests of the log writers: creating a file that holds only its two-byte mark, the line formats
 * (date, then two spaces for the main log or " - " for the downloads log), appends as UTF-16LE
 * lines ending in CRLF, silent failure on paths that cannot be written, and trimming to each log's
 * bound. CTimeZone pins the process to UTC and the C time locale so that dates come out fixed. It
 * changes the environment for the rest of the process.
 */
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include <ctime>
#include <gtest/gtest.h>

#include "host/MainLog.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"

namespace {
struct CTimeZone {
    CTimeZone() {
        setenv("TZ", "UTC", 1);
        tzset();
        std::setlocale(LC_TIME, "C");
    }
};

// Expected texts are encoded the same way, so comparisons are byte-exact.
std::string U16(const std::wstring& s) { return TextCodec::EncodeUtf16Le(s); }
} // namespace

TEST(MainLog, BytesOfTheMainLog) {
    CTimeZone tz;
    std::string dir = TestSupport::MakeTempDir("log");
    CStringW path = TestSupport::Wide(dir + "Trelvanix.log.txt");
    ASSERT_TRUE(CreateEmptyUtf16File(path));
    EXPECT_EQ(TestSupport::ReadBytes(dir + "Trelvanix.log.txt"), "\xFF\xFE");
    CTime when(1765702735); // Sun Dec 14 08:58:55 2025 UTC
    // The %s and %n must come through unchanged, showing the text is never used as a format.
    CStringW line = MakeMainLogLine(when, L"odd %s%n text \u00e9");
    EXPECT_EQ(line, L"Sun Dec 14 08:58:55 2025  odd %s%n text \u00e9");
    AppendMainLogLine(path, line);
    AppendMainLogLine(path, MakeMainLogLine(when, L"second"));
    EXPECT_EQ(TestSupport::ReadBytes(dir + "Trelvanix.log.txt"),
              "\xFF\xFE" + U16(L"Sun Dec 14 08:58:55 2025  odd %s%n text \u00e9\r\n") +
                  U16(L"Sun Dec 14 08:58:55 2025  second\r\n"));
}

// Only the first append creates the file with its mark; the second adds no further mark.
TEST(MainLog, DownloadsLogStartsWithOneMark) {
    CTimeZone tz;
    std::string dir = TestSupport::MakeTempDir("dl");
    CStringW path = TestSupport::Wide(dir + "Downloads.log.txt");
    CTime when(1765702735);
    AppendDownloadsLogLine(path, when, L"/d/first");
    AppendDownloadsLogLine(path, when, L"/d/second");
    EXPECT_EQ(TestSupport::ReadBytes(dir + "Downloads.log.txt"),
              "\xFF\xFE" + U16(L"Sun Dec 14 08:58:55 2025 - /d/first\r\nSun Dec 14 08:58:55 2025 - /d/second\r\n"));
}

TEST(MainLog, UnwritableFileIsSilent) {
    // Passes if neither call crashes or throws on a path that cannot exist.
    AppendMainLogLine(L"/proc/no/such/file", L"x");
    AppendDownloadsLogLine(L"/proc/no/such/file", CTime(0), L"x");
    SUCCEED();
}

// A log that grows past its bound is cut to its newest whole lines: the main
// log (which starts with its mark when the program starts), a torrent's log
// and the download log.
TEST(MainLog, LogsPastTheirBoundKeepTheirNewestLines) {
    CTimeZone tz;
    const std::string dir = TestSupport::MakeTempDir("bound");
    const std::wstring pad(400, L'x');
    struct Case {
        const char* name;
        unsigned long long bound;
        std::function<void(const CStringW&, const CStringW&)> append;
    } cases[] = {
        {"Trelvanix.log.txt", kMainLogMaxBytes,
         [](const CStringW& p, const CStringW& t) { AppendMainLogLine(p, t); }},
        {"HASH.log.txt", kTorrentLogMaxBytes,
         [](const CStringW& p, const CStringW& t) { AppendUtf16Line(p, t, kTorrentLogMaxBytes); }},
        {"Downloads.log.txt", kMainLogMaxBytes,
         [](const CStringW& p, const CStringW& t) { AppendDownloadsLogLine(p, CTime(0), t); }},
    };
    for (const Case& c : cases) {
        const std::string file = dir + c.name;
        const CStringW path = TestSupport::Wide(file);
        ASSERT_TRUE(CreateEmptyUtf16File(path));
        // Three bounds' worth of lines of about 850 bytes.
        const int lines = int(3 * c.bound / 850);
        unsigned long long largest = 0;
        for (int i = 0; i < lines; ++i) {
            c.append(path, CStringW((L"line " + std::to_wstring(i) + L" " + pad).c_str()));
            // Only every 97th size is sampled, which avoids rereading the file after each append
            // while still catching a peak between trims.
            if (i % 97 == 0)
                largest = std::max<unsigned long long>(largest, TestSupport::ReadBytes(file).size());
        }
        const std::string bytes = TestSupport::ReadBytes(file);
        // Neither a sampled size nor the final size may exceed the bound.
        EXPECT_LE(std::max<unsigned long long>(largest, bytes.size()), c.bound) << c.name;
        // Trimming must keep roughly half the bound, with 1000 bytes of slack for a cut at a line
        // edge.
        EXPECT_GE(bytes.size(), c.bound / 2 - 1000) << c.name;
        ASSERT_EQ(bytes.substr(0, 2), "\xFF\xFE") << c.name;
        // Whole lines, in order, the last one the newest.
        const std::wstring text = TextCodec::DecodeUtf16Le(bytes.substr(2));
        std::vector<int> numbers;
        // Each line must end in CRLF, so a trailing partial line fails.
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find(L"\r\n", at);
            ASSERT_NE(end, std::wstring::npos) << c.name;
            const std::wstring line = text.substr(at, end - at);
            // Searched anywhere in the line, because the main and downloads logs put a date before
            // it.
            const size_t mark = line.find(L"line ");
            ASSERT_NE(mark, std::wstring::npos) << c.name;
            // The full padding at the end shows the line was not cut in the middle.
            ASSERT_TRUE(line.size() > pad.size() &&
                        line.compare(line.size() - pad.size(), pad.size(), pad) == 0)
                << c.name;
            // stoi stops at the space after the number.
            numbers.push_back(std::stoi(line.substr(mark + 5)));
            at = end + 2;
        }
        ASSERT_FALSE(numbers.empty()) << c.name;
        EXPECT_EQ(numbers.back(), lines - 1) << c.name;
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1) << c.name;
    }
}
