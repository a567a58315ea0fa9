// The DHT status dialogs on the X server, driven by real clicks and keys,
// showing our node as it runs among libtorrent DHT nodes (Debian's
// python3-libtorrent) on loopback; "Check DB" against the private MariaDB.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "dialogs/DhtInfoDialog.h"
#include "dialogs/DhtInfoHashStatusDialog.h"
#include "dialogs/DhtStatusTexts.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/database/TestDatabase.h"
#include "tests/dht/DHTTestSupport.h"
#include "tests/dht/LibtorrentNodes.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixDHT;
using DHTTest::IdFromHex;

namespace {

const NodeId kOurs = IdFromHex("0123456789abcdef0123456789abcdef01234567");
const NodeId kTheirs = IdFromHex("fedcba9876543210fedcba9876543210fedcba98");

// Runs the script inside the dialog's modal loop; a script that stopped
// early (a failed assertion) leaves the dialog, which then ends as Cancel.
void DuringModal(CDialog& dlg, std::function<void()> script) {
    TestSupport::RunFromLoop([&dlg, script = std::move(script)] {
        script();
        if (::testing::Test::HasFailure()) dlg.EndDialog(IDCANCEL);
    });
}

bool WaitFor(const std::function<bool()>& done) {
    return Platform::PumpMessagesUntil(done, 30000);
}

CPoint Centre(CWnd* control) {
    CRect r;
    control->GetClientRect(&r);
    CPoint p(r.Width() / 2, r.Height() / 2);
    control->ClientToScreen(&p);
    return p;
}

// A point in the first row of a list.
CPoint FirstRow(CWnd* list) {
    CRect r;
    list->GetClientRect(&r);
    CPoint p(r.Width() / 2, 10);
    list->ClientToScreen(&p);
    return p;
}

// A click after the pointer has moved over the window and GTK has taken the
// crossing in: a press that comes with the window's first crossing event
// is sometimes lost.
void ClickAt(CPoint p) {
    XMoveTo(p.x + 2, p.y + 2);
    gdk_display_sync(gdk_display_get_default());
    Platform::PumpMessagesUntil([] { return !gtk_events_pending(); }, 30000);
    XClickAt(p.x, p.y);
}

void ClickOn(CWnd* control) {
    ClickAt(Centre(control));
}

// The tree as lines of its texts, two blanks of indent per level.
void DumpTree(const CTreeCtrl& tree, HTREEITEM parent, int depth, std::vector<std::string>& out) {
    for (HTREEITEM item = tree.GetChildItem(parent); item; item = tree.GetNextSiblingItem(item)) {
        out.push_back(std::string(size_t(depth) * 2, ' ') + WideToUtf8(tree.GetItemText(item)));
        DumpTree(tree, item, depth + 1, out);
    }
}
std::vector<std::string> Tree(const CTreeCtrl& tree) {
    std::vector<std::string> out;
    DumpTree(tree, TVI_ROOT, 0, out);
    return out;
}
std::string Joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines)
        s += l + "\n";
    return s;
}

std::vector<std::string> Entries(CListBox& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.GetCount(); ++i) {
        CStringW t;
        list.GetText(i, t);
        out.push_back(WideToUtf8(t));
    }
    return out;
}

std::string Selected(CListBox& list) {
    CStringW t;
    if (list.GetText(list.GetCurSel(), t) == LB_ERR) return "(none)";
    return WideToUtf8(t);
}

std::string DlgText(CDialog& dlg, int id) {
    CStringW t;
    dlg.GetDlgItemText(id, t);
    return WideToUtf8(t);
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Waits until the window is on the screen, so that clicks reach it.
bool Painted(CWnd& window) {
    GtkWidget* top = window.GetTopWidget();
    const bool shown = top && WaitFor([&] {
                           GdkWindow* w = gtk_widget_get_window(top);
                           return gtk_widget_get_mapped(top) && w && gdk_window_is_viewable(w);
                       });
    gdk_display_sync(gdk_display_get_default());
    return shown;
}

// The window as it is drawn now (rendered off screen, so the picture shows
// the state the test just checked).
std::string Screenshot(CWnd& window, const std::string& name) {
    const std::string path = TestSupport::ScreenshotPath(name);
    GtkWidget* top = window.GetTopWidget();
    if (!top) return path;
    // The tree views lay their rows out when the loop is idle.
    Platform::PumpMessagesUntil([] { return !gtk_events_pending(); }, 30000);
    gtk_container_check_resize(GTK_CONTAINER(top));
    const int w = gtk_widget_get_allocated_width(top), h = gtk_widget_get_allocated_height(top);
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(top, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(image, path.c_str());
    cairo_surface_destroy(image);
    return path;
}

std::string Hex(const NodeId& id) {
    return WideToUtf8(DhtHashText(id));
}

// Our node among two libtorrent nodes: it knows them as bootstrap nodes,
// tracks our torrent (one of them reached through a PORT-style hint) and
// learns peers of both hashes from their announces.
struct DhtWorld {
    CLibtorrentNodes lt;
    std::unique_ptr<CDHTService> node;
    std::string ltPeer0, ltPeer1; // "address:port" of each libtorrent node's peer (its listen port)

    bool Start(std::string& why) {
        if (!lt.Start(TestSupport::SourceDir() + "/tests/support/peers/lt_dht_nodes.py",
                      {"127.72.0.1", "127.72.0.2"})) {
            why = "the libtorrent nodes did not start";
            return false;
        }
        SDHTServiceOptions o;
        o.id = IdFromHex("5a5a5a5a00000000000000000000000000000001");
        node = std::make_unique<CDHTService>(std::move(o));
        node->SetVersion("TX21");
        node->SetRateLimits(1e9f, 1e9f);
        if (!node->Start(L"127.0.0.1", L"0.0.0.0", 0, 6881)) {
            why = "our node did not bind";
            return false;
        }
        const std::string ourPort = std::to_string(GetSockAddrPort(node->GetBindAddress()));
        const auto& nodes = lt.Nodes();
        for (size_t i = 0; i < nodes.size(); ++i) {
            node->AddBootstrapNode(TestSupport::Wide(nodes[i].first + ":" + std::to_string(nodes[i].second)));
            lt.Command("add_node " + std::to_string(i) + " 127.0.0.1 " + ourPort, 30000);
        }
        node->AddInfoHash(kOurs, false, true);
        CDHTService::AddPeerNode(kOurs, nodes[0].first, WORD(nodes[0].second));
        // Node 0 announces the foreign hash, node 1 ours.
        lt.Command("announce 0 " + Hex(kTheirs), 30000);
        lt.Command("announce 1 " + Hex(kOurs), 30000);
        const bool ready = TestSupport::WaitUntil([&] {
            SDHTTableCopy copy;
            bool ownNode = CDHTService::GetInfoHashTables(kOurs, copy) &&
                           std::any_of(copy.tables.begin(), copy.tables.end(),
                                       [](const SDHTNodeList& l) { return !l.empty(); });
            bool master = node->WithCore([](CDHTCore& c) {
                size_t n = 0;
                for (const auto& l : c.Master())
                    n += l.size();
                return n >= 2;
            });
            return ownNode && master && !CDHTService::GetPeers(kOurs).empty() &&
                   !CDHTService::GetPeers(kTheirs).empty();
        });
        if (!ready) {
            why = "our node never learned the libtorrent nodes and both announces";
            return false;
        }
        ltPeer0 = WideToUtf8(DhtEndpointText(CDHTService::GetPeers(kTheirs)[0]));
        ltPeer1 = WideToUtf8(DhtEndpointText(CDHTService::GetPeers(kOurs)[0]));
        return true;
    }
};

struct DhtStatusDialog : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    static inline std::unique_ptr<DhtWorld> world;
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        if (!world) {
            world = std::make_unique<DhtWorld>();
            std::string why;
            if (!world->Start(why)) {
                world.reset();
                FAIL() << why;
            }
        }
    }
    static void TearDownTestSuite() { world.reset(); }
};

} // namespace

TEST_F(DhtStatusDialog, ListsTheTrackedHashesAndShowsTheTableOfTheChosenEntry) {
    const auto& ltNodes = world->lt.Nodes();
    const std::string ltNode0 = ltNodes[0].first + ":" + std::to_string(ltNodes[0].second);
    const std::string ltNode1 = ltNodes[1].first + ":" + std::to_string(ltNodes[1].second);
    CDhtInfoDialog dlg(nullptr, nullptr);
    std::vector<std::string> opened, ownHash, master, refreshed;
    std::string status, selectedAfterOpen, selectedAfterRefresh, shot;
    bool checkDbEnabled = true;
    DuringModal(dlg, [&] {
        // The one automatic refresh fills the list; "Master Table" (sorted
        // after the digits) is selected, and the tree is not rebuilt.
        ASSERT_TRUE(WaitFor([&] { return dlg.m_List.GetCount() == 3; }));
        ASSERT_TRUE(Painted(dlg));
        opened = Tree(dlg.m_Tree);
        selectedAfterOpen = Selected(dlg.m_List);
        status = DlgText(dlg, 1107);
        checkDbEnabled = dlg.GetDlgItem(191)->IsWindowEnabled() != FALSE;
        EXPECT_EQ(Entries(dlg.m_List), (std::vector<std::string>{Hex(kOurs), Hex(kTheirs), "Master Table"}));

        // A click on our hash shows its table and peers.
        ClickAt(FirstRow(&dlg.m_List));
        ASSERT_TRUE(WaitFor([&] { return dlg.m_Tree.GetItemText(dlg.m_Tree.GetRootItem()) == L"Info Hash"; }))
            << Selected(dlg.m_List);
        ownHash = Tree(dlg.m_Tree);
        shot = Screenshot(dlg, "dht-status.png");

        // The last entry by keyboard: the master table.
        XTapKey("End");
        ASSERT_TRUE(
            WaitFor([&] { return dlg.m_Tree.GetItemText(dlg.m_Tree.GetRootItem()) == L"Master Table"; }));
        master = Tree(dlg.m_Tree);
        Screenshot(dlg, "dht-status-master.png");

        // "Refresh" rebuilds the list and selects the master table again
        // without touching the tree; first move the selection away.
        XTapKey("Home");
        ASSERT_TRUE(
            WaitFor([&] { return dlg.m_Tree.GetItemText(dlg.m_Tree.GetRootItem()) == L"Info Hash"; }));
        dlg.SetDlgItemText(1107, L"-");
        ClickOn(dlg.GetDlgItem(190));
        ASSERT_TRUE(WaitFor([&] { return DlgText(dlg, 1107) != "-"; }));
        selectedAfterRefresh = Selected(dlg.m_List);
        refreshed = Tree(dlg.m_Tree);
        ClickOn(dlg.GetDlgItem(IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    SCOPED_TRACE("screenshot: " + shot);

    EXPECT_EQ(opened, (std::vector<std::string>{"Master Table", "  No Nodes", "  No Peers"}));
    EXPECT_EQ(selectedAfterOpen, "Master Table");
    EXPECT_TRUE(EndsWith(status, "  DHT tracks 2 info hashs")) << status;
    EXPECT_FALSE(checkDbEnabled);

    // Our hash: its node in a numbered list, the announcing peer.
    const std::string own = Joined(ownHash);
    EXPECT_TRUE(
        std::regex_match(own, std::regex("Info Hash\n  Nodes\n(    [0-9]{3}\n(      [0-9.]+:[0-9]+\n)+)+"
                                         "  1 Peers received after: [0-9]+s\n    [0-9.]+:[0-9]+\n")))
        << own;
    EXPECT_NE(own.find("      " + ltNode0 + "\n"), std::string::npos) << own;
    EXPECT_NE(own.find("    " + world->ltPeer1 + "\n"), std::string::npos) << own;

    // The master table: both libtorrent nodes, lists in order, no peers.
    const std::string m = Joined(master);
    EXPECT_TRUE(
        std::regex_match(m, std::regex("Master Table\n  Nodes\n(    [0-9]{3}\n(      [0-9.]+:[0-9]+\n)+)+"
                                       "  No Peers\n")))
        << m;
    EXPECT_NE(m.find("      " + ltNode0 + "\n"), std::string::npos) << m;
    EXPECT_NE(m.find("      " + ltNode1 + "\n"), std::string::npos) << m;
    std::vector<std::string> lists;
    for (const auto& line : master)
        if (line.size() == 7 && line.rfind("    ", 0) == 0) lists.push_back(line);
    EXPECT_TRUE(std::is_sorted(lists.begin(), lists.end())) << m;

    EXPECT_EQ(selectedAfterRefresh, "Master Table");
    EXPECT_EQ(refreshed, ownHash); // the selection came back silently
}

TEST_F(DhtStatusDialog, TorrentStatusShowsTheTorrentsNodesAndPeersOrKeepsItsPlaceholders) {
    // A dialog that tells when its one refresh has run.
    struct CProbe : CDhtInfoHashStatusDialog {
        using CDhtInfoHashStatusDialog::CDhtInfoHashStatusDialog;
        bool refreshed = false;
        void OnTimer(UINT_PTR id) override {
            CDhtInfoHashStatusDialog::OnTimer(id);
            if (id == kRefreshTimer) refreshed = true;
        }
    };
    const NodeId untracked = IdFromHex("00000000000000000000000000000000000000aa");
    struct Case {
        NodeId hash;
        const char* shot;
    };
    const auto& ltNodes = world->lt.Nodes();
    const std::string ltNode0 = ltNodes[0].first + ":" + std::to_string(ltNodes[0].second);
    for (const Case& c :
         {Case{kOurs, "dht-torrent-status.png"}, Case{untracked, "dht-torrent-status-untracked.png"}}) {
        CProbe dlg(c.hash, nullptr);
        std::vector<std::string> shown;
        std::string caption;
        DuringModal(dlg, [&] {
            ASSERT_TRUE(WaitFor([&] { return dlg.refreshed; }));
            shown = Tree(dlg.m_Tree);
            CStringW t;
            dlg.GetWindowTextW(t);
            caption = WideToUtf8(t);
            Screenshot(dlg, c.shot);
            ClickOn(dlg.GetDlgItem(IDOK));
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(caption, "DHT Torrent Status");
        const std::string tree = Joined(shown);
        if (c.hash == untracked) {
            EXPECT_EQ(shown, (std::vector<std::string>{Hex(untracked), "  No Nodes", "  No Peers"}));
            continue;
        }
        EXPECT_TRUE(std::regex_match(tree, std::regex(Hex(kOurs) +
                                                      "\n  Nodes\n(    [0-9]{3}\n(      [0-9.]+:[0-9]+\n)+)+"
                                                      "  Peers: 1\n    [0-9.]+:[0-9]+\n"
                                                      "  Peers received after: [0-9]+s\n")))
            << tree;
        EXPECT_NE(tree.find("      " + ltNode0 + "\n"), std::string::npos) << tree;
        EXPECT_NE(tree.find("    " + world->ltPeer1 + "\n"), std::string::npos) << tree;
    }
}

// "Check DB" on the private database server: a tracked hash with a row
// shows the row's name, one without a row and "Master Table" are not found.
struct DhtStatusCheckDb : TestDatabase::ConnectedDatabaseTest {
    CWinApp app{L"Trelvanix"};
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        ConnectedDatabaseTest::SetUp();
    }
};

TEST_F(DhtStatusCheckDb, FindsTheTorrentRowOfTheSelectedHash) {
    if (!db) return; // skipped or failed in the base
    CTorrentDataTable& t = *db->m_pTorrentDataTable;
    t.info_hash = Hex(kOurs);
    t.name = "Ünïcödé ‘name’ ' OR '1'='1";
    t.destination = "/tmp/";
    ASSERT_TRUE(t.Insert()) << Error();

    SDHTServiceOptions o;
    o.id = IdFromHex("5a5a5a5a00000000000000000000000000000002");
    CDHTService node(std::move(o));
    ASSERT_TRUE(node.Start(L"127.0.0.1", L"0.0.0.0", 0, 6881));
    node.AddInfoHash(kOurs, false, true);
    node.AddInfoHash(kTheirs, false, true);

    CDhtInfoDialog dlg(db.get(), nullptr);
    std::vector<std::string> statuses;
    bool enabled = false;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.m_List.GetCount() == 3; })) << Joined(Entries(dlg.m_List));
        ASSERT_TRUE(Painted(dlg));
        enabled = dlg.GetDlgItem(191)->IsWindowEnabled() != FALSE;
        auto check = [&] {
            const std::string before = DlgText(dlg, 1107);
            dlg.SetDlgItemText(1107, L"-");
            ClickOn(dlg.GetDlgItem(191));
            ASSERT_TRUE(WaitFor([&] { return DlgText(dlg, 1107) != "-"; })) << before;
            statuses.push_back(DlgText(dlg, 1107));
        };
        check(); // "Master Table" is selected
        ClickAt(FirstRow(&dlg.m_List));
        ASSERT_TRUE(WaitFor([&] { return Selected(dlg.m_List) == Hex(kOurs); }));
        check();
        // The button has the focus now: back to the list, one row down.
        dlg.GotoDlgCtrl(&dlg.m_List);
        ASSERT_TRUE(WaitFor([&] { return GetFocus() == &dlg.m_List; }));
        XTapKey("Down");
        ASSERT_TRUE(WaitFor([&] { return Selected(dlg.m_List) == Hex(kTheirs); }));
        check();
        Screenshot(dlg, "dht-status-check-db.png");
        ClickOn(dlg.GetDlgItem(IDOK));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(enabled);
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_TRUE(EndsWith(statuses[0], "  DB: info hash 'Master Table' not found")) << statuses[0];
    EXPECT_TRUE(EndsWith(statuses[1], "  DB: '" + Hex(kOurs) + "' = 'Ünïcödé ‘name’ ' OR '1'='1'"))
        << statuses[1];
    EXPECT_TRUE(EndsWith(statuses[2], "  DB: info hash '" + Hex(kTheirs) + "' not found")) << statuses[2];
}
