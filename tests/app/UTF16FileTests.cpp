/*
 * Checks how CUTF16File reads UTF-16 text in either byte order as well as 8-bit text, how it
 * writes a single byte order mark, and how it reads long lines, after a seek and into fixed
 * buffers. Each test writes bytes into a fresh temp folder and reads them back, either through
 * ReadLines or through the class's own reads. The expected lines show that UTF-16 input keeps a
 * "\r" that comes before "\n" as part of the line, while 8-bit input drops it.
 */
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "app/UTF16File.h"

using TestSupport::Wide;

namespace {
// Collects lines until ReadString returns false, so an empty file gives an empty vector.
std::vector<CStringW> ReadLines(const std::string& path) {
    CUTF16File f(Wide(path), CFile::modeRead);
    std::vector<CStringW> lines;
    CStringW line;
    while (f.ReadString(line)) lines.push_back(line);
    return lines;
}
} // namespace

TEST(CUTF16File, BothByteOrdersAndAnsi) {
    std::string dir = TestSupport::MakeTempDir("u16");
    // Each case pairs the raw file bytes with the lines expected back; the first two cases hold
    // the same text, little- and big-endian, each behind its own mark.
    struct Case {
        std::string bytes;
        std::vector<CStringW> lines;
    } cases[] = {
        {std::string("\xFF\xFE" "A\0\r\0\n\0B\0", 10), {L"A\r", L"B"}},
        {std::string("\xFE\xFF\0A\0\r\0\n\0B", 10), {L"A\r", L"B"}},
        {"plain\r\ntext", {L"plain", L"text"}},
        {"x", {L"x"}},
        {"", {}},
        {std::string("\xFF\xFE\x3D\xD8\x00\xDE\n\0", 8), {CStringW(L"\U0001F600")}}, // a surrogate pair joins
    };
    // n is raised before the check, so a failure message counts cases from 1 while the files are
    // named from f0.
    int n = 0;
    for (const auto& c : cases) {
        std::string path = dir + "f" + std::to_string(n++);
        TestSupport::WriteBytes(path, c.bytes);
        EXPECT_EQ(ReadLines(path), c.lines) << n;
    }
}

// The two writes go into one file, but only one FF FE mark leads it: "Music=/m\r\n" is 10 units
// and the second text is 3 more, so the file holds 2 + 2 * 13 = 28 bytes.
TEST(CUTF16File, WritesOneByteOrderMark) {
    std::string dir = TestSupport::MakeTempDir("u16w");
    {
        CUTF16File f(Wide(dir + "out.txt"), CFile::modeCreate | CFile::modeWrite);
        f.WriteUnicodeString(L"Music=/m\r\n");
        f.WriteText(L"\u00e9\r\n", 1);
    }
    std::string bytes = TestSupport::ReadBytes(dir + "out.txt");
    EXPECT_EQ(bytes, std::string("\xFF\xFE"
                                 "M\0u\0s\0i\0c\0=\0/\0m\0\r\0\n\0\xE9\0\r\0\n\0",
                                 2 + 2 * 13));
    auto lines = ReadLines(dir + "out.txt");
    ASSERT_EQ(lines.size(), 2u);
    // The first line read back keeps its "\r", as in the UTF-16 reading cases.
    EXPECT_EQ(lines[0], L"Music=/m\r");
}

TEST(CUTF16File, LongLinesBufferReadsAndSeekReload) {
    std::string dir = TestSupport::MakeTempDir("u16l");
    // The 5000-unit line must come back whole from a single ReadString.
    std::wstring longLine(5000, L'x');
    {
        CUTF16File f(Wide(dir + "long.txt"), CFile::modeCreate | CFile::modeWrite);
        f.WriteUnicodeString((longLine + L"\nend").c_str());
    }
    CUTF16File f(Wide(dir + "long.txt"), CFile::modeRead);
    ASSERT_TRUE(f.IsUtf16());
    CStringW line;
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line.GetLength(), 5000);
    // Reloading from byte 0 does not skip the mark a second time.
    f.SeekAndReload(0, CFile::begin);
    ASSERT_TRUE(f.ReadString(line));
    EXPECT_EQ(line[0], wchar_t(0xFEFF)); // the mark comes back as a character
    wchar_t small[4];
    CUTF16File g(Wide(dir + "long.txt"), CFile::modeRead);
    EXPECT_EQ(g.ReadString(small, 1), small); // too small: nothing read
    // A count of 4 yields three characters and the terminator, so the long line is handed out in
    // pieces of at most count minus one.
    ASSERT_NE(g.ReadString(small, 4), nullptr);
    EXPECT_STREQ(small, L"xxx");
}
