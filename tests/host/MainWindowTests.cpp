#include <filesystem>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include "CommonDialogs.h"
#include "Messages.h"
#include "TestSupport.h"
#include "TextCodec.h"
#include "TorrentAnzeige.h"
#include "TorrentDiagramm.h"
#include "TrelvanixProgramm.h"

namespace {

// A main window on a fresh profile and data folder of its own.
struct MainWindowFixture : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dataDir;
    void SetUp() override {
        dataDir = TestSupport::MakeTempDir("data");
        app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(dataDir));
        // The session listens on a port the system picks.
        app.WriteProfileInt(L"Connection", L"MinPort", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort", 0);
        app.WriteProfileInt(L"Connection", L"MinPort2", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
        // The program's own DHT node on a port the system picks as well.
        app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
    }
    std::wstring Log() {
        std::string b = TestSupport::ReadBytes(dataDir + "Trelvanix.log.txt");
        return b.size() >= 2 ? TextCodec::DecodeUtf16Le(b.substr(2)) : L"";
    }
};

} // namespace

TEST_F(MainWindowFixture, ConstructionPreparesDataFolderAndShutdownFlag) {
    app.WriteProfileInt(L"Configuration", L"Complete Shutdown", 0);
    {
        CTorrentAnzeige w;
        EXPECT_FALSE(w.Settings().bCompleteShutdown);
        EXPECT_EQ(w.Settings().strDataFolder, TestSupport::Wide(dataDir));
        EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Complete Shutdown", 9), 0u);
        EXPECT_EQ(TestSupport::ReadBytes(dataDir + "Trelvanix.log.txt"), "\xFF\xFE");
        std::string queue = TestSupport::ReadBytes(dataDir + "TorrentQueue.txt");
        ASSERT_GE(queue.size(), 2u);
        std::wstring q = TextCodec::DecodeUtf16Le(queue.substr(2));
        EXPECT_EQ(q.rfind(L"[Trelvanix]\r\nCommander=Zarvellia\r\nCreated=", 0), 0u);
    }
    // A run that ended without its saving close leaves the mark at 0.
    EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Complete Shutdown", 9), 0u);
    // The queue file keeps its content across starts; the main log does not.
    std::string queueBefore = TestSupport::ReadBytes(dataDir + "TorrentQueue.txt");
    CTorrentAnzeige again;
    again.AddLogLine(L"x");
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + "TorrentQueue.txt"), queueBefore);
}

TEST_F(MainWindowFixture, RecentLinesKeepTenTheFileKeepsAll) {
    CTorrentAnzeige w;
    for (int i = 1; i <= 11; ++i) w.AddLogLine(L"line " + CStringW(std::to_wstring(i)));
    ASSERT_EQ(w.RecentLogLines().size(), 10u);
    EXPECT_NE(w.RecentLogLines().front().Find(L"line 2"), -1);
    EXPECT_NE(w.LastLogLine().Find(L"line 11"), -1);
    std::wstring log = Log();
    EXPECT_NE(log.find(L"line 1\r\n"), std::wstring::npos);
    EXPECT_NE(log.find(L"line 11\r\n"), std::wstring::npos);
}

TEST_F(MainWindowFixture, MessagesReachTheirHandlers) {
    CTorrentAnzeige w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    // A null log text is ignored; a posted one is written verbatim, never used as a format.
    PostMessageW(w.m_hWnd, TXM_LOG_LINE, 0, 0);
    PostMessageOwningWParam(w.m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"from a thread %s%n"), 0);
    // A hand-over arriving before the saved torrents were loaded loads them
    // first; the missing file then cannot be copied.
    std::wstring logAtAdd;
    CStringW box;
    Platform::SetMessageBoxHook([&](const CStringW& text, const CStringW&, UINT) {
        logAtAdd = Log();
        box = text;
        return IDOK;
    });
    ASSERT_TRUE(PostTorrentPath(w.m_hWnd, L"\"/x/a b.TORRENT\""));
    EXPECT_FALSE(PostTorrentPath(w.m_hWnd, L"/x/a.txt"));
    Platform::PumpMessagesUntil([&] { return !box.IsEmpty(); }, 3000);
    Platform::SetMessageBoxHook(nullptr);
    EXPECT_EQ(box.Find(L"Could not copy '/x/a b.TORRENT'"), 0) << box.GetString();
    EXPECT_NE(logAtAdd.find(L"Loading the saved torrents"), std::wstring::npos);
    std::wstring log = Log();
    EXPECT_NE(log.find(L"from a thread %s%n\r\n"), std::wstring::npos);
    EXPECT_EQ(w.SendMessageW(TXM_HOST_LOOKUP_DONE, 5, 0x00070003), 7);
    // Idle: a suspend is granted.
    EXPECT_EQ(w.SendMessageW(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    EXPECT_FALSE(w.IsSleepInhibited());
    w.DestroyWindow();
}

TEST_F(MainWindowFixture, TimerWritesTheTitle) {
    CTorrentAnzeige w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    // The first run comes after a second; it names the torrents and transfers.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !w.TitleText().IsEmpty(); }, 3000));
    EXPECT_EQ(w.TitleText(), L"Trelvanix - 0/4 - 0/0MB - DHT 0/5000 - NT4");
    EXPECT_EQ(w.InfoText().Find(L"Listening on local port "), 0);
    EXPECT_NE(w.InfoText().Find(L" Peers: 0"), -1);
    w.DestroyWindow();
}

TEST_F(MainWindowFixture, TheDatabaseQueryExtensionIsLeftOutWithALogLine) {
    app.WriteProfileInt(L"Extensions", L"TX DB", 1);
    CTorrentAnzeige w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    ASSERT_NE(w.Session(), nullptr);
    EXPECT_NE(Log().find(L"TX DB: the database query extension is not available in this build"),
              std::wstring::npos);
    // The chat plugin exists whatever its switch says; the names recorder always.
    EXPECT_NE(w.ChatPlugin(), nullptr);
    EXPECT_NE(w.ExtensionNames(), nullptr);
    w.DestroyWindow();
}

TEST_F(MainWindowFixture, CloseWritesConfiguration) {
    {
        CTorrentAnzeige w;
        ASSERT_TRUE(
            w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
        w.SendMessageW(WM_CLOSE);
    }
    // The saving close marks the run as completely shut down.
    EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Complete Shutdown", 9), 1u);
    CTorrentAnzeige w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    w.SendMessageW(WM_CLOSE);
    EXPECT_FALSE(IsWindow(w.m_hWnd));
    EXPECT_TRUE(w.ClosedCleanly());
    EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Intervall", 0), 500u);
    EXPECT_EQ(app.GetProfileStringW(L"Configuration", L"Torrents", L""), TestSupport::Wide(dataDir));
    EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Last Priority", 9), 1u);
}

namespace {

// A .torrent of one file of `size` bytes in folder/name, made with libtorrent.
std::string MakeLocalTorrent(const std::string& folder, const std::string& name, int size) {
    TestSupport::WriteBytes(folder + name, std::string(size_t(size), 'x'));
    libtorrent::file_storage files;
    libtorrent::add_files(files, folder + name);
    libtorrent::create_torrent ct(files, 16384);
    libtorrent::set_piece_hashes(ct, folder);
    std::string bytes;
    libtorrent::bencode(std::back_inserter(bytes), ct.generate());
    std::string path = folder + name + ".torrent";
    TestSupport::WriteBytes(path, bytes);
    return path;
}

COLORREF PixelAt(GdkPixbuf* pb, int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return RGB(p[0], p[1], p[2]);
}

} // namespace

TEST_F(MainWindowFixture, TorrentWindowsAreGaugesInARow) {
    // One torrent complete on disk (it seeds), one waiting in the queue.
    std::string down = TestSupport::MakeTempDir("down");
    std::string src = TestSupport::MakeTempDir("src");
    std::string seeding = MakeLocalTorrent(down, "seeding.bin", 40000);
    std::string waiting = MakeLocalTorrent(src, "waiting.bin", 40000);
    app.WriteProfileInt(L"Paths", L"ASDMode", 0);
    app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(down));
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 1);
    CTorrentAnzeige w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", WS_POPUP | WS_VISIBLE,
                           CRect(40, 40, 440, 400), nullptr, 0));
    w.SendMessageW(TXM_LOAD_TORRENTS);
    w.AddTorrentFile(TestSupport::Wide(seeding), false);
    w.AddTorrentFile(TestSupport::Wide(waiting), false);
    ASSERT_EQ(w.TorrentListe().Count(), 2u);
    CTorrentDiagramm* a = w.TorrentListe().Windows().front();
    CTorrentDiagramm* b = w.TorrentListe().Windows().back();
    // Their steps set the display states and layouts; the main window places them.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return a->m_nDisplayState == 3 && a->CurrentLayout().progress.label == L"Seeding" &&
                   b->m_nDisplayState == 1 && b->GetLayout() == 1 &&
                   b->CurrentLayout().progress.label == L"Queued";
        },
        10000));
    Platform::PumpMessages(300);

    // Full gauges (the first row is 104 pixels high, the gauges 4 apart),
    // the small layout of a queued torrent centred in the row.
    CRect ra, rb;
    a->GetWindowRect(&ra);
    b->GetWindowRect(&rb);
    w.ScreenToClient(&ra);
    w.ScreenToClient(&rb);
    EXPECT_EQ(ra, CRect(0, 2, 166, 102));
    EXPECT_EQ(a->GetLayoutWidth(), 166);
    EXPECT_EQ(b->GetLayoutWidth(), 110);
    EXPECT_EQ(b->GetLayoutHeight(), 66);
    EXPECT_EQ(rb.TopLeft(), CPoint(170, 19));

    if (!TestSupport::HaveDisplay()) return;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 40, 40, 400, 360);
    ASSERT_NE(shot, nullptr);
    std::string dir = std::filesystem::current_path().string() + "/screenshots";
    std::filesystem::create_directories(dir);
    gdk_pixbuf_save(shot, (dir + "/main-window.png").c_str(), "png", nullptr, nullptr);
    SCOPED_TRACE("screenshot: " + dir + "/main-window.png");
    const COLORREF white = RGB(255, 255, 255);
    // Inside the rings a gauge; outside the ellipses the main window.
    EXPECT_NE(PixelAt(shot, 10, 2 + 50), white) << "the seeding gauge's left ring";
    EXPECT_EQ(PixelAt(shot, 1, 3), white) << "outside the full ellipse";
    EXPECT_NE(PixelAt(shot, 170 + 8, 19 + 32), white) << "the queued gauge's left ring";
    EXPECT_EQ(PixelAt(shot, 170 + 140, 19 + 33), white) << "outside the small ellipse";
    g_object_unref(shot);
    w.DestroyWindow();
}
