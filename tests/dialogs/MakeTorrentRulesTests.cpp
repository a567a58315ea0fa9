/*
 * Checks the make-torrent rules as plain return values: piece-size exponents and their steps,
 * tracker, tier and node texts, and rebasing a file list onto the folder its files share. The walk
 * tests then build real trees, pipes, links and sockets in a fresh temp folder, and check what
 * WalkFolder and CheckFileToAdd list or refuse and the wording of each error.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <filesystem>

#include "dialogs/MakeTorrentRules.h"
#include "tests/support/TestSupport.h"

using namespace MakeTorrent;
using TestSupport::Wide;

// Below 4 MiB the exponent stays at 14 (16 KiB); from 2^22 it rises one step per doubling, so each
// boundary shown gives 128 pieces, e.g. 2^30 bytes get 2^23-byte pieces, and 23 caps any larger
// total.
TEST(MakeTorrentRules, AutomaticPieceSize) {
    struct {
        std::uint64_t total;
        unsigned exponent;
    } cases[] = {
        {0, 14},
        {1, 14},
        {127, 14},
        {(1u << 20), 14}, // 1 MiB: 16384-byte pieces
        {(1u << 21) + 1, 14},
        {(1u << 22) - 1, 14},
        {(1u << 22), 15},
        {(1ull << 30), 23}, // 1 GiB: 8 MiB pieces
        {(1ull << 30) - 1, 22},
        {(1ull << 53) - 1, 23},
        {~0ull, 23},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AutoPieceExponent(c.total), c.exponent) << c.total;
}

TEST(MakeTorrentRules, PieceIndexSteps) {
    // Index 13 means automatic; a stored 25 reads back as 20, and anything below 13, negative
    // included, reads back as 13.
    EXPECT_EQ(StoredPieceIndex(25), 20u);
    EXPECT_EQ(StoredPieceIndex(5), 13u);
    EXPECT_EQ(StoredPieceIndex(-7), 13u);
    // Stepping stays within 13 to 29, the indexes PieceSizeText names here: 14 is 16384 bytes and
    // 29 is 536870912.
    EXPECT_EQ(PieceIndexUp(28), 29u);
    EXPECT_EQ(PieceIndexUp(29), 29u);
    EXPECT_EQ(PieceIndexDown(13), 13u);
    EXPECT_EQ(PieceIndexDown(14), 13u);
    EXPECT_EQ(PieceSizeText(13), L"auto");
    EXPECT_EQ(PieceSizeText(14), L"16384");
    EXPECT_EQ(PieceSizeText(29), L"536870912");
    EXPECT_EQ(FileCountText(0), L"no file");
    EXPECT_EQ(FileCountText(1), L"1 file");
    EXPECT_EQ(FileCountText(3), L"3 files");
    // A stored list count is capped at kStoredListLimit, and a negative count means an empty list.
    EXPECT_EQ(StoredListCount(5000), kStoredListLimit);
    EXPECT_EQ(StoredListCount(-1), 0);
}

TEST(MakeTorrentRules, TrackerPrefixesAndTiers) {
    struct {
        const wchar_t* url;
        bool accepted;
    } urls[] = {
        {L"http://t/announce", true}, {L"HTTP://t", true}, {L"Https://t", true}, {L"udp://t:80", true},
        {L"ftp://x", false},          {L"", false},        {L"http", false},     {L" http://t", false}};
    // http, https and udp pass in any letter case, but only at the very start: a bare "http", an
    // empty text or a leading space is refused.
    for (const auto& u : urls)
        EXPECT_EQ(HasTrackerPrefix(u.url), u.accepted) << u.url;
    // Tiers stay text: '+' lifts any negative tier to 0 and otherwise adds one, '-' subtracts one
    // but stops at 0, and a digit sets the tier to that digit.
    EXPECT_EQ(TierAfterChoice(L"-1", L'+'), L"0");
    EXPECT_EQ(TierAfterChoice(L"-7", L'+'), L"0");
    EXPECT_EQ(TierAfterChoice(L"4", L'+'), L"5");
    EXPECT_EQ(TierAfterChoice(L"0", L'-'), L"0");
    EXPECT_EQ(TierAfterChoice(L"3", L'-'), L"2");
    EXPECT_EQ(TierAfterChoice(L"7", L'1'), L"1");
}

TEST(MakeTorrentRules, NodeTexts) {
    struct {
        const wchar_t* text;
        const char* host;
        int port;
    } cases[] = {
        {L"router.example:6881", "router.example", 6881},
        {L"1.1.1.1", nullptr, 0},
        {L"1.2.3.4:0", nullptr, 0},
        {L"1.2.3.4:65536", nullptr, 0},
        {L"1.2.3.4:x", nullptr, 0},
        {L":6881", nullptr, 0},
        {L"[::1]:6881", "::1", 6881},
        {L"h:65535", "h", 65535},
    };
    // A node needs a host and a port from 1 to 65535; brackets around an IPv6 host are dropped,
    // and any refusal yields a result that tests false.
    for (const auto& c : cases) {
        auto node = ParseNode(c.text);
        if (!c.host) {
            EXPECT_FALSE(node) << c.text;
            continue;
        }
        ASSERT_TRUE(node) << c.text;
        EXPECT_EQ(node->first, c.host);
        EXPECT_EQ(node->second, c.port);
    }
    // The suffix is matched without regard to case, so ".TORRENT" is kept as it is.
    EXPECT_EQ(WithTorrentSuffix(L"/t/a"), L"/t/a.torrent");
    EXPECT_EQ(WithTorrentSuffix(L"/t/a.TORRENT"), L"/t/a.TORRENT");
}

// Names end up relative to the parent of the deepest folder all files share, so that folder's name
// leads each path and single is cleared; a lone file left over goes back to its own folder.
TEST(MakeTorrentRules, FileListShape) {
    // x and y of folder b inside a: names b/x and b/y below a.
    std::vector<SMakeTorrentFile> files{{L"x", L"/a/b/", 1}, {L"y", L"/a/b/", 2}};
    bool single = true;
    NormaliseFileList(files, single, false);
    EXPECT_FALSE(single);
    EXPECT_EQ(files[0].name, L"b/x");
    EXPECT_EQ(files[0].base, L"/a/");
    EXPECT_EQ(files[1].name, L"b/y");
    // Deleting one returns the other to a single file.
    files.erase(files.begin());
    NormaliseFileList(files, single, true);
    EXPECT_TRUE(single);
    EXPECT_EQ(files[0].name, L"y");
    EXPECT_EQ(files[0].base, L"/a/b/");
    // Files of two folders meet at their common folder.
    std::vector<SMakeTorrentFile> mixed{{L"x", L"/a/b/c/", 1}, {L"d/y", L"/a/b/", 2}};
    NormaliseFileList(mixed, single, false);
    EXPECT_EQ(mixed[0].name, L"b/c/x");
    EXPECT_EQ(mixed[1].name, L"b/d/y");
    EXPECT_EQ(mixed[1].base, L"/a/");
    // Only the root in common: nothing changes.
    std::vector<SMakeTorrentFile> apart{{L"x", L"/t/", 1}, {L"y", L"/u/", 2}};
    NormaliseFileList(apart, single, false);
    EXPECT_EQ(apart[0].name, L"x");
    EXPECT_EQ(apart[1].base, L"/u/");
    // A file directly in "/" is refused when the first argument is false; with true, or in a
    // deeper folder, it is accepted.
    EXPECT_TRUE(FileRefusedFromRoot(false, L"/"));
    EXPECT_FALSE(FileRefusedFromRoot(false, L"/a/"));
    EXPECT_FALSE(FileRefusedFromRoot(true, L"/"));
}

namespace {

void MakeFile(const std::string& path, size_t size) {
    TestSupport::WriteBytes(path, std::string(size, 'x'));
}

} // namespace

TEST(MakeTorrentFolderWalk, ListsFilesBelowTheTopFolder) {
    std::string dir = TestSupport::MakeTempDir("walk");
    std::filesystem::create_directories(dir + "top/sub");
    MakeFile(dir + "top/a", 3);
    MakeFile(dir + "top/sub/b", 5);
    MakeFile(dir + "top/empty", 0);
    SFolderWalk walk = WalkFolder(Wide(dir + "top/"), {});
    ASSERT_TRUE(walk.error.IsEmpty()) << walk.error.GetString();
    // Walking top/ lists all three files, the empty one too, each based on the folder above top,
    // so every name starts with "top/".
    ASSERT_EQ(walk.files.size(), 3u);
    for (const auto& f : walk.files) {
        EXPECT_EQ(f.base, Wide(dir));
        EXPECT_EQ(f.name.Left(4), L"top/");
    }
    // Files already listed are not listed twice.
    SFolderWalk again = WalkFolder(Wide(dir + "top"), walk.files);
    EXPECT_TRUE(again.error.IsEmpty());
    EXPECT_TRUE(again.files.empty());
}

// Each case gets a folder holding one entry the walk cannot take; the result must be no files at
// all, not the others, plus an error naming the reason.
TEST(MakeTorrentFolderWalk, RefusesWhatItCannotTakeWhole) {
    std::string dir = TestSupport::MakeTempDir("hostile");
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make; // builds <dir>/<name>/
        const wchar_t* reason;
    };
    std::vector<Case> cases{
        {"empty", [](const std::string&) {}, L"holds no files"},
        {"fifo", [](const std::string& d) { ASSERT_EQ(mkfifo((d + "p").c_str(), 0600), 0); }, L"pipe"},
        {"folderlink",
         [](const std::string& d) {
             std::filesystem::create_directory(d + "real");
             MakeFile(d + "real/f", 1);
             // Even a link to a real folder of good files is refused.
             std::filesystem::create_directory_symlink(d + "real", d + "link");
         },
         L"Folder links"},
        {"loop", [](const std::string& d) { std::filesystem::create_directory_symlink(d, d + "self"); },
         L"Folder links"},
        {"newline", [](const std::string& d) { MakeFile(d + "a\nb", 1); }, L"control characters"},
        {"latin1", [](const std::string& d) { MakeFile(d + "caf\xE9", 1); }, L"not UTF-8"},
        {"socket",
         [](const std::string& d) {
             // Closing the bound socket leaves its entry on disk; the path plus its terminating
             // zero must fit in sun_path, hence the length check and the copy of size+1 bytes.
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un addr{};
             addr.sun_family = AF_UNIX;
             std::string p = d + "s";
             ASSERT_LT(p.size(), sizeof(addr.sun_path));
             std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
             ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
             close(s);
         },
         L"socket"},
    };
    for (const auto& c : cases) {
        std::string d = dir + c.name + "/";
        std::filesystem::create_directories(d);
        if (std::string(c.name) != "empty")
            MakeFile(d + "0-good", 4); // a good file beside the bad entry is not listed either
        c.make(d);
        SFolderWalk walk = WalkFolder(Wide(d), {});
        EXPECT_TRUE(walk.files.empty()) << c.name;
        EXPECT_GE(walk.error.Find(c.reason), 0) << c.name << ": " << walk.error.GetString();
    }
    // The filesystem root itself is refused.
    EXPECT_FALSE(WalkFolder(L"/", {}).error.IsEmpty());
    // The message shows a control character as an escape, never raw.
    SFolderWalk nl = WalkFolder(Wide(dir + "newline/"), {});
    // The newline is written as \x0A, in upper-case hex.
    EXPECT_GE(nl.error.Find(L"a\\x0Ab"), 0) << nl.error.GetString();
    EXPECT_LT(nl.error.Find(L"a\nb"), 0);
}

TEST(MakeTorrentFolderWalk, AddFileChecks) {
    std::string dir = TestSupport::MakeTempDir("addfile");
    MakeFile(dir + "ok", 7);
    ASSERT_EQ(mkfifo((dir + "pipe").c_str(), 0600), 0);
    std::uint64_t size = 0;
    // A regular file passes with an empty message and its size, 7, written through the pointer; a
    // pipe, a missing path and a folder each return a message.
    EXPECT_TRUE(CheckFileToAdd(Wide(dir + "ok"), &size).IsEmpty());
    EXPECT_EQ(size, 7u);
    EXPECT_FALSE(CheckFileToAdd(Wide(dir + "pipe"), &size).IsEmpty());
    EXPECT_FALSE(CheckFileToAdd(Wide(dir + "missing"), &size).IsEmpty());
    EXPECT_FALSE(CheckFileToAdd(Wide(dir), &size).IsEmpty());
}
