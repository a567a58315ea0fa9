#include <gtest/gtest.h>

#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "host/TorrentAnzeige.h"
#include "app/TrelvanixProgramm.h"

namespace {

// A main window on a fresh profile and data folder of its own.
struct MainWindowFixture : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dataDir;
    void SetUp() override {
        dataDir = TestSupport::MakeTempDir("data");
        TestSupport::WriteLocalProfile(app, dataDir);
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
    Platform::PumpMessagesUntil([&] { return !box.IsEmpty(); }, 30000);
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
    // The first run comes after a second; it names the torrents and transfers
    // (until then the frame shows the product name alone).
    EXPECT_EQ(w.TitleText(), L"Trelvanix");
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.TitleText().Find(L" - ") > 0; }, 30000));
    EXPECT_EQ(w.TitleText(), L"Trelvanix - 0/4 - 0/0MB - DHT 0/5000 - NT4");
    EXPECT_EQ(w.InfoText().Find(L"Listening on local port "), 0);
    EXPECT_NE(w.InfoText().Find(L" Peers: 0"), -1);
    w.DestroyWindow();
}

TEST_F(MainWindowFixture, TheDatabaseQueryExtensionIsAddedWhenSwitchedOn) {
    app.WriteProfileInt(L"Extensions", L"TX DB", 1);
    CTorrentAnzeige w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    ASSERT_NE(w.Session(), nullptr);
    EXPECT_EQ(Log().find(L"TX DB"), std::wstring::npos);
    ASSERT_NE(w.DBQueryPlugin(), nullptr);
    EXPECT_TRUE(w.DBQueryPlugin()->get_query_peers().empty());
    // The chat plugin exists whatever its switch says; the names recorder always.
    EXPECT_NE(w.ChatPlugin(), nullptr);
    EXPECT_NE(w.ExtensionNames(), nullptr);
    w.DestroyWindow();
}

// A first start names no setting as unsupported; a value the user changed
// from its default is named once.
TEST_F(MainWindowFixture, OnlyChangedUnsupportedSettingsAreLogged) {
    auto start = [&] {
        CTorrentAnzeige w;
        EXPECT_TRUE(
            w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
        EXPECT_NE(w.Session(), nullptr);
        w.SendMessageW(WM_CLOSE);
        std::vector<std::wstring> named;
        const std::wstring log = Log(), prefix = L"Setting not supported by this libtorrent version, ignored: ";
        for (size_t at = log.find(prefix); at != std::wstring::npos; at = log.find(prefix, at + 1)) {
            const size_t from = at + prefix.size();
            named.push_back(log.substr(from, log.find(L"\r\n", from) - from));
        }
        return named;
    };
    EXPECT_EQ(start(), std::vector<std::wstring>{});
    app.WriteProfileInt(L"Disk Cache", L"Disk Cache Size", 64);
    app.WriteProfileInt(L"Connection", L"Half Open Connections", 20);
    app.WriteProfileInt(L"Extensions", L"lt Tex", 0); // what the engine does anyway
    EXPECT_EQ(start(), (std::vector<std::wstring>{L"Disk Cache Size", L"Half Open Connections"}));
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

// Lines that wait in the queue when the close begins (a torrent window logs
// while it is saved) are written before the window goes, in their order;
// a null text among them is skipped.
TEST_F(MainWindowFixture, LinesQueuedAtTheCloseReachTheMainLog) {
    CTorrentAnzeige w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    PostMessageOwningWParam(w.m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"abcdefghij...: first"), 0);
    PostMessageW(w.m_hWnd, TXM_LOG_LINE, 0, 0);
    PostMessageOwningWParam(w.m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"abcdefghij...: second"), 0);
    w.SendMessageW(WM_CLOSE);
    EXPECT_FALSE(IsWindow(w.m_hWnd));
    const std::wstring log = Log();
    const size_t first = log.find(L"abcdefghij...: first\r\n"), second = log.find(L"abcdefghij...: second\r\n");
    ASSERT_NE(first, std::wstring::npos) << TextCodec::EncodeUtf8(log);
    ASSERT_NE(second, std::wstring::npos) << TextCodec::EncodeUtf8(log);
    EXPECT_LT(first, second);
}
