// The program as a process keeping its torrents in the private test
// database, killed (SIGKILL) right after adding a torrent and at steps of
// its save at close, one of them inside a transaction: the next start loads
// every torrent and completes it. Each kill first proves the state it
// interrupts (the row recorded, the program waiting at the step).
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/database/TestDatabase.h"
#include "tests/host/ProgramProcess.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

using namespace TorrentTestKit;
using namespace ProgramProcess;
using TestSupport::WaitUntil;

namespace {

constexpr size_t kPiece = 64 << 10;
constexpr int kPieces = 64;
constexpr size_t kSize = kPiece * kPieces;
constexpr int kSlow = 256 << 10;
constexpr int kHeld = 1;

struct DatabaseProcessFixture : TestDatabase::DatabaseTest {
    std::string downloadDir, seedDir, torrentPath, content, hash;
    CTracker tracker;
    CChildProcess seed;

    void SetUp() override {
        TestDatabase::DatabaseTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        std::filesystem::remove_all(TestSupport::TempRoot() + "/config");
        std::filesystem::remove_all(TestSupport::TempRoot() + "/data");
        downloadDir = TestSupport::MakeTempDir("down");
        seedDir = TestSupport::MakeTempDir("seed");
        {
            CWinApp app(L"Trelvanix");
            app.SetRegistryKey(L"Brenvolt");
            WriteLoopbackProfile(app, DataFolder(), downloadDir);
            app.WriteProfileInt(L"Database", L"Use Database", 1);
            app.WriteProfileInt(L"Database", L"Torrents Via Database", 0);
            app.WriteProfileStringW(L"Database", L"Database URL", TestDatabase::Host());
            app.WriteProfileInt(L"Database", L"Database Port", TestDatabase::Port());
            app.WriteProfileStringW(L"Database", L"Database User", TestDatabase::User());
            app.WriteProfileStringW(L"Database", L"Database Password", TestDatabase::Password());
        }
        SPayload payload;
        ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, kSize, 35, payload));
        content = payload.content;
        torrentPath = payload.torrentPath;
        hash = payload.hash;
        for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
        ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", std::to_string(kSlow)}, true));
    }
    void TearDown() override {
        seed.Stop();
        tracker.Stop();
    }

    std::uint64_t SeedUploaded() {
        std::string line = seed.LastLine("STATUS");
        if (line.empty()) return 0;
        size_t second = line.find(' ', 7);
        return std::stoull(line.substr(second + 1));
    }
    void SeedLimit(int bytesPerSecond) {
        size_t from = seed.Lines().size();
        ASSERT_TRUE(seed.WriteLine("limit " + std::to_string(bytesPerSecond)));
        ASSERT_TRUE(seed.WaitForLine("LIMIT " + std::to_string(bytesPerSecond), kExitMs, nullptr, from));
    }
    int PiecesOnDisk() {
        std::string disk = TestSupport::ReadBytes(downloadDir + "payload.bin");
        int n = 0;
        for (size_t at = 0; at + kPiece <= std::min(disk.size(), content.size()); at += kPiece)
            if (std::memcmp(disk.data() + at, content.data() + at, kPiece) == 0) ++n;
        return n;
    }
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
        if (auto map = raw->Value("SELECT piece_map FROM piece_selection")) EXPECT_EQ(map->size(), size_t(kPieces));
    }
    void StartProgram(CChildProcess& program, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}) {
        ASSERT_NO_FATAL_FAILURE(ProgramProcess::StartProgram(program, args, env));
        // Kept in the database, not in files.
        EXPECT_EQ(Utf16File(MainLogPath()).find(L"DB error"), std::wstring::npos) << "no database link";
    }
    void ExpectRestartCompletes() {
        SeedLimit(0);
        CChildProcess again;
        StartProgram(again, {});
        EXPECT_TRUE(WaitUntil([&] { return PiecesOnDisk() == kPieces; }, std::chrono::minutes(3)));
        again.Signal(SIGTERM);
        EXPECT_EQ(again.WaitExit(kExitMs), 0);
        EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "payload.bin"), content);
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
    ExpectRestartCompletes();
}

TEST_F(DatabaseProcessFixture, KilledDuringTheSaveAtClose) {
    // A first run downloads a part and closes cleanly: old rows exist.
    {
        CChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartProgram(run, {torrentPath}));
        ASSERT_TRUE(WaitUntil([&] { return SeedUploaded() >= kSize / 8; }));
        SeedLimit(kHeld);
        run.Signal(SIGTERM);
        ASSERT_EQ(run.WaitExit(kExitMs), 0);
        ASSERT_EQ(raw->Value("SELECT COUNT(*) FROM resume_data"), "1");
        ASSERT_LT(PiecesOnDisk(), kPieces);
    }
    const std::string saved = Rows("SELECT t.priority,t.status,t.downloaded,r.resume_data,p.piece_map FROM "
                                   "torrent_data t, resume_data r, piece_selection p WHERE r.torrent_data_id=t.id "
                                   "AND p.torrent_data_id=t.id");
    CStepFifo fifo;
    for (const std::string step : {"close: resume data asked", "database: torrent row written, not committed",
                                   "close: queue file next"}) {
        SCOPED_TRACE(step);
        CChildProcess run;
        ASSERT_NO_FATAL_FAILURE(StartProgram(run, {}, {fifo.Env()}));
        run.Signal(SIGTERM);
        std::string at;
        while ((at = fifo.Reached(run)) != step) {
            ASSERT_FALSE(at.empty()) << "the close did not reach the step";
            ASSERT_TRUE(fifo.Continue());
        }
        run.Signal(SIGKILL);
        EXPECT_EQ(run.WaitExit(kExitMs), 128 + SIGKILL);
        ExpectRowsWhole();
        // Inside the transaction nothing of the new save counts; the old
        // one is whole (nothing was downloaded since it).
        if (step != "close: queue file next")
            EXPECT_EQ(Rows("SELECT t.priority,t.status,t.downloaded,r.resume_data,p.piece_map FROM "
                           "torrent_data t, resume_data r, piece_selection p WHERE r.torrent_data_id=t.id "
                           "AND p.torrent_data_id=t.id"),
                      saved);
    }
    ExpectRestartCompletes();
}
