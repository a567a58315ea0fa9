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

// The engine is asked (whether the torrent has metadata) for a peer's first
// PORT only: a peer repeating its PORT, on one connection or on new ones,
// costs the window nothing more.
TEST(DhtPort, ReceiverAsksOnlyForAPeersFirstPort) {
    hash_receiver receiver;
    const lt::sha1_hash torrent("AAAAAAAAAAAAAAAAAAAA");
    struct Case {
        const char* address;
        bool usable;
    } cases[] = {{"127.0.0.2", true}, {"127.0.0.3", false}};
    for (const Case& c : cases) {
        const lt::tcp::endpoint peer(lt::make_address(c.address), 50000);
        int asked = 0;
        auto usable = [&] {
            ++asked;
            return c.usable;
        };
        EXPECT_EQ(bool(receiver.accept(torrent, peer, 6881, usable)), c.usable) << c.address;
        for (int i = 0; i < 1000; ++i) {
            EXPECT_FALSE(receiver.accept(torrent, peer, 6881, usable));
            const lt::tcp::endpoint reconnected(peer.address(), std::uint16_t(50001 + i));
            EXPECT_FALSE(receiver.accept(torrent, reconnected, 6881, usable));
        }
        EXPECT_EQ(asked, 1) << c.address;
    }
}
