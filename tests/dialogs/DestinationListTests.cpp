#include <filesystem>
#include <gtest/gtest.h>

#include "dialogs/DestinationList.h"
#include "platform/TextCodec.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

namespace {
std::string Utf16(const std::wstring& text) {
    return TextCodec::EncodeUtf16Le(text);
}
} // namespace

TEST(DestinationList, WrittenByteExactLastRowFirst) {
    const std::vector<SDestination> rows = {
        {L"movie", L"D:/Films"}, {L"music", L"E:"}, {L"\U0001F3B5", L"/x\\"}};
    const std::string bytes = EncodeDestinationList(rows);
    EXPECT_EQ(bytes, "\xFF\xFE" + Utf16(L"\U0001F3B5=/x\\\r\nmusic=E:/\r\nmovie=D:/Films/\r\n"));
    // U+1F3B5 is one surrogate pair in the file.
    EXPECT_EQ(bytes.substr(2, 4), "\x3C\xD8\xB5\xDF");

    bool damaged = true;
    const auto back = DecodeDestinationList(bytes, damaged);
    EXPECT_FALSE(damaged);
    const std::vector<SDestination> want = {
        {L"movie", L"D:/Films/"}, {L"music", L"E:/"}, {L"\U0001F3B5", L"/x\\"}};
    EXPECT_EQ(back, want);
    EXPECT_EQ(EncodeDestinationList(back), bytes); // stable across saves
}

TEST(DestinationList, EmptyListIsAnEmptyFile) {
    EXPECT_EQ(EncodeDestinationList({}), "");
    // Rows whose keyword stayed empty are not written.
    EXPECT_EQ(EncodeDestinationList({{L"", L"/tmp/"}}), "");
    bool damaged = true;
    EXPECT_TRUE(DecodeDestinationList("", damaged).empty());
    EXPECT_FALSE(damaged);
}

TEST(DestinationList, ReadingRules) {
    struct {
        std::string bytes;
        std::vector<SDestination> rows;
    } cases[] = {
        // Lines starting with "=" or without "=" are skipped; a folder of one
        // character gets no separator; blanks before the folder go.
        {"\xFF\xFE" + Utf16(L"=x\r\nnothing\r\nd=D\r\na=  /srv\r\n"), {{L"a", L"/srv/"}, {L"d", L"D"}}},
        // The first "=" splits.
        {"\xFF\xFE" + Utf16(L"k=v=w\r\n"), {{L"k", L"v=w/"}}},
        // Big-endian after its mark, and plain UTF-8 text.
        {"\xFE\xFF" + std::string("\0a\0=\0/\0b\0\r\0\n", 12), {{L"a", L"/b/"}}},
        {"x=/\xC3\xA4\nlast=/y", {{L"last", L"/y/"}, {L"x", L"/\u00e4/"}}},
    };
    for (auto& c : cases) {
        bool damaged = true;
        EXPECT_EQ(DecodeDestinationList(c.bytes, damaged), c.rows);
        EXPECT_FALSE(damaged);
    }
}

TEST(DestinationList, KeywordChecks) {
    EXPECT_TRUE(KeywordProblem(L"movie, film").IsEmpty());
    EXPECT_TRUE(KeywordProblem(L"").IsEmpty());
    for (const wchar_t* bad : {L"a=b", L"=", L"a\nb", L"a\r"})
        EXPECT_FALSE(KeywordProblem(bad).IsEmpty());
}

TEST(DestinationList, FileRoundTripAndFailures) {
    const std::string dir = TestSupport::MakeTempDir("dest");
    const CStringW file = Wide(dir + "Destinations.txt");
    CStringW problem;
    // Missing: empty and no problem.
    EXPECT_TRUE(ReadDestinationFile(file, problem).empty());
    EXPECT_TRUE(problem.IsEmpty());

    const std::vector<SDestination> rows = {{L"linux", L"/srv/iso/"}, {L"music", L"/srv/music/"}};
    ASSERT_TRUE(WriteDestinationFile(file, rows, problem)) << problem.GetString();
    EXPECT_EQ(ReadDestinationFile(file, problem), rows);
    EXPECT_TRUE(problem.IsEmpty());

    // Damaged: a UTF-16 file cut inside a character keeps its whole lines.
    std::string bytes = TestSupport::ReadBytes(dir + "Destinations.txt");
    TestSupport::WriteBytes(dir + "Destinations.txt", bytes + "x");
    EXPECT_EQ(ReadDestinationFile(file, problem), rows);
    EXPECT_FALSE(problem.IsEmpty());

    // A folder in the file's place: reading reports it, writing fails with a
    // message and leaves the folder as it was, with no temporary file beside.
    const std::string blockedDir = TestSupport::MakeTempDir("blocked");
    const std::string blocked = blockedDir + "Destinations.txt";
    std::filesystem::create_directory(blocked);
    EXPECT_TRUE(ReadDestinationFile(Wide(blocked), problem).empty());
    EXPECT_FALSE(problem.IsEmpty());
    EXPECT_FALSE(WriteDestinationFile(Wide(blocked), rows, problem));
    EXPECT_NE(problem.Find(L"Destinations.txt"), -1);
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blockedDir), {}), 1);
}
