#include <gtest/gtest.h>

#include <atomic>

#include "extensions/DhtPortPlugin.h"
#include "tests/extensions/ExtensionTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace ExtensionTest;
using namespace TrelvanixExtension;

// A peer that runs a DHT node gets our node's port once, after our bitfield;
// with no node running it gets none.
TEST(DhtPortSession, APeerWithADhtGetsTheNodesPortAfterTheBitfield) {
    for (std::uint16_t nodePort : {std::uint16_t(43210), std::uint16_t(0)}) {
        std::string dir = TestSupport::MakeTempDir("dhtport");
        TestTorrent torrent = MakeTestTorrent(dir);
        TestSession ours(dir + "ours/");
        std::atomic<std::uint16_t> port{nodePort};
        auto plugin = std::make_shared<dht_port_plugin>([&port] { return port.load(); });
        ours.session.add_extension(plugin->factory());
        ours.AddTorrent(torrent);

        ChildProcess peer({"/usr/bin/python3", ScriptPath("dht_port_peer.py"), torrent.path, dir + "peer/",
                           ours.address, std::to_string(ours.port)});
        ASSERT_EQ(peer.ReadLine(std::chrono::seconds(60)).value_or(""), "ready");
        // Our bitfield comes first (HAVE_NONE: we have no piece of it).
        auto first = peer.ReadLine(std::chrono::seconds(60));
        ASSERT_TRUE(first) << "the peer saw no bitfield";
        EXPECT_TRUE(first->rfind("in HAVE_NONE", 0) == 0 || first->rfind("in BITFIELD", 0) == 0) << *first;
        if (nodePort) {
            auto line = peer.ReadLine(std::chrono::seconds(60));
            ASSERT_TRUE(line) << "no PORT message";
            EXPECT_EQ(*line, "in DHT_PORT p: 43210");
        }
        // Without a node nothing more comes: the peer's output ends when it does.
        std::string rest = peer.Finish([&] { ours.Pump(); });
        EXPECT_EQ(rest.find("DHT_PORT"), std::string::npos) << rest;
    }
}
