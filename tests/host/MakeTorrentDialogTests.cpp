// The make-torrent dialog on a real display, driven by real input (XTest):
// a double click on the main window opens it, trackers are typed in place
// (a wrong prefix reopens the editor), the tier menu, Make writes the torrent
// python3-libtorrent reads with the same info hash, a Cancel while hashing
// keeps the dialog open until the worker has stopped, the end of the
// program waits for the worker, and the settings come back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include <gdk/gdk.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "app/Conversion.h"
#include "dialogs/TorrentErzeugen.h"
#include "host/TorrentAnzeige.h"
#include "platform/CommonDialogs.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/Registry.h"
#include "platform/WinApp.h"
#include "tests/gui/XInput.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

using TestSupport::Wide;

namespace {

bool WaitFor(const std::function<bool()>& done, DWORD ms = 15000) {
    return Platform::PumpMessagesUntil(done, ms);
}

CTorrentErzeugen* OpenDialog() {
    return dynamic_cast<CTorrentErzeugen*>(Platform::ActiveModalDialog());
}

// Runs the script once the make-torrent dialog runs modally (from inside
// its loop).
void WhenDialogOpens(std::function<void(CTorrentErzeugen&)> script) {
    auto* s = new std::function<void(CTorrentErzeugen&)>(std::move(script));
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            auto* f = static_cast<std::function<void(CTorrentErzeugen&)>*>(p);
            CTorrentErzeugen* dlg = OpenDialog();
            if (!dlg || !dlg->IsWindowVisible()) return G_SOURCE_CONTINUE;
            (*f)(*dlg);
            delete f;
            return G_SOURCE_REMOVE;
        },
        s);
}

// Clicks the entry of the next open popup menu whose text is `text`.
void ClickMenuEntryWhenOpen(const wchar_t* text) {
    auto* wanted = new CStringW(text);
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            auto* t = static_cast<CStringW*>(p);
            const CMenu* menu = Platform::OpenMenu();
            if (!menu) return G_SOURCE_CONTINUE;
            for (const auto& item : menu->Items()) {
                RECT r;
                if (item.text == *t && Platform::OpenMenuItemRect(item.id, &r)) {
                    XClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
                    delete t;
                    return G_SOURCE_REMOVE;
                }
            }
            return G_SOURCE_CONTINUE;
        },
        wanted);
}

// The file chooser now shown, or null.
GtkFileChooser* ShownChooser() {
    GtkFileChooser* shown = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_mapped(GTK_WIDGET(l->data)))
            shown = GTK_FILE_CHOOSER(l->data);
    g_list_free(tops);
    return shown;
}

// Clicks the chooser's button of a response.
void ClickChooserButton(GtkFileChooser* chooser, int response) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(chooser), response);
    ASSERT_NE(button, nullptr);
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(button), &x, &y);
    GtkAllocation a;
    gtk_widget_get_allocation(button, &a);
    XClickAt(x + a.x + a.width / 2, y + a.y + a.height / 2);
}

// Once the next file chooser shows: waits for the folder it starts in and
// notes it (unless startFolder is null); then chooses the file (selected
// in the chooser, then "Open" clicked), or clicks "Cancel" when there is
// none; then sets handled.
void WhenChooserOpens(std::string* startFolder, const std::string& file, bool* handled) {
    struct SJob {
        std::string* startFolder;
        std::string file;
        bool* handled;
    };
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            auto* job = static_cast<SJob*>(p);
            GtkFileChooser* chooser = ShownChooser();
            if (!chooser) return G_SOURCE_CONTINUE;
            // A chooser names its folder once it shows it (one showing the
            // recent files names none).
            if (job->startFolder) {
                EXPECT_TRUE(WaitFor([&] {
                    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
                    *job->startFolder = folder ? folder : "";
                    g_free(folder);
                    return !job->startFolder->empty();
                }));
            }
            if (job->file.empty()) {
                ClickChooserButton(chooser, GTK_RESPONSE_CANCEL);
            } else {
                gtk_file_chooser_set_filename(chooser, job->file.c_str());
                // Selected once its folder is read.
                EXPECT_TRUE(WaitFor([&] {
                    gchar* name = gtk_file_chooser_get_filename(chooser);
                    const bool selected = name && job->file == name;
                    g_free(name);
                    return selected;
                }));
                ClickChooserButton(chooser, GTK_RESPONSE_ACCEPT);
            }
            *job->handled = true;
            delete job;
            return G_SOURCE_REMOVE;
        },
        new SJob{startFolder, file, handled});
}

CPoint Centre(CWnd* w) {
    CRect r;
    w->GetWindowRect(&r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void ClickControl(CTorrentErzeugen& dlg, int id) {
    CPoint c = Centre(dlg.GetDlgItem(id));
    XClickAt(c.x, c.y);
}

CStringW ItemText(CTorrentErzeugen& dlg, int id) {
    CStringW t;
    dlg.GetDlgItemText(id, t);
    return t;
}


std::string PythonReads(const std::string& torrent) {
    return TestSupport::OutputOf(
        {"/usr/bin/python3", TRELVANIX_SOURCE_DIR "/tests/dialogs/read_torrent.py", torrent});
}

void Screenshot(CWnd& w, const char* name) {
    Platform::PumpMessages(200);
    CRect r;
    w.GetWindowRect(&r);
    r.left -= 8, r.top -= 40, r.right += 8, r.bottom += 8; // with a frame, if any
    if (r.left < 0) r.left = 0;
    if (r.top < 0) r.top = 0;
    GdkPixbuf* shot =
        gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
    if (!shot) return;
    gdk_pixbuf_save(shot, TestSupport::ScreenshotPath(name).c_str(), "png", nullptr, nullptr);
    g_object_unref(shot);
}

std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// A main window that records its close instead of shutting down.
class CProbeWindow : public CTorrentAnzeige {
protected:
    void OnClose() override {}
};

struct MakeTorrentDialog : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dir, regFile;
    std::vector<CStringW> messages;

    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        dir = TestSupport::MakeTempDir("mkt");
        regFile = dir + "Trelvanix.reg";
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
            messages.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        Platform::SetMessageBoxHook(nullptr);
        Platform::SetFolderHook(nullptr);
        Platform::SetFileHook(nullptr);
    }

    // Folder "set" with three files (one empty) below dir.
    std::string MakeSet(size_t bigSize = 300000) {
        std::filesystem::create_directories(dir + "src/set");
        std::string big(bigSize, '\0');
        for (size_t i = 0; i < big.size(); ++i)
            big[i] = char(i * 31 + i / 977);
        TestSupport::WriteBytes(dir + "src/set/big.bin", big);
        TestSupport::WriteBytes(dir + "src/set/empty", "");
        TestSupport::WriteBytes(dir + "src/set/small.txt", "small file\n");
        Platform::SetFolderHook([this](const CStringW&, const CStringW&, CStringW& chosen) {
            chosen = Wide(dir + "src/set");
            return true;
        });
        return dir + "src/set/";
    }

    std::unique_ptr<CRegistryStore> Saved() {
        auto saved = std::make_unique<CRegistryStore>();
        saved->Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        return saved;
    }
};

// Holds the worker after its first piece until abort is asked for.
struct HeldWorker {
    std::mutex m;
    std::condition_variable cv;
    std::atomic<bool> reached{false};
    void Attach(CTorrentErzeugen& dlg) {
        dlg.m_AfterPiece = [this, &dlg](int piece) {
            if (piece != 0) return;
            reached = true;
            std::unique_lock<std::mutex> lock(m);
            while (!dlg.AbortRequested())
                cv.wait_for(lock, std::chrono::milliseconds(5));
        };
    }
};

} // namespace

TEST_F(MakeTorrentDialog, DoubleClickOpensItTrackersAreTypedAndMakeWritesTheTorrent) {
    MakeSet();
    const std::string target = dir + "made.torrent";
    app.WriteProfileStringW(L"Configuration", L"Torrents", Wide(TestSupport::MakeTempDir("data")));
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
    CProbeWindow w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x12EF0000, CRect(100, 100, 500, 300), nullptr, 0));
    w.ShowWindow(SW_SHOW);
    ASSERT_TRUE(WaitFor([&] { return w.IsWindowVisible() != FALSE; }));
    CPoint origin(0, 0);
    w.ClientToScreen(&origin);
    Platform::PumpMessages(300);

    bool scripted = false;
    std::string pythonSaw;
    CStringW shownHash;
    WhenDialogOpens([&](CTorrentErzeugen& dlg) {
        EXPECT_EQ(ItemText(dlg, 1056), L"auto");
        EXPECT_EQ(ItemText(dlg, 1051), L"no file");
        // A double click on the tracker list's free space adds "http://"
        // with tier 0 and edits it.
        CListCtrl& trackers = dlg.m_TrackerList;
        CRect list;
        trackers.GetWindowRect(&list);
        XDoubleClickAt(list.left + 30, list.bottom - 10);
        ASSERT_TRUE(WaitFor([&] { return trackers.GetEditControl() != nullptr; }));
        EXPECT_EQ(trackers.GetItemText(0, 0), L"http://");
        EXPECT_EQ(trackers.GetItemText(0, 1), L"0");
        // A wrong prefix is kept as typed and the editor opens again.
        XTypeText("ftp://x");
        XTapKey("Return");
        ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(0, 0) == L"ftp://x"; }));
        ASSERT_TRUE(WaitFor([&] { return trackers.GetEditControl() != nullptr; }));
        // An upper-case prefix is accepted and keeps its case.
        XTypeText("HTTP://127.0.0.1:6969/announce");
        XTapKey("Return");
        ASSERT_TRUE(WaitFor([&] {
            return trackers.GetEditControl() == nullptr &&
                   trackers.GetItemText(0, 0) == L"HTTP://127.0.0.1:6969/announce";
        }));
        Platform::PumpMessages(100);
        EXPECT_EQ(trackers.GetEditControl(), nullptr);

        // The tier menu: "+" raises the tier by one.
        CRect cell;
        trackers.GetSubItemRect(0, 1, LVIR_BOUNDS, &cell);
        CPoint at((cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2);
        trackers.ClientToScreen(&at);
        ClickMenuEntryWhenOpen(L"+");
        XRightClickAt(at.x, at.y);
        ASSERT_TRUE(WaitFor([&] { return trackers.GetItemText(0, 1) == L"1"; }));

        // The files of a folder, the target, the piece size one up from auto.
        ClickControl(dlg, 1034);
        ASSERT_TRUE(WaitFor([&] { return dlg.Files().size() == 3; }));
        EXPECT_EQ(ItemText(dlg, 1051), L"3 files");
        dlg.SetDlgItemText(1039, Wide(target));
        ClickControl(dlg, 1053);
        ASSERT_TRUE(WaitFor([&] { return ItemText(dlg, 1056) == L"16384"; }));
        dlg.CheckDlgButton(1087, 1);
        dlg.SetDlgItemText(1036, L"made by a test");
        Screenshot(dlg, "make-torrent-dialog.png");

        ClickControl(dlg, 1038);
        ASSERT_TRUE(WaitFor([&] { return !ItemText(dlg, 1049).IsEmpty(); }, 30000)) << messages.size();
        ASSERT_TRUE(WaitFor([&] { return dlg.GetDlgItem(1038)->IsWindowEnabled() != FALSE; }));
        shownHash = ItemText(dlg, 1049);
        EXPECT_EQ(dlg.m_Progress.GetPos(), 19); // 300011 bytes in 16 KiB pieces
        Screenshot(dlg, "make-torrent-made.png");
        pythonSaw = PythonReads(target);
        XTapKey("Escape");
        scripted = true;
    });
    XDoubleClickAt(origin.x + 200, origin.y + 80);
    ASSERT_TRUE(WaitFor([&] { return scripted && OpenDialog() == nullptr; }, 90000));
    EXPECT_TRUE(messages.empty()) << messages.front().GetString();

    ASSERT_FALSE(shownHash.IsEmpty());
    EXPECT_NE(pythonSaw.find("info-hash " + WideToUtf8(shownHash) + "\n"), std::string::npos)
        << pythonSaw;
    // Last listed first; the folder is the torrent's name.
    EXPECT_NE(pythonSaw.find("name set\n"), std::string::npos) << pythonSaw;
    // A single tracker is written as the plain announce address, without a tier.
    EXPECT_NE(pythonSaw.find("tracker 0 HTTP://127.0.0.1:6969/announce\n"), std::string::npos) << pythonSaw;
    EXPECT_NE(pythonSaw.find("private 1\n"), std::string::npos) << pythonSaw;
    EXPECT_NE(pythonSaw.find("comment made by a test\n"), std::string::npos) << pythonSaw;
    EXPECT_NE(pythonSaw.find("creator Trelvanix "), std::string::npos) << pythonSaw;
    EXPECT_EQ(pythonSaw.find(" pad"), std::string::npos) << pythonSaw;

    // Escape saved what the dialog held (the file list is not kept).
    auto saved = Saved();
    EXPECT_EQ(*saved->GetDword(L"MakeTorrent", L"Trackers"), 1u);
    EXPECT_EQ(*saved->GetString(L"MakeTorrent", L"Tracker URL 00"), L"HTTP://127.0.0.1:6969/announce");
    EXPECT_EQ(*saved->GetString(L"MakeTorrent", L"Tracker TIER 00"), L"1");
    EXPECT_EQ(*saved->GetString(L"MakeTorrent", L"Torrent File Name"), Wide(target));
    EXPECT_EQ(*saved->GetDword(L"MakeTorrent", L"MTT Piece Size"), 14u);
    EXPECT_EQ(*saved->GetString(L"MakeTorrent", L"Last Folder"), Wide(dir + "src/set/"));
    w.DestroyWindow();
}

// "Add File" keeps its chooser for the dialog's life: the second one opens
// in the folder the first file was chosen from.
TEST_F(MakeTorrentDialog, AddFileOpensWhereTheLastFileWasChosen) {
    setenv("GSETTINGS_BACKEND", "memory", 1); // the chooser keeps its settings in memory only
    const std::string set = MakeSet();
    std::string secondStart;
    bool firstHandled = false, secondHandled = false;
    CStringW firstBase;
    CTorrentErzeugen dlg;
    WhenDialogOpens([&](CTorrentErzeugen& d) {
        WhenChooserOpens(nullptr, set + "small.txt", &firstHandled);
        ClickControl(d, 1032);
        ASSERT_TRUE(WaitFor([&] { return firstHandled && d.Files().size() == 1; }));
        firstBase = d.Files()[0].base;
        WhenChooserOpens(&secondStart, "", &secondHandled);
        ClickControl(d, 1032);
        ASSERT_TRUE(WaitFor([&] { return secondHandled && ShownChooser() == nullptr; }));
        d.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_TRUE(secondHandled);
    EXPECT_EQ(firstBase, Wide(set));
    EXPECT_EQ(secondStart + "/", set);
}

// "Add File" knows a listed file by its full path, also once the names
// start at the files' common folder: the first of two files of one folder,
// chosen again, is refused.
TEST_F(MakeTorrentDialog, AddFileRefusesAFileListedAlready) {
    setenv("GSETTINGS_BACKEND", "memory", 1); // the chooser keeps its settings in memory only
    const std::string set = MakeSet();
    struct Step {
        const char* file;
        size_t files, messages; // listed and shown after the step
    };
    const Step steps[] = {{"small.txt", 1, 0}, {"big.bin", 2, 0}, {"small.txt", 2, 1}};
    std::vector<CStringW> names;
    CStringW count;
    CTorrentErzeugen dlg;
    WhenDialogOpens([&](CTorrentErzeugen& d) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.file);
            const size_t files = d.Files().size(), shown = messages.size();
            bool handled = false;
            WhenChooserOpens(nullptr, set + s.file, &handled);
            ClickControl(d, 1032);
            ASSERT_TRUE(
                WaitFor([&] { return handled && (d.Files().size() != files || messages.size() != shown); }));
            EXPECT_EQ(d.Files().size(), s.files);
            EXPECT_EQ(messages.size(), s.messages);
        }
        for (const auto& f : d.Files())
            names.push_back(f.name);
        count = ItemText(d, 1051);
        d.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(names, (std::vector<CStringW>{L"set/small.txt", L"set/big.bin"}));
    EXPECT_EQ(count, L"2 files");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], L"File already in list.");
}

TEST_F(MakeTorrentDialog, SettingsComeBackInTheNextDialog) {
    // Stored as a run before left them: one node without a value, a piece
    // size index above the range the dialog restores.
    app.WriteProfileInt(L"MakeTorrent", L"Trackers", 2);
    app.WriteProfileStringW(L"MakeTorrent", L"Tracker URL 00", L"udp://127.0.0.1:6969");
    app.WriteProfileStringW(L"MakeTorrent", L"Tracker TIER 00", L"2");
    app.WriteProfileInt(L"MakeTorrent", L"Nodes", 1);
    app.WriteProfileInt(L"MakeTorrent", L"WebSeeds", 1);
    app.WriteProfileStringW(L"MakeTorrent", L"WebSeed 00", L"http://127.0.0.1:8000/");
    app.WriteProfileStringW(L"MakeTorrent", L"Torrent Comment", L"line one\r\nline two");
    app.WriteProfileInt(L"MakeTorrent", L"MTT Piece Size", 25);
    app.WriteProfileInt(L"MakeTorrent", L"MTF Column Width 00", 12);

    std::array<CStringW, 10> seen;
    {
        CTorrentErzeugen dlg;
        WhenDialogOpens([&](CTorrentErzeugen& d) {
            seen = {d.m_TrackerList.GetItemText(0, 0), d.m_TrackerList.GetItemText(0, 1),
                    d.m_TrackerList.GetItemText(1, 0), d.m_TrackerList.GetItemText(1, 1),
                    d.m_NodeList.GetItemText(0, 0),    d.m_WebSeedList.GetItemText(0, 0),
                    ItemText(d, 1036),                 ItemText(d, 1056)};
            CStringW width;
            width.Format(L"%d", d.m_FileList.GetColumnWidth(0));
            seen[8] = width;
            // "-" goes down to auto and stops there.
            for (int i = 0; i < 9; ++i)
                d.SendMessageW(WM_COMMAND, MAKEWPARAM(1055, BN_CLICKED), 0);
            seen[9] = ItemText(d, 1056);
            d.m_NodeList.InsertItem(1, L"127.0.0.1:6881");
            Screenshot(d, "make-torrent-restored.png");
            d.SendMessageW(WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    EXPECT_EQ(seen[0], L"udp://127.0.0.1:6969");
    EXPECT_EQ(seen[1], L"2");
    EXPECT_EQ(seen[2], L"Gaudi");
    EXPECT_EQ(seen[3], L"-1");
    EXPECT_EQ(seen[4], L"Gaudi");
    EXPECT_EQ(seen[5], L"http://127.0.0.1:8000/");
    EXPECT_EQ(WideToUtf8(seen[6]), "line one\r\nline two");
    EXPECT_EQ(seen[7], L"1048576");
    EXPECT_EQ(seen[8], L"30");
    EXPECT_EQ(seen[9], L"auto");

    // What Cancel saved comes back in the next dialog.
    CStringW nodeBack, pieceBack;
    {
        CTorrentErzeugen dlg;
        WhenDialogOpens([&](CTorrentErzeugen& d) {
            nodeBack = d.m_NodeList.GetItemText(1, 0);
            pieceBack = ItemText(d, 1056);
            d.SendMessageW(WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    }
    EXPECT_EQ(nodeBack, L"127.0.0.1:6881");
    EXPECT_EQ(pieceBack, L"auto");
    auto saved = Saved();
    EXPECT_EQ(*saved->GetDword(L"MakeTorrent", L"Nodes"), 2u);
    EXPECT_EQ(*saved->GetString(L"MakeTorrent", L"Node 00"), L"Gaudi");
    EXPECT_EQ(*saved->GetDword(L"MakeTorrent", L"MTF Column Width 00"), 30u);
}

TEST_F(MakeTorrentDialog, CancelWhileHashingStaysOpenUntilTheWorkerStopped) {
    MakeSet(2 << 20);
    const std::string target = dir + "kept.torrent";
    TestSupport::WriteBytes(target, "an older torrent");
    HeldWorker held;
    bool stayedOpen = false, closed = false;
    CTorrentErzeugen dlg;
    held.Attach(dlg);
    WhenDialogOpens([&](CTorrentErzeugen& d) {
        d.SendMessageW(WM_COMMAND, MAKEWPARAM(1034, BN_CLICKED), 0);
        d.SetDlgItemText(1039, Wide(target));
        ClickControl(d, 1038);
        ASSERT_TRUE(WaitFor([&] { return held.reached.load(); }));
        EXPECT_FALSE(d.GetDlgItem(1038)->IsWindowEnabled());
        // The first Cancel asks the worker to stop; the dialog stays.
        d.SendMessageW(WM_COMMAND, IDCANCEL, 0);
        stayedOpen = d.IsWindowVisible() && d.AbortRequested();
        ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
        EXPECT_EQ(messages[0], L"Could not make torrent file.\naborted");
        ASSERT_TRUE(WaitFor([&] { return d.GetDlgItem(1038)->IsWindowEnabled() != FALSE; }));
        EXPECT_EQ(d.m_Progress.GetPos(), 0);
        EXPECT_TRUE(ItemText(d, 1049).IsEmpty());
        // The second one closes.
        d.SendMessageW(WM_COMMAND, IDCANCEL, 0);
        closed = true;
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(stayedOpen);
    EXPECT_TRUE(closed);
    EXPECT_EQ(messages.size(), 1u);
    // The earlier file is untouched and nothing else was left beside it.
    EXPECT_EQ(TestSupport::ReadBytes(target), "an older torrent");
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"Trelvanix.reg", "kept.torrent", "src"}));
}

TEST_F(MakeTorrentDialog, TheProgramsEndWaitsForTheWorker) {
    MakeSet(2 << 20);
    const std::string target = dir + "never.torrent";
    HeldWorker held;
    CTorrentErzeugen dlg;
    held.Attach(dlg);
    const std::string before = TestSupport::ReadBytes(regFile);
    WhenDialogOpens([&](CTorrentErzeugen& d) {
        d.SendMessageW(WM_COMMAND, MAKEWPARAM(1034, BN_CLICKED), 0);
        d.SetDlgItemText(1039, Wide(target));
        d.SendMessageW(WM_COMMAND, MAKEWPARAM(1038, BN_CLICKED), 0);
        ASSERT_TRUE(WaitFor([&] { return held.reached.load(); }));
        // As a termination signal does it.
        Platform::DismissOpenDialogs();
        EXPECT_FALSE(d.IsHashing());
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_FALSE(dlg.IsHashing());
    EXPECT_FALSE(std::filesystem::exists(target));
    // A dismissed dialog saves nothing.
    EXPECT_EQ(TestSupport::ReadBytes(regFile), before);
}
