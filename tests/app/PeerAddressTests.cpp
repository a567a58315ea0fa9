// The one rule for endpoints that a peer source names: which may be dialled.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/PeerAddress.h"

namespace {

boost::asio::ip::address A(const char* text) {
    return boost::asio::ip::make_address(text);
}

} // namespace

TEST(PeerAddress, LocalAddresses) {
    struct Case {
        const char* address;
        bool local;
    } cases[] = {
        {"10.1.2.3", true},        {"172.16.0.1", true},   {"172.31.255.255", true},
        {"172.32.0.1", false},     {"192.168.1.1", true},  {"169.254.3.4", true},
        {"127.0.0.1", true},       {"127.9.9.9", true},    {"8.8.8.8", false},
        {"11.0.0.1", false},       {"::1", true},          {"fe80::1", true},
        {"fd00::5", true},         {"2001:db8::1", false}, {"::ffff:10.0.0.1", true},
        {"::ffff:8.8.8.8", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLocalAddress(A(c.address)), c.local) << c.address;
}

// Which named peers may be dialled, by the sender's own address.
TEST(PeerAddress, DialableByWhatTheSenderIs) {
    struct Case {
        const char* peer;
        unsigned port;
        const char* sender;
        bool allowed;
    } cases[] = {
        {"1.2.3.4", 80, "5.6.7.8", true},
        {"2001:db8::1", 80, "5.6.7.8", true},
        {"1.2.3.4", 0, "5.6.7.8", false}, // port 0
        {"1.2.3.4", 65536, "5.6.7.8", false},
        {"127.0.0.1", 80, "5.6.7.8", false},     // loopback from afar
        {"127.0.0.1", 80, "192.168.1.9", false}, // loopback from the local network
        {"127.0.0.2", 80, "127.0.0.1", true},    // a sender on this machine
        {"::1", 80, "2001:db8::2", false},
        {"::ffff:127.0.0.1", 80, "5.6.7.8", false},
        {"0.0.0.0", 80, "127.0.0.1", false}, // unspecified, also from loopback
        {"0.1.2.3", 80, "127.0.0.1", false}, // "this network"
        {"::", 22, "127.0.0.1", false},
        {"::", 22, "5.6.7.8", false},
        {"::ffff:0.0.0.0", 22, "5.6.7.8", false},
        {"224.0.0.1", 80, "127.0.0.1", false}, // multicast
        {"239.255.255.250", 80, "5.6.7.8", false},
        {"ff02::1", 22, "::1", false},
        {"::ffff:224.0.0.1", 80, "5.6.7.8", false},
        {"255.255.255.255", 80, "127.0.0.1", false}, // broadcast
        {"::ffff:255.255.255.255", 80, "5.6.7.8", false},
        {"10.0.0.1", 80, "5.6.7.8", false}, // private from a public sender
        {"192.168.1.1", 80, "5.6.7.8", false},
        {"fe80::1", 80, "2001:db8::2", false},
        {"::ffff:10.0.0.1", 80, "5.6.7.8", false},
        {"10.0.0.1", 80, "192.168.1.9", true}, // private from a local sender
        {"192.168.1.1", 80, "127.0.0.1", true},
        {"10.0.0.1", 80, "::ffff:192.168.1.9", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDialablePeer(A(c.peer), c.port, A(c.sender)), c.allowed)
            << c.peer << ":" << c.port << " from " << c.sender;
}

// A link's peers (a magnet's "x.pe", a .torrent's nodes) come from outside
// the program: only public hosts.
TEST(PeerAddress, DialableFromAnOutsideLink) {
    struct Case {
        const char* peer;
        unsigned port;
        bool allowed;
    } cases[] = {
        {"1.2.3.4", 6881, true},      {"2001:db8::1", 6881, true},
        {"127.0.0.1", 6881, false},   {"::1", 6881, false},
        {"10.0.0.1", 6881, false},    {"192.168.1.1", 6881, false},
        {"169.254.1.1", 6881, false}, {"fe80::1", 6881, false},
        {"fd00::1", 6881, false},     {"::ffff:127.0.0.1", 6881, false},
        {"0.0.0.0", 6881, false},     {"0.1.2.3", 6881, false},
        {"224.0.0.1", 6881, false},   {"255.255.255.255", 6881, false},
        {"1.2.3.4", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDialableOutsidePeer(A(c.peer), c.port), c.allowed) << c.peer << ":" << c.port;
}

// The peers a database server keeps are judged as sent by that server: a
// server on this host or its network may name peers there, one elsewhere
// (or behind a host name) only public hosts.
TEST(PeerAddress, StoredPeersAreJudgedByTheirServer) {
    struct Case {
        const char* server;
        const char* peer;
        bool allowed;
    } cases[] = {
        {"localhost", "127.0.0.1", true},     {"", "127.0.0.1", true},
        {"127.0.0.1", "10.0.0.1", true},      {"::1", "192.168.1.5", true},
        {"192.168.1.2", "10.0.0.1", true},    {"192.168.1.2", "127.0.0.1", false},
        {"5.6.7.8", "127.0.0.1", false},      {"5.6.7.8", "10.0.0.1", false},
        {"5.6.7.8", "1.2.3.4", true},         {"db.example", "127.0.0.1", false},
        {"db.example", "192.168.1.5", false}, {"db.example", "1.2.3.4", true},
        {"localhost", "0.0.0.0", false},      {"localhost", "224.0.0.1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDialablePeer(A(c.peer), 6881, StoredPeersSender(c.server)), c.allowed)
            << c.peer << " kept by " << c.server;
}

// The hosts a fetch connects to, one after another: from an outside first
// host never to this host or its network; from a local first host anywhere.
TEST(PeerAddress, RedirectsLeadFromOutsideOnlyToOutside) {
    struct Case {
        std::vector<std::string> chain; // the first host, then the redirects
        std::vector<bool> allowed;
    } cases[] = {
        {{"1.2.3.4", "5.6.7.8", "2001:db8::1"}, {true, true, true}},
        {{"1.2.3.4", "127.0.0.1"}, {true, false}},
        {{"1.2.3.4", "::1"}, {true, false}},
        {{"1.2.3.4", "::ffff:127.0.0.1"}, {true, false}},
        {{"1.2.3.4", "10.0.0.1", "192.168.1.1", "172.16.0.1"}, {true, false, false, false}},
        {{"1.2.3.4", "169.254.169.254", "fe80::1", "fd00::1"}, {true, false, false, false}},
        {{"1.2.3.4", "0.0.0.0", "0.1.2.3", "::"}, {true, false, false, false}},
        {{"1.2.3.4", "not an address", "5.6.7.8"}, {true, false, true}},
        {{"127.0.0.1", "10.0.0.1", "5.6.7.8", "::1"}, {true, true, true, true}},
        {{"192.168.1.10", "127.0.0.1"}, {true, true}},
    };
    for (const Case& c : cases) {
        CRedirectRule rule;
        for (size_t i = 0; i < c.chain.size(); ++i)
            EXPECT_EQ(rule.Allow(c.chain[i]), c.allowed[i]) << c.chain[0] << " then " << c.chain[i];
    }
}
