// The torrent table against the private test server: every statement with
// awkward texts, the unfinished list, searches and walks.
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "tests/database/TestDatabase.h"

using namespace TestDatabase;

namespace {

// The "%040X" format writes n as 40 upper-case hex digits with leading zeros, so each n gives a
// distinct, well-formed info hash. For example, n = 1 gives 39 zeros and then "1". The 41-byte
// buffer holds the 40 digits and the terminating NUL.
std::string HashOf(unsigned n) {
    char buf[41];
    std::snprintf(buf, sizeof buf, "%040X", n);
    return buf;
}

// Sets every column to a value other than its default, so a round trip shows any field that is
// dropped or swapped. The id, the start and end times and the metadata are left as they were.
void Stage(STorrentDataRow& r, const std::string& hash, const std::string& name, const std::string& dest) {
    r.priority = 3;
    r.status = 2;
    r.destination = dest;
    r.finished = 0;
    r.upload_limit = -1;
    r.download_limit = 51200;
    r.seeding_mode = 1;
    // 1.5 and 0.25 are exact binary fractions, so the float comparisons after reading them back
    // can use plain equality.
    r.seeding_ratio = 1.5f;
    r.peer_ratio = 0.25f;
    r.seeding_time = 7200000;
    // This is above 4294967295, so it only comes back intact if every step keeps all 64 bits.
    r.downloaded = 5000000000ull;
    r.uploaded = 123;
    r.show_state = 2;
    r.bitcomet_udp_protocol = 0;
    r.info_hash = hash;
    r.name = name;
}

// Collects what the database code logs on its own.
class CLogCapture {
public:
    // The sink appends each logged line as UTF-8. The mutex guards m_lines between the sink and
    // All().
    CLogCapture() {
        TrelvanixDatenbank::SetLogSink([this](const CStringW& line) {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_lines.push_back(WideToUtf8(line));
        });
    }
    // Removes the sink, because the lambda captures this and would otherwise point at a destroyed
    // object in later tests.
    ~CLogCapture() { TrelvanixDatenbank::SetLogSink(nullptr); }
    // Joins the lines with newlines so a test can look for a phrase with find anywhere in the log.
    std::string All() {
        std::lock_guard<std::mutex> guard(m_mutex);
        std::string all;
        for (auto& l : m_lines)
            all += l + "\n";
        return all;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class TorrentDataTest : public ConnectedDatabaseTest {
protected:
    void SetUp() override {
        ConnectedDatabaseTest::SetUp();
        // t is set only when the base class left a connection in db.
        if (db) t = db->m_pTorrentDataTable.get();
    }
    // Reads one column or expression of the row through the separate raw connection. SQL NULL
    // comes back as the text "NULL". For example, Column("end_time IS NULL", id) gives "1" for a
    // row without an end time.
    std::string Column(const std::string& column, DWORD id) {
        return raw->Value("SELECT " + column + " FROM torrent_data WHERE id=" + std::to_string(id))
            .value_or("NULL");
    }
    // "?" marks a query that returned no value, so it can be told apart from a real "0".
    std::string UnfinishedCount(DWORD id) {
        return raw
            ->Value("SELECT COUNT(*) FROM unfinished_torrents WHERE torrent_data_id=" + std::to_string(id))
            .value_or("?");
    }
    // Every row of a walk, by info hash.
    std::map<std::string, STorrentDataRow> Walk(bool first) {
        // first is the result of the call that opened the result set. Each step copies the table
        // object's row part, keyed by info hash, so a repeated hash keeps only its last row.
        std::map<std::string, STorrentDataRow> rows;
        for (bool more = first; more; more = t->FetchNextRow())
            rows[t->info_hash] = *t;
        return rows;
    }

    CTorrentDataTable* t = nullptr;
};

// Quotes, backslashes, SQL comment marks, multi-byte UTF-8, LIKE wildcards, control bytes and 5000
// single quotes. The entry with an embedded NUL is built with an explicit length of 10 so the
// string keeps it. Adjacent literals join into one entry, giving nine names in all.
const std::string kAwkwardNames[] = {
    "plain name",
    "x' OR '1'='1",
    "back\\slash\\ and \\' and \\\\",
    "\"double\" and `grave` and ;-- comment",
    "\xC3\x9C"
    "n\xC3\xAF"
    "c\xC3\xB6"
    "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xB5",
    "percent % and under_score",
    std::string("nul\0inside", 10),
    "line\nbreak\rand\x1A"
    "ctrl-z",
    std::string(5000, '\''),
};

} // namespace

TEST_F(TorrentDataTest, InsertAndSelectRoundTripEveryColumnOfAwkwardRows) {
    unsigned n = 0;
    for (const std::string& name : kAwkwardNames) {
        SCOPED_TRACE(name.substr(0, 40));
        // The destination also carries quotes and a trailing backslash. substr(0, 100) keeps the
        // path short for the 5000-quote name.
        const std::string hash = HashOf(++n), dest = "/home/u/it's \"" + name.substr(0, 100) + "\"\\/";
        Stage(*t, hash, name, dest);
        ASSERT_TRUE(t->Insert()) << Error();
        DWORD id = t->id;
        ASSERT_NE(id, 0u);
        // Comparing hex keeps NUL and control bytes visible, which a plain text comparison could
        // hide.
        EXPECT_EQ(Column("HEX(name)", id), Hex(name));
        EXPECT_EQ(Column("HEX(destination)", id), Hex(dest));
        EXPECT_EQ(Column("seeding_ratio", id), "1.5");
        // A fresh insert has no end time and is put on the unfinished list.
        EXPECT_EQ(Column("end_time IS NULL", id), "1");
        EXPECT_EQ(UnfinishedCount(id), "1");

        // Clears only the row part of the table back to defaults, so SelectById must fill every
        // field itself. Otherwise values left over from Insert would pass the checks.
        static_cast<STorrentDataRow&>(*t) = STorrentDataRow();
        ASSERT_TRUE(t->SelectById(id)) << Error();
        STorrentDataRow expected;
        Stage(expected, hash, name, dest);
        EXPECT_EQ(t->id, id);
        EXPECT_EQ(t->priority, expected.priority);
        EXPECT_EQ(t->status, expected.status);
        EXPECT_EQ(t->destination, dest);
        EXPECT_EQ(t->finished, expected.finished);
        EXPECT_EQ(t->upload_limit, -1);
        EXPECT_EQ(t->download_limit, 51200);
        EXPECT_EQ(t->seeding_mode, 1u);
        EXPECT_EQ(t->seeding_ratio, 1.5f);
        EXPECT_EQ(t->peer_ratio, 0.25f);
        EXPECT_EQ(t->seeding_time, 7200000u);
        EXPECT_EQ(t->downloaded, 5000000000ull);
        EXPECT_EQ(t->uploaded, 123u);
        EXPECT_EQ(t->show_state, 2);
        EXPECT_EQ(t->info_hash, hash);
        EXPECT_EQ(t->name, name);
        EXPECT_EQ(t->start_time.GetStatus(), COleDateTime::valid);
        // A NULL end_time is expected to come back as a date with invalid status.
        EXPECT_EQ(t->end_time.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(t->metadata, "");
        EXPECT_EQ(t->SelectIdByInfoHash(hash), id);
    }
    // n is 9 here, one row per awkward name.
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data"), std::to_string(n));
}

TEST_F(TorrentDataTest, RoundTripUnderACommaDecimalLocale) {
    // Under a locale whose decimal separator is a comma, the ratios must still reach the server
    // with a point: "2.75", not "2,75". Both values are exact binary fractions.
    TestSupport::CScopedCommaLocale comma;
    TRELVANIX_REQUIRE_COMMA_LOCALE(comma);
    Stage(*t, HashOf(1), "Komma", "/tmp/");
    t->seeding_ratio = 2.75f;
    t->peer_ratio = 0.125f;
    ASSERT_TRUE(t->Insert()) << Error();
    DWORD id = t->id;
    EXPECT_EQ(Column("seeding_ratio", id), "2.75");
    EXPECT_EQ(Column("peer_ratio", id), "0.125");
    t->seeding_ratio = 1.5f;
    t->finished = 1;
    ASSERT_TRUE(t->UpdateState(id)) << Error();
    EXPECT_EQ(Column("seeding_ratio", id), "1.5");
    ASSERT_TRUE(t->SelectById(id)) << Error();
    EXPECT_EQ(t->seeding_ratio, 1.5f);
    EXPECT_EQ(t->peer_ratio, 0.125f);
    EXPECT_EQ(t->end_time.GetStatus(), COleDateTime::valid);
}

TEST_F(TorrentDataTest, AHostileNameIsStoredAndFoundAsTheLiteralText) {
    const std::string hostile = "x' OR '1'='1";
    // The harmless row is the one a statement built by pasting the text in would wrongly match
    // through the OR clause.
    Stage(*t, HashOf(1), "harmless", "/a/");
    ASSERT_TRUE(t->Insert()) << Error();
    Stage(*t, HashOf(2), hostile, "/b/' OR '1'='1");
    ASSERT_TRUE(t->Insert()) << Error();
    // Arguments are metadata, its length, hash, destination and name, so row 3 has the hostile
    // text as both destination and name.
    ASSERT_TRUE(t->StoreNewTorrent("", 0, HashOf(3), hostile, hostile)) << Error();

    ASSERT_TRUE(t->Search(hostile, "", 0)) << Error();
    auto rows = Walk(true);
    // Exactly rows 2 and 3, whose names equal the text literally. A third row would mean the quote
    // broke out of the string.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[HashOf(2)].name, hostile);
    EXPECT_EQ(rows[HashOf(2)].destination, "/b/' OR '1'='1");
    EXPECT_EQ(rows[HashOf(3)].destination, hostile);
    // As an info hash it matches nothing instead of every row.
    EXPECT_EQ(t->SelectIdByInfoHash(hostile), 0u);
    // The search is expected to find nothing, so it returns false.
    EXPECT_FALSE(t->Search("", hostile, 0));
}

TEST_F(TorrentDataTest, UpdateStateMovesTheTorrentOutOfAndIntoTheUnfinishedList) {
    Stage(*t, HashOf(1), "t", "/t/");
    ASSERT_TRUE(t->Insert()) << Error();
    DWORD id = t->id;
    t->finished = 1;
    t->uploaded = 18446744073709551615ull;
    // INT_MIN is written as -2147483647 - 1 because 2147483648 alone does not fit in an int before
    // the minus is applied.
    t->upload_limit = -2147483647 - 1;
    ASSERT_TRUE(t->UpdateState(id)) << Error();
    EXPECT_EQ(UnfinishedCount(id), "0");
    EXPECT_EQ(Column("uploaded", id), "18446744073709551615");
    EXPECT_EQ(Column("upload_limit", id), "-2147483648");
    EXPECT_EQ(Column("end_time IS NOT NULL", id), "1");
    t->finished = 0;
    ASSERT_TRUE(t->UpdateState(id)) << Error();
    ASSERT_TRUE(t->UpdateState(id)) << Error();
    EXPECT_EQ(UnfinishedCount(id), "1");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM unfinished_torrents"), "1");
}

TEST_F(TorrentDataTest, UpdateByInfoHashWritesTheEndTimeOrNull) {
    Stage(*t, HashOf(1), "before", "/before/");
    ASSERT_TRUE(t->Insert()) << Error();
    DWORD id = t->id;
    Stage(*t, HashOf(1), "after 'quoted'", "/after/");
    t->id = 0;
    t->finished = 1;
    t->end_time = COleDateTime(2024, 1, 2, 3, 4, 5);
    ASSERT_TRUE(t->UpdateByInfoHash()) << Error();
    EXPECT_EQ(t->id, id);
    EXPECT_EQ(Column("end_time", id), "2024-01-02 03:04:05");
    EXPECT_EQ(Column("name", id), "after 'quoted'");
    EXPECT_EQ(Column("destination", id), "/after/");
    EXPECT_EQ(UnfinishedCount(id), "0");

    // An invalid end time is expected to be written as NULL, not as some date.
    t->end_time.SetStatus(COleDateTime::invalid);
    t->finished = 0;
    ASSERT_TRUE(t->UpdateByInfoHash()) << Error();
    EXPECT_EQ(Column("end_time IS NULL", id), "1");
    EXPECT_EQ(UnfinishedCount(id), "1");

    t->info_hash = HashOf(2); // no such row
    EXPECT_FALSE(t->UpdateByInfoHash());
}

TEST_F(TorrentDataTest, NonFiniteRatiosAreNeverWritten) {
    CLogCapture log;
    Stage(*t, HashOf(1), "ratio", "/r/");
    ASSERT_TRUE(t->Insert()) << Error();
    DWORD id = t->id;
    // Each bad value is tried on seeding_ratio through both updates, then on peer_ratio through
    // Insert.
    for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        t->seeding_ratio = bad;
        EXPECT_FALSE(t->UpdateState(id));
        EXPECT_NE(Error().find("not a finite number"), std::string::npos) << Error();
        EXPECT_FALSE(t->UpdateByInfoHash());
        t->seeding_ratio = 1;
        t->peer_ratio = bad;
        t->info_hash = HashOf(2);
        EXPECT_FALSE(t->Insert());
        t->info_hash = HashOf(1);
        t->peer_ratio = 0.25f;
    }
    // The row still holds the ratio from the first insert, and no second row was added.
    EXPECT_EQ(Column("seeding_ratio", id), "1.5");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data"), "1");
    EXPECT_NE(log.All().find("not a finite number"), std::string::npos) << log.All();
}

TEST_F(TorrentDataTest, AStatementThatDoesNotFitItsBufferIsRefusedNotTruncated) {
    CLogCapture log;
    // 1024 bytes for the lookup by info hash.
    EXPECT_EQ(t->SelectIdByInfoHash(std::string(1100, 'A')), 0u);
    EXPECT_NE(Error().find("does not fit"), std::string::npos) << Error();
    EXPECT_NE(log.All().find("does not fit"), std::string::npos) << log.All();
    // 2048 bytes for a node; cutting it short would store a wrong address.
    CNodesTable& nodes = *db->m_pNodesTable;
    nodes.torrent_data_id = 1;
    // 2040 bytes of address plus the rest of the statement exceed the 2048-byte buffer, so the
    // insert is refused instead of cut short.
    nodes.ip = std::string(2040, '1');
    nodes.port = 1;
    EXPECT_FALSE(nodes.Insert());
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes"), "0");
    // A failure of the server afterwards shows the server's text again.
    EXPECT_FALSE(t->SelectById(999));
    EXPECT_EQ(Error(), "DB error: ");
}

TEST_F(TorrentDataTest, StoreNewTorrentInsertsOrRefreshesAndKeepsTheId) {
    const std::string meta = "d4:infod4:name1:xee";
    ASSERT_TRUE(t->StoreNewTorrent(meta.data(), meta.size(), HashOf(1), "/first/", "First")) << Error();
    DWORD id = t->SelectIdByInfoHash(HashOf(1));
    ASSERT_NE(id, 0u);
    // A new store is expected to have status 1, to be unfinished and to start within the last
    // minute.
    EXPECT_EQ(Column("status", id), "1");
    EXPECT_EQ(Column("finished", id), "0");
    EXPECT_EQ(Column("start_time >= NOW() - INTERVAL 1 MINUTE", id), "1");
    EXPECT_EQ(UnfinishedCount(id), "1");

    t->finished = 1;
    ASSERT_TRUE(t->UpdateState(id)) << Error();
    ASSERT_EQ(UnfinishedCount(id), "0");

    // Added again: same row, new folder and name, unfinished again; the
    // metadata file of the first add is still there and that is fine.
    ASSERT_TRUE(t->StoreNewTorrent(meta.data(), meta.size(), HashOf(1), "/second/", "Second")) << Error();
    // Storing the same hash again reuses the row and its id and puts it back on the unfinished
    // list.
    EXPECT_EQ(t->SelectIdByInfoHash(HashOf(1)), id);
    EXPECT_EQ(Column("destination", id), "/second/");
    EXPECT_EQ(Column("name", id), "Second");
    EXPECT_EQ(Column("finished", id), "0");
    EXPECT_EQ(UnfinishedCount(id), "1");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data"), "1");

    // Not an info hash: refused before anything is written.
    EXPECT_FALSE(t->StoreNewTorrent(meta.data(), meta.size(), "../../etc/passwd", "/x/", "x"));
    EXPECT_NE(Error().find("not 40 hexadecimal digits"), std::string::npos) << Error();
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data"), "1");
}

TEST_F(TorrentDataTest, SearchByNameAndInfoHashPatterns) {
    const char* names[] = {"b.avi", "a.avi", "c.mkv", "D_e.avi", "Dxe.avi"};
    unsigned n = 0;
    for (const char* name : names) {
        // The hashes end in ABC01 to ABC05 in insertion order. For example, "c.mkv" is the third
        // and gets 0xABC03.
        Stage(*t, HashOf(0xABC00 + ++n), name, "/s/");
        ASSERT_TRUE(t->Insert()) << Error();
    }
    auto names_of = [&](bool first) {
        std::vector<std::string> v;
        for (bool more = first; more; more = t->FetchNextRow())
            v.push_back(t->name);
        return v;
    };
    // The expected order is by name regardless of case, not insertion order: "D_e.avi" comes after
    // "b.avi" even though 'D' sorts before 'b' in ASCII.
    EXPECT_EQ(names_of(t->Search("%.avi", "", 0)),
              (std::vector<std::string>{"a.avi", "b.avi", "D_e.avi", "Dxe.avi"}));
    // The third argument caps the row count, and 0 means no cap.
    EXPECT_EQ(names_of(t->Search("%", "", 2)).size(), 2u);
    EXPECT_EQ(names_of(t->Search("%", "", 0)).size(), 5u);
    // An escaped underscore matches only itself.
    EXPECT_EQ(names_of(t->Search("D\\_e.avi", "", 0)), (std::vector<std::string>{"D_e.avi"}));
    EXPECT_EQ(names_of(t->Search("", HashOf(0xABC03), 0)), (std::vector<std::string>{"c.mkv"}));
    // "%ABC0%" matches all five hashes, and the cap of 3 trims the result.
    EXPECT_EQ(names_of(t->Search("", "%ABC0%", 3)).size(), 3u);
    // Both patterns must match, so only "b.avi", the first row inserted (ABC01), is found.
    EXPECT_EQ(names_of(t->Search("b%", "%ABC01", 0)), (std::vector<std::string>{"b.avi"}));
    // Both empty: only rows with an empty hash and name, of which there are none.
    EXPECT_FALSE(t->Search("", "", 0));
}

TEST_F(TorrentDataTest, WalkOverUnfinishedRowsKeepsGoingPastTorrentsWithoutMetadata) {
    for (bool viaDatabase : {true, false}) {
        SCOPED_TRACE(viaDatabase ? "server writes the metadata" : "program writes the metadata");
        // Each mode starts from empty tables and an empty metadata folder, so hashes 1 to 6 can be
        // reused.
        DatabaseTest::SetUp(); // empty tables and folder for this mode
        auto conn = Connect(viaDatabase);
        CTorrentDataTable& table = *conn->m_pTorrentDataTable;
        // Rows alternate: with metadata, known by hash only, with metadata, ...
        std::map<std::string, std::string> expected;
        for (unsigned i = 1; i <= 5; ++i) {
            // Odd i gets a small metadata dictionary. Even i gets none, so rows 2 and 4 are known
            // by hash only.
            std::string meta = i % 2 ? "d4:infod6:lengthi" + std::to_string(i) + "eee" : "";
            ASSERT_TRUE(table.StoreNewTorrent(meta.data(), meta.size(), HashOf(i), "/w/", "walk"))
                << WideToUtf8(conn->GetErrorText());
            expected[HashOf(i)] = meta;
        }
        // One more whose file vanished from the server's folder.
        std::string gone = "d4:infod6:lengthi99eee";
        ASSERT_TRUE(table.StoreNewTorrent(gone.data(), gone.size(), HashOf(6), "/w/", "walk"));
        // The file is named by the hash with ".Torrent". Once it is removed, this row must come
        // back with empty metadata and the walk must carry on past it.
        ASSERT_EQ(std::remove((MetadataDir() + HashOf(6) + ".Torrent").c_str()), 0);
        expected[HashOf(6)] = "";

        std::map<std::string, std::string> seen;
        for (bool more = table.SelectUnfinished(); more; more = table.FetchNextRow())
            seen[table.info_hash] = table.metadata;
        // All six rows must be visited, each with exactly the metadata stored for it.
        EXPECT_EQ(seen, expected);
    }
}

TEST_F(TorrentDataTest, NestedLookupsDoNotDisturbAWalk) {
    for (unsigned i = 1; i <= 4; ++i)
        ASSERT_TRUE(t->StoreNewTorrent("d1:ai1ee", 8, HashOf(i), "/n/", "n"));
    std::vector<std::string> hashes;
    for (bool more = t->SelectUnfinished(); more; more = t->FetchNextRow()) {
        hashes.push_back(t->info_hash);
        // Lookups on the same table object and a load of the same row's file.
        EXPECT_NE(t->SelectIdByInfoHash(HashOf(1)), 0u);
        EXPECT_TRUE(t->LoadMetadata());
        EXPECT_EQ(db->m_pResumeDataTable->SelectId(1), 0u);
    }
    EXPECT_EQ(hashes.size(), 4u);
}

TEST_F(TorrentDataTest, AnInfoHashFromTheDatabaseMustBeFortyHexDigitsBeforeItNamesAFile) {
    CLogCapture log;
    // A planted row whose "info hash" would lead out of the metadata folder.
    ASSERT_TRUE(
        raw->Exec("INSERT torrent_data SET info_hash='../../../../../../../../etc/passwd', name='planted'"));
    // Puts the planted row on the unfinished list so SelectUnfinished will reach it.
    ASSERT_TRUE(raw->Exec("INSERT unfinished_torrents SELECT id FROM torrent_data"));
    for (bool viaDatabase : {true, false}) {
        auto conn = Connect(viaDatabase);
        CTorrentDataTable& table = *conn->m_pTorrentDataTable;
        ASSERT_TRUE(table.SelectUnfinished()) << WideToUtf8(conn->GetErrorText());
        EXPECT_EQ(table.name, "planted");
        // The row is returned, but no file is read for it, so its metadata is empty. It is the
        // only row, so the walk then ends.
        EXPECT_EQ(table.metadata, "");
        EXPECT_FALSE(table.FetchNextRow());
    }
    EXPECT_NE(log.All().find("is not 40 hexadecimal digits"), std::string::npos) << log.All();
}
