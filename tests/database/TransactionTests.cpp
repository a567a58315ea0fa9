// Writes of several statements against the private test server, with the
// connection killed by the server between two of their statements: the rows
// stay as they were, the failure says why, and the next write works again.
#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "tests/database/TestDatabase.h"

using namespace TestDatabase;

namespace {

class TransactionTest : public ConnectedDatabaseTest {
protected:
    // Removes the kill hook so it cannot fire in a later test.
    void TearDown() override { TrelvanixDatenbank::SetTransactionStatementHook(nullptr); }

    // The connection is killed right after the statement of a transaction
    // that begins with `prefix`.
    void KillAfter(const std::string& prefix) {
        // The hook sees each statement of a transaction. On a prefix match it kills every other
        // connection through raw, so the program's connection dies while raw survives to check the
        // tables. killed shows that the hook really fired.
        TrelvanixDatenbank::SetTransactionStatementHook([this, prefix](const std::string& statement) {
            if (statement.compare(0, prefix.size(), prefix) != 0) return;
            killed = true;
            for (const std::string& id : OtherConnectionIds(*raw)) raw->Exec("KILL " + id);
        });
    }
    // Every row of the tables a torrent save touches.
    std::string Snapshot() {
        // Joins every row of the five tables, with "|" after each column, "NULL" for NULLs and
        // "--" between tables. Two equal snapshots mean no row changed.
        std::string all;
        for (const char* sql :
             {"SELECT id,name,destination,priority,downloaded,finished FROM torrent_data ORDER BY id",
              "SELECT torrent_data_id FROM unfinished_torrents ORDER BY torrent_data_id",
              "SELECT torrent_data_id,HEX(resume_data) FROM resume_data ORDER BY id",
              "SELECT torrent_data_id,piece_map FROM piece_selection ORDER BY id",
              "SELECT torrent_data_id,tracker_url FROM trackers ORDER BY id"}) {
            for (auto& row : raw->Rows(sql)) {
                for (auto& column : row) all += column.value_or("NULL") + "|";
                all += "\n";
            }
            all += "--\n";
        }
        return all;
    }
    void StageTorrent(const std::string& hash, const std::string& name, std::uint64_t downloaded,
                      const std::string& resume, const std::string& pieces) {
        CTorrentDataTable& t = *db->m_pTorrentDataTable;
        // Resets the row part to defaults, then sets the fields of the torrent row and the values
        // the resume-data and piece-selection tables will write. The tracker URL is cleared.
        static_cast<STorrentDataRow&>(t) = STorrentDataRow();
        t.info_hash = hash;
        t.name = name;
        t.destination = "/d/";
        t.priority = 2;
        t.downloaded = downloaded;
        db->m_pTrackersTable->tracker_url.clear();
        db->m_pResumeDataTable->resume_data = resume;
        db->m_pPieceSelectionTable->piece_map = pieces;
    }

    bool killed = false;
};

} // namespace

TEST_F(TransactionTest, AConnectionKilledInsideASaveLeavesTheOldRows) {
    const std::string hash(40, 'A');
    // A torrent saved before, and a second one to add.
    StageTorrent(hash, "old", 100, "d4:olde", "1111");
    ASSERT_TRUE(db->SaveTorrent()) << Error();

    struct Case {
        const char* killAfter;
        bool newTorrent;
    };
    // The first two cases break an update of the stored torrent, and the other three break the
    // insert of a new one. Each kill falls after a different statement of the save.
    for (const Case& c : {Case{"UPDATE torrent_data", false}, Case{"UPDATE resume_data", false},
                          Case{"INSERT torrent_data", true}, Case{"INSERT unfinished_torrents", true},
                          Case{"INSERT resume_data", true}}) {
        SCOPED_TRACE(c.killAfter);
        const std::string before = Snapshot();
        killed = false;
        KillAfter(c.killAfter);
        if (c.newTorrent)
            StageTorrent(std::string(40, 'B'), "new", 7, "d4:newe", "0000");
        else
            StageTorrent(hash, "changed", 200, "d4:newe", "0000");
        EXPECT_FALSE(db->SaveTorrent());
        EXPECT_TRUE(killed);
        // The hook is cleared before the next save, so only the staged case is killed.
        TrelvanixDatenbank::SetTransactionStatementHook(nullptr);
        const std::string error = Error();
        // The error must start with "DB error: " and carry more text after it, the reason given by
        // the server.
        EXPECT_EQ(error.rfind("DB error: ", 0), 0u) << error;
        EXPECT_GT(error.size(), std::string("DB error: ").size()) << error;
        // Nothing of the interrupted save is in the tables.
        EXPECT_EQ(Snapshot(), before);
    }

    // The connection comes back for the next write, which is whole.
    StageTorrent(hash, "changed", 200, "d4:newe", "0000");
    ASSERT_TRUE(db->SaveTorrent()) << Error();
    // A single value means the 'B' torrent never got in, and the earlier torrent now holds the
    // changed data.
    EXPECT_EQ(raw->Value("SELECT CONCAT(name,'/',downloaded) FROM torrent_data"), "changed/200");
    EXPECT_EQ(raw->Value("SELECT piece_map FROM piece_selection"), "0000");
}

TEST_F(TransactionTest, AStoreOfANewTorrentKilledHalfWayLeavesNoRow) {
    const std::string meta = "d4:infod4:name1:xee";
    KillAfter("INSERT torrent_data");
    EXPECT_FALSE(db->m_pTorrentDataTable->StoreNewTorrent(meta.data(), meta.size(), std::string(40, 'C'), "/c/",
                                                         "c"));
    EXPECT_TRUE(killed);
    TrelvanixDatenbank::SetTransactionStatementHook(nullptr);
    // With the kill after the first insert, neither table may keep a row.
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data"), "0");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM unfinished_torrents"), "0");
    // Again, with the connection intact: stored whole.
    ASSERT_TRUE(db->m_pTorrentDataTable->StoreNewTorrent(meta.data(), meta.size(), std::string(40, 'C'), "/c/",
                                                         "c"))
        << Error();
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM unfinished_torrents"), "1");
}

TEST_F(TransactionTest, AHashOnlyStoreOfAKnownTorrentKeepsItsNameAndMetadata) {
    const std::string meta = "d4:infod4:name4:realee";
    const std::string hash(40, 'E');
    CTorrentDataTable& t = *db->m_pTorrentDataTable;
    ASSERT_TRUE(t.StoreNewTorrent(meta.data(), meta.size(), hash, "/first/", "real")) << Error();
    // A second store with no metadata and a placeholder name is expected to change only the
    // destination.
    ASSERT_TRUE(t.StoreNewTorrent("", 0, hash, "/second/", "Unknown")) << Error();
    DWORD id = t.SelectIdByInfoHash(hash);
    ASSERT_TRUE(t.SelectById(id)) << Error();
    EXPECT_EQ(t.name, "real");
    EXPECT_EQ(t.destination, "/second/");
    EXPECT_EQ(t.metadata, meta);
}
