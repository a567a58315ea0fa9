// The side tables and SaveTorrent against the private test server.
#include <set>

#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "tests/database/TestDatabase.h"

using namespace TestDatabase;

namespace {

// Fixture that adds a connection of the program under test on top of DatabaseTest, which has
// already emptied every table and opened `raw`.
class SideTableTest : public DatabaseTest {
protected:
    // Returns early when the base step skipped or failed, because then `raw` may be missing and
    // the server state is unknown. The ASSERT ends the test when the connection fails, and prints
    // the connection's own reason.
    void SetUp() override {
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        db = Connect();
        ASSERT_TRUE(db->IsConnected()) << WideToUtf8(db->GetErrorText());
    }
    std::string Error() { return WideToUtf8(db->GetErrorText()); }
    // Returns the row count as text, or "?" when the query gives no value, so a failed count shows
    // up as a mismatch rather than a crash.
    std::string Count(const std::string& table) {
        return raw->Value("SELECT COUNT(*) FROM " + table).value_or("?");
    }

    // Made anew in each SetUp, so no table object carries field values from one test into the
    // next.
    std::unique_ptr<CDatenbankVerbindung> db;
};

} // namespace

// The first two checks run on a missing row: Load gives false and SelectId gives 0. The test then
// inserts, updates, sets a NULL and deletes, checking after each step.
TEST_F(SideTableTest, ResumeDataSurvivesByteForByte) {
    CResumeDataTable& r = *db->m_pResumeDataTable;
    EXPECT_FALSE(r.Load(5));
    EXPECT_EQ(r.SelectId(5), 0u);
    const std::string bytes = AwkwardBytes();
    r.torrent_data_id = 5;
    r.resume_data = bytes;
    ASSERT_TRUE(r.Insert()) << Error();
    // HEX() is compared on the server side, so this checks the bytes actually stored and not only
    // what the program reads back.
    EXPECT_EQ(raw->Value("SELECT HEX(resume_data) FROM resume_data WHERE torrent_data_id=5"), Hex(bytes));
    // Clearing first proves that Load refills the field instead of leaving the old value in place.
    r.resume_data.clear();
    ASSERT_TRUE(r.Load(5)) << Error();
    EXPECT_EQ(Hex(r.resume_data), Hex(bytes));
    EXPECT_NE(r.SelectId(5), 0u);

    // The length 4 is needed because the first byte is zero, and a string built from a plain C
    // literal would stop there.
    r.resume_data = std::string("\x00\x27\x5C\xFF", 4);
    ASSERT_TRUE(r.Update()) << Error();
    ASSERT_TRUE(r.Load(5));
    EXPECT_EQ(r.resume_data, std::string("\x00\x27\x5C\xFF", 4));

    // The value is set to NULL behind the program's back. Load must still report the row as
    // present and give an empty string.
    ASSERT_TRUE(raw->Exec("UPDATE resume_data SET resume_data=NULL"));
    EXPECT_TRUE(r.Load(5));
    EXPECT_EQ(r.resume_data, "");

    ASSERT_TRUE(r.Delete(5)) << Error();
    EXPECT_FALSE(r.Load(5));
    EXPECT_EQ(r.SelectId(5), 0u);
}

// The map is 100000 '1' characters plus "0127", 100004 in all, to show long values come back
// whole.
TEST_F(SideTableTest, PieceSelectionRoundTrips) {
    CPieceSelectionTable& p = *db->m_pPieceSelectionTable;
    p.torrent_data_id = 9;
    p.piece_map = std::string(100000, '1') + "0127";
    ASSERT_TRUE(p.Insert()) << Error();
    p.piece_map.clear();
    ASSERT_TRUE(p.Load(9)) << Error();
    EXPECT_EQ(p.piece_map, std::string(100000, '1') + "0127");
    p.piece_map = "0000";
    ASSERT_TRUE(p.Update());
    ASSERT_TRUE(p.Load(9));
    EXPECT_EQ(p.piece_map, "0000");
    EXPECT_NE(p.SelectId(9), 0u);
    // Same NULL rule as resume data: the row still loads, with an empty map.
    ASSERT_TRUE(raw->Exec("UPDATE piece_selection SET piece_map=NULL"));
    EXPECT_TRUE(p.Load(9));
    EXPECT_EQ(p.piece_map, "");
    ASSERT_TRUE(p.Delete(9));
    EXPECT_FALSE(p.Load(9));
}

// Two rows of torrent 3 and one of torrent 4. The walk must return only torrent 3's rows, in
// insertion order, with the URL kept verbatim.
TEST_F(SideTableTest, TrackerUrlsWithQuotesAndEveryTrackerOfATorrent) {
    CTrackersTable& tr = *db->m_pTrackersTable;
    const std::string url = "http://tracker.example/announce?k='1'&p=\\x\"";
    tr.torrent_data_id = 3;
    tr.tracker_url = url;
    tr.tier = 2;
    ASSERT_TRUE(tr.Insert()) << Error();
    // The NULL URL is expected back as "" with tier 7. The row of torrent 4 must not appear in the
    // walk.
    ASSERT_TRUE(raw->Exec("INSERT trackers SET torrent_data_id=3, tracker_url=NULL, tier=7"));
    ASSERT_TRUE(raw->Exec("INSERT trackers SET torrent_data_id=4, tracker_url='udp://other', tier=0"));
    // SelectByTorrent loads the first row into the fields and reports whether there was one; each
    // FetchNextRow moves to the next row.
    std::vector<std::pair<std::string, DWORD>> seen;
    for (bool more = tr.SelectByTorrent(3); more; more = tr.FetchNextRow())
        seen.emplace_back(tr.tracker_url, tr.tier);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, DWORD>>{{url, 2}, {"", 7}}));

    tr.torrent_data_id = 3;
    tr.tracker_url = "udp://new";
    tr.tier = 1;
    ASSERT_TRUE(tr.Update()) << Error();
    // Both rows of torrent 3 end up with the new URL, so Update is keyed by torrent id and not by
    // one row.
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM trackers WHERE torrent_data_id=3 AND tracker_url='udp://new'"),
              "2");
    EXPECT_NE(tr.SelectId(3), 0u);
    EXPECT_EQ(tr.SelectId(5), 0u);
}

// FindNode returns a row id, or 0 when nothing is found, and writes the stored port through its
// reference argument.
TEST_F(SideTableTest, NodesAreKeptPerTorrentAndAddress) {
    CNodesTable& n = *db->m_pNodesTable;
    DWORD port = 0;
    EXPECT_EQ(n.FindNode(1, "10.0.0.1", port), 0u);
    n.torrent_data_id = 1;
    n.ip = "10.0.0.1";
    n.port = 6881;
    ASSERT_TRUE(n.Insert()) << Error();
    // The same object is reused for the second insert, so only ip and port change; torrent_data_id
    // stays 1.
    n.ip = "2001:db8::1";
    n.port = 51413;
    ASSERT_TRUE(n.Insert()) << Error();
    DWORD id = n.FindNode(1, "10.0.0.1", port);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(port, 6881u);
    // The same address under another torrent is not found, so lookups are keyed by torrent and
    // address together.
    EXPECT_EQ(n.FindNode(2, "10.0.0.1", port), 0u);

    // Update goes by `id`, so FindNode must give back that same id with the new port and no new
    // row.
    n.id = id;
    n.torrent_data_id = 1;
    n.ip = "10.0.0.1";
    n.port = 6882;
    ASSERT_TRUE(n.Update()) << Error();
    EXPECT_EQ(n.FindNode(1, "10.0.0.1", port), id);
    EXPECT_EQ(port, 6882u);
    // Every row written through the program has a last_seen stamp.
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE last_seen IS NULL"), "0");

    ASSERT_TRUE(raw->Exec("INSERT nodes SET torrent_data_id=1, ip=NULL, port=80"));
    std::vector<std::string> seen;
    for (bool more = n.SelectByTorrent(1); more; more = n.FetchNextRow()) {
        EXPECT_EQ(n.torrent_data_id, 1u);
        seen.push_back(n.ip + ":" + std::to_string(n.port));
    }
    // Newest first; the row never stamped comes last.
    ASSERT_EQ(seen.size(), 3u);
    // The first two are compared as a set because both stamps may fall in the same second.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.begin() + 2),
              (std::set<std::string>{"10.0.0.1:6882", "2001:db8::1:51413"}));
    EXPECT_EQ(seen[2], "0.0.0.0:80");
    // A hostile address is just text that matches nothing.
    EXPECT_EQ(n.FindNode(1, "x' OR '1'='1", port), 0u);
}

// However many rows a torrent has, a walk reads its newest hundred, the
// most recently seen first.
TEST_F(SideTableTest, NodesAreReadNewestFirstAndAtMostAHundred) {
    for (int i = 0; i < 150; ++i)
        ASSERT_TRUE(raw->Exec("INSERT nodes SET torrent_data_id=4, ip='10.0." + std::to_string(i / 100) +
                              "." + std::to_string(i % 100) + "', port=" + std::to_string(1000 + i) +
                              ", last_seen=NOW() - INTERVAL " + std::to_string(i) + " MINUTE"));
    CNodesTable& n = *db->m_pNodesTable;
    std::vector<DWORD> ports;
    // HasCurrentRow keeps the loop going while the object still holds a row, so the count covers
    // every row it exposes and not only those announced by a true return.
    for (bool more = n.SelectByTorrent(4); more || n.HasCurrentRow(); more = n.FetchNextRow())
        ports.push_back(n.port);
    ASSERT_EQ(ports.size(), 100u);
    // Ports 1000..1099 in order: the hundred newest, newest first. Rows 100..149 are the oldest
    // and are left out.
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(ports[size_t(i)], DWORD(1000 + i));
}

TEST_F(SideTableTest, IpFilterRulesAreNumberedFromOneAfterDeleteAll) {
    CIpFilterTable& f = *db->m_pIpFilterTable;
    for (int i = 0; i < 3; ++i) {
        f.ip_start = "192.168." + std::to_string(i) + ".0";
        f.ip_end = "192.168." + std::to_string(i) + ".255";
        f.flags = i == 1 ? 128 : 1;
        ASSERT_TRUE(f.Insert()) << Error();
    }
    // NULL bounds read back as empty strings, which gives the expected "-,1".
    ASSERT_TRUE(raw->Exec("INSERT ip_filter SET ip_start=NULL, ip_end=NULL, flags=1"));
    std::vector<std::string> rules;
    for (bool more = f.SelectAll(); more; more = f.FetchNextRow())
        rules.push_back(f.ip_start + "-" + f.ip_end + "," + std::to_string(f.flags));
    EXPECT_EQ(rules, (std::vector<std::string>{"192.168.0.0-192.168.0.255,1", "192.168.1.0-192.168.1.255,128",
                                               "192.168.2.0-192.168.2.255,1", "-,1"}));

    // The new rule must get id 1 even though four rows were numbered before, so DeleteAll restarts
    // the numbering as well as removing rows.
    ASSERT_TRUE(f.DeleteAll()) << Error();
    EXPECT_FALSE(f.SelectAll());
    f.ip_start = "1.2.3.4";
    f.ip_end = "1.2.3.4";
    f.flags = 1;
    ASSERT_TRUE(f.Insert());
    ASSERT_TRUE(f.SelectAll());
    EXPECT_EQ(f.id, 1u);
}

// A torrent saved without metadata must get its tracker row and an unfinished_torrents row. The
// resume text set here must not be written.
TEST_F(SideTableTest, SaveTorrentWritesTheTrackerRowForATorrentWithoutMetadata) {
    CTorrentDataTable& t = *db->m_pTorrentDataTable;
    t.info_hash = std::string(40, 'C');
    t.name = "Unknown";
    t.destination = "/hash/";
    t.seeding_ratio = 2;
    db->m_pTrackersTable->tracker_url = "udp://tracker.example:6969/announce";
    db->m_pTrackersTable->tier = 0;
    db->m_pResumeDataTable->resume_data = "must not be written";
    ASSERT_TRUE(db->SaveTorrent()) << Error();
    // SaveTorrent stores the new row's id in t.id, which the tracker query then uses.
    ASSERT_NE(t.id, 0u);
    EXPECT_EQ(raw->Value("SELECT tracker_url FROM trackers WHERE torrent_data_id=" + std::to_string(t.id)),
              "udp://tracker.example:6969/announce");
    EXPECT_EQ(Count("resume_data"), "0");
    EXPECT_EQ(Count("piece_selection"), "0");
    EXPECT_EQ(Count("unfinished_torrents"), "1");
}

TEST_F(SideTableTest, SaveTorrentWritesResumeDataAndPieceSelectionAndUpdatesThemLater) {
    CTorrentDataTable& t = *db->m_pTorrentDataTable;
    t.info_hash = std::string(40, 'D');
    t.name = "With metadata";
    t.destination = "/full/";
    // An empty tracker URL is expected to leave the trackers table empty.
    db->m_pTrackersTable->tracker_url.clear();
    const char peers[] = "d5:peers6:\x7f\x00\x00\x01\x1a\xe1"
                         "e";
    // sizeof minus one drops the array's terminating zero and keeps the embedded zero bytes, which
    // a pointer-built string would cut off.
    db->m_pResumeDataTable->resume_data = std::string(peers, sizeof peers - 1);
    db->m_pPieceSelectionTable->piece_map = "1111";
    ASSERT_TRUE(db->SaveTorrent()) << Error();
    DWORD id = t.id;
    ASSERT_NE(id, 0u);

    // The next save finds the rows and changes them (the torrent by its hash).
    t.id = 0;
    t.name = "Renamed";
    // With finished set, the second save must remove the unfinished_torrents row.
    t.finished = 1;
    t.end_time = COleDateTime(2030, 12, 31, 23, 59, 59);
    db->m_pResumeDataTable->resume_data = std::string("\x00\xFF", 2);
    db->m_pPieceSelectionTable->piece_map = "0001";
    ASSERT_TRUE(db->SaveTorrent()) << Error();
    // t.id was zeroed, so getting the old id back shows the row was found by info hash and not
    // inserted again.
    EXPECT_EQ(t.id, id);
    EXPECT_EQ(Count("torrent_data"), "1");
    EXPECT_EQ(Count("resume_data"), "1");
    EXPECT_EQ(Count("piece_selection"), "1");
    EXPECT_EQ(Count("trackers"), "0");
    EXPECT_EQ(Count("unfinished_torrents"), "0");
    EXPECT_EQ(raw->Value("SELECT HEX(resume_data) FROM resume_data"), "00FF");
    EXPECT_EQ(raw->Value("SELECT piece_map FROM piece_selection"), "0001");
    EXPECT_EQ(raw->Value("SELECT CONCAT(name, ' ', end_time) FROM torrent_data"),
              "Renamed 2030-12-31 23:59:59");
}
