#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/DhtPortPlugin.h"

using namespace TrelvanixExtension;

TEST(DhtPort, MessageBytes) {
    EXPECT_EQ(port_message(6881), std::string("\x00\x00\x00\x03\x09\x1A\xE1", 7));
    EXPECT_EQ(port_message(65535), std::string("\x00\x00\x00\x03\x09\xFF\xFF", 7));
}

TEST(DhtPort, PeerLogLines) {
    struct {
        const char* event;
        const char* text;
        int port; // 0: refused
    } cases[] = {
        {"DHT_PORT", "p: 6881", 6881}, {"DHT_PORT", "p: 65535", 65535}, {"DHT_PORT", "p: 1", 1},
        {"DHT_PORT", "p: 0", 0},       {"DHT_PORT", "p: 65536", 0},     {"DHT_PORT", "p: -1", 0},
        {"DHT_PORT", "p: 6881x", 0},   {"DHT_PORT", "p:6881", 0},       {"DHT_PORT", "", 0},
        {"HAVE", "p: 6881", 0},        {"DHT_PORTS", "p: 6881", 0},
    };
    for (const auto& c : cases) {
        auto port = parse_dht_port_log(c.event, c.text);
        EXPECT_EQ(port.value_or(0), c.port) << c.event << " " << c.text;
    }
}

// The receiver's rules, with torrents named by their info hashes (the
// program names them by their handles, which need a session).
using hash_receiver = basic_dht_port_receiver<lt::sha1_hash>;

TEST(DhtPort, ReceiverTakesEachIPv4PeerOncePerTorrent) {
    hash_receiver receiver;
    const lt::sha1_hash torrentA("AAAAAAAAAAAAAAAAAAAA"), torrentB("BBBBBBBBBBBBBBBBBBBB");
    lt::tcp::endpoint v4(lt::make_address("127.0.0.2"), 50000);
    auto first = receiver.accept(torrentA, v4, 6881);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->first, "127.0.0.2");
    EXPECT_EQ(first->second, 6881);
    // Repeats of the same peer, with the same or another port, are dropped.
    for (int i = 0; i < 10000; ++i)
        EXPECT_FALSE(receiver.accept(torrentA, v4, std::uint16_t(1 + i % 3)));
    // The same peer endpoint serving our second torrent (our outgoing
    // connections to one peer all end at its listen port) reaches that
    // torrent's table too, once.
    auto second = receiver.accept(torrentB, v4, 6881);
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    EXPECT_FALSE(receiver.accept(torrentB, v4, 6881));
    EXPECT_FALSE(receiver.accept(torrentA, v4, 6881));
    // The same peer connecting again, from new source ports, is still the
    // same peer.
    for (int port = 50001; port <= 51000; ++port)
        EXPECT_FALSE(receiver.accept(torrentA, lt::tcp::endpoint(lt::make_address("127.0.0.2"), port),
                                     std::uint16_t(port)));
    EXPECT_TRUE(receiver.accept(torrentA, lt::tcp::endpoint(lt::make_address("127.0.0.4"), 50000), 6881));
    EXPECT_FALSE(receiver.accept(torrentA, lt::tcp::endpoint(lt::make_address("::1"), 50000), 6881));
    auto mapped =
        receiver.accept(torrentA, lt::tcp::endpoint(lt::make_address("::ffff:10.1.2.3"), 7000), 7001);
    ASSERT_TRUE(mapped);
    EXPECT_EQ(mapped->first, "10.1.2.3");
    // A v4-mapped address is its IPv4 address.
    EXPECT_FALSE(receiver.accept(torrentA, lt::tcp::endpoint(lt::make_address("10.1.2.3"), 7002), 7001));
    EXPECT_FALSE(receiver.accept(torrentA, lt::tcp::endpoint(lt::make_address("127.0.0.3"), 1), 0));
}

// The engine is asked (whether the torrent has metadata) once per
// connection until the peer's node is taken: a PORT before a magnet's
// metadata drops that PORT, not the peer, and the peer's PORT on a later
// connection reaches the node once the metadata is there. Repeats on one
// connection, and every PORT after the one taken, cost the window nothing.
TEST(DhtPort, ReceiverAsksOncePerConnectionUntilThePeersNodeIsTaken) {
    const lt::sha1_hash torrent("AAAAAAAAAAAAAAAAAAAA");
    struct Case {
        const char* what;
        std::vector<bool> answers; // whether the node can take the torrent's peers, per connection
        int taken;                 // the connection (0-based) whose PORT is taken, -1 for none
    } cases[] = {
        {"metadata at once", {true, true, true}, 0},
        {"metadata after the first connection", {false, true, true}, 1},
        {"metadata after two connections", {false, false, true, true}, 2},
        {"no metadata", {false, false, false}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        hash_receiver receiver;
        bool answer = false;
        int asked = 0;
        auto usable = [&] {
            ++asked;
            return answer;
        };
        int expectedAsks = 0;
        for (size_t i = 0; i < c.answers.size(); ++i) {
            answer = c.answers[i];
            const lt::tcp::endpoint connection(lt::make_address("127.0.0.2"), std::uint16_t(50000 + i));
            const bool takes = int(i) == c.taken;
            if (c.taken < 0 || int(i) <= c.taken) ++expectedAsks;
            const auto node = receiver.accept(torrent, connection, 6881, usable);
            EXPECT_EQ(bool(node), takes) << "connection " << i;
            if (node) {
                EXPECT_EQ(*node, std::make_pair(std::string("127.0.0.2"), std::uint16_t(6881)));
            }
            // Repeats on the same connection, with any port.
            for (int k = 0; k < 100; ++k)
                EXPECT_FALSE(receiver.accept(torrent, connection, std::uint16_t(6881 + k), usable));
            EXPECT_EQ(asked, expectedAsks) << "connection " << i;
        }
    }
}

// The connections kept per torrent whose PORT was dropped are bounded: the
// oldest is forgotten (its next PORT is asked about again), the others stay.
TEST(DhtPort, ReceiverKeepsABoundedNumberOfDroppedConnections) {
    hash_receiver receiver;
    const lt::sha1_hash torrent("AAAAAAAAAAAAAAAAAAAA");
    int asked = 0;
    auto never = [&] {
        ++asked;
        return false;
    };
    auto connection = [](size_t i) {
        return lt::tcp::endpoint(lt::make_address_v4(std::uint32_t(0x7F010000 + i)), 6000);
    };
    const size_t kept = hash_receiver::kRefusedPerTorrent;
    for (size_t i = 0; i <= kept; ++i)
        receiver.accept(torrent, connection(i), 6881, never);
    ASSERT_EQ(asked, int(kept) + 1);
    receiver.accept(torrent, connection(1), 6881, never);
    receiver.accept(torrent, connection(kept), 6881, never);
    EXPECT_EQ(asked, int(kept) + 1);
    receiver.accept(torrent, connection(0), 6881, never);
    EXPECT_EQ(asked, int(kept) + 2);
}
