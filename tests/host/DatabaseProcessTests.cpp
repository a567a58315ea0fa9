// The program as a process keeping its torrents in the private test
// database, killed (SIGKILL) right after adding a torrent and at steps of
// its save at close, one of them inside a transaction: the next start loads
// every torrent and completes it. Each kill first proves the state it
// interrupts (the row recorded, the program waiting at the step). A close
// while a peer's query waits for a stalled database ends cleanly.
#include <csignal>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/database/TestDatabase.h"
#include "tests/host/ProgramProcess.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

using namespace TorrentTestKit;
using TestSupport::WaitUntil;

namespace {

struct DatabaseProcessFixture : TestDatabase::DatabaseTest, CProgramProcess {
    void SetUp() override {
        TestDatabase::DatabaseTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        ASSERT_NO_FATAL_FAILURE(Prepare(35, [](CWinApp& app) {
            app.WriteProfileInt(L"Database", L"Use Database", 1);
            app.WriteProfileInt(L"Database", L"Torrents Via Database", 0);
            app.WriteProfileStringW(L"Database", L"Database URL", TestDatabase::Host());
            app.WriteProfileInt(L"Database", L"Database Port", TestDatabase::Port());
            app.WriteProfileStringW(L"Database", L"Database User", TestDatabase::User());
            app.WriteProfileStringW(L"Database", L"Database Password", TestDatabase::Password());
        }));
    }
    void TearDown() override { Finish(); }

    std::string Rows(const std::string& sql) {
        std::string all;
        for (auto& row : raw->Rows(sql)) {
            for (auto& column : row) all += column.value_or("NULL") + "|";
            all += "\n";
        }
        return all;
    }
    // The torrent's rows: one torrent row, listed as unfinished, at most one
    // resume-data and piece-selection row, the piece map whole.
    void ExpectRowsWhole() {
        EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data WHERE info_hash='" + hash + "'"), "1");
        EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM unfinished_torrents u, torrent_data t WHERE "
                             "u.torrent_data_id=t.id AND t.info_hash='" + hash + "'"),
                  "1");
        EXPECT_LE(std::stoi(raw->Value("SELECT COUNT(*) FROM resume_data").value_or("9")), 1);
        EXPECT_LE(std::stoi(raw->Value("SELECT COUNT(*) FROM piece_selection").value_or("9")), 1);
        if (auto map = raw->Value("SELECT piece_map FROM piece_selection")) {
            EXPECT_EQ(map->size(), size_t(kPieces));
        }
    }
    // The program's start, kept in the database, not in files.
    void StartProgram(CChildProcess& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) override {
        ASSERT_NO_FATAL_FAILURE(CProgramProcess::StartProgram(program, args, env));
        EXPECT_EQ(Utf16File(MainLogPath()).find(L"DB error"), std::wstring::npos) << "no database link";
    }
    void ExpectRestartCompletes() {
        ASSERT_NO_FATAL_FAILURE(RestartCompletes());
        EXPECT_EQ(raw->Value("SELECT finished FROM torrent_data WHERE info_hash='" + hash + "'"), "0");
    }
};

} // namespace

TEST_F(DatabaseProcessFixture, KilledRightAfterAnAdd) {
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}));
    // The add is recorded: its row and unfinished entry are in the database.
    ASSERT_TRUE(WaitUntil([&] {
        return raw->Value("SELECT COUNT(*) FROM unfinished_torrents u, torrent_data t WHERE u.torrent_data_id=t.id "
                          "AND t.info_hash='" + hash + "'") == "1";
    }));
    SeedLimit(kHeld);
    ASSERT_LT(PiecesOnDisk(), kPieces);
    run.Signal(SIGKILL);
    EXPECT_EQ(run.WaitExit(kExitMs), 128 + SIGKILL);
    ExpectRowsWhole();
    ASSERT_NO_FATAL_FAILURE(ExpectRestartCompletes());
}

TEST_F(DatabaseProcessFixture, KilledDuringTheSaveAtClose) {
    // A first run downloads a part and closes cleanly: old rows exist.
    ASSERT_NO_FATAL_FAILURE(DownloadPartlyAndClose());
    ASSERT_EQ(raw->Value("SELECT COUNT(*) FROM resume_data"), "1");
    const std::string saved = Rows("SELECT t.priority,t.status,t.downloaded,r.resume_data,p.piece_map FROM "
                                   "torrent_data t, resume_data r, piece_selection p WHERE r.torrent_data_id=t.id "
                                   "AND p.torrent_data_id=t.id");
    CStepFifo fifo;
    for (const std::string step : {"close: resume data asked", "database: torrent row written, not committed",
                                   "close: queue file next"}) {
        SCOPED_TRACE(step);
        ASSERT_NO_FATAL_FAILURE(KillAtCloseStep(fifo, step));
        ExpectRowsWhole();
        // Inside the transaction nothing of the new save counts; the old
        // one is whole (nothing was downloaded since it).
        if (step != "close: queue file next") {
            EXPECT_EQ(Rows("SELECT t.priority,t.status,t.downloaded,r.resume_data,p.piece_map FROM "
                           "torrent_data t, resume_data r, piece_selection p WHERE r.torrent_data_id=t.id "
                           "AND p.torrent_data_id=t.id"),
                      saved);
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectRestartCompletes());
}

// A peer's database query searches while the database has stopped answering
// (new connections through the relay are held); the program closes: the
// search is cut short, the program ends by itself with everything saved.
TEST_F(DatabaseProcessFixture, TheCloseEndsAQueryThatWaitsForAStalledDatabase) {
    CChildProcess relay;
    ASSERT_TRUE(relay.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/tests/support/peers/tcp_relay.py",
                             TextCodec::EncodeUtf8(TestDatabase::Host().GetString()),
                             std::to_string(TestDatabase::Port())}));
    std::string line;
    ASSERT_TRUE(relay.WaitForLine("PORT ", 20000, &line));
    int listenPort = 0;
    {
        CWinApp app(L"Trelvanix");
        app.SetRegistryKey(L"Brenvolt");
        app.WriteProfileInt(L"Database", L"Database Port", std::stoi(line.substr(5)));
        app.WriteProfileInt(L"Extensions", L"TX DB", 1);
        listenPort = int(app.GetProfileInt(L"Connection", L"MinPort", 0));
    }
    CChildProcess run;
    ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}));
    // The program's own link to the database works (through the relay).
    ASSERT_TRUE(WaitUntil([&] {
        return raw->Value("SELECT COUNT(*) FROM unfinished_torrents u, torrent_data t WHERE u.torrent_data_id=t.id "
                          "AND t.info_hash='" + hash + "'") == "1";
    }));
    ASSERT_TRUE(relay.WriteLine("stall-new"));
    ASSERT_TRUE(relay.WaitForLine("STALLED", 20000));

    auto peer = TestSupport::StartRawPeer(TestSupport::RawScenario()
                                              .Handshake(R"({"tx_db_query": 3})")
                                              .Send("tx_db_query", "d9:info hash0:4:name2:a*e")
                                              .Hold(),
                                          {boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(listenPort)},
                                          hash, TestSupport::MakeTempDir("raw"));
    // The search's connection waits at the stalled database.
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000)) << relay.Output();

    run.Signal(SIGTERM);
    EXPECT_EQ(run.WaitExit(kExitMs), 0);
    EXPECT_TRUE(CompleteShutdown(true));
    ExpectRowsWhole();
    TestSupport::FinishRawPeer(*peer, {});
}
