#include <gtest/gtest.h>

#include <cairo.h>

#include <libtorrent/extensions.hpp>
#include <libtorrent/session.hpp>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/CommonDialogs.h"
#include "platform/DC.h"
#include "platform/Messages.h"
#include "tests/gui/GaugeImage.h"
#include "tests/support/SurfacePicture.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "host/TorrentAnzeige.h"
#include "app/TrelvanixProgramm.h"

namespace lt = libtorrent;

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
    bool loadedAtAdd = false;
    CStringW box;
    Platform::SetMessageBoxHook([&](const CStringW& text, const CStringW&, UINT) {
        loadedAtAdd = w.SavedTorrentsLoaded();
        box = text;
        return IDOK;
    });
    ASSERT_TRUE(PostTorrentPath(w.m_hWnd, L"\"/x/a b.TORRENT\""));
    EXPECT_FALSE(PostTorrentPath(w.m_hWnd, L"/x/a.txt"));
    Platform::PumpMessagesUntil([&] { return !box.IsEmpty(); }, 30000);
    Platform::SetMessageBoxHook(nullptr);
    EXPECT_EQ(box.Find(L"Could not copy '/x/a b.TORRENT'"), 0) << box.GetString();
    EXPECT_TRUE(loadedAtAdd);
    std::wstring log = Log();
    EXPECT_NE(log.find(L"from a thread %s%n\r\n"), std::wstring::npos);
    EXPECT_EQ(w.SendMessageW(TXM_HOST_LOOKUP_DONE, 5, 0x00070003), 7);
    // Idle: a suspend is granted.
    EXPECT_EQ(w.SendMessageW(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    EXPECT_FALSE(w.IsSleepInhibited());
    w.DestroyWindow();
}

// However the main window ends (here without its saving close, as when its
// message loop ends), the database query extension's worker is stopped
// before the session goes: when the session ends, the extension no longer
// takes a peer's query.
TEST_F(MainWindowFixture, TheQueryWorkerIsStoppedBeforeTheSessionGoes) {
    using TrelvanixExtension::STXDBAbfrageSessionPlugin;
    // A session plugin whose end (with the session's) asks the extension once.
    struct SWitness : lt::plugin {
        std::shared_ptr<STXDBAbfrageSessionPlugin> query;
        std::shared_ptr<std::atomic<int>> answered;
        ~SWitness() override { *answered = query->answer_query({}, "", "x") ? 1 : 0; }
    };
    auto answered = std::make_shared<std::atomic<int>>(-1);
    auto w = std::make_unique<CTorrentAnzeige>();
    ASSERT_TRUE(w->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220),
                            nullptr, 0));
    ASSERT_NE(w->Session(), nullptr);
    ASSERT_NE(w->DBQueryPlugin(), nullptr);
    auto witness = std::make_shared<SWitness>();
    witness->query = w->DBQueryPlugin();
    witness->answered = answered;
    w->Session()->add_extension(std::move(witness));
    // The extension takes queries while the session runs (it refuses this one).
    ASSERT_TRUE(w->DBQueryPlugin()->answer_query({}, "", "x").has_value());
    w->DestroyWindow();
    w.reset();
    EXPECT_EQ(answered->load(), 0) << "the extension still took queries when the session ended";
}

namespace {

// The client area as the window paints it, also kept as a screenshot
// <name>.png beside the test program to look at.
TestSupport::SPicture PaintClient(CWnd& w, const std::string& name) {
    CRect client;
    w.GetClientRect(&client);
    cairo_surface_t* s = GaugeImage::Render(w, client.Width(), client.Height());
    cairo_surface_write_to_png(s, TestSupport::ScreenshotPath(name + ".png").c_str());
    TestSupport::SPicture p = TestSupport::ReadPicture(s);
    cairo_surface_destroy(s);
    return p;
}

std::uint32_t Rgb(COLORREF c) {
    return std::uint32_t(GetRValue(c)) << 16 | std::uint32_t(GetGValue(c)) << 8 | std::uint32_t(GetBValue(c));
}

// Whether a pixel is the background blended with the ink colour (the edge
// of antialiased text): every channel the same share of the way, within 3.
bool BlendOf(std::uint32_t pixel, std::uint32_t background, std::uint32_t ink) {
    double share = -1;
    for (int shift : {16, 8, 0}) {
        const int p = int(pixel >> shift & 0xFF), b = int(background >> shift & 0xFF),
                  i = int(ink >> shift & 0xFF);
        if (std::abs(i - b) < 8) {
            if (std::abs(p - b) > 3) return false;
            continue;
        }
        const double s = double(p - b) / double(i - b);
        if (share < 0) share = s;
        if (s < -0.02 || s > 1.02 || std::abs((s - share) * (i - b)) > 3) return false;
    }
    return true;
}

// The columns of the picture's band [top, bottom) that hold pixels other
// than the background: first and last, or (-1, -1).
std::pair<int, int> InkColumns(const TestSupport::SPicture& p, int top, int bottom,
                               std::uint32_t background) {
    int first = -1, last = -1;
    for (int x = 0; x < p.width; ++x)
        for (int y = top; y < bottom; ++y)
            if (p.At(x, y) != background) {
                if (first < 0) first = x;
                last = x;
                break;
            }
    return {first, last};
}

} // namespace

// The client is filled with the scheme's background (RGB(50, 70, 130) by
// default); the log lines are written in the frame's text font, the rate
// curves' labels in the curves' own colours.
TEST_F(MainWindowFixture, ClientPaintsInTheSchemeWithTheFramesFontAndTheCurvePens) {
    CTorrentAnzeige w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 520, 220), nullptr, 0));
    const std::uint32_t background = Rgb(RGB(50, 70, 130));
    ASSERT_EQ(w.m_crBackground, RGB(50, 70, 130));

    // One log line; nothing else is drawn in its band.
    w.AddLogLine(L"Wide lines of log text");
    TestSupport::SPicture log = PaintClient(w, "main-client-log");
    EXPECT_EQ(log.At(150, 40), background);
    const int bottom = log.height;
    const auto [first, last] = InkColumns(log, bottom - 34, bottom - 22, background);
    ASSERT_GE(first, 0) << "no log line drawn";
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    measure.SelectObject(&w.m_TextFont);
    const int expected = measure.GetTextExtent(w.RecentLogLines().back()).cx;
    EXPECT_NEAR(first, 4, 2) << "left edge";
    EXPECT_NEAR(last - first + 1, expected, 3) << "the line's width in the text font";

    // The curves: each label in its pen's colour, over the background.
    w.SendMessageW(WM_COMMAND, CTorrentAnzeige::IDC_DIAGRAM, 0);
    ASSERT_TRUE(w.Settings().bShowDiagram);
    TestSupport::SPicture curves = PaintClient(w, "main-client-curves");
    EXPECT_EQ(curves.At(150, 40), background);
    const COLORREF pens[5] = {0xC86464, 0x000064, 0x000000, 0x006464, 0x646464};
    const int x0 = 36, base = curves.height - 22;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE("curve " + std::to_string(i));
        // The lower rows of the capitals in the label's rectangle
        // (x0 + 210, base - 10 i - 12) to (x0 + 270, base - 10 i + 4), where
        // the neighbours' ink does not reach.
        int ink = 0, foreign = 0;
        for (int y = base - 10 * i - 5; y < base - 10 * i - 1; ++y)
            for (int x = x0 + 210; x < x0 + 270; ++x) {
                const std::uint32_t p = curves.At(x, y);
                if (p == background) continue;
                ++ink;
                if (!BlendOf(p, background, Rgb(pens[i]))) ++foreign;
            }
        EXPECT_GT(ink, 10);
        EXPECT_EQ(foreign, 0);
    }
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
// from its default is named once. The library's DHT names nothing more.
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
    app.WriteProfileInt(L"DHT", L"Use LT DHT", 1);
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
