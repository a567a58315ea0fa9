/*
 * Exercises the file layer on real temporary files: CFile reading, writing, seeking and its two
 * ways of reporting failure, append mode shared by two open handles, CStdioFile line reading,
 * atomic whole-file replacement, missing resources, and ReadWholeFile's refusal of FIFOs and
 * directories. Each test works in its own directory from TestSupport::MakeTempDir and builds paths
 * by appending a name to it. Contents are then checked through TestSupport::ReadBytes or through
 * the class under test.
 */
#include <filesystem>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/File.h"
#include "tests/support/TestSupport.h"

using TestSupport::Wide;

TEST(CFile, ReadWriteSeekAndErrors) {
    std::string dir = TestSupport::MakeTempDir("file");
    CStringW path = Wide(dir + "a.bin");
    {
        CFile f(path, CFile::modeCreate | CFile::modeWrite);
        f.Write("hello world", 11);
        EXPECT_EQ(f.GetLength(), 11u);
    }
    {
        // modeNoTruncate keeps the 11 bytes written above; after SeekToEnd the "!" lands at offset
        // 11, making 12 bytes.
        CFile f(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite);
        f.SeekToEnd();
        f.Write("!", 1);
    }
    CFile f(path, CFile::modeRead);
    char buf[32] = {};
    EXPECT_EQ(f.Read(buf, 32), 12u);
    EXPECT_STREQ(buf, "hello world!");
    f.Seek(6, CFile::begin);
    EXPECT_EQ(f.Read(buf, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "world");
    // The constructor throws on failure, while Open returns false and fills the exception passed
    // to it.
    EXPECT_THROW(CFile(Wide(dir + "missing"), CFile::modeRead), CFileException);
    CFile g;
    CFileException e;
    EXPECT_FALSE(g.Open(Wide(dir + "missing"), CFile::modeRead, &e));
    EXPECT_EQ(e.m_cause, CFileException::fileNotFound);
}

TEST(CFile, AppendModeWritesAtTheEndWhateverAnotherWriterAdded) {
    std::string dir = TestSupport::MakeTempDir("append");
    CStringW path = Wide(dir + "log");
    TestSupport::WriteBytes(dir + "log", "old\n");
    const unsigned flags = CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite | CFile::modeAppend;
    // Both handles are open before either writes; append mode makes every write go to the file's
    // current end, so "two" follows "one" instead of landing at second's own position.
    CFile first(path, flags), second(path, flags);
    first.Write("one\n", 4);
    second.Write("two\n", 4); // opened before "one" was written
    first.Write("three\n", 6);
    EXPECT_EQ(TestSupport::ReadBytes(dir + "log"), "old\none\ntwo\nthree\n");
}

TEST(CStdioFile, LinesWithMixedEndingsAndLatin1Fallback) {
    std::string dir = TestSupport::MakeTempDir("stdio");
    // 0xE9 on its own is no valid UTF-8, so that line is expected as Latin-1 é; the last line ends
    // without a newline and still counts.
    TestSupport::WriteBytes(dir + "t.txt", "one\r\ntwo\ncaf\xE9\nlast");
    CStdioFile f(Wide(dir + "t.txt"), CFile::modeRead);
    CStringW line;
    std::vector<CStringW> lines;
    while (f.ReadString(line)) lines.push_back(line);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], L"one");
    EXPECT_EQ(lines[1], L"two");
    EXPECT_EQ(lines[2], L"caf\u00e9");
    EXPECT_EQ(lines[3], L"last");
}

TEST(WriteFileAtomically, ReplacesWholeFileAndLeavesNoTemporary) {
    std::string dir = TestSupport::MakeTempDir("atom");
    CStringW path = Wide(dir + "state.txt");
    ASSERT_TRUE(WriteFileAtomically(path, "first"));
    ASSERT_TRUE(WriteFileAtomically(path, "second"));
    EXPECT_EQ(TestSupport::ReadBytes(dir + "state.txt"), "second");
    EXPECT_FALSE(WriteFileAtomically(Wide(dir + "no/such/dir/x"), "y"));
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // Only state.txt remains: neither write left a temporary file beside it.
    EXPECT_EQ(entries, 1);
}

#include "platform/Resources.h"

TEST(Resources, AMissingFileIsNothing) {
    EXPECT_FALSE(Platform::LoadResource("no/such/file").has_value());
    EXPECT_TRUE(Platform::ListResources("no-such-folder").empty());
}

// A FIFO named like a .torrent file (dropped, or handed over by a second
// start) is refused at once; it does not hold the reader until someone
// writes to it.
TEST(ReadWholeFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
    std::string dir = TestSupport::MakeTempDir("fifo");
    const std::string fifo = dir + "x.torrent";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The read runs on another thread so that, if it blocks on the FIFO, the test can still give
    // up after 30 seconds.
    auto read = std::async(std::launch::async, [&] {
        std::string bytes;
        return ReadWholeFile(Wide(fifo), bytes);
    });
    const bool returned = read.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    if (!returned) {
        // Let the blocked reader go, so the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) ::close(writer);
    }
    ASSERT_TRUE(returned) << "ReadWholeFile waited on a FIFO";
    EXPECT_FALSE(read.get());
    std::string bytes;
    EXPECT_FALSE(ReadWholeFile(Wide(dir), bytes));
    EXPECT_EQ(errno, EISDIR);
}
