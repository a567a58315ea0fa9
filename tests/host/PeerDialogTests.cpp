// The peer information dialog of a torrent window in a running main window,
// on the X server and driven by real pointer and key input, with outside
// peers (python3-libtorrent) on [::1] and 127.0.0.2 and a second main
// window on loopback; and the texts of its columns.
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include <gdk/gdk.h>
#include <glib.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "dialogs/PeerInfoDialog.h"
#include "host/GeoIPDatenbank.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/HostLookup.h"
#include "platform/SystemMetrics.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/gui/XInput.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

// Last: the X headers define short macro names.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xutil.h>

namespace lt = libtorrent;
using namespace TorrentTestKit;

// ---- column texts ---------------------------------------------------------------------------

TEST(PeerColumnTexts, SizesAndRates) {
    const struct {
        std::int64_t bytes;
        const wchar_t* text;
    } sizes[] = {{0, L""},
                 {1, L"1"},
                 {2048, L"2048"},
                 {2049, L"2K"},
                 {2097152, L"2048K"},
                 {2097153, L"2M"},
                 {5368709120LL, L"5120M"},
                 {5368709121LL, L"5G"},
                 {-1, L"17179869183G"}}; // an engine counter gone wrong stays a number
    for (const auto& c : sizes)
        EXPECT_EQ(PeerSizeText(c.bytes), CStringW(c.text)) << c.bytes;
    const struct {
        double rate;
        const wchar_t* text;
    } rates[] = {{0.0, L""},         {0.049, L""},         {-5.0, L""},           {0.05, L"0.1"},
                 {2048.0, L"2048.0"}, {3000.0, L"2.9K"},   {2097152.0, L"2048.0K"}, {3145728.0, L"3.0M"},
                 {6442450944.0, L"6.0G"}};
    for (const auto& c : rates)
        EXPECT_EQ(PeerRateText(c.rate), CStringW(c.text)) << c.rate;
}

TEST(PeerColumnTexts, Connection) {
    using pi = lt::peer_info;
    const struct {
        lt::peer_flags_t flags;
        lt::peer_source_flags_t source;
        const wchar_t* text;
    } cases[] = {
        {pi::local_connection | pi::rc4_encrypted, pi::tracker | pi::dht, L"~TKR,DHT \u25BA~"},
        {pi::connecting | pi::local_connection, pi::tracker, L"\u25A0"},
        {{}, {}, L"\u25C4"},
        {pi::plaintext_encrypted, pi::pex, L"~PEX \u25C4"},
        {pi::local_connection, pi::tracker | pi::dht | pi::pex | pi::lsd | pi::resume_data,
         L"TKR,DHT,PEX,LSD,FRD \u25BA"},
        {pi::local_connection, pi::incoming, L"\u25BA"},
    };
    for (const auto& c : cases) {
        lt::peer_info p;
        p.flags = c.flags;
        p.source = c.source;
        EXPECT_EQ(PeerConnectionText(p), CStringW(c.text)) << static_cast<std::uint32_t>(c.flags);
    }
}

TEST(PeerColumnTexts, PercentOfTheWantedPieces) {
    const lt::download_priority_t skip = lt::dont_download, want = lt::default_priority;
    auto pieces = [](int size, std::initializer_list<int> set) {
        lt::typed_bitfield<lt::piece_index_t> b(size, false);
        for (int i : set)
            b.set_bit(lt::piece_index_t(i));
        return b;
    };
    int count = 0;
    lt::bitfield wanted = WantedPieces({want, skip, want, skip, want}, count);
    EXPECT_EQ(count, 3);
    // Pieces we skip do not count, whether the peer has them or not.
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent(pieces(5, {0, 1, 3}), wanted, count)), L"33.3");
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent(pieces(5, {0, 2, 4}), wanted, count)), L"100.0");
    // No piece map from the peer, or no priorities of ours: unknown.
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent({}, wanted, count)), L"-");
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent(pieces(5, {0}), lt::bitfield(), 0)), L"-");
    // Nothing wanted: all of it.
    lt::bitfield none = WantedPieces({skip, skip}, count);
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent(pieces(2, {}), none, count)), L"100.0");
    EXPECT_EQ(PeerPercentText(true, 12.0f), L"Seed");

    // Many pieces over many words, the last one partly used.
    std::vector<lt::download_priority_t> many(100001, skip);
    for (size_t i = 0; i < many.size(); i += 3)
        many[i] = want; // 33,334 wanted
    wanted = WantedPieces(many, count);
    ASSERT_EQ(count, 33334);
    lt::typed_bitfield<lt::piece_index_t> half(100001, false);
    for (int i = 0; i < 100001; i += 6)
        half.set_bit(lt::piece_index_t(i)); // every other wanted piece: 16,667
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent(half, wanted, count)), L"50.0");
    half.set_all();
    EXPECT_EQ(PeerPercentText(false, PeerHavePercent(half, wanted, count)), L"100.0");
}

TEST(PeerColumnTexts, RangesAddressesAndRemoteNames) {
    EXPECT_EQ(PeerRangeText(L"10.1.2.3"), L"10.1.2.*");
    EXPECT_EQ(PeerRangeText(L"::1"), L"");
    EXPECT_EQ(PeerAddressText(lt::tcp::endpoint(lt::make_address("::1"), 80)), L"::1");
    EXPECT_EQ(PeerAddressText(lt::tcp::endpoint(lt::make_address("127.0.0.2"), 80)), L"127.0.0.2");
    EXPECT_EQ(PeerPlainText("Client\r\n1.0\a"), L"Client1.0");
    EXPECT_EQ(PeerPlainText(std::string(300, 'x')).GetLength(), 255);
    EXPECT_EQ(PeerPlainText("na\xC3\xAFve"), L"na\u00EFve");
    EXPECT_FALSE(PeerPlainText("\xFF\xFE bad").IsEmpty());
}

TEST(PeerColumnTexts, CountriesOfBothAddressFamilies) {
    CGeoIPDatenbank db;
    auto v6 = [](const char* text) { return lt::make_address_v6(text).to_bytes(); };
    EXPECT_EQ(db.CountryCodeV6(v6("2001:4860:4860::8888").data()), "--"); // no database loaded
    if (!db.LoadCountryV6Db(L"/usr/share/GeoIP/GeoIPv6.dat")) GTEST_SKIP() << "no GeoIPv6.dat";
    EXPECT_FALSE(db.LoadCountryV6Db(L"/nonexistent/GeoIPv6.dat"));
    EXPECT_EQ(db.CountryCodeV6(v6("2001:4860:4860::8888").data()), "US");
    EXPECT_EQ(db.CountryCodeV6(v6("::1").data()), "--");
    EXPECT_EQ(db.CountryCodeV6(nullptr), "--");
}

// Loaded on a worker: the first lookup waits for the load and sees its
// result; a load that finds nothing leaves the lookups answering "--".
TEST(PeerColumnTexts, CountriesLoadedInTheBackground) {
    auto v6 = [](const char* text) { return lt::make_address_v6(text).to_bytes(); };
    {
        CGeoIPDatenbank db;
        db.LoadInBackground([](CGeoIPDatenbank& geo) { geo.LoadCountryV6Db(L"/nonexistent/GeoIPv6.dat"); });
        EXPECT_EQ(db.CountryCodeV6(v6("2001:4860:4860::8888").data()), "--");
    }
    if (!std::filesystem::exists("/usr/share/GeoIP/GeoIPv6.dat")) GTEST_SKIP() << "no GeoIPv6.dat";
    CGeoIPDatenbank db;
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    db.LoadInBackground([&](CGeoIPDatenbank& geo) {
        started.set_value();
        released.wait(); // held until the lookup below is on its way
        geo.LoadCountryV6Db(L"/usr/share/GeoIP/GeoIPv6.dat");
    });
    started.get_future().wait();
    std::thread releaser([&] { release.set_value(); });
    EXPECT_EQ(db.CountryCodeV6(v6("2001:4860:4860::8888").data()), "US");
    releaser.join();
}

// ---- the dialog with real peers --------------------------------------------------------------

namespace {

lt::tcp::endpoint Endpoint(const char* address, int port) {
    return lt::tcp::endpoint(lt::make_address(address), std::uint16_t(port));
}

int PortOf(CChildProcess& peer) { return std::stoi(peer.LastLine("PORT").substr(5)); }

// Runs script from inside the next nested loop (a menu or a modal dialog),
// polling every 50 ms until it returns true.
void WhenPossible(std::function<bool()> script) {
    TestSupport::RunFromLoopUntil(std::move(script), 50);
}

using SProgram = SLoopbackProgram;

struct PeerDialogFixture : CLoopbackFixture {
    CChildProcess v6Peer, v4Peer;
    SProgram first;
    CPeerInfoDialog* dialog = nullptr;
    std::vector<std::string> lookedUp;
    std::vector<UINT_PTR> heldTasks;

    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        CLoopbackFixture::SetUp();
        torrentPath = seedDir + "payload.torrent";
        MakeFile(seedDir + "payload.bin", 8 << 20, 7);
        ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 64));
    }
    void TearDown() override {
        v6Peer.Stop();
        v4Peer.Stop();
        if (first.window && first.window->m_hWnd) first.window->DestroyWindow();
        Platform::SetHostLookupHook(nullptr);
        CLoopbackFixture::TearDown();
    }

    // A main window seeding (or, with another folder, downloading) the
    // torrent slowly, so no peer finishes while a test runs.
    void Open(SProgram& p, const std::string& downloadDir) {
        ASSERT_NO_FATAL_FAILURE(OpenProgram(p, downloadDir, [](CWinApp& app) {
            app.WriteProfileInt(L"DHT", L"Use LT DHT", 1);
            app.WriteProfileInt(L"DHT", L"DHTPort", 0);
            app.WriteProfileInt(L"Connection", L"MaxUploadRate", 32768);
        }));
        ASSERT_NO_FATAL_FAILURE(AddTorrentTo(p));
    }
    void OpenSeeding() {
        Open(first, seedDir);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return first.torrent->m_Handle.status().state == lt::torrent_status::seeding; }, 20000));
    }
    // The dialog as the torrent window's "Show Peers" makes it.
    void ShowDialog(SProgram& p) {
        dialog = new CPeerInfoDialog(p.torrent, p.torrent, L"Liberation Sans", L"payload - Trelvanix Peer Info");
        p.torrent->m_pPeerDialog = dialog;
        ASSERT_TRUE(dialog->Create(137));
        dialog->MoveWindow(40, 40, 900, 300);
        dialog->ShowWindow(SW_SHOW);
    }
    void HoldLookups() {
        Platform::SetHostLookupHook([this](UINT_PTR task, const std::string& query, bool reverse) {
            EXPECT_TRUE(reverse) << query;
            lookedUp.push_back(query);
            heldTasks.push_back(task);
            return true;
        });
    }
    // An outside peer dialled by the program.
    void StartOutsider(CChildProcess& peer, const char* address, const char* shown) {
        ASSERT_TRUE(StartPeer(peer, torrentPath, TestSupport::MakeTempDir("outsider"),
                              {"--leech", "--address", address}, false));
        first.torrent->m_Handle.connect_peer(Endpoint(shown, PortOf(peer)));
    }
    // The row of an endpoint, else one of its address.
    const SPeerRow* Row(const lt::tcp::endpoint& at) const {
        const SPeerRow* same = nullptr;
        for (const auto& entry : dialog->Rows()) {
            if (entry.second.peer.ip == at) return &entry.second;
            if (entry.second.peer.ip.address() == at.address()) same = &entry.second;
        }
        return same;
    }
    int RowsOf(const lt::address& address) const {
        int n = 0;
        for (const auto& entry : dialog->Rows())
            n += entry.second.peer.ip.address() == address;
        return n;
    }
    int ItemOf(const lt::tcp::endpoint& at) const {
        const SPeerRow* row = Row(at);
        for (int i = 0; row && i < dialog->m_PeerList.GetItemCount(); ++i)
            if (dialog->m_PeerList.GetItemData(i) == reinterpret_cast<UINT_PTR>(row)) return i;
        return -1;
    }
    CStringW Cell(const lt::tcp::endpoint& at, int column) const {
        const int item = ItemOf(at);
        return item < 0 ? CStringW(L"(no row)") : dialog->m_PeerList.GetItemText(item, column);
    }
    // A connected peer's row, listed with its client.
    bool WaitForRow(const lt::tcp::endpoint& at, int ms = 20000) {
        return Platform::PumpMessagesUntil(
            [&] {
                const SPeerRow* row = Row(at);
                return row && row->peer.ip == at && ItemOf(at) >= 0 &&
                       !(row->peer.flags & lt::peer_info::connecting) &&
                       !(row->peer.flags & lt::peer_info::handshake);
            },
            ms);
    }
    // Clicks a check box of the dialog with the real pointer.
    void ClickCheckBox(int id) {
        CWnd* box = dialog->GetDlgItem(id);
        ASSERT_NE(box, nullptr);
        CRect r;
        box->GetWindowRect(&r);
        XClickAt(r.left + 6, r.CenterPoint().y);
    }
    bool Connected(CTorrentDiagramm* t, const lt::tcp::endpoint& at) {
        std::vector<lt::peer_info> peers;
        t->m_Handle.get_peer_info(peers);
        for (const auto& p : peers)
            if (p.ip == at) return true;
        return false;
    }
    // Right-clicks a row with the real pointer.
    void RightClickRow(const lt::tcp::endpoint& at) {
        const int item = ItemOf(at);
        ASSERT_GE(item, 0);
        CRect r;
        dialog->m_PeerList.GetItemRect(item, &r, LVIR_BOUNDS);
        CPoint p(r.left + 30, r.CenterPoint().y);
        dialog->m_PeerList.ClientToScreen(&p);
        XRightClickAt(p.x, p.y);
    }
    // Clicks a menu entry by its text once the menu is open; the texts of
    // the menu go to entries.
    void ChooseFromMenu(const CStringW& text, std::vector<CStringW>* entries) {
        WhenPossible([=] {
            const CMenu* menu = Platform::OpenMenu();
            if (!menu) return false;
            UINT id = 0;
            for (const auto& item : menu->Items()) {
                if (entries) entries->push_back(item.text);
                if (item.text == text) id = item.id;
            }
            RECT r;
            if (!id || !Platform::OpenMenuItemRect(id, &r)) {
                Platform::DismissOpenMenus();
                return true;
            }
            XClickAt((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            return true;
        });
    }
    void Screenshot(const char* name, CWnd* window = nullptr) {
        CRect r;
        (window ? window : dialog)->GetWindowRect(&r);
        if (!window) Platform::PumpMessages(200);
        GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height());
        if (!shot) return;
        gdk_pixbuf_save(shot, TestSupport::ScreenshotPath(name).c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
};

} // namespace

TEST_F(PeerDialogFixture, BothAddressFamiliesAreListedAndABanCutsTheIPv4PeerOff) {
    HoldLookups();
    OpenSeeding();
    ShowDialog(first);
    StartOutsider(v6Peer, "[::1]", "::1");
    const lt::tcp::endpoint v6 = Endpoint("::1", PortOf(v6Peer));
    ASSERT_TRUE(WaitForRow(v6)) << "the IPv6 peer was never listed";
    StartOutsider(v4Peer, "127.0.0.2", "127.0.0.2");
    const lt::tcp::endpoint v4 = Endpoint("127.0.0.2", PortOf(v4Peer));
    ASSERT_TRUE(WaitForRow(v4)) << "the IPv4 peer after the IPv6 one was never listed";

    EXPECT_EQ(Cell(v6, 0), L"::1");
    EXPECT_EQ(Cell(v4, 0), L"127.0.0.2");
    EXPECT_NE(Row(v4)->clientLower.Find(L"libtorrent"), -1) << Cell(v4, 2).GetString();
    EXPECT_EQ(Cell(v4, 9), L"\u25BA"); // dialled by us, from no list
    EXPECT_EQ(Cell(v6, 9), L"\u25BA");
    // One reverse lookup per row, of its address only.
    ASSERT_EQ(lookedUp.size(), 2u);
    EXPECT_EQ(lookedUp[0], "::1");
    EXPECT_EQ(lookedUp[1], "127.0.0.2");
    EXPECT_EQ(dialog->PendingLookups(), 2u);

    // The names arrive: a usable one is shown, one starting with '.' is not.
    ASSERT_TRUE(Platform::AnswerHostLookup(heldTasks[1], true, "peer-two.test"));
    ASSERT_TRUE(Platform::AnswerHostLookup(heldTasks[0], true, ".bad"));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return dialog->PendingLookups() == 0; }, 30000));
    EXPECT_EQ(Cell(v4, 0), L"peer-two.test");
    EXPECT_EQ(Cell(v6, 0), L"::1");
    // "Show IPs" clicked: addresses again.
    Screenshot("peer-dialog-names.png");
    ClickCheckBox(1045);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return dialog->ShowsIps() != FALSE; }, 30000));
    EXPECT_EQ(Cell(v4, 0), L"127.0.0.2");
    Screenshot("peer-dialog-addresses.png");

    // Banned from its menu: the peer is cut off, its row marked.
    std::vector<CStringW> entries;
    ChooseFromMenu(L"Ban 127.0.0.2", &entries);
    RightClickRow(v4);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Row(v4) && Row(v4)->banned; }, 10000));
    EXPECT_EQ(entries, (std::vector<CStringW>{L"Ban 127.0.0.2", L"Ban 127.0.0.*"}));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !Connected(first.torrent, v4); }, 10000))
        << "the banned peer is still connected";
    EXPECT_TRUE(Connected(first.torrent, v6));
    ASSERT_NE(first.window->IpFilter(), nullptr);
    EXPECT_TRUE(first.window->IpFilter()->access(lt::make_address("127.0.0.2")) & lt::ip_filter::blocked);
    EXPECT_FALSE(first.window->IpFilter()->access(lt::make_address("127.0.0.3")) & lt::ip_filter::blocked);

    // The ban is in the filter file the closing program writes.
    first.window->SendMessageW(WM_CLOSE);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !first.window->m_hWnd; }, 60000));
    const std::string file = TestSupport::ReadBytes(first.dataDir + "IpAddress.FilterData");
    EXPECT_NE(file.find("\r\n127.0.0.2 - 127.0.0.2, 1,\r\n"), std::string::npos) << file;
}

TEST_F(PeerDialogFixture, AMessageReachesASecondProgram) {
    OpenSeeding();
    SProgram second;
    Open(second, TestSupport::MakeTempDir("down"));
    const lt::tcp::endpoint secondAtFirst = Endpoint("127.0.0.1", second.window->Session()->listen_port());
    first.torrent->m_Handle.connect_peer(secondAtFirst);
    ShowDialog(first);
    ASSERT_TRUE(WaitForRow(secondAtFirst));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Cell(secondAtFirst, 8).Find(L"LT_chat") >= 0; }, 10000))
        << Cell(secondAtFirst, 8).GetString();
    EXPECT_TRUE(Row(secondAtFirst)->hasExtensions);

    // "Send Message", the text typed into the message dialog, "Send".
    bool typed = false;
    WhenPossible([&] {
        CWnd* focus = GetFocus();
        CWnd* box = focus ? focus->GetParent() : nullptr;
        auto* message = dynamic_cast<CDialog*>(box);
        if (!message || message == dialog || message->m_nIDTemplate != 140) return false;
        XTypeText("hello from the peer list");
        WhenPossible([&, message] {
            CStringW text;
            message->GetDlgItemText(1042, text);
            if (text != L"hello from the peer list") return false;
            Screenshot("peer-message.png", message);
            CRect send;
            message->GetDlgItem(IDOK)->GetWindowRect(&send);
            XClickAt(send.CenterPoint().x, send.CenterPoint().y);
            typed = true;
            return true;
        });
        return true;
    });
    std::vector<CStringW> entries;
    ChooseFromMenu(L"Send Message", &entries);
    RightClickRow(secondAtFirst);
    const std::wstring line = L"127.0.0.1: hello from the peer list\r\n";
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return second.MainLog().find(line) != std::wstring::npos; }, 20000))
        << second.MainLog();
    EXPECT_TRUE(typed);
    EXPECT_EQ(entries, (std::vector<CStringW>{L"Send Message", L"Ban 127.0.0.1", L"Ban 127.0.0.*"}));

    // Its /24 range banned: the ban entries are gone from its menu.
    entries.clear();
    ChooseFromMenu(L"Ban 127.0.0.*", &entries);
    RightClickRow(secondAtFirst);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Row(secondAtFirst) && Row(secondAtFirst)->banned; }, 10000));
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return first.window->IpFilter() &&
                   (first.window->IpFilter()->access(lt::make_address("127.0.0.77")) & lt::ip_filter::blocked);
        },
        10000));
    entries.clear();
    ChooseFromMenu(L"", &entries);
    RightClickRow(secondAtFirst);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !entries.empty(); }, 10000));
    EXPECT_EQ(entries, (std::vector<CStringW>{L"Send Message"}));
    second.window->DestroyWindow();
}

TEST_F(PeerDialogFixture, AKilledPeerFadesOutAndGoes) {
    OpenSeeding();
    ShowDialog(first);
    ASSERT_TRUE(dialog->RemovesInactive()); // the default
    StartOutsider(v4Peer, "127.0.0.2", "127.0.0.2");
    const lt::tcp::endpoint v4 = Endpoint("127.0.0.2", PortOf(v4Peer));
    ASSERT_TRUE(WaitForRow(v4));
    v4Peer.Stop();
    // Not seen any more: it fades while it stays listed, then it goes.
    bool faded = false;
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            if (const SPeerRow* row = Row(v4))
                faded = faded || dialog->m_PeerList.m_dwNow - row->lastSeen >= 6000;
            return Row(v4) == nullptr;
        },
        40000))
        << "the gone peer stayed listed";
    EXPECT_TRUE(faded);
    EXPECT_EQ(ItemOf(v4), -1);
    EXPECT_EQ(dialog->m_PeerList.GetItemCount(), 0);
}

// A peer that connects again from another port keeps its one row (the
// session takes one connection per address): with "Fade out inactive
// Peers" off no frozen row stays beside it, its name is looked up once, and
// the row shows the connection of now.
TEST_F(PeerDialogFixture, APeerBackFromAnotherPortKeepsItsRow) {
    HoldLookups();
    OpenSeeding();
    ShowDialog(first);
    ASSERT_TRUE(dialog->RemovesInactive());
    ClickCheckBox(1043);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !dialog->RemovesInactive(); }, 30000));
    StartOutsider(v4Peer, "127.0.0.2", "127.0.0.2");
    const lt::tcp::endpoint before = Endpoint("127.0.0.2", PortOf(v4Peer));
    ASSERT_TRUE(WaitForRow(before));
    // The first peer gone, the same address connects to us again (from a
    // port of its own choice).
    v4Peer.Stop();
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !Connected(first.torrent, before); }, 20000));
    CChildProcess again;
    ASSERT_TRUE(StartPeer(again, torrentPath, TestSupport::MakeTempDir("again"),
                          {"--leech", "--address", "127.0.0.2"}, false));
    ASSERT_TRUE(again.WriteLine("connect " + std::to_string(first.window->Session()->listen_port())));
    lt::tcp::endpoint after;
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            std::vector<lt::peer_info> peers;
            first.torrent->m_Handle.get_peer_info(peers);
            for (const auto& p : peers)
                if (p.ip.address() == before.address() && p.ip != before) after = p.ip;
            return after.port() != 0;
        },
        20000))
        << "the peer did not come back";
    ASSERT_TRUE(WaitForRow(after)) << "the peer's row never showed its new connection";
    // A refresh later still one row.
    const std::uint32_t seen = Row(after)->lastSeen;
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Row(after)->lastSeen != seen; }, 10000));
    EXPECT_EQ(RowsOf(after.address()), 1);
    EXPECT_EQ(dialog->m_PeerList.GetItemCount(), 1);
    EXPECT_EQ(Row(after)->peer.ip, after);
    EXPECT_EQ(Cell(after, 0), L"127.0.0.2");
    EXPECT_EQ(Cell(after, 9), L"\u25C4"); // it came to us this time
    EXPECT_EQ(lookedUp, (std::vector<std::string>{"127.0.0.2"}));
    EXPECT_EQ(dialog->PendingLookups(), 1u);
    again.Stop();
}

TEST_F(PeerDialogFixture, RemovingTheTorrentWithLookupsHeldTouchesNothing) {
    HoldLookups();
    OpenSeeding();
    ShowDialog(first);
    StartOutsider(v6Peer, "[::1]", "::1");
    StartOutsider(v4Peer, "127.0.0.2", "127.0.0.2");
    ASSERT_TRUE(WaitForRow(Endpoint("::1", PortOf(v6Peer))));
    ASSERT_TRUE(WaitForRow(Endpoint("127.0.0.2", PortOf(v4Peer))));
    ASSERT_EQ(heldTasks.size(), 2u);
    ASSERT_EQ(Platform::PendingHostLookups(), 2u);
    // One answer is on its way when the torrent goes, the other still pending.
    ASSERT_TRUE(Platform::AnswerHostLookup(heldTasks[0], true, "late.test"));
    first.window->SendMessageW(TXM_REMOVE_TORRENT, 2, reinterpret_cast<LPARAM>(first.torrent));
    dialog = nullptr;
    EXPECT_EQ(first.window->TorrentListe().Count(), 0u);
    EXPECT_EQ(Platform::PendingHostLookups(), 0u); // cancelled with the dialog
    EXPECT_FALSE(Platform::AnswerHostLookup(heldTasks[1], true, "later.test"));
    // The queued answer finds no window; a new lookup still comes through.
    CWnd probe;
    ASSERT_TRUE(probe.CreateEx(0, L"Probe", L"Probe", 0, CRect(0, 0, 10, 10), nullptr, 0));
    Platform::SetHostLookupHook(nullptr);
    ASSERT_NE(Platform::LookupHostName(probe.m_hWnd, TXM_HOST_LOOKUP_DONE, "127.0.0.1"), 0u);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Platform::PendingHostLookups() == 0; }, 20000));
    Platform::PumpMessages(100);
    probe.DestroyWindow();
}

TEST(PeerDialogWindow, ASavedPositionStaysOnTheScreenAndOkSavesTheSettings) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
    CWinApp app{L"Trelvanix"};
    app.WriteProfileInt(L"Configuration", L"PI Pos Left", 5000);
    app.WriteProfileInt(L"Configuration", L"PI Pos Top", 30);
    app.WriteProfileInt(L"Configuration", L"PI Pos Right", 5600);
    app.WriteProfileInt(L"Configuration", L"PI Pos Bottom", 20); // above the top
    app.WriteProfileInt(L"Configuration", L"PI Remove Inactive", 0);
    app.WriteProfileInt(L"Configuration", L"PI Show Ips", 1);
    const int screen = GetSystemMetrics(SM_CXSCREEN);
    ASSERT_GT(screen, 200);
    CPeerInfoDialog dlg(nullptr, nullptr, L"Liberation Sans", L"no torrent");
    ASSERT_TRUE(dlg.Create(137));
    CRect r;
    dlg.GetWindowRect(&r);
    EXPECT_EQ(r.left, screen - 100);
    EXPECT_EQ(r.top, 30);
    EXPECT_GE(r.Height(), 100);
    EXPECT_FALSE(dlg.RemovesInactive());
    EXPECT_TRUE(dlg.ShowsIps());
    CStringW caption;
    dlg.GetWindowTextW(caption);
    EXPECT_EQ(caption, L"no torrent");
    dlg.ShowWindow(SW_SHOW);
    // Without a torrent the timers run and change nothing.
    Platform::PumpMessages(1300);
    EXPECT_EQ(dlg.m_PeerList.GetItemCount(), 0);

    // OK hides it and keeps where it is and what was chosen.
    dlg.MoveWindow(60, 70, 700, 380);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            dlg.GetWindowRect(&r);
            return r.left == 60 && r.top == 70;
        },
        30000));
    // The window manager is told that it cannot be made smaller than 200 x 150
    // (the toolkit raises the height to what the controls' present places
    // need; laid out anew at a smaller size, they need less).
    GtkWidget* top = dlg.GetTopWidget();
    ASSERT_TRUE(top && gtk_widget_get_window(top));
    Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x, GDK_WINDOW_XID(gtk_widget_get_window(top)), &hints, &supplied));
    EXPECT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 200);
    EXPECT_GE(hints.min_height, 150);
    dlg.SendMessageW(WM_COMMAND, IDOK, 0);
    EXPECT_FALSE(dlg.IsWindowVisible());
    EXPECT_EQ(int(app.GetProfileInt(L"Configuration", L"PI Pos Left", -1)), r.left);
    EXPECT_EQ(int(app.GetProfileInt(L"Configuration", L"PI Pos Bottom", -1)), r.bottom);
    EXPECT_EQ(app.GetProfileInt(L"Configuration", L"PI Remove Inactive", -1), 0u);
    EXPECT_EQ(app.GetProfileInt(L"Configuration", L"PI Show Ips", -1), 1u);
    dlg.DestroyWindow();
}
