// The torrent detail dialog on the X server, opened on torrent windows of
// real sessions and driven by real input (XTest): chosen files, trackers and
// the tracker login reach the engine, an HTTP tracker and the next run;
// metadata arriving while it is open changes no priority (and greys the
// list of a single file); "Original Trackers" undoes the list's changes;
// the swarm text fits its place whole; hostile texts are clamped or left
// out.
#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dialogs/TorrentDetailDialog.h"
#include "dialogs/TorrentDetailRules.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentSettings.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/HostLookup.h"
#include "platform/Messages.h"
#include "platform/SysColors.h"
#include "platform/WinApp.h"
#include "platform/detail/WndWidgets.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/gui/XInput.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/LoopbackSession.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;
using TestSupport::Wide;

namespace {

void DuringModal(std::function<void()> script) {
    TestSupport::RunFromLoop(std::move(script));
}

bool WaitFor(const std::function<bool()>& done, DWORD ms = 15000) {
    return Platform::PumpMessagesUntil(done, ms);
}

// A point of a window's client area on the screen.
CPoint OnScreen(CWnd* w, int x, int y) {
    GdkWindow* gw = gtk_widget_get_window(WndWidgets::Client(w));
    int ox = 0, oy = 0;
    gdk_window_get_origin(gw, &ox, &oy);
    return CPoint(ox + x, oy + y);
}

// Types ASCII text, the characters of addresses included.
void TypeText(const std::string& text) {
    for (char c : text) {
        std::string name(1, c);
        switch (c) {
        case ':':
            name = "colon";
            break;
        case '/':
            name = "slash";
            break;
        case '.':
            name = "period";
            break;
        case '-':
            name = "minus";
            break;
        case '_':
            name = "underscore";
            break;
        default:
            break;
        }
        XTapKey(name.c_str());
    }
}

std::string SaveScreenshot(CWnd& w, const std::string& name) {
    CRect r;
    w.GetClientRect(&r);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_all_updates(); // what is pending is painted first
    G_GNUC_END_IGNORE_DEPRECATIONS
    gdk_display_sync(gdk_display_get_default());
    CPoint o = OnScreen(&w, 0, 0);
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), o.x, o.y, r.Width(), r.Height());
    if (!pb) return "";
    const std::string path = TestSupport::ScreenshotPath(name + ".png");
    gdk_pixbuf_save(pb, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pb);
    return path;
}

// The darkest channel value on the screen within r, a rectangle of w's
// client area (255 when nothing could be read).
int DarkestInk(CWnd& w, const CRect& r) {
    CPoint o = OnScreen(&w, r.left, r.top);
    GdkPixbuf* pb =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), o.x, o.y, r.Width(), r.Height());
    if (!pb) return 255;
    int darkest = 255;
    const guchar* pixels = gdk_pixbuf_get_pixels(pb);
    const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
    for (int y = 0; y < r.Height(); ++y)
        for (int x = 0; x < r.Width(); ++x)
            for (int c = 0; c < 3; ++c)
                darkest = std::min(darkest, int(pixels[y * stride + x * channels + c]));
    g_object_unref(pb);
    return darkest;
}

std::vector<std::string> TrackerUrls(const lt::torrent_handle& h) {
    std::vector<std::string> urls;
    for (const lt::announce_entry& e : h.trackers())
        urls.push_back(e.url);
    return urls;
}

std::vector<int> FilePriorities(const lt::torrent_handle& h) {
    std::vector<int> v;
    for (lt::download_priority_t p : h.get_file_priorities())
        v.push_back(int(static_cast<std::uint8_t>(p)));
    return v;
}

// The list row whose first column is text, or -1.
int RowOf(CListCtrl& list, const CStringW& text) {
    for (int i = 0; i < list.GetItemCount(); ++i)
        if (list.GetItemText(i, 0) == text) return i;
    return -1;
}

// Three files of 200000 bytes in 64 KiB pieces (pieces span files).
struct SMultiFile {
    std::string folder, torrentPath, hash;
    std::vector<std::string> contents;
};
bool MakeMultiFile(const std::string& seedDir, const std::string& announce, SMultiFile& m) {
    m.folder = seedDir + "multi/";
    std::filesystem::create_directories(m.folder);
    for (int i = 0; i < 3; ++i)
        m.contents.push_back(MakeFile(m.folder + std::string(1, char('a' + i)) + ".bin", 200000, 40 + i));
    m.torrentPath = seedDir + "multi.torrent";
    if (!MakeTorrent(seedDir + "multi", m.torrentPath, announce, 64)) return false;
    m.hash = InfoHashOf(m.torrentPath);
    return m.hash.size() == 40;
}

struct TorrentDetailFixture : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dataDir, downloadDir, seedDir;
    CTracker tracker;
    CChildProcess seed, authTracker;
    SMultiFile multi;
    std::vector<std::string> lookedUp;

    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        dataDir = TestSupport::MakeTempDir("data");
        downloadDir = TestSupport::MakeTempDir("down");
        seedDir = TestSupport::MakeTempDir("seed");
        WriteLoopbackProfile(app, dataDir, downloadDir);
        Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });
        Platform::SetHostLookupHook([this](UINT_PTR, const std::string& host, bool) {
            lookedUp.push_back(host);
            return false; // the resolver answers
        });
        ASSERT_TRUE(tracker.Start());
        ASSERT_TRUE(MakeMultiFile(seedDir, tracker.Announce(), multi));
        ASSERT_TRUE(tracker.Allow({multi.hash}));
    }
    void TearDown() override {
        Platform::SetHostLookupHook(nullptr);
        Platform::SetMessageBoxHook(nullptr);
        seed.Stop();
        authTracker.Stop();
        tracker.Stop();
    }

    std::unique_ptr<CTorrentAnzeige> Open() {
        auto w = std::make_unique<CTorrentAnzeige>();
        EXPECT_TRUE(w->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 620, 420),
                                nullptr, 0));
        w->SendMessageW(TXM_LOAD_TORRENTS);
        return w;
    }
    // Starts the HTTP tracker that reports the login of each announce; its
    // announce address goes to url.
    bool StartAuthTracker(std::string& url) {
        if (!authTracker.Start(
                {"/usr/bin/python3", TestSupport::SourceDir() + "/tests/support/peers/auth_tracker.py"}))
            return false;
        std::string portLine;
        if (!authTracker.WaitForLine("PORT", 30000, &portLine)) return false;
        url = "http://127.0.0.1:" + portLine.substr(5) + "/announce";
        return true;
    }
    static CTorrentDiagramm* First(CTorrentAnzeige& w) {
        return w.TorrentListe().Count() ? w.TorrentListe().Windows().front() : nullptr;
    }
};

// Double-clicks a cell of the tracker list (column k of row; a row past the
// last one is the empty space where a new row will be) and waits for the
// in-place edit.
bool EditTrackerCell(CTorrentDetailDialog& dlg, int row, int column) {
    CListCtrl& list = dlg.m_TrackerList;
    CRect first;
    int rowHeight = list.GetRowHeight();
    int top = list.GetHeaderHeight() + row * rowHeight;
    if (list.GetItemCount() > 0 && list.GetItemRect(0, &first, LVIR_BOUNDS))
        top = first.top + row * rowHeight;
    int x = 0;
    for (int k = 0; k < column; ++k)
        x += list.GetColumnWidth(k);
    x += std::min(list.GetColumnWidth(column) / 2, 40);
    CPoint p = OnScreen(&list, x, top + rowHeight / 2);
    XDoubleClickAt(p.x, p.y);
    return WaitFor([&] { return list.GetEditControl() != nullptr && dlg.m_nEditColumn == column; });
}

// Runs the dialog modally with the script inside its loop, then clicks OK
// (a real click). True when the script ran to its end and the dialog closed
// by that OK; a script stopped by a failed assertion ends it with Cancel.
bool RunScriptThenOk(CTorrentDetailDialog& dlg, const std::function<void()>& script) {
    bool scripted = false;
    DuringModal([&] {
        script();
        if (::testing::Test::HasFatalFailure()) {
            dlg.EndDialog(IDCANCEL);
            return;
        }
        CPoint ok = OnScreen(dlg.GetDlgItem(IDOK), 10, 6);
        XClickAt(ok.x, ok.y);
        scripted = true;
    });
    return dlg.DoModal() == IDOK && scripted;
}

// Types text into a cell of the tracker list and confirms it with Return;
// true once the edit has ended.
bool TypeIntoTrackerCell(CTorrentDetailDialog& dlg, int row, int column, const std::string& text) {
    if (!EditTrackerCell(dlg, row, column)) return false;
    TypeText(text);
    XTapKey("Return");
    return WaitFor([&] { return dlg.m_TrackerList.GetEditControl() == nullptr; });
}

} // namespace

TEST_F(TorrentDetailFixture, ChosenFilesTrackersAndLoginReachTheEngineAndTheNextRun) {
    std::string authUrl;
    ASSERT_TRUE(StartAuthTracker(authUrl));
    const std::string deadUrl = "http://127.0.0.1:" + std::to_string(FreePort()) + "/dead";

    ASSERT_TRUE(StartPeer(seed, multi.torrentPath, seedDir, {"--upload-limit", "1"}, true));
    std::string hashUpper;
    {
        auto w = Open();
        w->AddTorrentFile(Wide(multi.torrentPath), false);
        CTorrentDiagramm* t = First(*w);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(t->m_Handle.is_valid());
        hashUpper = t->GetInfoHashHex();
        // The seed is there, but sends next to nothing until the files are chosen.
        ASSERT_TRUE(WaitFor([&] { return t->m_Handle.status({}).num_peers > 0; }, 30000));
        t->m_Handle.add_tracker(lt::announce_entry(deadUrl));
        ASSERT_EQ(TrackerUrls(t->m_Handle).size(), 2u);

        CTorrentDetailDialog dlg(t, t);
        ASSERT_TRUE(RunScriptThenOk(dlg, [&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() && dlg.m_FileList.GetItemCount() == 3; }));
            CListCtrl& trackers = dlg.m_TrackerList;
            ASSERT_EQ(trackers.GetItemCount(), 2);
            // The engine's order reversed: the added tracker on top.
            EXPECT_EQ(trackers.GetItemText(0, 0), Wide(deadUrl));
            EXPECT_EQ(trackers.GetItemText(1, 0), Wide(tracker.Announce()));
            ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(1, 1) == L"127.0.0.1"; }))
                << trackers.GetItemText(1, 1).GetString();
            CStringW caption;
            dlg.GetWindowTextW(caption);
            EXPECT_EQ(caption, CStringW(L"multi Properties"));

            // b.bin is left out: a click on its check box.
            int b = RowOf(dlg.m_FileList, L"multi/b.bin");
            ASSERT_GE(b, 0);
            CRect r;
            ASSERT_TRUE(dlg.m_FileList.GetItemRect(b, &r, LVIR_BOUNDS));
            CPoint box = OnScreen(&dlg.m_FileList, 2 + 6, (r.top + r.bottom) / 2);
            XClickAt(box.x, box.y);
            ASSERT_TRUE(WaitFor([&] { return !dlg.m_FileList.GetCheck(b); }));

            // A new tracker on the empty space below the rows.
            ASSERT_TRUE(EditTrackerCell(dlg, 2, 0));
            ASSERT_EQ(trackers.GetItemCount(), 3);
            EXPECT_EQ(trackers.GetItemText(2, 2), CStringW(L"0"));
            TypeText(authUrl);
            XTapKey("Return");
            ASSERT_TRUE(WaitFor([&] { return trackers.GetEditControl() == nullptr; }));
            EXPECT_EQ(trackers.GetItemText(2, 0), Wide(authUrl));
            ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(2, 1) == L"127.0.0.1"; }));

            // The dead tracker cleared: its row goes.
            ASSERT_TRUE(EditTrackerCell(dlg, 0, 0));
            XTapKey("BackSpace");
            XTapKey("Return");
            ASSERT_TRUE(WaitFor([&] { return trackers.GetItemCount() == 2; }));
            EXPECT_EQ(RowOf(trackers, Wide(deadUrl)), -1);

            // One login for all rows, typed into the last row's cells.
            ASSERT_TRUE(TypeIntoTrackerCell(dlg, 1, CTorrentDetailDialog::kColUser, "user"));
            ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(0, 3) == L"user"; }));
            ASSERT_TRUE(TypeIntoTrackerCell(dlg, 1, CTorrentDetailDialog::kColPassword, "pass"));
            ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(0, 4) == L"pass"; }));
            EXPECT_EQ(trackers.GetItemText(1, 3), CStringW(L"user"));

            // The refresh shows the state and each file's progress.
            ASSERT_TRUE(WaitFor([&] {
                CStringW state;
                dlg.GetDlgItemText(1018, state);
                return state == L"Torrent is loading" && !dlg.m_FileList.GetItemText(0, 2).IsEmpty();
            }));
            std::string shot = SaveScreenshot(dlg, "torrent-details");
            EXPECT_FALSE(shot.empty());
        }));
        for (const std::string& host : lookedUp) {
            EXPECT_EQ(host.find("user"), std::string::npos) << host;
            EXPECT_EQ(host.find("pass"), std::string::npos) << host;
        }
        EXPECT_EQ(Platform::PendingHostLookups(), 0u);

        // (The engine takes file priorities over on its own thread.)
        EXPECT_TRUE(WaitFor([&] {
            return FilePriorities(t->m_Handle) == std::vector<int>{4, 0, 4};
        })) << testing::PrintToString(FilePriorities(t->m_Handle));
        // Read from the bottom row up: the new tracker comes first.
        EXPECT_EQ(TrackerUrls(t->m_Handle), (std::vector<std::string>{authUrl, tracker.Announce()}));
        t->m_Handle.force_reannounce();
        // The login goes to the HTTP tracker as basic authentication.
        std::string line;
        ASSERT_TRUE(authTracker.WaitForLine("ANNOUNCE /announce AUTH", 30000, &line)) << authTracker.Output();
        EXPECT_EQ(line, "ANNOUNCE /announce AUTH Basic dXNlcjpwYXNz"); // user:pass

        // At full speed the two wanted files come, the third does not.
        ASSERT_TRUE(seed.WriteLine("limit 0"));
        ASSERT_TRUE(seed.WaitForLine("LIMIT", 10000));
        ASSERT_TRUE(WaitFor(
            [&] {
                lt::torrent_status st = t->m_Handle.status({});
                return st.total_wanted > 0 && st.total_wanted_done == st.total_wanted;
            },
            60000))
            << "list " << t->m_Handle.status({}).list_peers << " cand "
            << t->m_Handle.status({}).connect_candidates << " state " << int(t->m_Handle.status({}).state)
            << " peers " << t->m_Handle.status({}).num_peers << " wanted "
            << t->m_Handle.status({}).total_wanted << " done " << t->m_Handle.status({}).total_wanted_done
            << " paused " << bool(t->m_Handle.status({}).flags & lt::torrent_flags::paused) << " error "
            << t->m_Handle.status({}).errc.message() << "\n"
            << seed.Output() << TestSupport::Wide(dataDir).GetLength() << "\n"
            << CStringW(Utf16File(dataDir + "Trelvanix.log.txt").c_str()).GetString();
        lt::torrent_status st = t->m_Handle.status({});
        // Whole pieces of a.bin and c.bin (pieces they share with b.bin included).
        EXPECT_GE(st.total_wanted, 400000);
        EXPECT_LT(st.total_wanted, 600000);
        EXPECT_LT(st.total_done, 600000);
        EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "multi/a.bin"), multi.contents[0]);
        EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "multi/c.bin"), multi.contents[2]);
        EXPECT_NE(TestSupport::ReadBytes(downloadDir + "multi/b.bin"), multi.contents[1]);
        seed.Stop();
        w->SendMessageW(WM_CLOSE);
        EXPECT_TRUE(w->ClosedCleanly());
    }

    // The next run has the same trackers and the same choice of files.
    auto w = Open();
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetInfoHashHex(), hashUpper);
    EXPECT_EQ(TrackerUrls(t->m_Handle), (std::vector<std::string>{authUrl, tracker.Announce()}));
    EXPECT_EQ(FilePriorities(t->m_Handle), (std::vector<int>{4, 0, 4}));
    w->SendMessageW(WM_CLOSE);
}

namespace {

lt::session_params LoopbackSession() {
    lt::settings_pack p = TestSupport::LoopbackSettings(true);
    p.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    p.set_bool(lt::settings_pack::enable_incoming_utp, false);
    p.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::connect | lt::alert_category::error));
    return TestSupport::LoopbackSessionParams(std::move(p), true); // with the metadata exchange
}

// A torrent window of a bare session, child of a plain window.
struct SBareTorrent {
    lt::session session{LoopbackSession()};
    CWnd parent;
    CTorrentDiagramm* window = nullptr;
    bool Create(const std::string& dataDir) {
        if (!parent.CreateEx(0, L"P", L"P", 0x02CF0000, CRect(0, 0, 400, 300), nullptr, 0)) return false;
        window = new CTorrentDiagramm(Wide(dataDir), L"t.torrent", L"", L"Arial", 0);
        POINT at{0, 0};
        if (!window->Create(L"Torrent", &at, &parent, false)) return false;
        window->m_pSession = &session;
        window->m_nDisplayState = TDS_ACTIVE;
        return true;
    }
    ~SBareTorrent() {
        if (window) {
            window->DestroyWindow();
            delete window;
        }
        parent.DestroyWindow();
    }
};

lt::sha1_hash HashFromHex(const std::string& hex) {
    lt::sha1_hash h;
    for (size_t i = 0; i < 20; ++i)
        h[int(i)] = char(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    return h;
}

// Adds the torrent of the hash to the bare window's session by its hash
// alone, as a magnet link does, and starts it: its metadata comes from the
// seed once MetadataArrives connects it.
void AddByHash(SBareTorrent& bare, const std::string& hash, const std::string& name,
               const std::string& saveFolder) {
    lt::add_torrent_params p;
    p.info_hashes = lt::info_hash_t(HashFromHex(hash));
    p.name = name;
    p.save_path = saveFolder;
    p.flags &= ~lt::torrent_flags::auto_managed;
    p.flags &= ~lt::torrent_flags::paused;
    bare.window->m_Handle = bare.session.add_torrent(p);
    ASSERT_TRUE(bare.window->StartTorrent(false, false));
}

// In the open dialog of a torrent without metadata: connects the seed at
// seedAddress and waits until the file list shows `rows` files.
::testing::AssertionResult MetadataArrives(SBareTorrent& bare, CChildProcess& seed,
                                           const std::string& seedAddress, CTorrentDetailDialog& dlg,
                                           int rows) {
    CStringW caption, swarm;
    dlg.GetWindowTextW(caption);
    dlg.GetDlgItemText(1020, swarm);
    if (caption != Wide(bare.window->GetInfoHashHex() + " Properties") || swarm != L"waiting for metadata" ||
        dlg.m_FileList.GetItemCount() != 0)
        return ::testing::AssertionFailure()
               << "before the metadata: caption " << WideToUtf8(caption) << ", swarm " << WideToUtf8(swarm)
               << ", " << dlg.m_FileList.GetItemCount() << " rows";
    bare.window->m_Handle.connect_peer(lt::tcp::endpoint(
        lt::make_address(seedAddress), std::uint16_t(std::stoi(seed.LastLine("PORT").substr(5)))));
    if (WaitFor([&] { return dlg.m_FileList.GetItemCount() == rows; }, 30000))
        return ::testing::AssertionSuccess();
    std::vector<lt::alert*> alerts;
    bare.session.pop_alerts(&alerts);
    std::string log;
    for (lt::alert* a : alerts)
        log += a->message() + "\n";
    CStringW stateText;
    dlg.GetDlgItemText(1018, stateText);
    return ::testing::AssertionFailure()
           << log << "metadata " << bare.window->m_Handle.status({}).has_metadata << " state "
           << WideToUtf8(stateText) << " rows " << dlg.m_FileList.GetItemCount();
}

} // namespace

// Metadata arriving while the dialog is open fills its file list, every
// file checked: OK then leaves every file to be downloaded.
TEST_F(TorrentDetailFixture, MetadataArrivingWhileOpenChangesNoPriority) {
    const std::string seedAddress = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, multi.torrentPath, seedDir, {"--encryption", "enabled", "--address", seedAddress}, true));
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    ASSERT_NO_FATAL_FAILURE(AddByHash(bare, multi.hash, "multi", downloadDir));
    CTorrentDetailDialog dlg(bare.window, bare.window);
    ASSERT_TRUE(RunScriptThenOk(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
        ASSERT_TRUE(MetadataArrives(bare, seed, seedAddress, dlg, 3));
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(dlg.m_FileList.GetCheck(i)) << i;
        CStringW caption;
        dlg.GetWindowTextW(caption);
        EXPECT_EQ(caption, CStringW(L"multi Properties"));
    }));
    // Every file comes.
    ASSERT_TRUE(WaitFor([&] { return bare.window->m_Handle.status({}).is_seeding; }, 60000));
    EXPECT_EQ(FilePriorities(bare.window->m_Handle), (std::vector<int>{4, 4, 4}));
    EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "multi/b.bin"), multi.contents[1]);
}

// A one-file torrent has nothing to choose: when its metadata arrives while
// the dialog is open, its file list is greyed with the two file buttons.
TEST_F(TorrentDetailFixture, OneFileWhoseMetadataArrivesWhileOpenIsGreyed) {
    const std::string content = MakeFile(seedDir + "one.bin", 100000, 50);
    const std::string torrentPath = seedDir + "one.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "one.bin", torrentPath, tracker.Announce(), 64));
    const std::string hash = InfoHashOf(torrentPath);
    ASSERT_TRUE(tracker.Allow({multi.hash, hash}));
    const std::string seedAddress = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--address", seedAddress}, true));
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    ASSERT_NO_FATAL_FAILURE(AddByHash(bare, hash, "one.bin", downloadDir));
    CTorrentDetailDialog dlg(bare.window, bare.window);
    bool listEnabled = true, selectEnabled = true, unselectEnabled = true, checkBoxes = true;
    int rowInk = 0;
    CStringW caption;
    DuringModal([&] {
        [&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
            EXPECT_TRUE(dlg.m_FileList.IsWindowEnabled());
            ASSERT_TRUE(MetadataArrives(bare, seed, seedAddress, dlg, 1));
            ASSERT_TRUE(DialogTests::WaitForPaint(dlg.GetTopWidget()));
            SaveScreenshot(dlg, "torrent-details-one-file");
            listEnabled = dlg.m_FileList.IsWindowEnabled() != FALSE;
            selectEnabled = dlg.GetDlgItem(1029)->IsWindowEnabled() != FALSE;
            unselectEnabled = dlg.GetDlgItem(1033)->IsWindowEnabled() != FALSE;
            checkBoxes = (dlg.m_FileList.GetExtendedStyle() & LVS_EX_CHECKBOXES) != 0;
            CRect row;
            ASSERT_TRUE(dlg.m_FileList.GetItemRect(0, &row, LVIR_BOUNDS));
            rowInk = DarkestInk(dlg.m_FileList, row);
            dlg.GetWindowTextW(caption);
        }();
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(listEnabled);
    EXPECT_FALSE(selectEnabled);
    EXPECT_FALSE(unselectEnabled);
    EXPECT_FALSE(checkBoxes);
    // The row's texts are drawn greyed: no ink darker than the grey text.
    EXPECT_GE(rowInk, int(GetRValue(GetSysColor(COLOR_GRAYTEXT)))) << "ink of the file's row";
    EXPECT_LT(rowInk, 200) << "the file's row shows no text";
    EXPECT_EQ(caption, CStringW(L"one.bin Properties"));
}

// The swarm figures fit their place whole in each of their forms, with
// large figures and the DHT line: up to four lines, none of them wrapped
// or cut.
TEST_F(TorrentDetailFixture, TheWholeSwarmTextFitsItsPlace) {
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    lt::add_torrent_params p; // no metadata: the refresh leaves the text alone
    p.info_hashes = lt::info_hash_t(HashFromHex(multi.hash));
    p.save_path = downloadDir;
    p.flags |= lt::torrent_flags::paused;
    p.flags &= ~lt::torrent_flags::auto_managed;
    bare.window->m_Handle = bare.session.add_torrent(p);
    lt::torrent_status st;
    st.num_peers = 9999;
    st.num_seeds = 9999;
    st.distributed_copies = 9999.999f;
    struct Form {
        bool seed, counts;
        int lines;
    } forms[] = {{false, true, 4}, {true, true, 3}, {false, false, 3}, {true, false, 2}};
    CTorrentDetailDialog dlg(bare.window, bare.window);
    DuringModal([&] {
        [&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
            CWnd* swarm = dlg.GetDlgItem(1020);
            ASSERT_NE(swarm, nullptr);
            CRect place;
            swarm->GetClientRect(&place);
            GtkWidget* label = DialogTests::FindLabel(WndWidgets::Client(swarm));
            ASSERT_NE(label, nullptr);
            for (const Form& f : forms) {
                st.is_seeding = f.seed;
                st.num_incomplete = st.num_complete = f.counts ? 999999 : -1;
                const CStringW text = TorrentDetail::SwarmText(st, true);
                SCOPED_TRACE(std::string(text.str().begin(), text.str().end()));
                dlg.SetDlgItemText(1020, text);
                // The text in the label's font, unwrapped.
                PangoLayout* layout =
                    gtk_widget_create_pango_layout(label, gtk_label_get_text(GTK_LABEL(label)));
                PangoRectangle size;
                pango_layout_get_pixel_extents(layout, nullptr, &size);
                EXPECT_EQ(pango_layout_get_line_count(layout), f.lines);
                g_object_unref(layout);
                EXPECT_LE(size.width, place.Width());
                EXPECT_LE(size.height, place.Height());
                // What the label needs at the place's width (its wrapping
                // and padding included).
                int least = 0, natural = 0;
                gtk_widget_get_preferred_height_for_width(label, place.Width(), &least, &natural);
                EXPECT_LE(least, place.Height());
                if (&f == &forms[0] && DialogTests::WaitForPaint(dlg.GetTopWidget()))
                    SaveScreenshot(dlg, "torrent-details-swarm");
            }
        }();
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Texts no number or out of range are clamped or left out at OK; the
// pending lookups end with the dialog.
TEST_F(TorrentDetailFixture, HostileTextsAreClampedOrLeftOut) {
    std::vector<UINT_PTR> held;
    Platform::SetHostLookupHook([this, &held](UINT_PTR task, const std::string& host, bool) {
        lookedUp.push_back(host);
        held.push_back(task);
        return true; // held until answered or cancelled
    });
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(multi.torrentPath);
    p.save_path = downloadDir;
    p.flags |= lt::torrent_flags::paused;
    p.flags &= ~lt::torrent_flags::auto_managed;
    bare.window->m_Handle = bare.session.add_torrent(p);
    bare.window->m_Limits.nSessionUploadLimit = 102400;

    const std::string longUrl = "http://" + std::string(10240, 'a') + "/announce";
    struct Edit {
        int id;
        const wchar_t* text;
    };
    const Edit edits[] = {
        {1064, L"-5"}, {1070, L"99999999999"}, {1073, L"99999999999"}, {1077, L"1e400"}, {1086, L"nan"}};
    CTorrentDetailDialog dlg(bare.window, bare.window);
    bool scripted = false;
    CStringW longUrlIp;
    DuringModal([&] {
        [&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
            CListCtrl& trackers = dlg.m_TrackerList;
            ASSERT_EQ(trackers.GetItemCount(), 1);
            EXPECT_EQ(trackers.GetItemText(0, 1), CStringW(L"pending"));
            EXPECT_EQ(Platform::PendingHostLookups(), 1u);
            trackers.SetItemText(0, 2, L"300");
            int row = trackers.InsertItem(1, Wide(longUrl));
            dlg.StartHostLookup(longUrl, row);
            longUrlIp = trackers.GetItemText(row, 1);
            row = trackers.InsertItem(2, L"http://[");
            dlg.StartHostLookup("http://[", row);
            // What a lookup's answer shows: the first IPv4 address, else the first IPv6 one.
            struct Answer {
                bool ok;
                std::vector<std::string> addresses;
                const wchar_t* shown;
            };
            const Answer answers[] = {{true, {"::1", "10.1.2.3", "10.9.9.9"}, L"10.1.2.3"},
                                      {true, {"2001:db8::7"}, L"2001:db8::7"},
                                      {true, {}, L"error"},
                                      {false, {}, L"failed"}};
            for (const Answer& a : answers) {
                UINT_PTR task = 0;
                Platform::SetHostLookupHook([&](UINT_PTR t, const std::string&, bool) {
                    task = t;
                    return true;
                });
                int r = trackers.InsertItem(trackers.GetItemCount(), L"udp://answer.example:80/x");
                dlg.StartHostLookup("udp://answer.example:80/x", r);
                Platform::SHostLookupResult result;
                result.ok = a.ok;
                result.addresses = a.addresses;
                EXPECT_TRUE(Platform::AnswerHostLookup(task, result));
                EXPECT_TRUE(WaitFor([&] { return trackers.GetItemText(r, 1) == a.shown; }))
                    << trackers.GetItemText(r, 1).GetString();
                trackers.DeleteItem(r);
            }
            Platform::SetHostLookupHook([this, &held](UINT_PTR task, const std::string& host, bool) {
                lookedUp.push_back(host);
                held.push_back(task);
                return true;
            });
            for (const Edit& e : edits)
                dlg.SetDlgItemText(e.id, e.text);
            dlg.CheckRadioButton(1076, 1084, 1084);
            dlg.SendMessageW(WM_COMMAND, MAKEWPARAM(1084, BN_CLICKED), 0);
            scripted = true;
            dlg.SendMessageW(WM_COMMAND, IDOK, 0);
        }();
        if (!scripted) dlg.EndDialog(IDCANCEL);
    });
    ASSERT_EQ(dlg.DoModal(), IDOK);
    ASSERT_TRUE(scripted);
    EXPECT_EQ(longUrlIp, CStringW(L"failed"));
    EXPECT_EQ(lookedUp, (std::vector<std::string>{"127.0.0.1"}));
    EXPECT_EQ(Platform::PendingHostLookups(), 0u) << "OK cancels the held lookup";

    const STorrentDefaults& l = bare.window->m_Limits;
    EXPECT_EQ(l.nUploadLimit, -1);
    EXPECT_EQ(l.nDownloadLimit, 2097151 * 1024);
    EXPECT_EQ(l.nSeedingTime, 2147483000);
    EXPECT_EQ(l.dSeedingRatio, 0.0);
    EXPECT_EQ(l.dPeerRatio, 0.0);
    EXPECT_EQ(l.nSeedingMode, 1);
    EXPECT_EQ(l.nSessionUploadLimit, 102400) << "the full scales stay";
    EXPECT_EQ(bare.window->m_Handle.download_limit(), 2097151 * 1024);
    std::vector<lt::announce_entry> trackers = bare.window->m_Handle.trackers();
    ASSERT_EQ(trackers.size(), 1u);
    EXPECT_EQ(trackers[0].url, tracker.Announce());
    EXPECT_EQ(int(trackers[0].tier), 255);
    // A held answer arriving after the dialog finds nothing to change.
    for (UINT_PTR task : held) EXPECT_FALSE(Platform::AnswerHostLookup(task, true, "10.0.0.1"));
    Platform::PumpMessages(0);
}

// Each step button steps its own edit, up or down as its arrow says, and
// leaves what was typed into the other edits; the limit follows the step.
TEST_F(TorrentDetailFixture, StepButtonsStepTheirOwnEdit) {
    using namespace TorrentDetail;
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    bare.window->m_Limits.nSessionUploadLimit = 102400;
    bare.window->m_Limits.nSessionDownloadLimit = 409600;
    struct Typed {
        int edit;
        const wchar_t* text;
    };
    const Typed typed[] = {{1064, L"50"}, {1070, L"120"}, {1073, L"90"}, {1077, L"1.5"}, {1086, L"2.5"}};
    struct Step {
        int button, edit;
        CStringW shown; // what the rules make of the typed text
    };
    const Step steps[] = {
        {1066, 1064, RateText(StepRate(L"50", 102400, false))},
        {1068, 1064, RateText(StepRate(L"50", 102400, true))},
        {1071, 1070, RateText(StepRate(L"120", 409600, false))},
        {1072, 1070, RateText(StepRate(L"120", 409600, true))},
        {1074, 1073, SeedingTimeText(StepSeedingTime(L"90", false))},
        {1075, 1073, SeedingTimeText(StepSeedingTime(L"90", true))},
        {1079, 1077, RatioText(StepSeedingRatio(L"1.5", false))},
        {1082, 1077, RatioText(StepSeedingRatio(L"1.5", true))},
        {1088, 1086, RatioText(StepPeerRatio(L"2.5", false))},
        {1090, 1086, RatioText(StepPeerRatio(L"2.5", true))},
    };
    CTorrentDetailDialog dlg(bare.window, bare.window);
    DuringModal([&] {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.button);
            for (const Typed& t : typed)
                dlg.SetDlgItemText(t.edit, t.text);
            dlg.SendMessageW(WM_COMMAND, MAKEWPARAM(s.button, BN_CLICKED), 0);
            for (const Typed& t : typed) {
                CStringW now;
                dlg.GetDlgItemText(t.edit, now);
                if (t.edit == s.edit) {
                    EXPECT_NE(now, CStringW(t.text)) << "the step changed nothing";
                    EXPECT_EQ(now, s.shown) << now.GetString();
                } else {
                    EXPECT_EQ(now, CStringW(t.text)) << t.edit;
                }
            }
        }
        // The last step set the peer ratio it shows.
        EXPECT_EQ(RatioText(dlg.m_Limits.dPeerRatio), steps[9].shown);
        EXPECT_EQ(RateText(dlg.m_Limits.nUploadLimit), steps[1].shown);
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// The file list shows the names the engine holds: those the torrent got
// when it was added (here with underscores kept) and a rename since, even
// after the underscore option was switched on.
TEST_F(TorrentDetailFixture, TheFileListShowsTheNamesTheEngineHolds) {
    const std::string folder = seedDir + "named_files/";
    std::filesystem::create_directories(folder);
    MakeFile(folder + "keep_this.bin", 70000, 7);
    MakeFile(folder + "other_one.bin", 70000, 8);
    const std::string torrentPath = seedDir + "named.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "named_files", torrentPath, tracker.Announce(), 64));
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    const bool optionBefore = g_bRemoveUnderscoresFromFileNames;
    struct SRestore {
        bool value;
        ~SRestore() { g_bRemoveUnderscoresFromFileNames = value; }
    } restore{optionBefore};
    auto ti = std::make_shared<lt::torrent_info>(torrentPath);
    SanitizeFileNames(ti, false);
    lt::add_torrent_params p;
    p.ti = ti;
    p.save_path = downloadDir;
    p.flags |= lt::torrent_flags::paused;
    p.flags &= ~lt::torrent_flags::auto_managed;
    bare.window->m_Handle = bare.session.add_torrent(p);
    // The files in the torrent's order: keep_this.bin, other_one.bin.
    const std::shared_ptr<const lt::torrent_info> held = bare.window->m_Handle.torrent_file();
    ASSERT_EQ(held->files().num_files(), 2);
    const lt::file_index_t other(
        held->files().file_path(lt::file_index_t(0)) == "named_files/other_one.bin" ? 0 : 1);
    bare.window->m_Handle.rename_file(other, "named_files/renamed_one.bin");
    ASSERT_TRUE(WaitFor([&] {
        return bare.window->m_Handle.torrent_file()->files().file_path(other) ==
               "named_files/renamed_one.bin";
    }));
    g_bRemoveUnderscoresFromFileNames = true;

    CTorrentDetailDialog dlg(bare.window, bare.window);
    std::set<std::wstring> shown;
    DuringModal([&] {
        if (WaitFor([&] { return dlg.IsWindowVisible() && dlg.m_FileList.GetItemCount() == 2; }))
            for (int i = 0; i < 2; ++i)
                shown.insert(dlg.m_FileList.GetItemText(i, 0).GetString());
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(shown, (std::set<std::wstring>{L"named_files/keep_this.bin", L"named_files/renamed_one.bin"}));
}

// "Original Trackers" gives the list back the torrent's own trackers: the
// rows the user changed go, with the login typed into them (OK then logs in
// with none) and with the lookups still pending for them.
TEST_F(TorrentDetailFixture, OriginalTrackersComeBackWithoutLoginOrOldLookups) {
    std::string ownUrl;
    ASSERT_TRUE(StartAuthTracker(ownUrl));
    const std::string addedUrl = "udp://added.example:6969/announce";
    const std::string torrentPath = seedDir + "own.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "multi", torrentPath, ownUrl, 64));
    std::vector<UINT_PTR> held; // every lookup, held until answered or cancelled
    Platform::SetHostLookupHook([&held](UINT_PTR task, const std::string&, bool) {
        held.push_back(task);
        return true;
    });
    SBareTorrent bare;
    ASSERT_TRUE(bare.Create(dataDir));
    lt::add_torrent_params p;
    p.ti = std::make_shared<lt::torrent_info>(torrentPath);
    p.save_path = downloadDir;
    p.flags |= lt::torrent_flags::paused;
    p.flags &= ~lt::torrent_flags::auto_managed;
    lt::torrent_handle h = bare.session.add_torrent(p);
    bare.window->m_Handle = h;
    lt::announce_entry added(addedUrl);
    added.tier = 1;
    h.add_tracker(added);
    // (The engine's only way to give a torrent a tracker login, as the dialog does.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    h.set_tracker_login("old", "pw");
#pragma GCC diagnostic pop
    h.resume();
    // The torrent announces with the login it had.
    ASSERT_TRUE(authTracker.WaitForLine("ANNOUNCE /announce AUTH Basic b2xkOnB3", 30000)) // old:pw
        << authTracker.Output();

    CTorrentDetailDialog dlg(bare.window, bare.window);
    size_t pendingAfter = 0;
    std::vector<UINT_PTR> answeredAfter;
    ASSERT_TRUE(RunScriptThenOk(dlg, [&] {
        CListCtrl& trackers = dlg.m_TrackerList;
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() && trackers.GetItemCount() == 2; }));
        ASSERT_EQ(trackers.GetItemText(0, 0), Wide(addedUrl));
        // A login typed into the top row, and the own tracker's address changed.
        ASSERT_TRUE(TypeIntoTrackerCell(dlg, 0, CTorrentDetailDialog::kColUser, "user"));
        ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(1, 3) == L"user"; }));
        ASSERT_TRUE(TypeIntoTrackerCell(dlg, 0, CTorrentDetailDialog::kColPassword, "pass"));
        ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(1, 4) == L"pass"; }));
        ASSERT_TRUE(TypeIntoTrackerCell(dlg, 1, CTorrentDetailDialog::kColUrl, "http://127.0.0.1:1/changed"));
        ASSERT_EQ(trackers.GetItemText(1, 0), CStringW(L"http://127.0.0.1:1/changed"));
        ASSERT_EQ(Platform::PendingHostLookups(), 2u);
        const size_t before = held.size();

        CPoint button = OnScreen(dlg.GetDlgItem(1026), 10, 6);
        XClickAt(button.x, button.y);
        ASSERT_TRUE(WaitFor([&] { return trackers.GetItemCount() == 1 && held.size() == before + 1; }));
        std::vector<std::string> cells;
        for (int k = 0; k < 5; ++k)
            cells.push_back(WideToUtf8(trackers.GetItemText(0, k)));
        EXPECT_EQ(cells, (std::vector<std::string>{ownUrl, "pending", "0", "", ""}));
        // Only the new row's lookup is left: the removed rows' ones
        // cannot answer any more.
        pendingAfter = Platform::PendingHostLookups();
        for (size_t i = 0; i < before; ++i)
            if (Platform::AnswerHostLookup(held[i], true, "10.0.0.1")) answeredAfter.push_back(held[i]);
        EXPECT_TRUE(Platform::AnswerHostLookup(held.back(), true, "127.0.0.1"));
        EXPECT_TRUE(WaitFor([&] { return trackers.GetItemText(0, 1) == L"127.0.0.1"; }))
            << trackers.GetItemText(0, 1).GetString();
        if (DialogTests::WaitForPaint(dlg.GetTopWidget()))
            SaveScreenshot(dlg, "torrent-details-original-trackers");
    }));
    EXPECT_EQ(pendingAfter, 1u);
    EXPECT_TRUE(answeredAfter.empty())
        << answeredAfter.size() << " lookups of removed rows were still pending";
    EXPECT_EQ(TrackerUrls(h), (std::vector<std::string>{ownUrl}));
    // The next announce carries no login.
    h.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
    std::string line;
    EXPECT_TRUE(authTracker.WaitForLine("ANNOUNCE /announce AUTH -", 30000, &line)) << authTracker.Output();
    Platform::PumpMessages(0);
}
