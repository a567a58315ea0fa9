// The main window keeping its torrents in the private test database: a
// partial download across restarts, torrents known by their hash only,
// awkward save folders, a connection lost inside the close's save, and a
// server that cannot be reached. Real tracker and seed on loopback.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <sstream>

#include <gtest/gtest.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "database/DatenbankUnterbrechung.h"
#include "database/DatenbankVerbindung.h"
#include "extensions/ExtensionNames.h"
#include "platform/CommonDialogs.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "host/IpFilterData.h"
#include "host/PeerStore.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDatenbank.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "tests/database/TestDatabase.h"
#include "tests/host/LogCollector.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

constexpr size_t kSize = 4 << 20; // 64 pieces of 64 KiB

struct DatabaseHostFixture : TestDatabase::DatabaseTest {
    std::unique_ptr<CWinApp> app;
    std::string dataDir, downloadDir, seedDir;
    std::string torrentPath, hash;
    CTracker tracker;
    CChildProcess seed;
    bool withTracker = true; // the payload's .torrent names the tracker, which runs

    void SetUp() override {
        TestDatabase::DatabaseTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        app = std::make_unique<CWinApp>(L"Trelvanix");
        dataDir = TestSupport::MakeTempDir("data");
        downloadDir = TestSupport::MakeTempDir("down");
        seedDir = TestSupport::MakeTempDir("seed");
        WriteLoopbackProfile(*app, dataDir, downloadDir);
        UseDatabase(TestDatabase::Port());
        Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });
        SPayload payload;
        if (withTracker) {
            ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, kSize, 41, payload));
        } else {
            MakeFile(seedDir + "payload.bin", kSize, 41);
            payload.torrentPath = seedDir + "payload.torrent";
            ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", payload.torrentPath, ""));
            payload.hash = InfoHashOf(payload.torrentPath);
        }
        torrentPath = payload.torrentPath;
        hash = payload.hash;
        for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    void TearDown() override {
        TrelvanixDatenbank::SetTransactionStatementHook(nullptr);
        Platform::SetMessageBoxHook(nullptr);
        seed.Stop();
        tracker.Stop();
    }
    void UseDatabase(std::uint16_t port) {
        app->WriteProfileInt(L"Database", L"Use Database", 1);
        app->WriteProfileInt(L"Database", L"Torrents Via Database", 0);
        app->WriteProfileStringW(L"Database", L"Database URL", TestDatabase::Host());
        app->WriteProfileInt(L"Database", L"Database Port", port);
        app->WriteProfileStringW(L"Database", L"Database User", TestDatabase::User());
        app->WriteProfileStringW(L"Database", L"Database Password", TestDatabase::Password());
    }

    // The program's connections go through a relay (tests/support/peers/tcp_relay.py)
    // that a test can stall.
    void UseDatabaseThroughRelay(CChildProcess& relay) {
        ASSERT_TRUE(
            relay.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/tests/support/peers/tcp_relay.py",
                         WideToUtf8(TestDatabase::Host()), std::to_string(TestDatabase::Port())}));
        std::string line;
        ASSERT_TRUE(relay.WaitForLine("PORT ", 30000, &line));
        UseDatabase(std::uint16_t(std::stoi(line.substr(5))));
    }

    std::unique_ptr<CTorrentAnzeige> Open() {
        auto w = std::make_unique<CTorrentAnzeige>();
        EXPECT_TRUE(
            w->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 620, 420), nullptr, 0));
        w->SendMessageW(TXM_LOAD_TORRENTS);
        return w;
    }
    static CTorrentDiagramm* Find(CTorrentAnzeige& w, const std::string& hash) {
        for (CTorrentDiagramm* t : w.TorrentListe().Windows())
            if (t->GetInfoHashHex() == hash) return t;
        return nullptr;
    }
    // Adds count small torrents (no tracker, no data) to w: their info
    // hashes (as the rows hold them) and windows.
    static void AddSmallTorrents(CTorrentAnzeige& w, int count, std::vector<std::string>& hashes,
                                 std::vector<CTorrentDiagramm*>& windows) {
        for (const std::string& path : MakeSmallTorrents(count, TestSupport::MakeTempDir("content"),
                                                         TestSupport::MakeTempDir("sources"))) {
            ASSERT_TRUE(w.AddTorrentFile(TestSupport::Wide(path), false));
            hashes.push_back(InfoHashOf(path));
            for (char& c : hashes.back())
                c = char(std::toupper(static_cast<unsigned char>(c)));
            windows.push_back(Find(w, hashes.back()));
            ASSERT_NE(windows.back(), nullptr);
        }
    }
    // Adds a small torrent whose file is in the download folder already, so
    // that it seeds at once: its window once it is complete, and its info hash.
    CTorrentDiagramm* AddFinishedTorrent(CTorrentAnzeige& w, const std::string& name, std::string& infoHash) {
        const std::string path = TestSupport::MakeTempDir("sources") + name + ".torrent";
        TestSupport::WriteBytes(path, OneFileTorrentBytes(downloadDir, name + ".bin", 20000, 'f'));
        if (!w.AddTorrentFile(TestSupport::Wide(path), false)) return nullptr;
        infoHash = InfoHashOf(path);
        for (char& c : infoHash)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        CTorrentDiagramm* t = Find(w, infoHash);
        if (!t || !Platform::PumpMessagesUntil([&] { return t->m_nDisplayState == TDS_COMPLETE; }, 30000))
            return nullptr;
        return t;
    }
    // Opens the main window (its stop records' worker there) and adds count
    // small torrents to it, as AddSmallTorrents.
    std::unique_ptr<CTorrentAnzeige> OpenWithSmallTorrents(int count, std::vector<std::string>& hashes,
                                                           std::vector<CTorrentDiagramm*>& added) {
        auto w = Open();
        if (!w->PeerStore())
            ADD_FAILURE() << "no stop records' worker";
        else
            AddSmallTorrents(*w, count, hashes, added);
        return w;
    }
    // From now on the relay takes new connections and holds them without a
    // byte either way.
    static void StallNewConnections(CChildProcess& relay) {
        ASSERT_TRUE(relay.WriteLine("stall-new"));
        ASSERT_TRUE(relay.WaitForLine("STALLED", 30000));
    }
    static bool Logged(CTorrentAnzeige& w, const std::wstring& part) {
        for (const CStringW& line : w.RecentLogLines())
            if (line.str().find(part) != std::wstring::npos) return true;
        return Utf16File(WideToUtf8(w.MainLogPath())).find(part) != std::wstring::npos;
    }
    // Posts `marker` to the main log and waits until it is logged: what was
    // posted to the window before it has been handled by then.
    static bool LogMarker(CTorrentAnzeige& w, const std::wstring& marker, DWORD ms = 30000) {
        PostMessageOwningWParam(w.m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(marker.c_str()), 0);
        return Platform::PumpMessagesUntil([&] { return Logged(w, marker); }, ms);
    }
    static bool Settled(CTorrentDiagramm* t) {
        if (t->m_Handle.status({}).num_peers != 0) return false;
        std::vector<lt::partial_piece_info> queue;
        t->m_Handle.get_download_queue(queue);
        for (const auto& p : queue)
            if (p.writing > 0 || p.finished == p.blocks_in_piece) return false;
        return true;
    }
    static int PiecesHave(CTorrentDiagramm* t) {
        return t->m_Handle.status(lt::torrent_handle::query_pieces).num_pieces;
    }
    // The unfinished entries of the torrent with this info hash.
    std::string UnfinishedEntries(const std::string& infoHash) {
        return raw
            ->Value(
                "SELECT COUNT(*) FROM unfinished_torrents u, torrent_data t WHERE u.torrent_data_id=t.id AND "
                "t.info_hash='" +
                infoHash + "'")
            .value_or("NULL");
    }
    // How the torrent's lines in the main log begin.
    static std::wstring LogName(CTorrentDiagramm* t) { return t->GetFileName().Left(10).str() + L"...: "; }
    std::string Column(const std::string& column) {
        return raw->Value("SELECT " + column + " FROM torrent_data WHERE info_hash='" + hash + "'").value_or("NULL");
    }
    // A run that adds the payload's .torrent and closes: the resume data
    // the close stored, the torrent row's id in `id`.
    std::string ResumeRowAfterAClose(std::string& id) {
        {
            auto w = Open();
            EXPECT_NE(w->DatabaseLink(), nullptr);
            w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
            EXPECT_NE(Find(*w, hash), nullptr);
            w->SendMessageW(WM_CLOSE);
            EXPECT_TRUE(w->ClosedCleanly());
        }
        id = Column("id");
        return raw->Value("SELECT resume_data FROM resume_data WHERE torrent_data_id=" + id).value_or("");
    }
};

} // namespace

TEST_F(DatabaseHostFixture, PartialDownloadComesBackWithoutRecheckOverTwoRestarts) {
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", "1048576"}, true));
    int piecesBefore = 0, havePiece = -1;
    {
        auto w = Open();
        ASSERT_NE(w->DatabaseLink(), nullptr);
        w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
        CTorrentDiagramm* t = Find(*w, hash);
        ASSERT_NE(t, nullptr);
        // Recorded at once: its row is unfinished, its metadata kept by the
        // database (no copy in the data folder).
        EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM unfinished_torrents"), "1");
        EXPECT_FALSE(std::filesystem::exists(dataDir + "payload.torrent"));
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return PiecesHave(t) >= 16; }, 30000));
        seed.Stop();
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Settled(t); }, 120000));
        piecesBefore = PiecesHave(t);
        ASSERT_LT(piecesBefore, 64);
        lt::torrent_status st = t->m_Handle.status(lt::torrent_handle::query_pieces);
        for (int i = 0; i < st.pieces.size() && havePiece < 0; ++i)
            if (st.pieces[lt::piece_index_t(i)]) havePiece = i;
        ASSERT_GE(havePiece, 0);
        t->m_nPriority = 2;
        t->m_Handle.piece_priority(lt::piece_index_t(63), lt::dont_download);
        w->SendMessageW(WM_CLOSE);
        EXPECT_TRUE(w->ClosedCleanly());
        EXPECT_TRUE(Logged(*w, L"Saving to database ..."));
    }
    EXPECT_EQ(Column("priority"), "2");
    EXPECT_EQ(Column("status"), "2");
    EXPECT_EQ(Column("finished"), "0");
    const std::string downloaded = Column("downloaded");
    EXPECT_GE(std::stoull(downloaded), std::uint64_t(piecesBefore) * 65536);
    EXPECT_EQ(raw->Value("SELECT piece_map FROM piece_selection"), std::string(63, '4') + "0");
    EXPECT_NE(raw->Value("SELECT LENGTH(resume_data) FROM resume_data").value_or("0"), "0");
    EXPECT_FALSE(std::filesystem::exists(dataDir + "TorrentQueue.txt") &&
                 TestSupport::ReadBytes(dataDir + "TorrentQueue.txt").find("Downloaded") != std::string::npos);

    // The resume data is trusted: a piece damaged on disk since is still
    // counted (a recheck would drop it).
    {
        std::fstream f(downloadDir + "payload.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(havePiece) * 65536);
        f.write(std::string(65536, '\0').data(), 65536);
    }
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto w = Open();
        CTorrentDiagramm* t = Find(*w, hash);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->m_nPriority, 2);
        EXPECT_EQ(w->RunningTorrents(), 1);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return t->m_Handle.status({}).state == lt::torrent_status::downloading; }, 10000));
        EXPECT_EQ(PiecesHave(t), piecesBefore);
        EXPECT_EQ(t->m_Handle.piece_priority(lt::piece_index_t(63)), lt::dont_download);
        EXPECT_EQ(t->TotalDownloaded(t->m_Handle.status({})), std::stoull(downloaded));
        w->SendMessageW(WM_CLOSE);
        // Nothing was downloaded since: the total neither grows nor drops.
        EXPECT_EQ(Column("downloaded"), downloaded);
        EXPECT_EQ(Column("priority"), "2");
    }
}

TEST_F(DatabaseHostFixture, HashOnlyAndFullTorrentsKeepAnAwkwardSaveFolder) {
    const std::string awkward = downloadDir + "Zürich 'quoted' back\\slash/";
    ASSERT_TRUE(std::filesystem::create_directories(awkward));
    app->WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(awkward));
    const std::string hashOnly = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::string trackerUrl = "http://127.0.0.1:1/announce";
    {
        auto w = Open();
        ASSERT_TRUE(w->AddTorrentHash(TestSupport::Wide(hashOnly), TestSupport::Wide(trackerUrl),
                                      TestSupport::Wide(awkward)));
        w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
        ASSERT_NE(Find(*w, hash), nullptr);
        w->SendMessageW(WM_CLOSE);
    }
    EXPECT_EQ(raw->Value("SELECT destination FROM torrent_data WHERE info_hash='" + hashOnly + "'"), awkward);
    EXPECT_EQ(raw->Value("SELECT name FROM torrent_data WHERE info_hash='" + hashOnly + "'"), "Unknown");
    EXPECT_EQ(raw->Value("SELECT tracker_url FROM trackers"), trackerUrl);
    EXPECT_EQ(Column("destination"), awkward);

    // Twice: what the first restart saves, the second restores alike.
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto w = Open();
        ASSERT_EQ(w->TorrentListe().Count(), 2u);
        for (const std::string& h : {hashOnly, hash}) {
            SCOPED_TRACE(h);
            CTorrentDiagramm* t = Find(*w, h);
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->m_Handle.status(lt::torrent_handle::query_save_path).save_path, awkward);
        }
        CTorrentDiagramm* t = Find(*w, hashOnly);
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(t->m_Handle.status({}).has_metadata);
        std::vector<lt::announce_entry> trackers = t->m_Handle.trackers();
        ASSERT_EQ(trackers.size(), 1u);
        EXPECT_EQ(trackers[0].url, trackerUrl);
        w->SendMessageW(WM_CLOSE);
        EXPECT_EQ(raw->Value("SELECT tracker_url FROM trackers"), trackerUrl);
        EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM trackers"), "1");
    }
}

TEST_F(DatabaseHostFixture, AConnectionLostInsideTheCloseSaveIsLoggedAndLeavesTheRowsWhole) {
    {
        auto w = Open();
        w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
        CTorrentDiagramm* t = Find(*w, hash);
        ASSERT_NE(t, nullptr);
        t->m_nPriority = 2;
        w->SendMessageW(WM_CLOSE);
    }
    ASSERT_EQ(Column("priority"), "2");
    const std::string rowBefore = Column("CONCAT_WS('|',priority,status,end_time,name)");
    const auto piecesBefore = raw->Rows("SELECT * FROM piece_selection");
    const auto resumeBefore = raw->Rows("SELECT * FROM resume_data");

    auto w = Open();
    CTorrentDiagramm* t = Find(*w, hash);
    ASSERT_NE(t, nullptr);
    t->m_nPriority = 0;
    t->m_Handle.piece_priority(lt::piece_index_t(0), lt::dont_download);
    bool killed = false;
    TrelvanixDatenbank::SetTransactionStatementHook([&](const std::string& statement) {
        if (statement.rfind("UPDATE resume_data", 0) != 0) return;
        killed = true;
        for (const std::string& id : TestDatabase::OtherConnectionIds(*raw)) raw->Exec("KILL " + id);
    });
    w->SendMessageW(WM_CLOSE);
    TrelvanixDatenbank::SetTransactionStatementHook(nullptr);
    EXPECT_TRUE(killed);
    // In the torrent's log, in the main log file as the window's line
    // (its name, "...: ", the text), and in short.
    EXPECT_NE(Utf16File(dataDir + hash + ".log.txt").find(L"DB error: "), std::wstring::npos);
    const std::wstring mainLog = Utf16File(WideToUtf8(w->MainLogPath()));
    EXPECT_NE(mainLog.find(L"...: DB error: "), std::wstring::npos) << WideToUtf8(CStringW(mainLog.c_str()));
    EXPECT_TRUE(Logged(*w, L"Not every torrent could be saved"));
    // Neither the new priority nor the new piece selection: the old save whole.
    EXPECT_EQ(Column("CONCAT_WS('|',priority,status,end_time,name)"), rowBefore);
    EXPECT_EQ(raw->Rows("SELECT * FROM piece_selection"), piecesBefore);
    EXPECT_EQ(raw->Rows("SELECT * FROM resume_data"), resumeBefore);
}

TEST_F(DatabaseHostFixture, AnUnreachableServerIsLoggedAndTheTorrentsStayInFiles) {
    UseDatabase(std::uint16_t(FreePort())); // nothing listens there
    {
        auto w = Open();
        EXPECT_EQ(w->DatabaseLink(), nullptr);
        EXPECT_TRUE(Logged(*w, L"DB error: "));
        w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
        ASSERT_NE(Find(*w, hash), nullptr);
        w->SendMessageW(WM_CLOSE);
    }
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt")));
    EXPECT_TRUE(queue.HasSection(TestSupport::Wide(hash)));
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM torrent_data"), "0");
    auto w = Open();
    EXPECT_NE(Find(*w, hash), nullptr);
    w->SendMessageW(WM_CLOSE);
}

TEST_F(DatabaseHostFixture, StoredPeersOfBothFamiliesReachTheEngineAndBadRowsAreSkipped) {
    const std::string seedAddress = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--address", seedAddress}, true));
    const int seedPort = std::stoi(seed.LastLine("PORT").substr(5));
    tracker.Stop(); // the program learns of the seed from the database only
    auto w = Open();
    w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
    CTorrentDiagramm* t = Find(*w, hash);
    ASSERT_NE(t, nullptr);
    const std::string id = Column("id");
    // Rows in id order: unreadable ones and ones that name no single host
    // first, so the walk must go past them.
    const std::vector<std::pair<std::string, int>> rows = {{"'not an address'", 6881},
                                                           {"'127.0.0.1'", 0},
                                                           {"NULL", 6881},
                                                           {"'0.1.2.3'", 6881},
                                                           {"'224.0.0.1'", 6881},
                                                           {"'255.255.255.255'", 6881},
                                                           {"'ff02::1'", 6881},
                                                           {"'::ffff:0.0.0.0'", 6881},
                                                           {"'::1'", 6881},
                                                           {"'" + seedAddress + "'", seedPort}};
    for (const auto& [ip, port] : rows)
        ASSERT_TRUE(raw->Exec("INSERT nodes SET torrent_data_id=" + id + ",ip=" + ip +
                              ",port=" + std::to_string(port) + ",last_seen=now()"))
            << raw->Error();
    EXPECT_EQ(PiecesHave(t), 0);
    // The IPv6 row and the seed's row are handed on; the others are not.
    EXPECT_EQ(t->AddDbNodes(), 2);
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return PiecesHave(t) == 64; }, 60000));
    w->SendMessageW(WM_CLOSE);
}

// The peers the server keeps are judged by where the connection to it
// went, not by how the settings name the server: "127.1" and "2130706433"
// are no addresses to the settings' eye, but the connection reaches
// 127.0.0.1, a server on this host, which may name peers there.
TEST_F(DatabaseHostFixture, StoredPeersAreJudgedByWhereTheConnectionWent) {
    for (const wchar_t* host : {L"127.0.0.1", L"127.1", L"2130706433"}) {
        SCOPED_TRACE(WideToUtf8(host));
        app->WriteProfileStringW(L"Database", L"Database URL", host);
        auto w = Open();
        ASSERT_NE(w->DatabaseLink(), nullptr);
        EXPECT_EQ(w->DatabaseLink()->PeersSender(), lt::make_address("127.0.0.1"));
        CTorrentDiagramm* t = Find(*w, hash);
        if (!t) {
            w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
            t = Find(*w, hash);
            ASSERT_NE(t, nullptr);
        }
        // One row, a peer on this host (the close stores what the engine met).
        const std::string id = Column("id");
        ASSERT_TRUE(raw->Exec("DELETE FROM nodes"));
        ASSERT_TRUE(
            raw->Exec("INSERT nodes SET torrent_data_id=" + id + ",ip='127.0.0.9',port=6881,last_seen=now()"))
            << raw->Error();
        EXPECT_EQ(t->AddDbNodes(), 1);
        w->SendMessageW(WM_CLOSE);
    }
}

namespace {

constexpr char kElsewhereVariable[] = "TRELVANIX_DATABASE_ELSEWHERE";

struct DatabaseNamespace : TestDatabase::DatabaseTest {};

// Inside that namespace: its loopback interface also holds 11.2.2.2 (a
// public address) and 192.168.77.2 (one of a local network), and a relay
// takes the test server's port on every address to the server's socket, so
// the program reaches the one server at each address. No tracker (which
// would not run as the namespace's super-user).
struct DatabaseElsewhere : DatabaseHostFixture {
    CChildProcess relay;

    void SetUp() override {
        withTracker = false;
        if (!std::getenv(kElsewhereVariable))
            GTEST_SKIP() << "runs inside the network namespace that DatabaseNamespace.ServersElsewhere makes";
        const char* socket = std::getenv("TRELVANIX_TEST_DB_SOCKET");
        if (socket && TestDatabase::Port() != 0) {
            const std::string out =
                TestSupport::OutputOf({"/bin/sh", "-c",
                                       "ip link set lo up && ip addr replace 11.2.2.2/32 dev lo && "
                                       "ip addr replace 192.168.77.2/32 dev lo && echo OK"},
                                      true);
            ASSERT_EQ(out, "OK\n") << out;
            ASSERT_TRUE(relay.Start({"/usr/bin/python3",
                                     TestSupport::SourceDir() + "/tests/support/peers/tcp_relay.py", socket,
                                     "0", "0.0.0.0", std::to_string(TestDatabase::Port())}));
            ASSERT_TRUE(relay.WaitForLine("PORT ", 30000));
        }
        DatabaseHostFixture::SetUp();
    }
};

} // namespace

// Runs the DatabaseElsewhere cases below in a user and network namespace of
// their own (the super-user, who may be in a chroot where no user namespace
// can be made, in a network namespace alone), where this host has
// addresses that stand for a server elsewhere and one on the local network.
TEST_F(DatabaseNamespace, ServersElsewhere) {
    if (std::getenv(kElsewhereVariable)) GTEST_SKIP() << "already inside";
    auto works = [](const std::string& command) {
        return TestSupport::OutputOf({"/bin/sh", "-c", command + " && echo OK"}) == "OK\n";
    };
    std::string unshare = "unshare -rn";
    if (!works("unshare -rn true")) {
        if (getuid() != 0 || !works("unshare -n true"))
            GTEST_SKIP()
                << "no network namespace can be made here (unshare -rn failed: user namespaces are off)";
        unshare = "unshare -n";
    }
    setenv(kElsewhereVariable, "1", 1);
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string out = TestSupport::OutputOf(
        {"/bin/sh", "-c",
         unshare + " '" + self + "' --gtest_filter='DatabaseElsewhere.*' 2>&1; echo EXIT $?"},
        true, std::chrono::minutes(5));
    unsetenv(kElsewhereVariable);
    EXPECT_NE(out.find("EXIT 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
}

// The peers a server keeps, in its nodes rows and in the resume data of its
// rows, are judged as sent from the address the connection to it reached:
// from a server elsewhere only public hosts come back, from one on the local
// network (named by a name the settings cannot read as an address) hosts
// there too, from this host any host. Whatever the resume data says, the IP
// filter applies to the torrent.
TEST_F(DatabaseElsewhere, StoredPeersAreJudgedByWhereTheConnectionWent) {
    std::string id;
    const std::string engineResume = ResumeRowAfterAClose(id);
    ASSERT_FALSE(HasFailure());
    const std::vector<lt::tcp::endpoint> peers = {
        {lt::make_address("127.0.0.5"), 6881},
        {lt::make_address("192.168.77.3"), 6881},
        {lt::make_address("11.2.2.3"), 6881},
        {lt::make_address("::1"), 6881},
    };
    const std::string resume = ResumeDataWith(engineResume, peers, false);
    ASSERT_FALSE(resume.empty());
    struct Case {
        const char* what;
        const wchar_t* host;
        std::set<std::string> kept;
    } cases[] = {
        {"a server elsewhere", L"11.2.2.2", {"11.2.2.3:6881"}},
        {"a server on the local network, named by a name",
         L"192.168.19714",
         {"192.168.77.3:6881", "11.2.2.3:6881"}},
        {"a server on this host, named by a name",
         L"127.1",
         {"127.0.0.5:6881", "192.168.77.3:6881", "11.2.2.3:6881", "[::1]:6881"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stopped by the user: the peers are listed, none is dialled.
        ASSERT_TRUE(raw->Exec("UPDATE resume_data SET resume_data=" + raw->Quote(resume) +
                              " WHERE torrent_data_id=" + id));
        ASSERT_TRUE(raw->Exec("UPDATE torrent_data SET status=0 WHERE id=" + id));
        ASSERT_TRUE(raw->Exec("DELETE FROM nodes"));
        for (const lt::tcp::endpoint& p : peers)
            ASSERT_TRUE(raw->Exec("INSERT nodes SET torrent_data_id=" + id + ",ip='" +
                                  p.address().to_string() + "',port=6881,last_seen=now()"));
        app->WriteProfileStringW(L"Database", L"Database URL", c.host);
        auto w = Open();
        ASSERT_NE(w->DatabaseLink(), nullptr)
            << WideToUtf8(w->RecentLogLines().empty() ? CStringW() : w->RecentLogLines().back());
        CTorrentDiagramm* t = Find(*w, hash);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return t->m_Handle.status({}).state != lt::torrent_status::checking_resume_data; }, 30000));
        EXPECT_TRUE(t->m_Handle.flags() & lt::torrent_flags::apply_ip_filter);
        EXPECT_EQ(PeerListOf(t->m_Handle), c.kept);
        if (c.kept.size() < peers.size()) {
            CStringW line;
            line.Format(L"Resume data: %u peers on this host, its network or of no single host skipped",
                        unsigned(peers.size() - c.kept.size()));
            EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return Logged(*w, line.str()); }, 30000));
        }
        EXPECT_EQ(t->AddDbNodes(), int(c.kept.size()));
        w->SendMessageW(WM_CLOSE);
    }
}

TEST_F(DatabaseHostFixture, TheIpFilterTableSkipsBadRowsAndIsWrittenAsTheFileWould) {
    // An empty table is an empty filter, and no error.
    {
        auto w = Open();
        EXPECT_FALSE(Logged(*w, L"DB error"));
        w->SendMessageW(WM_CLOSE);
    }
    ASSERT_TRUE(raw->Exec("DELETE FROM ip_filter"));
    std::string fileForm;
    struct Row {
        const char *first, *last;
        int flags;
    };
    for (const Row& r : {Row{"10.0.0.0", "10.0.0.255", 1}, Row{"10.0.0.16", "10.0.0.31", 128},
                         Row{"not an address", "1.2.3.4", 1}, Row{"1.2.3.4", "::1", 1},
                         Row{"9.9.9.9", "9.9.9.1", 1}, Row{"2001:db8::5", "2001:db8::5", 1}})
        ASSERT_TRUE(raw->Exec(std::string("INSERT ip_filter SET ip_start='") + r.first + "',ip_end='" + r.last +
                              "',flags=" + std::to_string(r.flags)));
    {
        auto w = Open();
        const lt::ip_filter& f = *w->IpFilter();
        EXPECT_EQ(f.access(lt::make_address("10.0.0.5")), lt::ip_filter::blocked);
        EXPECT_EQ(f.access(lt::make_address("10.0.0.20")), 0u);
        for (const char* free : {"1.2.3.4", "9.9.9.5", "9.9.9.9", "2001:db8::6"})
            EXPECT_EQ(f.access(lt::make_address(free)), 0u);
        EXPECT_EQ(f.access(lt::make_address("2001:db8::5")), lt::ip_filter::blocked);
        EXPECT_TRUE(Logged(*w, L"3 rows"));
        EXPECT_FALSE(Logged(*w, L"DB error"));
        // A ban at run time is saved with the rest.
        DWORD ip = htonl(0x0B000001); // 11.0.0.1
        w->SendMessageW(TXM_BAN_PEER_IP, 0, LPARAM(&ip));
        // What the file would hold, range by range.
        std::istringstream lines(FormatIpFilterData(*w->IpFilter(), "x"));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#') continue;
            line.erase(line.find_last_not_of("\r,") + 1);
            line.replace(line.find(" - "), 3, "-");
            line.replace(line.find(", "), 2, ",");
            fileForm += line + " ";
        }
        w->SendMessageW(WM_CLOSE);
    }
    // The ranges exactly as the file has them, the ban and the IPv6 rule included.
    std::string rows;
    for (auto& r : raw->Rows("SELECT ip_start,ip_end,flags FROM ip_filter ORDER BY id"))
        rows += *r[0] + "-" + *r[1] + "," + *r[2] + " ";
    EXPECT_EQ(rows, fileForm);
    EXPECT_NE(rows.find("10.0.0.16-10.0.0.31,128"), std::string::npos) << rows;
    EXPECT_NE(rows.find("11.0.0.1-11.0.0.1,1"), std::string::npos) << rows;
    EXPECT_NE(rows.find("2001:db8::5-2001:db8::5,1"), std::string::npos) << rows;
    EXPECT_EQ(rows.find("9.9.9"), std::string::npos) << rows;

    // "This Session Only": nothing is written, nothing is logged.
    app->WriteProfileInt(L"Configuration", L"This Session Only", 1);
    const auto before = raw->Rows("SELECT * FROM ip_filter ORDER BY id");
    {
        auto w = Open();
        DWORD ip = htonl(0x0C000001);
        w->SendMessageW(TXM_BAN_PEER_IP, 0, LPARAM(&ip));
        w->SendMessageW(WM_CLOSE);
        EXPECT_FALSE(Logged(*w, L"DB error"));
    }
    EXPECT_EQ(raw->Rows("SELECT * FROM ip_filter ORDER BY id"), before);
}

TEST_F(DatabaseHostFixture, ARowLoadsOnRequestAndUnknownOrHostileRowsDoNot) {
    const std::string meta = TestSupport::ReadBytes(torrentPath);
    // The torrent is known to the database but not among the unfinished.
    ASSERT_TRUE(raw->Exec("INSERT torrent_data SET info_hash='" + hash + "',name='payload',destination=" +
                          raw->Quote(downloadDir) + ",status=2,priority=2,start_time=now()"));
    TestSupport::WriteBytes(TestDatabase::MetadataDir() + hash + ".Torrent", meta);
    // A row whose info hash would name a file elsewhere.
    ASSERT_TRUE(raw->Exec("INSERT torrent_data SET info_hash='../../../../../../tmp/x/evil',name='evil',"
                          "destination='/tmp/',status=2,start_time=now()"));
    const std::string id = Column("id");
    const std::string evil = raw->Value("SELECT id FROM torrent_data WHERE name='evil'").value_or("0");
    auto w = Open();
    EXPECT_EQ(w->TorrentListe().Count(), 0u);
    EXPECT_EQ(w->SendMessageW(TXM_LOAD_TORRENT_FROM_DB, 0, 987654), 0);
    EXPECT_TRUE(Logged(*w, L"Failed to load torrent with ID 987654"));
    EXPECT_EQ(w->SendMessageW(TXM_LOAD_TORRENT_FROM_DB, 0, std::stol(evil)), 0);
    EXPECT_EQ(w->TorrentListe().Count(), 0u);
    EXPECT_EQ(w->SendMessageW(TXM_LOAD_TORRENT_FROM_DB, 0, std::stol(id)), 1);
    CTorrentDiagramm* t = Find(*w, hash);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_nPriority, 2);
    EXPECT_EQ(t->m_Handle.status(lt::torrent_handle::query_save_path).save_path, downloadDir);
    // Loaded once only.
    w->SendMessageW(TXM_LOAD_TORRENT_FROM_DB, 0, std::stol(id));
    EXPECT_EQ(w->TorrentListe().Count(), 1u);
    w->SendMessageW(WM_CLOSE);
    EXPECT_FALSE(std::filesystem::exists("/tmp/x/evil.Torrent"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/x/evil.log.txt"));
}

TEST_F(DatabaseHostFixture, PeersOfAResumeDictionaryAreStoredTwentyPerFamily) {
    auto db = TestDatabase::Connect(false);
    ASSERT_TRUE(db->IsConnected());
    CTorrentDiagramm w(TestSupport::Wide(dataDir), L"x", CStringW(), L"Arial", 0);
    w.m_pDatenbank = db.get();
    auto compact = [](int n, bool v6, int port) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            if (v6) {
                out += std::string(15, '\0');
                out += char(i + 1);
            } else {
                out += std::string{char(10), char(1), char(0), char(i + 1)};
            }
            out += char(port >> 8);
            out += char(port & 255);
        }
        return out;
    };
    struct Case {
        const char* what;
        bool withV4;
        int v4, v6, port;
        const char* rows;
    };
    for (const Case& c : {Case{"no peers: nothing", false, 0, 5, 6881, "0"},
                          Case{"30 and 25: twenty of each", true, 30, 25, 6881, "40"},
                          Case{"again, same port: nothing new", true, 30, 25, 6881, "40"},
                          Case{"another port: updated", true, 3, 0, 7000, "40"}}) {
        SCOPED_TRACE(c.what);
        lt::entry dict(lt::entry::dictionary_t);
        if (c.withV4) dict["peers"] = compact(c.v4, false, c.port);
        dict["peers6"] = compact(c.v6, true, c.port);
        w.StorePeers(dict, 77);
        EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE torrent_data_id=77"), c.rows);
    }
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE port=7000"), "3");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE ip LIKE '%:%'"), "20");
    EXPECT_EQ(raw->Value("SELECT ip FROM nodes WHERE port=7000 ORDER BY ip LIMIT 1"), "10.1.0.1");
    w.m_pDatenbank = nullptr;
}

// Every stop adds its peers; the torrent keeps only its newest hundred rows.
TEST_F(DatabaseHostFixture, StoredPeersAreBoundedPerTorrentAndTheNewestStay) {
    auto db = TestDatabase::Connect(false);
    ASSERT_TRUE(db->IsConnected());
    CTorrentDiagramm w(TestSupport::Wide(dataDir), L"x", CStringW(), L"Arial", 0);
    w.m_pDatenbank = db.get();
    // Round r: 20 IPv4 peers 10.<r>.0.x and 20 IPv6 peers 2001:db8::<r>:x.
    auto round = [](int r) {
        lt::entry dict(lt::entry::dictionary_t);
        std::string v4, v6;
        for (int i = 1; i <= 20; ++i) {
            v4 += std::string{char(10), char(r), char(0), char(i), char(0x1A), char(0xE1)};
            v6 += std::string{char(0x20), char(0x01), char(0x0D), char(0xB8)} + std::string(9, '\0') +
                  std::string{char(r), char(0), char(i), char(0x1A), char(0xE1)};
        }
        dict["peers"] = v4;
        dict["peers6"] = v6;
        return dict;
    };
    const std::string other = "SELECT COUNT(*) FROM nodes WHERE torrent_data_id=78";
    ASSERT_TRUE(raw->Exec("INSERT nodes SET torrent_data_id=78, ip='10.9.9.9', port=1, last_seen=now()"));
    for (int r = 1; r <= 4; ++r)
        w.StorePeers(round(r), 77);
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE torrent_data_id=77"), "100");
    // The last two rounds whole, the IPv6 half of the second (added after its
    // IPv4 half), nothing of the first; another torrent's rows untouched.
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE ip LIKE '10.4.%' OR ip LIKE '10.3.%'"), "40");
    EXPECT_EQ(
        raw->Value("SELECT COUNT(*) FROM nodes WHERE ip LIKE '2001:db8::4:%' OR ip LIKE '2001:db8::3:%'"),
        "40");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE ip LIKE '2001:db8::2:%'"), "20");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE ip LIKE '10.1.%' OR ip LIKE '10.2.%'"), "0");
    EXPECT_EQ(raw->Value(other), "1");
    w.m_pDatenbank = nullptr;
}

// A peer that comes back at the same port is stamped again: the cap keeps
// it over the peers seen before it, however old its row.
TEST_F(DatabaseHostFixture, StoredPeersThatComeBackStayUnderTheCap) {
    auto db = TestDatabase::Connect(false);
    ASSERT_TRUE(db->IsConnected());
    CTorrentDiagramm w(TestSupport::Wide(dataDir), L"x", CStringW(), L"Arial", 0);
    w.m_pDatenbank = db.get();
    // A full torrent, seen an hour ago: 10.1.0.1 to 10.1.0.100, the first
    // ones the oldest rows.
    for (int i = 1; i <= 100; ++i)
        ASSERT_TRUE(raw->Exec("INSERT nodes SET torrent_data_id=77, ip='10.1.0." + std::to_string(i) +
                              "', port=6881, last_seen=NOW() - INTERVAL 1 HOUR"));
    // Now the first twenty come back at their ports, beside twenty new ones.
    std::string v4, v6;
    for (int i = 1; i <= 20; ++i) {
        v4 += std::string{char(10), char(1), char(0), char(i), char(0x1A), char(0xE1)};
        v6 += std::string{char(0x20), char(0x01), char(0x0D), char(0xB8)} + std::string(11, '\0') +
              std::string{char(i), char(0x1A), char(0xE1)};
    }
    lt::entry dict(lt::entry::dictionary_t);
    dict["peers"] = v4;
    dict["peers6"] = v6;
    w.StorePeers(dict, 77);
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE torrent_data_id=77"), "100");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE last_seen > NOW() - INTERVAL 30 MINUTE"), "40");
    // The twenty that came back stay; the twenty oldest others go.
    for (int i : {1, 20})
        EXPECT_EQ(raw->Value("SELECT port FROM nodes WHERE ip='10.1.0." + std::to_string(i) + "'"), "6881") << i;
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes WHERE ip LIKE '10.1.0.%'"), "80");
    EXPECT_EQ(raw->Value("SELECT MIN(id) FROM nodes WHERE last_seen < NOW() - INTERVAL 30 MINUTE"),
              raw->Value("SELECT id FROM nodes WHERE ip='10.1.0.41'"));
    w.m_pDatenbank = nullptr;
}

TEST_F(DatabaseHostFixture, ARemovedTorrentDoesNotComeBack) {
    {
        auto w = Open();
        w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
        ASSERT_NE(Find(*w, hash), nullptr);
        w->SendMessageW(WM_CLOSE);
    }
    ASSERT_EQ(raw->Value("SELECT COUNT(*) FROM resume_data"), "1");
    {
        auto w = Open();
        CTorrentDiagramm* t = Find(*w, hash);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(t)), 1);
        EXPECT_EQ(w->TorrentListe().Count(), 0u);
        // Its state rows and its unfinished entry are gone together; the
        // torrent row stays for the local search, marked finished.
        for (const char* table : {"unfinished_torrents", "resume_data", "piece_selection"})
            EXPECT_EQ(raw->Value(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
        EXPECT_EQ(Column("finished"), "1");
        w->SendMessageW(WM_CLOSE);
    }
    auto w = Open();
    EXPECT_EQ(w->TorrentListe().Count(), 0u);
    w->SendMessageW(WM_CLOSE);
}

// A torrent's files are named by the underscore option as it was when the
// torrent was added ("under_score.bin" became "under score.bin"); the
// option is off at the next starts. The torrent keeps its names after a run
// that ended without its close (no resume data of the engine's yet) and
// after a close that saved its resume data; a row written before the rule
// was kept (empty resume data) takes the option as it is now.
TEST_F(DatabaseHostFixture, ATorrentKeepsTheUnderscoreRuleItsFilesWereNamedBy) {
    const std::string content = seedDir + "under_score.bin";
    MakeFile(content, 100000, 5);
    const std::string path = seedDir + "under_score.torrent";
    ASSERT_TRUE(MakeTorrent(content, path, "", 64));
    std::string h = InfoHashOf(path);
    for (char& c : h)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    auto nameOf = [&](CTorrentAnzeige& w) -> std::string {
        CTorrentDiagramm* t = Find(w, h);
        if (!t || !t->m_Handle.is_valid() || !t->m_Handle.torrent_file()) return "(no torrent)";
        return t->m_Handle.torrent_file()->files().file_path(lt::file_index_t(0));
    };
    app->WriteProfileInt(L"Paths", L"Remove_FromFileNames", 1);
    {
        auto w = Open();
        w->AddTorrentFile(TestSupport::Wide(path), false);
        ASSERT_EQ(nameOf(*w), "under score.bin");
        // Ends without its close.
    }
    app->WriteProfileInt(L"Paths", L"Remove_FromFileNames", 0);
    {
        auto w = Open();
        EXPECT_EQ(nameOf(*w), "under score.bin") << "after a run without its close";
        w->SendMessageW(WM_CLOSE);
        ASSERT_TRUE(w->ClosedCleanly());
    }
    // The stored resume data is the engine's, which it reads back whole.
    const std::string stored =
        raw->Value("SELECT r.resume_data FROM resume_data r, torrent_data t WHERE r.torrent_data_id=t.id AND "
                   "t.info_hash='" +
                   h + "'")
            .value_or("");
    lt::error_code ec;
    lt::add_torrent_params read = lt::read_resume_data(stored, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(StoredUnderscoreRule(stored), std::optional<bool>(true));
    {
        auto w = Open();
        EXPECT_EQ(nameOf(*w), "under score.bin") << "after a close";
        w->SendMessageW(WM_CLOSE);
    }
    ASSERT_TRUE(raw->Exec("UPDATE resume_data SET resume_data=''"));
    {
        auto w = Open();
        EXPECT_EQ(nameOf(*w), "under_score.bin") << "a row that keeps no rule";
        w->SendMessageW(WM_CLOSE);
    }
}

// Whoever can write the server's rows cannot choose where a restored
// torrent writes: a renamed file of its stored resume data that lies
// outside its save folder is dropped, with a line in the main log.
TEST_F(DatabaseHostFixture, ARenamedFileOutsideTheSaveFolderIsNotRestored) {
    std::string id;
    const std::string stored = ResumeRowAfterAClose(id);
    ASSERT_FALSE(HasFailure());
    lt::error_code ec;
    lt::entry resume = lt::bdecode(stored, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string outside = TestSupport::MakeTempDir("elsewhere") + "payload.bin";
    resume["mapped_files"] = lt::entry::list_type{lt::entry(outside)};
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), resume);
    ASSERT_TRUE(raw->Exec("UPDATE resume_data SET resume_data=" + raw->Quote(bytes) +
                          " WHERE torrent_data_id=" + id));

    auto w = Open();
    CTorrentDiagramm* t = Find(*w, hash);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_Handle.torrent_file()->files().file_path(lt::file_index_t(0)), "payload.bin");
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return Logged(*w, L"names 1 file(s) outside the save folder, such as \"" +
                                  TestSupport::Wide(outside).str());
        },
        30000));
    w->SendMessageW(WM_CLOSE);
}

// With a database the data folder's file of a removed torrent stays (the
// database keeps its metadata), and a finished download is recorded there,
// not in "Downloads.log.txt".
TEST_F(DatabaseHostFixture, WithADatabaseTheDataFolderKeepsItsFilesAndNoDownloadsLogIsWritten) {
    const std::string hashOnly = "1123456789ABCDEF0123456789ABCDEF01234567";
    auto w = Open();
    ASSERT_NE(w->DatabaseLink(), nullptr);
    ASSERT_TRUE(w->AddTorrentHash(TestSupport::Wide(hashOnly), L"", TestSupport::Wide(downloadDir)));
    CTorrentDiagramm* t = Find(*w, hashOnly);
    ASSERT_NE(t, nullptr);
    const std::string copy = dataDir + hashOnly + ".Torrent";
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(t)), 1);
    EXPECT_EQ(w->TorrentListe().Count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(copy));
    w->LogFinishedDownload(L"/down/payload.bin");
    EXPECT_FALSE(std::filesystem::exists(dataDir + "Downloads.log.txt"));
    w->SendMessageW(WM_CLOSE);
}

// A stop stores the peers that had connected to the torrent, read before
// the pause (which disconnects them), each at the port it listens on as it
// announced it: the port of its connection to the program is a passing one.
// A peer that announced no listen port is left out.
TEST_F(DatabaseHostFixture, AStopStoresThePeersThatConnectedToTheTorrentAtTheirListenPorts) {
    tracker.Stop(); // the peers connect to the program, nothing else does
    auto w = Open();
    w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
    CTorrentDiagramm* t = Find(*w, hash);
    ASSERT_NE(t, nullptr);
    const std::string seedAt = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", "16384", "--address", seedAt}, false));
    const std::string seedListens = seed.LastLine("PORT ").substr(5);
    ASSERT_FALSE(seedListens.empty());
    const std::uint16_t programPort = w->Session()->listen_port();
    ASSERT_TRUE(seed.WriteLine("connect " + std::to_string(programPort)));
    // A peer whose extension handshake holds no listen port.
    auto quiet = TestSupport::StartRawPeer(TestSupport::RawScenario().Handshake(R"({"ut_pex": 1})").Hold(),
                                           lt::tcp::endpoint(lt::make_address("127.0.0.1"), programPort),
                                           hash, TestSupport::MakeTempDir("raw"));
    // Both are connected and their extension handshakes are taken.
    std::vector<lt::peer_info> peers;
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            t->m_Handle.get_peer_info(peers);
            int taken = 0;
            for (const lt::peer_info& p : peers)
                if ((p.source & lt::peer_info::incoming) &&
                    !w->ExtensionNames()->get_extension_names(t->m_Handle, p.ip).empty())
                    ++taken;
            return taken == 2;
        },
        30000));
    for (const lt::peer_info& p : peers) {
        if (p.ip.address().to_string() == seedAt) {
            EXPECT_NE(std::to_string(p.ip.port()), seedListens);
        }
    }
    t->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    const std::string id = Column("id");
    const std::string rows = "SELECT COUNT(*) FROM nodes WHERE torrent_data_id=" + id;
    // The stop's peers are stored together.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return raw->Value(rows) != "0"; }, 30000));
    EXPECT_EQ(raw->Value(rows), "1");
    EXPECT_EQ(raw->Value("SELECT CONCAT(ip, ' ', port) FROM nodes WHERE torrent_data_id=" + id),
              seedAt + " " + seedListens);
    // The stop's state is written too.
    EXPECT_EQ(Column("status"), "0");
    TestSupport::FinishRawPeer(*quiet, [] { Platform::PumpMessages(10); });
    w->SendMessageW(WM_CLOSE);
}

// With the server stalled (behind a relay that holds every byte), stopping a
// torrent leaves the window answering: the stop's record waits on the
// server on a worker, and the window handles what is posted to it while it
// waits.
TEST_F(DatabaseHostFixture, AStopWithTheServerStalledLeavesTheWindowAnswering) {
    CChildProcess relay;
    ASSERT_NO_FATAL_FAILURE(UseDatabaseThroughRelay(relay));
    auto w = Open();
    ASSERT_NE(w->DatabaseLink(), nullptr);
    w->AddTorrentFile(TestSupport::Wide(torrentPath), false);
    CTorrentDiagramm* t = Find(*w, hash);
    ASSERT_NE(t, nullptr);

    ASSERT_TRUE(relay.WriteLine("stall"));
    ASSERT_TRUE(relay.WaitForLine("STALLED", 30000));
    t->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    PostMessageOwningWParam(w->m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"still answering"), 0);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Logged(*w, L"still answering"); }, 30000));
    const std::vector<std::string> atAnswer = relay.Lines();
    // The stop did reach the server and waits there ...
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000));
    // ... and no connection had given up on it before the window answered.
    for (const std::string& l : atAnswer)
        EXPECT_NE(l, "CLOSED");
    ASSERT_TRUE(relay.WriteLine("flow"));
    ASSERT_TRUE(relay.WaitForLine("FLOWING", 30000));
    w->SendMessageW(WM_CLOSE);
}

namespace {

// Counts the main window's log lines that hold part (its own log file: lines
// pushed out of the recent ones count too).
size_t LoggedTimes(CTorrentAnzeige& w, const std::wstring& part) {
    const std::wstring log = Utf16File(WideToUtf8(w.MainLogPath()));
    size_t n = 0;
    for (size_t at = log.find(part); at != std::wstring::npos; at = log.find(part, at + 1))
        ++n;
    return n;
}

// How a stop's record given up by the close (or the end of the store) says so.
const std::wstring kRecordGivenUp = L"the database did not store the stop in time; its record is given up";

// Holds the stop records' worker inside its first write of a torrent's state
// (the row written and locked, the transaction open) until `wait` returns;
// the window's own writes pass.
class CHeldStateWrite {
public:
    explicit CHeldStateWrite(std::function<bool()> wait) : m_Window(std::this_thread::get_id()) {
        m_Result = m_Done.get_future();
        TrelvanixDatenbank::SetTransactionStatementHook(
            [this, wait = std::move(wait)](const std::string& statement) {
                if (std::this_thread::get_id() == m_Window ||
                    statement.rfind("UPDATE torrent_data", 0) != 0 || !m_Holding.exchange(false))
                    return;
                m_Reached = true;
                m_Done.set_value(wait());
            });
    }
    ~CHeldStateWrite() { TrelvanixDatenbank::SetTransactionStatementHook(nullptr); }
    bool Reached() const { return m_Reached; }
    // What `wait` returned, once it has.
    bool Result() { return m_Result.get(); }

private:
    const std::thread::id m_Window;
    std::atomic<bool> m_Holding{true}, m_Reached{false};
    std::promise<bool> m_Done;
    std::future<bool> m_Result;
};

// The index of the relay's n-th output line (from 1) that starts with
// prefix, or the number of lines.
size_t NthLine(CChildProcess& relay, const std::string& prefix, int n) {
    const std::vector<std::string> lines = relay.Lines();
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(prefix, 0) == 0 && --n == 0) return i;
    return lines.size();
}

} // namespace

// With the server taking no new connections (the relay holds them), the
// record of torrent A's stop waits at the server on the worker. Removing
// torrent B meanwhile does not wait for it: the window answers a message
// posted behind the removal while A's record is still held, and B's rows
// are written over the program's own link. A's record then gives up and
// says so once.
TEST_F(DatabaseHostFixture, ARemovalDoesNotWaitForAnotherTorrentsRecordAtAStalledServer) {
    CChildProcess relay;
    ASSERT_NO_FATAL_FAILURE(UseDatabaseThroughRelay(relay));
    std::vector<std::string> hashes;
    std::vector<CTorrentDiagramm*> added;
    auto w = OpenWithSmallTorrents(2, hashes, added);
    ASSERT_EQ(added.size(), 2u);
    CTorrentDiagramm* a = added[0];
    CTorrentDiagramm* b = added[1];
    const std::wstring aRecord = LogName(a) + L"DB error";

    ASSERT_NO_FATAL_FAILURE(StallNewConnections(relay));
    a->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    // The stop's message (posted before the marker) queues A's record ...
    ASSERT_TRUE(LogMarker(*w, L"[marker] A's stop is handled"));
    // ... which waits at the server.
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000));

    ::PostMessageW(w->m_hWnd, TXM_REMOVE_TORRENT, WPARAM(b->m_nDisplayState), LPARAM(b));
    ASSERT_TRUE(LogMarker(*w, L"[marker] answered", 60000));
    // Had the removal waited until A's record ended, the record's line would
    // have been posted meanwhile: it is logged before the next marker.
    ASSERT_TRUE(LogMarker(*w, L"[marker] answered again"));
    EXPECT_EQ(LoggedTimes(*w, aRecord) + LoggedTimes(*w, LogName(a) + kRecordGivenUp), 0u)
        << "the removal waited for the other torrent's record";
    EXPECT_EQ(w->TorrentListe().Count(), 1u);
    EXPECT_EQ(raw->Value("SELECT finished FROM torrent_data WHERE info_hash='" + hashes[1] + "'"), "1");
    EXPECT_EQ(UnfinishedEntries(hashes[1]), "0");

    // A's record gives up at its connection's time-out, and says so once.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Logged(*w, aRecord); }, 120000));
    ASSERT_TRUE(LogMarker(*w, L"[marker] after the record"));
    EXPECT_EQ(LoggedTimes(*w, aRecord), 1u) << Utf16File(WideToUtf8(w->MainLogPath()));
    w->SendMessageW(WM_CLOSE);
}

// A torrent removed while the record of its stop still waits behind
// another torrent's on the worker: the removal does not wait for the other
// record, and its own record (left in the queue) does not bring the removed
// torrent back: the removal's row is the last word.
TEST_F(DatabaseHostFixture, TheRecordOfARemovedTorrentsStopDoesNotBringItBack) {
    std::vector<std::string> hashes;
    std::vector<CTorrentDiagramm*> added;
    auto w = OpenWithSmallTorrents(2, hashes, added);
    ASSERT_EQ(added.size(), 2u);
    // The worker waits inside A's record until the test lets it go on (or,
    // should the window wait for it, gives up waiting).
    std::promise<void> goOn;
    std::shared_future<void> release = goOn.get_future().share();
    CHeldStateWrite heldRecord(
        [release] { return release.wait_for(std::chrono::seconds(30)) == std::future_status::ready; });
    // A's record carries byte totals that only it writes before the close.
    added[0]->m_nUploadedBefore = 123456;
    added[0]->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return heldRecord.Reached(); }, 30000));
    added[1]->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    // B's stop (posted before the marker) queues B's record behind A's.
    ASSERT_TRUE(LogMarker(*w, L"[marker] B's stop is handled"));
    EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(added[1])), 1);
    goOn.set_value();
    EXPECT_TRUE(heldRecord.Result()) << "the removal waited for the other torrent's record";
    // A's record was written whole.
    const std::string aRow =
        "SELECT CONCAT(status, ' ', uploaded) FROM torrent_data WHERE info_hash='" + hashes[0] + "'";
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return raw->Value(aRow) == "0 123456"; }, 60000))
        << raw->Value(aRow).value_or("NULL");
    // The close stores B's record (or gives it up, and says so) before the
    // database link goes.
    w->SendMessageW(WM_CLOSE);
    EXPECT_EQ(LoggedTimes(*w, kRecordGivenUp), 0u) << Utf16File(WideToUtf8(w->MainLogPath()));

    EXPECT_EQ(raw->Value("SELECT finished FROM torrent_data WHERE info_hash='" + hashes[1] + "'"), "1");
    EXPECT_EQ(UnfinishedEntries(hashes[1]), "0");
    auto again = Open();
    EXPECT_EQ(again->TorrentListe().Count(), 1u);
    EXPECT_NE(Find(*again, hashes[0]), nullptr);
    again->SendMessageW(WM_CLOSE);
}

// A finished torrent that its seeding goal stopped, removed while the
// record of that stop still waits behind another torrent's: the removal
// writes no state of its own, so the record's is the last word (finished,
// with its byte totals), and the torrent does not come back.
TEST_F(DatabaseHostFixture, TheStopRecordOfARemovedFinishedTorrentStillWritesItsState) {
    std::vector<std::string> hashes;
    std::vector<CTorrentDiagramm*> added;
    auto w = OpenWithSmallTorrents(1, hashes, added);
    ASSERT_EQ(added.size(), 1u);
    std::string bHash;
    CTorrentDiagramm* b = AddFinishedTorrent(*w, "finished", bHash);
    ASSERT_NE(b, nullptr);

    std::promise<void> goOn;
    std::shared_future<void> release = goOn.get_future().share();
    CHeldStateWrite heldRecord(
        [release] { return release.wait_for(std::chrono::seconds(30)) == std::future_status::ready; });
    added[0]->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return heldRecord.Reached(); }, 30000));
    b->m_nUploadedBefore = 123456;
    b->SetSeedingTime(1, true);
    // The seeding goal stops B; its stop (posted before the marker) queues
    // B's record behind A's.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return b->m_bDone; }, 30000));
    ASSERT_TRUE(LogMarker(*w, L"[marker] B's stop is handled"));
    EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(b)), 1);
    goOn.set_value();
    EXPECT_TRUE(heldRecord.Result());

    // B's record writes B's row (in one transaction with its unfinished entry).
    const std::string row = " FROM torrent_data WHERE info_hash='" + bHash + "'";
    const std::string state = "SELECT CONCAT(finished, ' ', status, ' ', uploaded)" + row;
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return raw->Value(state) == "1 3 123456"; }, 60000))
        << raw->Value(state).value_or("NULL");
    EXPECT_EQ(UnfinishedEntries(bHash), "0");
    w->SendMessageW(WM_CLOSE);
    auto again = Open();
    EXPECT_EQ(Find(*again, bHash), nullptr);
    again->SendMessageW(WM_CLOSE);
}

// With the server taking no new connections (the relay holds them), the
// record of a torrent's own stop holds its removal only for a while: then
// the record's connection is closed and the removal goes on and says so.
// A's removal writes A's state, so A's record has nothing left and ends
// without a line of its own; B, finished and stopped by its seeding goal,
// keeps the state of its stop, so B's record is tried again after the
// removal (and says so once when that try gives up as well).
TEST_F(DatabaseHostFixture, ARemovalWaitsForItsOwnStopRecordAtAStalledServerOnlyForAWhile) {
    CChildProcess relay;
    ASSERT_NO_FATAL_FAILURE(UseDatabaseThroughRelay(relay));
    std::vector<std::string> hashes;
    std::vector<CTorrentDiagramm*> added;
    auto w = OpenWithSmallTorrents(1, hashes, added);
    ASSERT_EQ(added.size(), 1u);
    CTorrentDiagramm* a = added[0];
    std::string bHash;
    CTorrentDiagramm* b = AddFinishedTorrent(*w, "finished", bHash);
    ASSERT_NE(b, nullptr);
    const std::wstring aName = LogName(a);
    const std::wstring bName = LogName(b);
    const std::wstring waited =
        L"the database did not store the stop within 5 s; the removal goes on, and the "
        L"stop's record is tried again after it";

    ASSERT_NO_FATAL_FAILURE(StallNewConnections(relay));
    a->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    b->SetSeedingTime(1, true);
    // The seeding goal stops B; both stops (posted before the marker) queue
    // their records.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return b->m_bDone; }, 30000));
    ASSERT_TRUE(LogMarker(*w, L"[marker] both stops are handled"));
    // A's record waits at the server, B's behind it.
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000));
    EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(a)), 1);
    // B's record is at the server now.
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000, nullptr, NthLine(relay, "HELD", 1) + 1));
    const size_t bTry = NthLine(relay, "HELD", 2);
    EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(b)), 1);
    // B's record is tried again, on a new connection.
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000, nullptr, bTry + 1))
        << "the removal waited for the record to give up by itself";

    // That try gives up at its connection's time-out, the last of the records.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Logged(*w, bName + L"DB error"); }, 120000));
    ASSERT_TRUE(LogMarker(*w, L"[marker] after the records"));
    const std::wstring log = Utf16File(WideToUtf8(w->MainLogPath()));
    EXPECT_EQ(LoggedTimes(*w, aName + waited + L" without its state"), 1u) << log;
    EXPECT_EQ(LoggedTimes(*w, bName + waited + L"\r\n"), 1u) << log;
    EXPECT_EQ(LoggedTimes(*w, aName + L"DB error"), 0u) << log;
    EXPECT_EQ(LoggedTimes(*w, bName + L"DB error"), 1u) << log;
    // A's row is its removal's; neither torrent is listed as unfinished.
    EXPECT_EQ(raw->Value("SELECT finished FROM torrent_data WHERE info_hash='" + hashes[0] + "'"), "1");
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM unfinished_torrents"), "0");
    w->SendMessageW(WM_CLOSE);
}

// A record that holds its torrent's row (its state written, not committed)
// when the removal stops waiting for it: its connection is closed, so the
// removal's own write of the row does not wait for it and is the last word.
TEST_F(DatabaseHostFixture, AStopRecordHoldingTheRowIsClosedWhenTheRemovalStopsWaiting) {
    std::vector<std::string> hashes;
    std::vector<CTorrentDiagramm*> added;
    auto w = OpenWithSmallTorrents(1, hashes, added);
    ASSERT_EQ(added.size(), 1u);
    CTorrentDiagramm* a = added[0];
    const std::wstring aName = LogName(a);
    // The worker stays inside the record until it is interrupted (a server
    // that stalls after the row's write).
    CHeldStateWrite heldRecord([] { return CDatenbankUnterbrechung::Wait(-1, 1, 60000) < 0; });
    a->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return heldRecord.Reached(); }, 30000));
    EXPECT_EQ(w->SendMessageW(TXM_REMOVE_TORRENT, 0, LPARAM(a)), 1);
    EXPECT_TRUE(heldRecord.Result()) << "the record was not interrupted";
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return Logged(*w, aName + L"the database did not store the stop within 5 s"); }, 30000));
    // The close stores what is left of the record (or gives it up, and says
    // so) before the database link goes.
    w->SendMessageW(WM_CLOSE);
    EXPECT_EQ(LoggedTimes(*w, kRecordGivenUp), 0u) << Utf16File(WideToUtf8(w->MainLogPath()));
    EXPECT_EQ(raw->Value("SELECT finished FROM torrent_data WHERE info_hash='" + hashes[0] + "'"), "1");
    EXPECT_EQ(UnfinishedEntries(hashes[0]), "0");
}

// With the server taking no new connections, the close waits for the stop
// records still queued only for a while, within its time for saving: each
// record it gives up says so in one line (one that failed by itself says
// that instead), and the save writes the torrents' state itself.
TEST_F(DatabaseHostFixture, TheCloseGivesUpTheStopRecordsAStalledServerDoesNotTake) {
    CChildProcess relay;
    ASSERT_NO_FATAL_FAILURE(UseDatabaseThroughRelay(relay));
    std::vector<std::string> hashes;
    std::vector<CTorrentDiagramm*> added;
    auto w = OpenWithSmallTorrents(3, hashes, added);
    ASSERT_EQ(added.size(), 3u);
    std::vector<std::wstring> names;
    for (CTorrentDiagramm* t : added)
        names.push_back(LogName(t));

    ASSERT_NO_FATAL_FAILURE(StallNewConnections(relay));
    for (CTorrentDiagramm* t : added)
        t->RunMenuCommand(CTorrentDiagramm::IDM_TD_PAUSE);
    // The stops (posted before the marker) queue the three records.
    ASSERT_TRUE(LogMarker(*w, L"[marker] the stops are handled"));
    ASSERT_TRUE(relay.WaitForLine("HELD", 30000));
    w->SendMessageW(WM_CLOSE);
    EXPECT_TRUE(w->ClosedCleanly());

    const std::wstring log = Utf16File(WideToUtf8(w->MainLogPath()));
    size_t givenUp = 0;
    for (const std::wstring& name : names) {
        const size_t given = LoggedTimes(*w, name + kRecordGivenUp);
        EXPECT_EQ(given + LoggedTimes(*w, name + L"DB error"), 1u) << log;
        givenUp += given;
    }
    EXPECT_GE(givenUp, 1u) << log;
    for (const std::string& h : hashes)
        EXPECT_EQ(raw->Value("SELECT status FROM torrent_data WHERE info_hash='" + h + "'"), "0") << h;
}

// A stop's record whose connection breaks inside the write of its state
// gives up there: nothing more of it goes to the server over a new
// connection (its peers are not stored; its state stays as it was), and it
// says so in one line.
TEST_F(DatabaseHostFixture, AStopRecordWhoseConnectionBreaksGivesUpAndSaysSoOnce) {
    const std::string hash = "2123456789ABCDEF0123456789ABCDEF01234567";
    ASSERT_TRUE(raw->Exec("INSERT torrent_data SET info_hash='" + hash + "',status=1,name='x'"))
        << raw->Error();
    const std::string id =
        raw->Value("SELECT id FROM torrent_data WHERE info_hash='" + hash + "'").value_or("0");
    CLogCollector log;
    ASSERT_TRUE(log.CreateEx(0, L"C", L"C", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));

    SPeerStoreJob job;
    job.torrentDataId = std::uint32_t(std::stoul(id));
    job.infoHash = hash;
    job.state.status = 0;
    job.logName = L"x...: ";
    for (int i = 1; i <= 20; ++i)
        job.peers += std::string{char(10), char(2), char(0), char(i), char(0x1A), char(0xE1)};
    // The connection is killed right after the state's first statement.
    bool killed = false;
    TrelvanixDatenbank::SetTransactionStatementHook([&](const std::string& statement) {
        if (killed || statement.rfind("UPDATE torrent_data", 0) != 0) return;
        killed = true;
        for (const std::string& other : TestDatabase::OtherConnectionIds(*raw))
            raw->Exec("KILL " + other);
    });
    {
        CPeerStore store(SDestinationLookupServer{TestDatabase::Host(), TestDatabase::Port(),
                                                  TestDatabase::User(), TestDatabase::Password(), false},
                         log.m_hWnd);
        store.Add(job);
        EXPECT_TRUE(store.Drain(CPeerStore::clock::now() + std::chrono::seconds(60)));
    }
    TrelvanixDatenbank::SetTransactionStatementHook(nullptr);
    EXPECT_TRUE(killed);
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes"), "0");
    EXPECT_EQ(raw->Value("SELECT status FROM torrent_data WHERE id=" + id), "1");
    // Behind whatever the record posted.
    PostMessageOwningWParam(log.m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"end"), 0);
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return !log.lines.empty() && log.lines.back() == L"end"; }, 30000));
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0].rfind(L"x...: DB error", 0), 0u) << log.lines[0];
    log.DestroyWindow();
}
