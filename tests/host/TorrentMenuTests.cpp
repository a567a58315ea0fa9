// The torrent window's menu, hover hint and dump on a real display, driven
// by real pointer input (XTest), with torrents in a local session.
#include <filesystem>
#include <functional>

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <libtorrent/hex.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "dialogs/PeerInfoDialog.h"
#include "dialogs/TorrentDetailDialog.h"
#include "gui/HinweisText.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/Dialog.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/LoopbackSession.h"

// Moves the real pointer to root-window coordinates; the tests aim it with points from
// ClientToScreen, or park it at (20, 700) away from the test windows so that the next move counts
// as an entry.
void XMoveTo(int rootX, int rootY);
// Presses or releases a real pointer button: 1 is the left and 3 the right one, and each click
// below is a press followed by a release.
void XButton(int button, bool press);

namespace lt = libtorrent;
using TrelvanixGrafik::g_HinweisText;

namespace {

// The fixture that NewTorrent copies into the data folder. The hint texts and the golden dump
// below depend on its content: the name "dump-fixture", its comment, two pieces and zero-length
// files.
const std::string kFixture = "dump-fixture.torrent";

// Fixtures are read from the source tree's tests/host/data, so a test never depends on copies in
// the build folder.
std::string FixturePath(const std::string& name) {
    return TestSupport::SourceDir() + "/tests/host/data/" + name;
}

// A parent window that records what its torrent windows post.
class CParent : public CWnd {
public:
    // Only the four torrent notices are recorded, in arrival order; the pause test counts
    // TXM_TORRENT_STOPPED in it to prove that a second "Pause" posts nothing.
    std::vector<UINT> posted;
    std::vector<std::wstring> log;
    // A TXM_LOG_LINE carries a CStringW pointer in wParam, and a zero wParam is skipped. Every
    // message, recorded or not, still goes on to CWnd::WindowProc, so the parent keeps its default
    // handling.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == TXM_LOG_LINE && wParam)
            log.push_back(reinterpret_cast<const CStringW*>(wParam)->str());
        if (message == TXM_TORRENT_STARTED || message == TXM_TORRENT_STOPPED ||
            message == TXM_ARRANGE_WINDOWS || message == TXM_REMOVE_TORRENT)
            posted.push_back(message);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// Each fixture builds its own session from these parameters; NewTorrent hands the windows a
// pointer to it.
lt::session_params QuietSession() {
    return TestSupport::LoopbackSessionParams(TestSupport::LoopbackSettings(false), false);
}

// Takes the region from the root window in screen coordinates, so anything drawn over the test
// windows, such as the popup menu, is in the picture. A null capture skips the file, and the
// pixbuf is released after saving.
void SaveShot(const CRect& r, const char* name) {
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
    if (!shot) return;
    gdk_pixbuf_save(shot, TestSupport::ScreenshotPath(name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

// The menu a right click would show, entries as "text" ("*text" when
// checked, "" for a separator), answered with `choose` (0: dismissed).
struct MenuProbe {
    // Refilled on each menu shown, so after several menus only the last one is kept; a checked
    // "Priority Normal" becomes "*Priority Normal".
    std::vector<std::wstring> entries;
    UINT defaultId = 0;
    // The hook answers with `choose` as the chosen command. It replaces any earlier hook, so only
    // one probe may be alive at a time.
    explicit MenuProbe(UINT choose = 0) {
        Platform::SetMenuHook([this, choose](const CMenu& menu, int, int) {
            entries.clear();
            for (const CMenu::Item& i : menu.Items())
                entries.push_back((i.flags & MF_CHECKED ? L"*" : L"") + i.text.str());
            defaultId = menu.GetDefaultItem();
            return choose;
        });
    }
    // Clearing the hook lets later menus run normally instead of being answered by a probe that no
    // longer exists.
    ~MenuProbe() { Platform::SetMenuHook(nullptr); }
};

// Members are built in order, so the session exists before any window. `windows` is destroyed
// first and the session later, which keeps each window's m_pSession valid for as long as the
// window lives.
struct TorrentMenu : ::testing::Test {
    std::string dataDir = TestSupport::MakeTempDir("data");
    lt::session session{QuietSession()};
    CParent parent;
    std::vector<std::unique_ptr<CTorrentDiagramm>> windows;

    void SetUp() override {
        // A skip in SetUp still runs TearDown, which is why TearDown checks each m_hWnd before
        // destroying it.
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
        ASSERT_TRUE(
            parent.CreateEx(0, L"P", L"P", WS_POPUP | WS_VISIBLE, CRect(100, 100, 500, 400), nullptr, 0));
        parent.ShowWindow(SW_SHOW);
        // The predicate is never true, so this simply pumps for 200 ms and lets the parent be
        // mapped before the test starts.
        Platform::PumpMessagesUntil([&] { return false; }, 200);
    }
    // The hint and the torrent windows are destroyed while the parent, which they were created
    // over, still exists.
    void TearDown() override {
        Platform::SetMenuHook(nullptr);
        if (g_HinweisText.m_hWnd) g_HinweisText.DestroyWindow();
        windows.clear();
        if (parent.m_hWnd) parent.DestroyWindow();
    }

    // No handle is set, so a window made only by this call has no torrent and shows the reduced
    // menu. The raw pointer stays valid until `windows` is cleared.
    CTorrentDiagramm* NewWindow(const std::string& fileName) {
        windows.push_back(std::make_unique<CTorrentDiagramm>(TestSupport::Wide(dataDir),
                                                             TestSupport::Wide(fileName), L"", L"Arial", 0));
        CTorrentDiagramm* w = windows.back().get();
        POINT at{20, 20};
        EXPECT_TRUE(w->Create(L"Torrent", &at, &parent, false));
        return w;
    }
    // The fixture torrent in the session, paused and not managed.
    CTorrentDiagramm* NewTorrent(bool paused) {
        std::filesystem::copy_file(FixturePath(kFixture), dataDir + kFixture,
                                   std::filesystem::copy_options::overwrite_existing);
        CTorrentDiagramm* w = NewWindow(kFixture);
        lt::add_torrent_params p;
        p.ti = std::make_shared<lt::torrent_info>(dataDir + kFixture);
        p.save_path = TestSupport::MakeTempDir("save");
        p.flags |= lt::torrent_flags::paused;
        p.flags &= ~lt::torrent_flags::auto_managed;
        w->m_Handle = session.add_torrent(p);
        w->m_pSession = &session;
        if (!paused) w->m_Handle.resume();
        // Wait until the engine reports the state asked for.
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] { return bool(w->m_Handle.flags() & lt::torrent_flags::paused) == paused; }, 10000));
        return w;
    }
    // The right-button message is sent synchronously, so the menu is shown and answered by the
    // probe before SendMessageW returns. Every menu must have Properties as its default entry.
    std::vector<std::wstring> MenuOf(CTorrentDiagramm* w, UINT choose = 0) {
        MenuProbe probe(choose);
        w->SendMessageW(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(40, 40));
        EXPECT_EQ(probe.defaultId, UINT(CTorrentDiagramm::IDM_TD_PROPERTIES));
        return probe.entries;
    }
    // The client point (83, 50) is where the real-pointer tests aim, turned into screen
    // coordinates.
    CPoint GaugeCentre(CTorrentDiagramm* w) {
        CPoint p(83, 50);
        w->ClientToScreen(&p);
        return p;
    }
};

using Entries = std::vector<std::wstring>;

} // namespace

// Every state shares this middle part: the seeding and priority entries between separators. `join`
// builds head, then tail, then end; the paused list, for example, begins with "Resume" and adds
// "Show Peers" before "Dump Torrent".
TEST_F(TorrentMenu, EntriesFollowTheTorrentsState) {
    const Entries tail = {L"", L"Seeding 0:30",  L"Seeding 1:00",     L"Seeding Forever",
                          L"", L"Priority High", L"*Priority Normal", L"Priority Low",
                          L""};
    auto join = [&](Entries head, const Entries& end) {
        head.insert(head.end(), tail.begin(), tail.end());
        head.insert(head.end(), end.begin(), end.end());
        return head;
    };
    // Without a torrent in the session: the reduced list.
    CTorrentDiagramm* none = NewWindow("none.torrent");
    EXPECT_EQ(MenuOf(none),
              join({L"Pause", L"Queue", L"Remove", L"", L"Show State"}, {L"Dump Torrent", L"Properties"}));

    CTorrentDiagramm* paused = NewTorrent(true);
    EXPECT_EQ(MenuOf(paused),
              join({L"Resume", L"Pause", L"Queue", L"Remove", L"", L"Show State", L"Check Files"},
                   {L"Show Peers", L"Dump Torrent", L"Properties"}));
    // The paused window goes before the running one is added, which copies the same fixture file
    // again.
    windows.clear();
    CTorrentDiagramm* running = NewTorrent(false);
    // Its log file exists now (the start is logged): "Show Log" is offered.
    running->Log(L"a line");
    EXPECT_EQ(MenuOf(running),
              join({L"Pause", L"Queue", L"Remove", L"", L"Show State", L"Reannounce", L"Check Files"},
                   {L"Show Peers", L"Show Log", L"Dump Torrent", L"Properties"}));
}

// Mode 0 is a time goal in milliseconds: 1800000 is 30 minutes and 3600000 is 60. Priorities 0, 1
// and 2 check Low, Normal and High.
TEST_F(TorrentMenu, SeedingAndPriorityChecks) {
    CTorrentDiagramm* w = NewWindow("none.torrent");
    struct Case {
        int mode;
        int timeMs;
        int priority;
        std::vector<std::wstring> checked;
    };
    const Case cases[] = {
        {0, 1800000, 1, {L"Seeding 0:30", L"Priority Normal"}},
        {0, 1799999, 2, {L"Priority High"}}, // 29 whole minutes
        {0, 3600000, 0, {L"Seeding 1:00", L"Priority Low"}},
        {0, 0, 1, {L"Seeding Forever", L"Priority Normal"}},
        {0, -1, 1, {L"Priority Normal"}},      // no goal set
        {1, 1800000, 1, {L"Priority Normal"}}, // a ratio goal checks no time
    };
    // Each case writes the fields directly and reopens the menu. Only starred entries are kept, in
    // menu order, so the seeding check comes before the priority check.
    for (const Case& c : cases) {
        w->m_Limits.nSeedingMode = c.mode;
        w->m_Limits.nSeedingTime = c.timeMs;
        w->m_nPriority = c.priority;
        std::vector<std::wstring> checked;
        for (const std::wstring& e : MenuOf(w))
            if (!e.empty() && e[0] == L'*') checked.push_back(e.substr(1));
        EXPECT_EQ(checked, c.checked) << "mode " << c.mode << " time " << c.timeMs;
    }
    // Choosing an entry: a time goal (mode back to time), a priority.
    w->m_Limits.nSeedingMode = 1;
    // Choosing "Seeding 1:00" both switches the mode back to 0 and sets 3600000 ms.
    MenuOf(w, CTorrentDiagramm::IDM_TD_SEEDING_60);
    EXPECT_EQ(w->m_Limits.nSeedingMode, 0);
    EXPECT_EQ(w->m_Limits.nSeedingTime, 3600000);
    MenuOf(w, CTorrentDiagramm::IDM_TD_PRIORITY_HIGH);
    EXPECT_EQ(w->m_nPriority, 2);
    // Show State and back.
    MenuOf(w, CTorrentDiagramm::IDM_TD_SHOW_STATE);
    EXPECT_TRUE(w->m_bShowState);
    // In the reduced list, index 4 follows Pause, Queue, Remove and the separator; with the state
    // shown, that entry turns into "Show Name".
    EXPECT_EQ(MenuOf(w)[4], L"Show Name");
}

// "Pause" by a real click on the real menu: the torrent is paused before
// the menu's handler returns, and the window shows it at once.
TEST_F(TorrentMenu, PauseByRealClickPausesAtOnce) {
    // The flag is set directly so that the window treats the torrent as running when "Pause" is
    // chosen.
    CTorrentDiagramm* w = NewTorrent(false);
    w->m_bRunning = true;
    struct Clicker {
        UINT id = CTorrentDiagramm::IDM_TD_PAUSE;
        bool clicked = false;
        int shownPolls = 0;
        std::vector<std::wstring> texts;
        // Runs every 20 ms from the GLib main loop while the menu is open. It waits until the
        // menu's Pause entry has a laid-out rectangle at least 2 px wide, then clicks the centre
        // of that entry.
        static gboolean Poll(gpointer data) {
            auto* self = static_cast<Clicker*>(data);
            RECT r, first, last;
            const CMenu* menu = Platform::OpenMenu();
            if (!menu || !Platform::OpenMenuItemRect(self->id, &r) || r.right - r.left < 2)
                return G_SOURCE_CONTINUE;
            // A few polls more, so that the screenshot finds the menu drawn.
            if (++self->shownPolls < 10) return G_SOURCE_CONTINUE;
            for (const CMenu::Item& i : menu->Items())
                self->texts.push_back(i.text.GetString());
            // The screenshot spans from the first entry to Properties, with a 4 px margin on each
            // side.
            if (Platform::OpenMenuItemRect(menu->Items().front().id, &first) &&
                Platform::OpenMenuItemRect(CTorrentDiagramm::IDM_TD_PROPERTIES, &last))
                SaveShot(CRect(first.left - 4, first.top - 4, last.right + 4, last.bottom + 4),
                         "torrent-menu.png");
            XMoveTo((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            XButton(1, true);
            XButton(1, false);
            self->clicked = true;
            // Removing the source after the click keeps it from firing again; if it never clicked,
            // the test removes it, so that it cannot run after `clicker` is gone.
            return G_SOURCE_REMOVE;
        }
    } clicker;
    const guint poll = g_timeout_add(20, &Clicker::Poll, &clicker);
    const CPoint at = GaugeCentre(w);
    // Parking the pointer first and then moving onto the gauge makes the gauge see the pointer
    // enter.
    XMoveTo(20, 700);
    Platform::PumpMessages(30);
    XMoveTo(at.x, at.y);
    // The gauge sees the pointer before the button goes down.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->IsTracking(); }, 10000));
    XButton(3, true);
    XButton(3, false);
    bool pausedWhenStopped = false;
    // The paused flag is read at the first moment m_bStoppedByUser is seen true, which shows that
    // the pause was issued before the stop was recorded.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            if (!w->m_bStoppedByUser) return false;
            pausedWhenStopped = bool(w->m_Handle.flags() & lt::torrent_flags::paused);
            return true;
        },
        10000))
        << "menu shown: " << clicker.clicked << ", entries " << clicker.texts.size();
    if (!clicker.clicked) g_source_remove(poll);
    EXPECT_TRUE(pausedWhenStopped);
    EXPECT_EQ(w->m_nDisplayState, TDS_STOPPED);
    EXPECT_FALSE(w->m_Handle.flags() & lt::torrent_flags::auto_managed);
    // Exactly one stopped notice arrives, even with 30 s of waiting.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return std::count(parent.posted.begin(), parent.posted.end(), UINT(TXM_TORRENT_STOPPED)) == 1;
        },
        30000));
    // Paused already: "Pause" again posts nothing more; "Resume" comes first.
    const Entries entries = MenuOf(w, CTorrentDiagramm::IDM_TD_PAUSE);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.front(), L"Resume");
    EXPECT_EQ(std::find(entries.begin(), entries.end(), L"Reannounce"), entries.end());
    // The 50 ms pump gives any extra notice time to arrive before the count is checked again.
    Platform::PumpMessages(50);
    EXPECT_EQ(std::count(parent.posted.begin(), parent.posted.end(), UINT(TXM_TORRENT_STOPPED)), 1);
    // "Resume" starts it again and asks for a new arrangement.
    MenuOf(w, CTorrentDiagramm::IDM_TD_RESUME);
    EXPECT_FALSE(w->m_bStoppedByUser);
    EXPECT_FALSE(w->m_Handle.flags() & lt::torrent_flags::paused);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return std::find(parent.posted.begin(), parent.posted.end(), UINT(TXM_ARRANGE_WINDOWS)) !=
                   parent.posted.end();
        },
        30000));
}

// Resting the real pointer on the gauge shows the hint; leaving closes it.
TEST_F(TorrentMenu, RealHoverShowsTheHintAndLeavingClosesIt) {
    // Parked first, then moved to 3 px left of the centre and then onto it, so the gauge gets both
    // an entry and a motion inside it.
    CTorrentDiagramm* w = NewTorrent(true);
    XMoveTo(20, 700);
    Platform::PumpMessages(50);
    const CPoint at = GaugeCentre(w);
    XMoveTo(at.x - 3, at.y);
    Platform::PumpMessages(30);
    XMoveTo(at.x, at.y);
    // The hint window exists only while it is shown, so a non-null handle means the hint opened.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return g_HinweisText.m_hWnd != nullptr; }, 10000));
    EXPECT_TRUE(w->IsHovering());
    std::wstring words;
    for (const auto& b : g_HinweisText.Blocks())
        for (const auto& p : b.parts)
            words += p.text.str();
    EXPECT_EQ(words.rfind(L"\x25BA"
                          L"dump-fixture",
                          0),
              0u)
        << words;
    EXPECT_NE(words.find(L"Fixture for the dump"), std::wstring::npos) << words;
    EXPECT_NE(words.find(L"Pieces: 0 of 2 completed"), std::wstring::npos) << words;
    // Two pieces in the hint, matching the fixture's two pieces.
    EXPECT_EQ(g_HinweisText.Pieces().size(), 2);
    // After 300 ms, the hint is expected with its top-left corner 2 px right of and below the
    // pointer.
    Platform::PumpMessages(300);
    CRect r;
    g_HinweisText.GetWindowRect(&r);
    EXPECT_EQ(r.TopLeft(), CPoint(at.x + 2, at.y + 2));
    SaveShot(r, "torrent-hint.png");
    // Away from the gauge and the hint: it closes.
    XMoveTo(20, 700);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return g_HinweisText.m_hWnd == nullptr; }, 10000));
    EXPECT_FALSE(w->IsHovering());
}

TEST_F(TorrentMenu, HintTexts) {
    // Without a torrent: the file name alone.
    CTorrentDiagramm* none = NewWindow("none.torrent");
    // HintText refills the bitfield it gets. Starting it at 5 set bits shows that a window without
    // a torrent clears it.
    lt::bitfield pieces(5, true);
    EXPECT_EQ(none->HintText(pieces), L"none.torrent");
    EXPECT_TRUE(pieces.empty());

    // Known by its hash only: waiting for its metadata.
    CTorrentDiagramm* bare = NewWindow("bare.torrent");
    lt::add_torrent_params p;
    // A v1 hash alone, with no metadata, makes the torrent known only by its hash.
    p.info_hashes.v1 = lt::sha1_hash("0123456789abcdefghij");
    p.save_path = dataDir;
    p.flags |= lt::torrent_flags::paused;
    p.flags &= ~lt::torrent_flags::auto_managed;
    bare->m_Handle = session.add_torrent(p);
    pieces = lt::bitfield(5, true);
    EXPECT_EQ(bare->HintText(pieces), L"\x25BA"
                                      L"bare.torrent\nWaiting for metadata");
    EXPECT_TRUE(pieces.empty());

    // With metadata: name, comment, creation, features, pieces.
    CTorrentDiagramm* full = NewTorrent(true);
    // Both flags are set directly so that the hint has both feature lines.
    full->m_bHasDhtNodes = true;
    full->m_bHasWebSeeds = true;
    const CStringW text = full->HintText(pieces);
    const CStringW expected = L"\x25BA"
                              L"dump-fixture\n\x25BA"
                              L"Fixture for the dump\n\x25BA"
                              L"Created: ";
    // The creation time varies from run to run, so only the fixed prefix is compared, and the
    // creator text is searched for.
    EXPECT_EQ(text.Left(expected.GetLength()), expected) << text.GetString();
    EXPECT_NE(text.Find(L" by mktorrent"), -1) << text.GetString();
    EXPECT_NE(text.Find(L"\n\x25BA"
                        L"DHT bootstrap nodes available\n\x25BA"
                        L"WEB seeds available\n\x25BA"
                        L"Pieces: 0 of 2 completed"),
              -1)
        << text.GetString();
    // With metadata, the bitfield holds one entry per piece: two for the fixture.
    EXPECT_EQ(pieces.size(), 2);
}

TEST_F(TorrentMenu, DumpOfTheFixtureMatchesItsGoldenText) {
    CTorrentDiagramm* w = NewTorrent(true);
    const std::string out = dataDir + "dump.txt";
    w->DumpTorrent(TestSupport::Wide(out));
    const std::string dump = TestSupport::ReadBytes(out);
    const std::string golden = TestSupport::ReadBytes(FixturePath("dump-fixture.txt"));
    // On a mismatch, the actual dump is written to the working folder for comparison; the test
    // still fails.
    if (dump != golden)
        TestSupport::WriteBytes(std::filesystem::current_path().string() + "/dump-fixture.actual.txt", dump);
    EXPECT_EQ(dump, golden);
    // The zero-length files name one piece at both ends, the last one past
    // the torrent's last byte included.
    EXPECT_NE(dump.find("            0 --- dump-fixture/empty.txt[ 1, 1 ]\n"), std::string::npos);
    EXPECT_NE(dump.find("            0 --- dump-fixture/zz-last-empty[ 1, 1 ]\n"), std::string::npos);
}

// Every dump begins with the three-byte UTF-8 byte-order mark, so `start` is compared after it.
TEST_F(TorrentMenu, DumpOfShortOrBrokenCopies) {
    struct Case {
        std::string bytes;
        std::string start; // what the dump begins with, after the byte-order mark
    };
    // 21 'd' bytes and an empty file give "No metadata (yet)" alone, which the size check below
    // confirms. In the third case the pieces string claims 20 bytes but holds 4, so decoding fails
    // and the raw info follows.
    const Case cases[] = {
        {std::string(21, 'd'), "No metadata (yet)"},
        {"", "No metadata (yet)"},
        {"d4:infod6:lengthi5e4:name1:a12:piece lengthi16384e6:pieces20:0123",
         "bdecode error\n\n----- raw info -----"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each case gets its own file name, copy1 to copy3, and its own window.
        const std::string name = "copy" + std::to_string(++n) + ".torrent";
        TestSupport::WriteBytes(dataDir + name, c.bytes);
        CTorrentDiagramm* w = NewWindow(name);
        const std::string out = dataDir + name + ".txt";
        w->DumpTorrent(TestSupport::Wide(out));
        const std::string dump = TestSupport::ReadBytes(out);
        EXPECT_EQ(dump.substr(0, 3 + c.start.size()), "\xEF\xBB\xBF" + c.start) << c.bytes;
        if (c.start == "No metadata (yet)") {
            EXPECT_EQ(dump.size(), 3 + c.start.size());
        }
    }
    // A missing copy is no metadata either.
    CTorrentDiagramm* w = NewWindow("missing.torrent");
    w->DumpTorrent(TestSupport::Wide(dataDir + "missing.txt"));
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + "missing.txt"), "\xEF\xBB\xBFNo metadata (yet)");
}

// "Properties" and a double click open the detail dialog modally over the
// torrent window; "Show Peers" opens the peer dialog once and shows the same
// one again later.
TEST_F(TorrentMenu, DialogEntriesOpenTheirDialogs) {
    CTorrentDiagramm* w = NewTorrent(true);
    int detailDialogs = 0;
    // A modal dialog runs its own loop, so closing it has to be scheduled before it opens. The
    // timer polls every 10 ms for a visible detail dialog, counts it and ends it with IDCANCEL;
    // the heap function is deleted once it has done so.
    auto closeDetails = [&] {
        auto* tick = new std::function<bool()>([&] {
            auto* dlg = dynamic_cast<CTorrentDetailDialog*>(Platform::ActiveModalDialog());
            if (!dlg || !dlg->IsWindowVisible()) return false;
            ++detailDialogs;
            dlg->EndDialog(IDCANCEL);
            return true;
        });
        g_timeout_add(
            10,
            [](gpointer p) -> gboolean {
                auto* f = static_cast<std::function<bool()>*>(p);
                if (!(*f)()) return G_SOURCE_CONTINUE;
                delete f;
                return G_SOURCE_REMOVE;
            },
            tick);
    };
    closeDetails();
    MenuOf(w, CTorrentDiagramm::IDM_TD_PROPERTIES);
    // A count of 1 right after MenuOf shows that the dialog was shown and closed within that call,
    // so it was modal.
    EXPECT_EQ(detailDialogs, 1);
    closeDetails();
    w->SendMessageW(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(40, 40));
    EXPECT_EQ(detailDialogs, 2);

    // The peer dialog stays open after MenuOf returns. Hiding it and choosing the entry again must
    // show the same object, not a new one.
    MenuOf(w, CTorrentDiagramm::IDM_TD_SHOW_PEERS);
    CWnd* peers = w->PeerDialog();
    ASSERT_NE(peers, nullptr);
    ASSERT_NE(peers->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(peers->IsWindowVisible());
    CStringW title;
    peers->GetWindowTextW(title);
    EXPECT_NE(std::wstring(title.GetString()).find(L" - Trelvanix Peer Info"), std::wstring::npos);
    peers->ShowWindow(SW_HIDE);
    MenuOf(w, CTorrentDiagramm::IDM_TD_SHOW_PEERS);
    EXPECT_EQ(w->PeerDialog(), peers);
    EXPECT_TRUE(peers->IsWindowVisible());
}

// "Remove" in a main window: the torrent goes, and with it its files in
// the data folder.
TEST(TorrentMenuRemove, RemoveDeletesTheDataFolderFiles) {
    // Profile values are written before the main window is created, and ports 0 are used for the
    // listening ranges. The message-box hook answers IDOK to every box, including the removal
    // prompt.
    CWinApp app{L"Trelvanix"};
    const std::string dataDir = TestSupport::MakeTempDir("data");
    const std::string downloadDir = TestSupport::MakeTempDir("down");
    app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(dataDir));
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
    app.WriteProfileInt(L"Paths", L"ASDMode", 0);
    app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(downloadDir));
    Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });
    auto window = std::make_unique<CTorrentAnzeige>();
    ASSERT_TRUE(window->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 620, 420),
                                 nullptr, 0));
    const std::string source = TestSupport::MakeTempDir("src") + kFixture;
    std::filesystem::copy_file(FixturePath(kFixture), source);
    // Adding puts a copy of the fixture into the data folder, which the assertions on `copy`
    // check.
    ASSERT_TRUE(window->AddTorrentFile(TestSupport::Wide(source), false));
    CTorrentDiagramm* w = nullptr;
    ASSERT_TRUE(window->TorrentListe().GetFirst(w));
    const std::string hash = w->GetInfoHashHex();
    // The log line creates <hash>.log.txt, so its removal can be checked as well.
    w->Log(L"a line for the log file");
    const std::string copy = dataDir + kFixture;
    ASSERT_TRUE(std::filesystem::exists(copy));
    ASSERT_TRUE(std::filesystem::exists(dataDir + hash + ".log.txt"));
    {
        // The probe is scoped so that its hook is cleared as soon as the right-click has been
        // answered.
        MenuProbe probe(CTorrentDiagramm::IDM_TD_REMOVE);
        w->SendMessageW(WM_RBUTTONDOWN, MK_RBUTTON, MAKELPARAM(40, 40));
    }
    // Removal completes later, so the test pumps until the list is empty before checking the
    // files.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return window->TorrentListe().Count() == 0; }, 10000));
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(dataDir + hash + ".log.txt"));
    EXPECT_FALSE(std::filesystem::exists(dataDir + hash + ".ResumeData"));
    window->DestroyWindow();
    window.reset();
    Platform::SetMessageBoxHook(nullptr);
}

// Links in a hint come from torrents: a click opens only web addresses,
// each as one argument of the desktop's default handler (here a recorder
// in this test's own XDG folders).
TEST_F(TorrentMenu, HintLinksOpenOnlyWebAddresses) {
    // The script appends each argument on its own line, so one link that yields one line proves it
    // arrived as one argument.
    const std::string config = std::getenv("XDG_CONFIG_HOME"), data = std::getenv("XDG_DATA_HOME");
    const std::string record = dataDir + "launched.txt";
    const std::string script = dataDir + "recorder.sh";
    TestSupport::WriteBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record +
                                        "'; done\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(config);
    // The recorder is registered for http, https and javascript, and mimeapps.list makes it the
    // default for all three; if the javascript link were opened, it would be recorded too.
    TestSupport::WriteBytes(
        data + "/applications/tx-recorder.desktop",
        "[Desktop Entry]\nType=Application\nName=Recorder\nNoDisplay=true\nExec=" + script +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;"
            "x-scheme-handler/javascript;\n");
    TestSupport::WriteBytes(config + "/mimeapps.list", "[Default Applications]\n"
                                                       "x-scheme-handler/http=tx-recorder.desktop\n"
                                                       "x-scheme-handler/https=tx-recorder.desktop\n"
                                                       "x-scheme-handler/javascript=tx-recorder.desktop\n");

    const TrelvanixGrafik::SDiagrammColorSet colors = TrelvanixGrafik::BuiltInDiagrammColors(0)[2];
    const RECT anchor{20, 20, 320, 16};
    // The text holds two [url] links, a javascript one first and an http one whose query has & and
    // $(id) in it.
    g_HinweisText.ShowHint(
        L"\x25BA[url=javascript:alert(1)]bad[/url] then [url=http://127.0.0.1:9/x?a=1&b=$(id)]good[/url]",
        &anchor, &parent, &colors, false);
    ASSERT_NE(g_HinweisText.m_hWnd, nullptr);
    Platform::PumpMessages(100);
    std::vector<const TrelvanixGrafik::SHintTextBlock*> links;
    for (const auto& b : g_HinweisText.Blocks())
        if (b.IsLink()) links.push_back(&b);
    ASSERT_EQ(links.size(), 2u);
    for (const auto* link : links) {
        const RECT r = link->parts.front().rect;
        // The point lies a few pixels inside the link's first part, turned into screen
        // coordinates.
        CPoint p(r.left + 2 + 3, r.top + 2 + 7);
        g_HinweisText.ClientToScreen(&p);
        XMoveTo(p.x - 1, p.y);
        Platform::PumpMessages(20);
        XMoveTo(p.x, p.y);
        // The click happens only once the hint reports this very link as the hovered block.
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return g_HinweisText.HoveredBlock() == link; }, 10000))
            << link->target.GetString();
        XButton(1, true);
        XButton(1, false);
        Platform::PumpMessages(50);
    }
    // The web address arrives whole, as one argument; the script address never.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::ReadBytes(record).find('\n') != std::string::npos; }, 20000));
    // One line only: the http address with & and $(id) passed through literally, and nothing from
    // the javascript link.
    EXPECT_EQ(TestSupport::ReadBytes(record), "http://127.0.0.1:9/x?a=1&b=$(id)\n");
}
