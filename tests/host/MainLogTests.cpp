#include <cstdlib>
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

std::string U16(const std::wstring& s) { return TextCodec::EncodeUtf16Le(s); }
} // namespace

TEST(MainLog, BytesOfTheMainLog) {
    CTimeZone tz;
    std::string dir = TestSupport::MakeTempDir("log");
    CStringW path = TestSupport::Wide(dir + "Trelvanix.log.txt");
    ASSERT_TRUE(CreateEmptyUtf16File(path));
    EXPECT_EQ(TestSupport::ReadBytes(dir + "Trelvanix.log.txt"), "\xFF\xFE");
    CTime when(1765702735); // Sun Dec 14 08:58:55 2025 UTC
    CStringW line = MakeMainLogLine(when, L"odd %s%n text \u00e9");
    EXPECT_EQ(line, L"Sun Dec 14 08:58:55 2025  odd %s%n text \u00e9");
    AppendMainLogLine(path, line);
    AppendMainLogLine(path, MakeMainLogLine(when, L"second"));
    EXPECT_EQ(TestSupport::ReadBytes(dir + "Trelvanix.log.txt"),
              "\xFF\xFE" + U16(L"Sun Dec 14 08:58:55 2025  odd %s%n text \u00e9\r\n") +
                  U16(L"Sun Dec 14 08:58:55 2025  second\r\n"));
}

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
    AppendMainLogLine(L"/proc/no/such/file", L"x");
    AppendDownloadsLogLine(L"/proc/no/such/file", CTime(0), L"x");
    SUCCEED();
}
