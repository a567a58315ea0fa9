// What the make-torrent dialog keeps between runs: defaults and clamps when
// read, and a save that reads back as it was written.
#include <gtest/gtest.h>

#include "dialogs/MakeTorrentSettings.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"

using namespace MakeTorrent;
using TestSupport::Wide;

namespace {

// SetUp points the app's profile at a file in a temp folder made for this test, so each test reads
// only what it wrote itself.
struct MakeTorrentSettings : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    void SetUp() override {
        const std::string dir = TestSupport::MakeTempDir("mts");
        app.Profile().Open(Wide(dir + "Trelvanix.reg"), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    }
};

} // namespace

TEST_F(MakeTorrentSettings, StoredValuesAreClampedWhenRead) {
    struct Case {
        int storedPiece;
        unsigned piece;
        int storedWidth;
        int width;
        int storedCount;
        size_t count;
    };
    // Read clamps: piece 25 becomes 20 and 5 becomes 13; a node column width below 30, even -5,
    // becomes 30 while 250 stays; a count of 1001 becomes 1000 and -1 becomes 0.
    const Case cases[] = {
        {25, 20, 12, 30, 2, 2},        {5, 13, 29, 30, -1, 0},        {13, 13, 30, 30, 0, 0},
        {20, 20, 250, 250, 1001, 1000}, {14, 14, -5, 30, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "piece " << c.storedPiece << ", width " << c.storedWidth << ", count "
                                        << c.storedCount);
        // Each case overwrites the same three keys and a new settings object loads them, so
        // nothing carries over from the case before.
        app.WriteProfileInt(L"MakeTorrent", L"MTT Piece Size", c.storedPiece);
        app.WriteProfileInt(L"MakeTorrent", L"MTN Column Width 00", c.storedWidth);
        app.WriteProfileInt(L"MakeTorrent", L"Trackers", c.storedCount);
        SMakeTorrentSettings s;
        s.Load(app);
        EXPECT_EQ(s.pieceIndex, c.piece);
        EXPECT_EQ(s.nodeColumn, c.width);
        // No tracker URLs are stored here, yet the list still takes as many entries as the clamped
        // count.
        EXPECT_EQ(s.trackers.size(), c.count);
    }
}

TEST_F(MakeTorrentSettings, MissingEntriesTakeTheirDefaults) {
    SMakeTorrentSettings fresh;
    fresh.Load(app);
    EXPECT_EQ(fresh.pieceIndex, kAutoPieceIndex);
    EXPECT_EQ(fresh.fileColumns[0], 100);
    EXPECT_TRUE(fresh.trackers.empty());
    EXPECT_TRUE(fresh.fileName.IsEmpty());

    app.WriteProfileInt(L"MakeTorrent", L"Trackers", 2);
    // Only URL 00 is stored; the missing URL 01 and the web seed still fill their slots with
    // "Gaudi" as text and -1 as tier, so the count, not the stored entries, sets the list length.
    app.WriteProfileStringW(L"MakeTorrent", L"Tracker URL 00", L"http://a/");
    app.WriteProfileInt(L"MakeTorrent", L"WebSeeds", 1);
    SMakeTorrentSettings s;
    s.Load(app);
    ASSERT_EQ(s.trackers.size(), 2u);
    EXPECT_EQ(s.trackers[0], std::make_pair(CStringW(L"http://a/"), CStringW(L"-1")));
    EXPECT_EQ(s.trackers[1], std::make_pair(CStringW(L"Gaudi"), CStringW(L"-1")));
    ASSERT_EQ(s.webSeeds.size(), 1u);
    EXPECT_EQ(s.webSeeds[0], L"Gaudi");
}

TEST_F(MakeTorrentSettings, ASaveReadsBackAsWritten) {
    SMakeTorrentSettings s;
    s.fileColumns[1] = 77;
    s.trackerColumns[0] = 240;
    s.webSeedColumn = 31;
    s.trackers = {{L"udp://127.0.0.1:6969", L"0"}, {L"https://t.example/announce", L"3"}};
    s.nodes = {L"127.0.0.1:6881", L"router.example:6881"};
    s.webSeeds = {L"http://127.0.0.1:8000/"};
    // A non-ASCII file name and a comment with CR LF check that text comes back from the profile
    // file unchanged.
    s.fileName = L"/home/u/\u00e4 made.torrent";
    s.comment = L"two\r\nlines";
    s.lastFolder = L"/home/u/set/";
    s.pieceIndex = 18;
    ASSERT_TRUE(s.Save(app));
    SMakeTorrentSettings back;
    back.Load(app);
    EXPECT_EQ(back.fileColumns[1], 77);
    EXPECT_EQ(back.trackerColumns[0], 240);
    EXPECT_EQ(back.webSeedColumn, 31);
    EXPECT_EQ(back.trackers, s.trackers);
    EXPECT_EQ(back.nodes, s.nodes);
    EXPECT_EQ(back.webSeeds, s.webSeeds);
    EXPECT_EQ(back.fileName, s.fileName);
    EXPECT_EQ(back.comment, s.comment);
    EXPECT_EQ(back.lastFolder, s.lastFolder);
    EXPECT_EQ(back.pieceIndex, 18u);

    // A shorter list later: the count decides, older entries beyond it are not read.
    s.trackers.resize(1);
    ASSERT_TRUE(s.Save(app));
    back.Load(app);
    EXPECT_EQ(back.trackers, s.trackers);
}
