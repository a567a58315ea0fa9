#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/PreloadedFiles.h"
#include "platform/File.h"

namespace fs = std::filesystem;

namespace {

struct PreloadedFilesTest : ::testing::Test {
    std::string root;
    CStringW folder;

    void SetUp() override {
        char tmpl[] = "/tmp/txpreload-XXXXXX";
        root = mkdtemp(tmpl);
        folder = CStringW((root + "/").c_str());
        fs::create_directories(root + "/sub");
    }
    void TearDown() override { fs::remove_all(root); }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(root + "/" + name, std::ios::binary) << bytes;
    }
    CStringW Path(const std::string& name) const { return CStringW((root + "/" + name).c_str()); }
};

} // namespace

// Every kind of read the restore makes gives what ReadWholeFile gives, with
// the files read ahead or changed after they were.
TEST_F(PreloadedFilesTest, ReadsAnswerAsTheDiskWould) {
    Write("a.torrent", "torrent bytes");
    Write("B.TORRENT", "upper case suffix");
    Write("AB.ResumeData", std::string(100, 'r'));
    Write("AB.FilterData", std::string(10, 'f'));
    Write("queue.txt", "not read ahead");
    Write("sub/c.torrent", "in a sub folder");
    CPreloadedFiles files;
    files.Start(folder);
    // Written after the listing may have run: not read ahead, read from disk.
    Write("queue.txt", "changed");
    Write("sub/c.torrent", "changed too");

    struct Case {
        const char* name;
        size_t max;
        bool ok;
        const char* bytes; // nullptr: the file's size is checked instead
        int error;
    } cases[] = {
        {"a.torrent", 1000, true, "torrent bytes", 0},
        {"B.TORRENT", 1000, true, "upper case suffix", 0},
        {"AB.FilterData", 9, false, "", EFBIG}, // larger than the caller allows
        {"AB.FilterData", 10, true, "ffffffffff", 0},
        {"AB.ResumeData", 1000, true, nullptr, 0},
        {"AB.ResumeData", 1000, true, nullptr, 0}, // a second read: from disk
        {"CD.ResumeData", 1000, false, "", ENOENT}, // not in the folder
        {"queue.txt", 1000, true, "changed", 0},
        {"sub/c.torrent", 1000, true, "changed too", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = "old";
        errno = 0;
        EXPECT_EQ(files.Read(Path(c.name), got, c.max), c.ok);
        const int error = errno;
        std::string disk = "old";
        EXPECT_EQ(ReadWholeFile(Path(c.name), disk, c.max), c.ok);
        if (!c.ok) {
            EXPECT_EQ(error, c.error);
        } else {
            EXPECT_EQ(got, disk);
        }
        if (c.bytes) {
            EXPECT_EQ(got, c.ok ? std::string(c.bytes) : got);
        } else {
            EXPECT_EQ(got.size(), 100u);
        }
    }
    // Cleared: the disk answers.
    files.Clear();
    Write("a.torrent", "rewritten");
    std::string got;
    EXPECT_TRUE(files.Read(Path("a.torrent"), got, 1000));
    EXPECT_EQ(got, "rewritten");
}

// A folder that cannot be listed leaves every read to the disk.
TEST_F(PreloadedFilesTest, AnUnlistedFolderReadsFromDisk) {
    CPreloadedFiles files;
    files.Start(CStringW((root + "/missing/").c_str()));
    fs::create_directories(root + "/missing");
    // Written as the program writes its files (a whole file renamed into
    // place): the worker may list the folder at any moment.
    std::ofstream(root + "/missing/x.torrent.tmp") << "late";
    fs::rename(root + "/missing/x.torrent.tmp", root + "/missing/x.torrent");
    std::string got;
    EXPECT_TRUE(files.Read(CStringW((root + "/missing/x.torrent").c_str()), got, 100));
    EXPECT_EQ(got, "late");
}

// A torrent copied into the folder after the listing (one being added while
// the saved ones load) is read from the disk, not reported missing.
TEST_F(PreloadedFilesTest, AFileWrittenAfterTheListingIsReadFromDisk) {
    Write("a.torrent", "listed");
    CPreloadedFiles files;
    files.Start(folder);
    std::string got;
    ASSERT_TRUE(files.Read(Path("a.torrent"), got, 1000)); // the listing is done
    Write("late.torrent", "added later");
    Write("late.ResumeData", "its resume data");
    ASSERT_TRUE(files.Read(Path("late.torrent"), got, 1000));
    EXPECT_EQ(got, "added later");
    ASSERT_TRUE(files.Read(Path("late.ResumeData"), got, 1000));
    EXPECT_EQ(got, "its resume data");
}
