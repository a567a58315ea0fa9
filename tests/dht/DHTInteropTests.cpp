// Our node among real libtorrent 2.0 DHT nodes (Debian's python3-libtorrent)
// on loopback. Our node's clock runs ahead under the test's control, so its
// minutes-long intervals pass in seconds; the libtorrent nodes run in real time.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "dht/DHTService.h"
#include "tests/dht/DHTTestSupport.h"
#include "tests/dht/LibtorrentNodes.h"
#include "platform/Sync.h"
#include "tests/support/TestSupport.h"

using namespace DHTTest;

namespace {

std::string Hex(const NodeId& id) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 20; ++i) {
        s += digits[static_cast<std::uint8_t>(id[i]) >> 4];
        s += digits[static_cast<std::uint8_t>(id[i]) & 15];
    }
    return s;
}

size_t ConfirmedIn(const SDHTNodeTable& table) {
    size_t n = 0;
    for (int i = 0; i < kUnconfirmedList; ++i)
        for (const auto& node : table[size_t(i)])
            n += node.confirmed;
    return n;
}

} // namespace

TEST(DHTInterop, JoinsLibtorrentNodesAnnouncesAndFindsPeers) {
    CLibtorrentNodes lt;
    ASSERT_TRUE(lt.Start(TestSupport::SourceDir() + "/tests/support/peers/lt_dht_nodes.py",
                         {"127.71.0.1", "127.71.0.2", "127.71.0.3"}));
    const auto& nodes = lt.Nodes();
    const int A = 0, B = 1; // C (2) knows only our node
    auto portOf = [&](int i) { return std::to_string(nodes[size_t(i)].second); };
    ASSERT_EQ(lt.Command("add_node 0 127.71.0.2 " + portOf(B), 30000), "ok");
    ASSERT_EQ(lt.Command("add_node 1 127.71.0.1 " + portOf(A), 30000), "ok");

    SDHTServiceOptions o;
    o.id = IdFromHex("5a5a5a5a00000000000000000000000000000001");
    auto offset = std::make_shared<std::atomic<DWORD>>(0);
    o.environment.now = [offset] { return timeGetTime() + offset->load(); };
    CDHTService node(std::move(o));
    node.SetVersion("TX21");
    node.SetRateLimits(1e9f, 1e9f);
    ASSERT_TRUE(node.Start(L"127.0.0.1", L"0.0.0.0", 0, 6881));
    std::string ourPort = std::to_string(GetSockAddrPort(node.GetBindAddress()));
    node.AddBootstrapNode(TestSupport::Wide("127.71.0.1:" + portOf(A)));
    node.AddBootstrapNode(TestSupport::Wide("127.71.0.2:" + portOf(B)));
    ASSERT_EQ(lt.Command("add_node 2 127.0.0.1 " + ourPort, 30000), "ok"); // C knows only us

    const NodeId ours = IdFromHex("0123456789abcdef0123456789abcdef01234567");
    const NodeId theirs = IdFromHex("fedcba9876543210fedcba9876543210fedcba98");
    node.AddInfoHash(ours, false, true);

    // One minute of our node's time per maintenance pass.
    auto step = [&](int passes) {
        for (int i = 0; i < passes; ++i) {
            *offset += 60000;
            std::this_thread::sleep_for(std::chrono::milliseconds(360));
        }
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(400)); // bootstrap hosts resolved
    bool joined = false;
    for (int i = 0; i < 20 && !joined; ++i) {
        step(1);
        joined = node.WithCore([](CDHTCore& c) { return ConfirmedIn(c.Master()) >= 2; });
    }
    ASSERT_TRUE(joined) << "the libtorrent nodes never answered our pings";

    // Our torrent: its table fills from get_peers answers, its nodes are
    // pinged, asked get_peers and given our announce.
    auto announcedByUs = [](CDHTCore& c, const NodeId& hash) {
        SDHTInfoHash* r = c.FindInfoHash(hash);
        if (!r || !r->tables) return false;
        for (int i = 0; i < kUnconfirmedList; ++i)
            for (const auto& n : (*r->tables)[size_t(i)])
                if (n.state == ENodeState::Announce && n.last_announce != 0 && n.confirmed && !n.pending)
                    return true;
        return false;
    };
    bool done = false;
    for (int i = 0; i < 120 && !done; ++i) {
        step(1);
        done = node.WithCore([&](CDHTCore& c) { return announcedByUs(c, ours); });
    }
    ASSERT_TRUE(done) << "no announce of ours was answered";
    size_t master = node.WithCore([](CDHTCore& c) { return ConfirmedIn(c.Master()); });
    SDHTTableCopy copy;
    ASSERT_TRUE(CDHTService::GetInfoHashTables(ours, copy));
    EXPECT_GE(master, 2u);
    EXPECT_GE(ConfirmedIn(copy.tables), 1u);
    // Nobody else announced anything yet: their counter (it counts announces
    // with a valid token only) shows that ours were accepted.
    long accepted = lt.Number("counter 0 dht.dht_announce_peer_in", 5000) +
                    lt.Number("counter 1 dht.dht_announce_peer_in", 5000);
    EXPECT_GE(accepted, 1);
    EXPECT_GE(lt.Number("nodes 1", 5000), 1); // B keeps us in its routing table

    // B, which has heard of us by now, announces a torrent of its own.
    ASSERT_EQ(lt.Command("announce 1 " + Hex(theirs), 30000), "ok");
    bool found = false;
    for (int i = 0; i < 100 && !found; ++i) {
        step(1);
        found = !CDHTService::GetPeers(theirs).empty();
    }

    // The peer B announced is known to us.
    ASSERT_TRUE(found);
    auto peers = CDHTService::GetPeers(theirs);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(SameIp(peers[0], Addr("127.71.0.2", 0)));
    EXPECT_EQ(std::to_string(GetSockAddrPort(peers[0])), portOf(B));

    // C, which knows only our node, looks the hash up through us and finds B's peer.
    std::string answer = lt.Command("get_peers 2 " + Hex(theirs) + " 20", 30000);
    EXPECT_NE(answer.find("127.71.0.2 " + portOf(B)), std::string::npos) << answer;
}
