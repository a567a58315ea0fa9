// The main window with the program's own DHT node among real libtorrent DHT
// nodes (Debian's python3-libtorrent) on loopback: it finds the peers of its
// torrent through them and connects to a seed it learned of only through
// the DHT; its node list survives the close.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>

#include <sys/socket.h>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "platform/CommonDialogs.h"
#include "dht/DHTService.h"
#include "extensions/DhtPortPlugin.h"
#include "platform/IniFile.h"
#include "tests/dht/LibtorrentNodes.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;
using TrelvanixDHT::CDHTService;

namespace {

// The main window whose DHT node runs on a clock thirty times as fast, so
// the node's intervals (a new node is first pinged after 10 s) pass in
// a fraction of a second. Everything else is the program's own.
class CFastDhtWindow : public CTorrentAnzeige {
protected:
    std::unique_ptr<CDHTService> MakeDHTService() override {
        TrelvanixDHT::SDHTServiceOptions options;
        const DWORD start = timeGetTime();
        options.environment.now = [start] { return start + (timeGetTime() - start) * 30; };
        return std::make_unique<CDHTService>(std::move(options));
    }
};

// The torrent's "nodes" list (outside the info dictionary, so the info hash stays).
void AddDhtNodes(const std::string& torrentPath, const std::string& host, int port) {
    std::string bytes = TestSupport::ReadBytes(torrentPath);
    lt::error_code ec;
    lt::entry e(lt::bdecode(bytes, ec));
    ASSERT_FALSE(ec);
    lt::entry::list_type node;
    node.emplace_back(host);
    node.emplace_back(port);
    e["nodes"].list().emplace_back(node);
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    TestSupport::WriteBytes(torrentPath, out);
}

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool Knows(const TrelvanixDHT::SDHTNodeTable& table, const std::string& address, bool confirmedOnly) {
    for (const auto& list : table)
        for (const auto& n : list)
            if (TrelvanixDHT::SameIp(n.address,
                                     TrelvanixDHT::MakeSockAddr(ntohl(inet_addr(address.c_str())), 0)) &&
                (n.confirmed || !confirmedOnly))
                return true;
    return false;
}

// Three libtorrent DHT nodes, A, B and C, that know each other; B also seeds.
class DhtFixture : public CLoopbackFixture {
protected:
    static inline CLibtorrentNodes* s_nodes = nullptr;
    static void SetUpTestSuite() {
        s_nodes = new CLibtorrentNodes;
        if (!s_nodes->Start(TestSupport::SourceDir() + "/tests/support/peers/lt_dht_nodes.py",
                            {"127.73.0.1", "127.73.0.2", "127.73.0.3"}))
            return;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                if (i != j)
                    s_nodes->Command("add_node " + std::to_string(i) + " 127.73.0." + std::to_string(j + 1) +
                                         " " + Port(j),
                                     30000);
    }
    static void TearDownTestSuite() {
        delete s_nodes;
        s_nodes = nullptr;
    }
    static std::string Port(int i) { return std::to_string(s_nodes->Nodes()[size_t(i)].second); }

    void SetUp() override {
        ASSERT_EQ(s_nodes->Nodes().size(), 3u) << "the libtorrent DHT nodes did not start";
        CLoopbackFixture::SetUp();
        // The own node joins the DHT through A.
        app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", TestSupport::Wide("127.73.0.1:" + Port(0)));
    }

    std::unique_ptr<CFastDhtWindow> Open() { return CLoopbackFixture::Open<CFastDhtWindow>(false); }

    // Adds the .torrent as "Add Torrent File" does; its window, or null when
    // none came up or its handle is not valid.
    static CTorrentDiagramm* AddTorrentFile(CFastDhtWindow& w, const std::string& torrentPath) {
        if (!PostMessageOwningLParam(w.m_hWnd, TXM_ADD_TORRENT_FILE, 0,
                                     std::make_unique<CStringW>(TestSupport::Wide(torrentPath))))
            return nullptr;
        if (!Platform::PumpMessagesUntil([&] { return w.TorrentListe().Count() > 0; }, 30000)) return nullptr;
        CTorrentDiagramm* t = w.TorrentListe().Windows().front();
        return t->m_Handle.is_valid() ? t : nullptr;
    }
};

} // namespace

TEST_F(DhtFixture, FindsASeedThroughTheDhtAndDownloadsFromIt) {
    // A torrent without trackers whose only DHT node is B; B seeds it and
    // announces itself to the DHT. Nothing else tells our session of B.
    std::string seedDir = TestSupport::MakeTempDir("seed");
    std::string content = MakeFile(seedDir + "payload.bin", 512 << 10, 5);
    std::string torrentPath = seedDir + "payload.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 64));
    AddDhtNodes(torrentPath, "127.73.0.2", std::stoi(Port(1)));
    std::string seeding = s_nodes->Command("seed 1 " + torrentPath + " " + seedDir, 15000);
    ASSERT_EQ(seeding, "seeding " + Port(1));

    auto w = Open();
    ASSERT_NE(w->Session(), nullptr);
    ASSERT_NE(w->DHTService(), nullptr);
    // The own node replaces the library's DHT.
    EXPECT_FALSE(w->Session()->get_settings().get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(w->Session()->is_dht_running());
    EXPECT_EQ(CDHTService::RunningPort(), app.GetProfileIntW(L"DHT", L"DHTPort", 0));

    CTorrentDiagramm* t = AddTorrentFile(*w, torrentPath);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->m_bHasDhtNodes);
    const lt::sha1_hash hash = t->m_Handle.info_hashes().v1;
    // The download trickles (the torrent's own limit) until the test has
    // seen the connection it comes over: unlimited on loopback, connection,
    // download and close (both ends seeds then) can all fall between two
    // looks of a test thread on a loaded machine.
    t->m_Limits.nDownloadLimit = 1024;
    t->ApplyLimits();

    // The torrent's node B goes into the torrent's own table. It is looked
    // for as it comes: on the fast clock a node that leaves a ping
    // unanswered for 3 s (a loaded machine) leaves that table again.
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            TrelvanixDHT::SDHTTableCopy tables;
            return CDHTService::GetInfoHashTables(hash, tables) && Knows(tables.tables, "127.73.0.2", false);
        },
        30000))
        << "the torrent's own DHT node is not in its table";

    // The own node learns the torrent (title "DHT 1/5000") and the torrent's
    // node B, and finds B's announce.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !CDHTService::GetPeers(hash).empty(); }, 20000))
        << "the own DHT node found no peer";
    EXPECT_TRUE(
        Platform::PumpMessagesUntil([&] { return w->TitleText().Find(L" - DHT 1/5000 - NT4") != -1; }, 30000))
        << w->TitleText().GetString();
    // The timer's copy of the node's statistics, with the limits the settings gave it.
    EXPECT_EQ(w->DHTStatistics().upload_limit, 3072.0f);
    EXPECT_EQ(w->DHTStatistics().info_hash_count, 1u);
    auto peers = CDHTService::GetPeers(hash);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(TrelvanixDHT::GetSockAddrPort(peers[0]), std::stoi(Port(1)));

    // The torrent window's step polls the node (every 20 steps for a torrent
    // without trackers) and connects to what it returns; the steps run
    // faster here than the window's own 500 ms timer.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            t->SendMessageW(WM_TIMER, t->TimerId());
            return t->m_bGotDhtPeers;
        },
        30000));
    // The download comes over the connection the window opened to B's
    // listen port with the DHT as its source.
    const lt::tcp::endpoint b(lt::make_address("127.73.0.2"), std::uint16_t(std::stoi(Port(1))));
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            std::vector<lt::peer_info> connected;
            t->m_Handle.get_peer_info(connected);
            return std::any_of(connected.begin(), connected.end(), [&](const lt::peer_info& p) {
                return p.ip == b && (p.source & lt::peer_info::dht) &&
                       (p.flags & lt::peer_info::outgoing_connection);
            });
        },
        30000))
        << "no connection dialled to B with the DHT as its source";
    t->m_Limits.nDownloadLimit = -1;
    t->ApplyLimits();
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return Utf16File(dataDir + "Downloads.log.txt").find(L"payload.bin") != std::wstring::npos; },
        30000))
        << "progress " << t->m_Handle.status().progress;
    // The engine can report the download finished (its pieces checked)
    // while its last write into the file is still under way.
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::ReadBytes(downloadDir + "payload.bin") == content; }, 30000))
        << "the downloaded file differs from the seed's";

    // Removed, the torrent is no longer one the node searches peers for.
    PostMessageW(w->m_hWnd, TXM_REMOVE_TORRENT, 3, LPARAM(t));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 0; }, 30000));
    std::vector<TrelvanixDHT::SDHTInfoHash> records;
    w->DHTService()->CopyInfoHashes(records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].is_own, 0) << "the node still searches for a removed torrent";
    w->DestroyWindow();
}

// A magnet link without trackers whose only source is the DHT: the own node
// finds the seed, and the torrent window (its status unchanged while it
// waits for metadata) keeps asking the node until the metadata comes. A
// magnet whose metadata had not come by the close is looked for again after
// the restart.
TEST_F(DhtFixture, ATrackerlessMagnetGetsItsMetadataAlsoAfterARestart) {
    struct STorrent {
        std::string folder, path, hash;
    };
    auto make = [](const std::string& name, unsigned seed) {
        STorrent t;
        t.folder = TestSupport::MakeTempDir(name);
        MakeFile(t.folder + name + ".bin", 256 << 10, seed);
        t.path = t.folder + name + ".torrent";
        EXPECT_TRUE(MakeTorrent(t.folder + name + ".bin", t.path, "", 64));
        t.hash = InfoHashOf(t.path);
        return t;
    };
    const STorrent now = make("now", 21), later = make("later", 22);
    // B seeds each torrent only while the own node runs: B's announce does
    // not wait then for the own node of a closed run to answer.
    auto seedOnB = [&](const STorrent& t) {
        return s_nodes->Command("seed 1 " + t.path + " " + t.folder, 30000) == "seeding " + Port(1);
    };
    auto hasMetadata = [](CTorrentDiagramm* t) { return t->m_Handle.status({}).has_metadata; };
    // The window's steps, faster than its own 500 ms timer.
    auto stepUntil = [](CFastDhtWindow& w, const std::function<bool()>& done) {
        return Platform::PumpMessagesUntil(
            [&] {
                for (CTorrentDiagramm* t : w.TorrentListe().Windows())
                    t->SendMessageW(WM_TIMER, t->TimerId());
                return done();
            },
            30000);
    };
    auto find = [](CFastDhtWindow& w, const std::string& hash) -> CTorrentDiagramm* {
        for (CTorrentDiagramm* t : w.TorrentListe().Windows())
            if (t->GetInfoHashHex() == Upper(hash)) return t;
        return nullptr;
    };
    {
        auto w = Open();
        ASSERT_NE(w->DHTService(), nullptr);
        for (const STorrent* t : {&now, &later})
            ASSERT_TRUE(PostMessageOwningLParam(
                w->m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
                std::make_unique<CStringW>(TestSupport::Wide("magnet:?xt=urn:btih:" + t->hash))));
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 2; }, 30000))
            << MainLog();
        ASSERT_TRUE(seedOnB(now));
        CTorrentDiagramm* t = find(*w, now.hash);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(stepUntil(*w, [&] { return hasMetadata(t); }))
            << "the own node's peers were not asked for";
        EXPECT_FALSE(hasMetadata(find(*w, later.hash)));
        w->SendMessageW(WM_CLOSE);
    }
    auto w = CLoopbackFixture::Open<CFastDhtWindow>(true);
    ASSERT_EQ(w->TorrentListe().Count(), 2u) << MainLog();
    CTorrentDiagramm* t = find(*w, later.hash);
    ASSERT_NE(t, nullptr);
    // The own node searches for it (as for one just added) ...
    std::vector<TrelvanixDHT::SDHTInfoHash> records;
    w->DHTService()->CopyInfoHashes(records);
    const lt::sha1_hash laterHash = t->m_Handle.info_hashes().v1;
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& r) {
        return r.info_hash == laterHash && r.is_own;
    })) << "the restored magnet is not among the own node's torrents";
    // ... and its metadata comes, once B seeds it.
    ASSERT_TRUE(seedOnB(later));
    EXPECT_TRUE(stepUntil(*w, [&] { return hasMetadata(t); })) << "the restored magnet was not looked for";
    w->SendMessageW(WM_CLOSE);
}

TEST_F(DhtFixture, TheCloseSavesTheNodeListAndTheNextStartReadsIt) {
    const std::string nodeList = dataDir + "NodeList.txt";
    {
        auto w = Open();
        ASSERT_NE(w->DHTService(), nullptr);
        TrelvanixDHT::SDHTNodeTable master;
        // On this fast clock a ping unanswered for 3 s (a loaded machine)
        // drops A from the table, and the node does not ask a bootstrap
        // node twice: A is offered again then.
        bool seen = false;
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                w->DHTService()->CopyRoutingTable(master);
                if (Knows(master, "127.73.0.1", false)) {
                    seen = true;
                } else if (seen) {
                    seen = false;
                    w->DHTService()->AddBootstrapNode(TestSupport::Wide("127.73.0.1:" + Port(0)));
                }
                return Knows(master, "127.73.0.1", true);
            },
            30000))
            << "A never answered\n"
            << MainLog();
        w->SendMessageW(WM_CLOSE);
        EXPECT_EQ(CDHTService::RunningPort(), 0) << "the close deletes the node";
    }
    // A's line: its id, its port right-aligned in five places, its address.
    CIniFile saved;
    ASSERT_TRUE(saved.Load(TestSupport::Wide(nodeList)));
    CStringW port;
    port.Format(L"\t%5u\t127.73.0.1", unsigned(std::stoi(Port(0))));
    bool saved_A = false;
    for (unsigned i = 0; i <= 160; ++i) {
        CStringW section;
        section.Format(L"D%03u", i);
        for (const auto& [key, value] : saved.Entries(section))
            saved_A = saved_A ||
                      (value.GetLength() == 40 + port.GetLength() && value.Right(port.GetLength()) == port);
    }
    EXPECT_TRUE(saved_A) << TestSupport::ReadBytes(nodeList);

    // The next start (without a bootstrap node) knows A from the list.
    app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"");
    {
        auto w = Open();
        ASSERT_NE(w->DHTService(), nullptr);
        TrelvanixDHT::SDHTNodeTable master;
        w->DHTService()->CopyRoutingTable(master);
        EXPECT_TRUE(Knows(master, "127.73.0.1", false));
        w->DestroyWindow();
    }

    // "This Session Only" leaves the list as it was.
    std::string before = TestSupport::ReadBytes(nodeList);
    app.WriteProfileInt(L"Configuration", L"This Session Only", 1);
    {
        auto w = Open();
        Platform::PumpMessages(300);
        w->SendMessageW(WM_CLOSE);
    }
    EXPECT_EQ(TestSupport::ReadBytes(nodeList), before);
}

TEST_F(DhtFixture, ReappliedSettingsMoveTheNodeOrSwitchItOff) {
    auto w = Open();
    ASSERT_NE(w->DHTService(), nullptr);
    EXPECT_EQ(CDHTService::RunningPort(), app.GetProfileIntW(L"DHT", L"DHTPort", 0));
    // A new DHT port (as the options dialog leaves it): the node moves there.
    const int moved = FreePort();
    app.WriteProfileInt(L"DHT", L"DHTPort", moved);
    w->ApplySettings();
    w->ApplySessionSettings();
    EXPECT_EQ(CDHTService::RunningPort(), moved);
    // An unchanged port changes nothing; port 0 switches the node off, and
    // the library's DHT does not take its place.
    w->ApplySessionSettings();
    EXPECT_EQ(CDHTService::RunningPort(), moved);
    app.WriteProfileInt(L"DHT", L"DHTPort", 0);
    w->ApplySettings();
    w->ApplySessionSettings();
    EXPECT_EQ(w->DHTService(), nullptr);
    EXPECT_EQ(CDHTService::RunningPort(), 0);
    EXPECT_FALSE(w->Session()->get_settings().get_bool(lt::settings_pack::enable_dht));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !w->TitleText().IsEmpty(); }, 30000));
    EXPECT_EQ(w->TitleText().Find(L" - DHT"), -1) << w->TitleText().GetString();
    w->DestroyWindow();
}

// PORT messages between the running program and a python3-libtorrent peer
// with its DHT on: the peer gets our node's port once, after our bitfield;
// its own PORT puts its node into the torrent's table, and our node queries
// it (the node becomes confirmed: it answered).
TEST_F(DhtFixture, PortMessagesLinkAPeerAndTheOwnNode) {
    std::string seedDir = TestSupport::MakeTempDir("port");
    MakeFile(seedDir + "payload.bin", 256 << 10, 7);
    const std::string torrentPath = seedDir + "payload.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 64));

    auto w = Open();
    ASSERT_NE(w->Session(), nullptr);
    ASSERT_NE(w->DHTService(), nullptr);
    CTorrentDiagramm* t = AddTorrentFile(*w, torrentPath);
    ASSERT_NE(t, nullptr);
    const lt::sha1_hash hash = t->m_Handle.info_hashes().v1;

    CChildProcess peer;
    ASSERT_TRUE(peer.Start({"/usr/bin/python3",
                            TestSupport::SourceDir() + "/tests/support/peers/dht_port_peer.py", torrentPath,
                            TestSupport::MakeTempDir("peer"), "127.0.0.1",
                            std::to_string(w->Session()->listen_port())}));
    ASSERT_TRUE(peer.WaitForLine("ready", 30000));

    // Its node lands in the torrent's table and answers our node's query.
    auto peerNodes = [&](bool confirmedOnly) {
        TrelvanixDHT::SDHTTableCopy copy;
        size_t n = 0;
        if (CDHTService::GetInfoHashTables(hash, copy))
            for (const auto& list : copy.tables)
                for (const auto& node : list)
                    if (TrelvanixDHT::GetSockAddrIp(node.address) == 0x7F000001 &&
                        (node.confirmed || !confirmedOnly))
                        ++n;
        return n;
    };
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return peerNodes(true) > 0; }, 30000))
        << "the peer's node was not queried; in the table: " << peerNodes(false) << "\n"
        << peer.Output();
    EXPECT_EQ(peerNodes(false), 1u);

    // Our PORT came once, after our bitfield, with the node's port.
    const std::string expected = "in DHT_PORT p: " + std::to_string(CDHTService::RunningPort());
    ASSERT_TRUE(peer.WaitForLine("in DHT_PORT", 30000)) << peer.Output();
    w->DestroyWindow();
    peer.Stop();
    const auto lines = peer.Lines();
    int ports = 0;
    bool bitfieldFirst = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("in DHT_PORT", 0) != 0) continue;
        ++ports;
        EXPECT_EQ(lines[i], expected);
        for (size_t j = 0; j < i; ++j)
            bitfieldFirst = bitfieldFirst || lines[j].rfind("in BITFIELD", 0) == 0 ||
                            lines[j].rfind("in HAVE_NONE", 0) == 0 || lines[j].rfind("in HAVE_ALL", 0) == 0;
    }
    EXPECT_EQ(ports, 1) << peer.Output();
    EXPECT_TRUE(bitfieldFirst) << peer.Output();
}

// A plain-socket peer sends PORT 0 and then 10,000 PORT messages on one
// connection: only the first valid one reaches the own node.
TEST_F(DhtFixture, APortFloodQueuesOneNode) {
    std::string seedDir = TestSupport::MakeTempDir("flood");
    MakeFile(seedDir + "payload.bin", 64 << 10, 9);
    const std::string torrentPath = seedDir + "payload.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 16));

    auto w = Open();
    ASSERT_NE(w->DHTService(), nullptr);
    CTorrentDiagramm* t = AddTorrentFile(*w, torrentPath);
    ASSERT_NE(t, nullptr);
    const lt::sha1_hash hash = t->m_Handle.info_hashes().v1;
    std::ostringstream hex;
    for (char c : hash)
        hex << "0123456789abcdef"[static_cast<unsigned char>(c) >> 4] << "0123456789abcdef"[c & 15];

    const std::string scenario = seedDir + "flood.json";
    TestSupport::WriteBytes(scenario, "{\"port\": " + std::to_string(w->Session()->listen_port()) +
                                          ", \"info_hash\": \"" + hex.str() +
                                          "\", \"dht_bit\": true, \"wait\": 0, \"steps\": ["
                                          "{\"dht_port\": 0}, {\"dht_port\": 1000, \"repeat\": 10000}]}");
    CChildProcess peer;
    ASSERT_TRUE(peer.Start(
        {"/usr/bin/python3", TestSupport::SourceDir() + "/tests/support/peers/raw_peer.py", scenario}));
    ASSERT_EQ(peer.WaitExit(60000), 0) << peer.Output();
    // Once the session has let the connection go, every PORT it read was
    // logged; the alert handling takes them all in.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            std::vector<lt::peer_info> connected;
            t->m_Handle.get_peer_info(connected);
            return connected.empty();
        },
        30000));
    w->ProcessAlerts();
    // A node queued after them: once it is in the table, so is all before it.
    CDHTService::AddPeerNode(TrelvanixDHT::NodeId(hash), "127.0.0.9", 5555);
    std::vector<std::string> fromPeer;
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            TrelvanixDHT::SDHTTableCopy copy;
            fromPeer.clear();
            bool sentinel = false;
            if (CDHTService::GetInfoHashTables(hash, copy))
                for (const auto& list : copy.tables)
                    for (const auto& node : list) {
                        const DWORD ip = TrelvanixDHT::GetSockAddrIp(node.address);
                        sentinel = sentinel || ip == 0x7F000009;
                        if (ip == 0x7F000001)
                            fromPeer.push_back(std::to_string(TrelvanixDHT::GetSockAddrPort(node.address)));
                    }
            return sentinel;
        },
        30000));
    EXPECT_EQ(fromPeer, std::vector<std::string>{"1000"});
    w->DestroyWindow();
}

namespace {

// The main window's own DHT node on the loopback profile's DHT port.
struct DhtPortFixture : CLoopbackFixture {};

// Whether the torrent window's menu offers the node's status now.
bool OffersDhtStatus(CTorrentDiagramm& t) {
    CMenu menu;
    menu.CreatePopupMenu();
    t.BuildMenu(menu);
    for (int i = 0; i < menu.GetMenuItemCount(); ++i) {
        CStringW text;
        menu.GetMenuStringW(UINT(i), text, MF_BYPOSITION);
        if (text == L"Show DHT Status") return true;
    }
    return false;
}

} // namespace

// A peer's PORT that comes before a magnet's metadata reaches nothing (the
// node takes no peers of a torrent it cannot serve yet); the same peer's
// PORT on its next connection, once the metadata is there, reaches the
// node, once.
TEST_F(DhtPortFixture, APortBeforeAMagnetsMetadataCountsOnTheNextConnection) {
    const std::string folder = TestSupport::MakeTempDir("magnetport");
    MakeFile(folder + "payload.bin", 64 << 10, 4);
    const std::string torrentPath = folder + "payload.torrent";
    ASSERT_TRUE(MakeTorrent(folder + "payload.bin", torrentPath, "", 16));
    const std::string hashHex = InfoHashOf(torrentPath);

    auto w = Open();
    ASSERT_NE(w->DHTService(), nullptr);
    ASSERT_NE(CDHTService::RunningPort(), 0);
    ASSERT_TRUE(PostMessageOwningLParam(
        w->m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
        std::make_unique<CStringW>(TestSupport::Wide("magnet:?xt=urn:btih:" + hashHex))));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 1; }, 30000))
        << MainLog();
    CTorrentDiagramm* t = First(*w);
    const lt::sha1_hash hash = t->m_Handle.info_hashes().v1;
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return t->m_Handle.status({}).state == lt::torrent_status::downloading_metadata; }, 30000));

    // One peer address, a new connection each time: its PORT for 1000, then
    // it waits a moment and leaves. Once the engine has let the connection
    // go it has read and logged the PORT; the alert handling takes it in.
    const std::string peerAddress = TestSupport::NextLoopbackAddress();
    const lt::tcp::endpoint listen(lt::make_address("127.0.0.1"), std::uint16_t(w->Session()->listen_port()));
    auto sendPort = [&] {
        auto peer = TestSupport::StartRawPeer(
            TestSupport::RawScenario().SendRaw(TrelvanixExtension::port_message(1000), 1), listen, hashHex,
            folder, peerAddress);
        TestSupport::FinishRawPeer(*peer, [] { Platform::PumpMessages(10); });
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                std::vector<lt::peer_info> connected;
                t->m_Handle.get_peer_info(connected);
                return std::none_of(connected.begin(), connected.end(), [&](const lt::peer_info& p) {
                    return p.ip.address() == lt::make_address(peerAddress);
                });
            },
            30000));
        w->ProcessAlerts();
    };
    auto nodesOfThePeer = [&] {
        std::vector<int> ports;
        TrelvanixDHT::SDHTTableCopy copy;
        if (CDHTService::GetInfoHashTables(hash, copy))
            for (const auto& list : copy.tables)
                for (const auto& node : list)
                    if (TrelvanixDHT::SameIp(node.address, TrelvanixDHT::MakeSockAddr(
                                                               ntohl(inet_addr(peerAddress.c_str())), 0)))
                        ports.push_back(TrelvanixDHT::GetSockAddrPort(node.address));
        return ports;
    };
    // A node queued after the peer's: once it is in the table, so is all
    // before it. Each time another address (the table keeps one node per
    // address).
    auto waitForSentinel = [&](const char* address) {
        CDHTService::AddPeerNode(hash, address, 5555);
        const DWORD ip = ntohl(inet_addr(address));
        return Platform::PumpMessagesUntil(
            [&] {
                TrelvanixDHT::SDHTTableCopy copy;
                if (CDHTService::GetInfoHashTables(hash, copy))
                    for (const auto& list : copy.tables)
                        for (const auto& node : list)
                            if (TrelvanixDHT::GetSockAddrIp(node.address) == ip) return true;
                return false;
            },
            30000);
    };

    sendPort();
    ASSERT_TRUE(waitForSentinel("127.0.0.9"));
    EXPECT_TRUE(nodesOfThePeer().empty());

    // The metadata comes from a seed, and the window takes it.
    const std::string seedAt = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, folder, {"--address", seedAt}, false));
    t->m_Handle.connect_peer(lt::tcp::endpoint(lt::make_address(seedAt),
                                               std::uint16_t(std::stoi(seed.LastLine("PORT").substr(5)))));
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return bool(MetadataStored(dataDir, torrentPath)); }, 60000))
        << MetadataStored(dataDir, torrentPath);

    sendPort();
    ASSERT_TRUE(waitForSentinel("127.0.0.10"));
    EXPECT_EQ(nodesOfThePeer(), std::vector<int>{1000});
    w->DestroyWindow();
}

// Another program holds the DHT port when the program starts: the node
// runs without its socket, which the main log says once, and the engine's
// peer log is not asked for; the torrent windows offer the node's status
// (it exists). Once the port is free the node takes it by itself and the
// peer log (for the peers' PORT messages) comes on.
TEST_F(DhtPortFixture, ADhtPortThatWasBusyIsTakenOnceItIsFree) {
    const int port = int(app.GetProfileIntW(L"DHT", L"DHTPort", 0));
    ASSERT_NE(port, 0);
    int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any = TrelvanixDHT::MakeSockAddr(0, WORD(port));
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    const std::string folder = TestSupport::MakeTempDir("busy");
    MakeFile(folder + "payload.bin", 64 << 10, 3);
    ASSERT_TRUE(MakeTorrent(folder + "payload.bin", folder + "payload.torrent", "", 16));

    auto w = Open();
    ASSERT_NE(w->DHTService(), nullptr);
    ASSERT_TRUE(w->AddTorrentFile(TestSupport::Wide(folder + "payload.torrent"), false));
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    auto peerLog = [&] {
        return bool(lt::alert_category_t(
                        std::uint32_t(w->Session()->get_settings().get_int(lt::settings_pack::alert_mask))) &
                    lt::alert_category::peer_log);
    };
    EXPECT_EQ(CDHTService::RunningPort(), 0);
    EXPECT_TRUE(OffersDhtStatus(*t));
    EXPECT_FALSE(peerLog());
    // Options applied again (the DHT port unchanged) do not say it again.
    w->ApplySessionSettings();

    close(holder);
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return CDHTService::RunningPort() == port && peerLog(); }, 30000))
        << "port " << CDHTService::RunningPort() << ", peer log " << peerLog();
    EXPECT_TRUE(OffersDhtStatus(*t));
    const std::wstring opened = L"DHT: UDP port " + std::to_wstring(port) + L" is open now";
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return MainLog().find(opened) != std::wstring::npos; }, 30000));
    const std::wstring log = MainLog();
    const std::wstring failed = L"DHT: cannot open UDP port " + std::to_wstring(port);
    const size_t first = log.find(failed);
    ASSERT_NE(first, std::wstring::npos) << WideToUtf8(CStringW(log.c_str()));
    EXPECT_EQ(log.find(failed, first + 1), std::wstring::npos) << "said twice";
    w->DestroyWindow();
}
