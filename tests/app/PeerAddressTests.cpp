// The one rule for endpoints that a peer source names: which may be dialled.
#include <cctype>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/ip/udp.hpp>

#include "app/PeerAddress.h"

namespace {

boost::asio::ip::address A(const char* text) {
    return boost::asio::ip::make_address(text);
}

// This machine's host name as gethostname gives it; upper: in capitals.
std::string HostName(bool upper = false) {
    char name[256] = {};
    EXPECT_EQ(gethostname(name, sizeof name - 1), 0);
    std::string text = name;
    if (upper)
        for (char& c : text)
            c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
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
        {"::ffff:8.8.8.8", false}, {"100.64.0.1", true},   {"100.127.255.255", true},
        {"100.63.255.255", false}, {"100.128.0.0", false}, {"::ffff:100.100.1.1", true},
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

// This machine's own networks, whatever their range: its addresses and
// the hosts of their prefixes; too wide a prefix counts as /16 or /48.
TEST(PeerAddress, OnTheHostsOwnNetworks) {
    const std::vector<SHostNetwork> networks = {
        {A("192.0.2.2"), 24}, {A("198.51.100.7"), 32}, {A("203.0.113.9"), 8},
        {A("2001:db8:1:2::5"), 64}, {A("2001:db8:9::1"), 16},
    };
    struct Case {
        const char* address;
        bool on;
    } cases[] = {
        {"192.0.2.2", true},         {"192.0.2.200", true},      {"::ffff:192.0.2.9", true},
        {"192.0.3.1", false},        {"198.51.100.7", true},     {"198.51.100.8", false},
        {"203.0.200.1", true},       {"203.1.0.1", false},       {"2001:db8:1:2::ffff", true},
        {"2001:db8:1:3::5", false},  {"2001:db8:9:ff::1", true},  {"2001:db8:a::1", false},
        {"8.8.8.8", false},          {"2001:db8:2::1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOnHostNetworks(A(c.address), networks), c.on) << c.address;
    EXPECT_FALSE(IsOnHostNetworks(A("192.0.2.2"), {}));

    // The machine's own list: every address it has (loopback aside) is on it.
    for (const SHostNetwork& n : ReadHostNetworks()) {
        EXPECT_FALSE(n.address.is_loopback()) << n.address;
        EXPECT_TRUE(IsOnThisHostsNetworks(n.address)) << n.address;
    }
}

// A host named by a link, judged by its text before anything resolves it:
// which hosts name this host or its network, and which a link from outside
// may make us contact (a magnet's trackers and web seeds).
TEST(PeerAddress, HostsByTheirText) {
    struct Case {
        std::string host;
        unsigned port;
        bool local;       // IsLocalHostText
        bool contactable; // IsContactableOutsideHost
    } cases[] = {
        {"1.2.3.4", 80, false, true},
        {"tracker.example", 80, false, true},
        {"Tracker.Example.", 6969, false, true},
        {"[2001:db8::1]", 443, false, true},
        {"2001:db8::1", 443, false, true},
        {"192.168.1.1", 80, true, false},
        {"10.0.0.138", 80, true, false},
        {"100.64.1.1", 80, true, false},
        {"169.254.169.254", 80, true, false},
        {"127.0.0.1", 6969, true, false},
        {"127.0.0.1.", 6969, true, false},
        {"[::1]", 80, true, false},
        {"[fe80::1]", 80, true, false},
        {"[fd00::1]", 80, true, false},
        {"[::ffff:192.168.1.1]", 80, true, false},
        // The resolver's other numeric forms of 127.0.0.1 and 192.168.1.1.
        {"127.1", 80, true, false},
        {"2130706433", 80, true, false},
        {"0x7f000001", 80, true, false},
        {"0177.0.0.1", 80, true, false},
        {"192.168.257", 80, true, false},
        // This host under other names.
        {"0.0.0.0", 80, true, false},
        {"0", 80, true, false},
        {"[::]", 80, true, false},
        {"localhost", 80, true, false},
        {"LOCALHOST.", 80, true, false},
        {"a.b.localhost", 80, true, false},
        {"router.local", 80, true, false},
        {"notlocalhost", 80, false, true},
        {"local.example", 80, false, true},
        // Names the system resolves to this host without asking DNS.
        {"ip6-localhost", 80, true, false},
        {"IP6-Loopback.", 80, true, false},
        {HostName(), 6969, true, false},
        {HostName(true) + ".", 6969, true, false},
        {"ip6-localhost.example", 80, false, true},
        {"x" + HostName(), 80, false, true},
        // What no link may name.
        {"224.0.0.1", 80, false, false},
        {"255.255.255.255", 80, false, false},
        {"1.2.3.4", 0, false, false},
        {"tracker.example", 0, false, false},
        {"", 80, false, false},
        {"bad host", 80, false, false},
        {"a:b", 80, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsLocalHostText(c.host), c.local) << c.host;
        EXPECT_EQ(IsContactableOutsideHost(c.host, c.port), c.contactable) << c.host << ":" << c.port;
    }
}

// The peers a database server keeps are judged as sent from the address the
// connection to it reached: a server on this host (also through its local
// socket) or its network may name peers there, one elsewhere only public
// hosts. Without a connected socket its host as the settings name it
// decides, a name counting as elsewhere.
TEST(PeerAddress, StoredPeersAreJudgedByTheAddressTheirConnectionReached) {
    // Connected datagram sockets have a peer as well (nothing is sent).
    auto connected = [](const char* text) {
        const boost::asio::ip::udp::endpoint to(A(text), 9);
        const int fd = socket(to.protocol().family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
        return fd >= 0 && connect(fd, to.data(), socklen_t(to.size())) == 0 ? fd : -1;
    };
    const int v4 = connected("127.0.0.1"), v6 = connected("::1");
    ASSERT_GE(v4, 0);
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const int unconnected = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    struct Case {
        const char* what;
        int socket;
        const char* settingsHost;
        const char* sender;
    } cases[] = {
        // The connection decides, whatever the settings call the server.
        {"to 127.0.0.1, named by a name", v4, "db.example", "127.0.0.1"},
        {"to 127.0.0.1, named as a public address", v4, "5.6.7.8", "127.0.0.1"},
        {"the local socket, named by a name", pair[0], "db.example", "127.0.0.1"},
        // No connection to ask: the settings' host.
        {"no socket, localhost", -1, "localhost", "127.0.0.1"},
        {"no socket, no host", -1, "", "127.0.0.1"},
        {"no socket, a LAN address", -1, "192.168.1.2", "192.168.1.2"},
        {"no socket, a name", -1, "db.example", "0.0.0.0"},
        {"an unconnected socket, a name", unconnected, "db.example", "0.0.0.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StoredPeersSender(c.socket, c.settingsHost), A(c.sender)) << c.what;
    if (v6 >= 0) { // a host without IPv6 has no ::1
        EXPECT_EQ(StoredPeersSender(v6, "localhost"), A("::1"));
    }

    // The judgement those senders give.
    struct Judged {
        const char* sender;
        const char* peer;
        bool allowed;
    } judged[] = {
        {"127.0.0.1", "127.0.0.1", true},    {"127.0.0.1", "10.0.0.1", true},
        {"::1", "192.168.1.5", true},        {"192.168.1.2", "10.0.0.1", true},
        {"192.168.1.2", "127.0.0.1", false}, {"5.6.7.8", "127.0.0.1", false},
        {"5.6.7.8", "10.0.0.1", false},      {"5.6.7.8", "1.2.3.4", true},
        {"0.0.0.0", "192.168.1.5", false},   {"0.0.0.0", "1.2.3.4", true},
        {"127.0.0.1", "0.0.0.0", false},     {"127.0.0.1", "224.0.0.1", false},
    };
    for (const Judged& j : judged)
        EXPECT_EQ(IsDialablePeer(A(j.peer), 6881, A(j.sender)), j.allowed)
            << j.peer << " kept by " << j.sender;
    for (int fd : {v4, v6, pair[0], pair[1], unconnected})
        if (fd >= 0) close(fd);
}

// The hosts a fetch connects to, one after another: every connection for
// the first host is made; after a redirect, one to this host or its network
// only when the first host named one by its own text, or when it goes where
// the first host's connections went (the same server, or the proxy).
TEST(PeerAddress, RedirectsLeadFromOutsideOnlyToOutside) {
    struct Step {
        const char* address;
        long redirects;
        bool allowed;
    };
    struct Case {
        const char* firstHost;
        std::vector<Step> steps;
    } cases[] = {
        {"1.2.3.4", {{"1.2.3.4", 0, true}, {"5.6.7.8", 1, true}, {"2001:db8::1", 2, true}}},
        {"1.2.3.4", {{"1.2.3.4", 0, true}, {"127.0.0.1", 1, false}}},
        {"1.2.3.4", {{"1.2.3.4", 0, true}, {"::1", 1, false}, {"::ffff:127.0.0.1", 1, false}}},
        {"1.2.3.4",
         {{"1.2.3.4", 0, true}, {"10.0.0.1", 1, false}, {"192.168.1.1", 1, false}, {"172.16.0.1", 2, false}}},
        {"1.2.3.4",
         {{"1.2.3.4", 0, true}, {"169.254.169.254", 1, false}, {"fe80::1", 1, false}, {"fd00::1", 1, false}}},
        {"1.2.3.4", {{"1.2.3.4", 0, true}, {"100.64.0.1", 1, false}}},
        {"1.2.3.4", {{"1.2.3.4", 0, true}, {"0.0.0.0", 1, false}, {"0.1.2.3", 1, false}, {"::", 1, false}}},
        {"1.2.3.4", {{"1.2.3.4", 0, true}, {"not an address", 1, false}, {"5.6.7.8", 1, true}}},
        // A public name that resolves to this host or its network is
        // dialled as named, and its redirects may come back to that
        // server, but go nowhere else on this host or its network.
        {"files.example", {{"192.168.1.10", 0, true}, {"192.168.1.10", 1, true}, {"192.168.1.1", 1, false}}},
        {"files.example",
         {{"127.0.0.1", 0, true}, {"::1", 0, true}, {"::1", 1, true}, {"127.0.0.2", 1, false}}},
        // A proxy on this host carries every connection.
        {"files.example", {{"127.0.0.1", 0, true}, {"127.0.0.1", 1, true}, {"127.0.0.1", 2, true}}},
        // A first host local by its text opens the way everywhere.
        {"127.0.0.1",
         {{"127.0.0.1", 0, true}, {"10.0.0.1", 1, true}, {"5.6.7.8", 2, true}, {"::1", 3, true}}},
        {"[::1]", {{"::1", 0, true}, {"192.168.1.1", 1, true}}},
        {"192.168.1.10", {{"192.168.1.10", 0, true}, {"127.0.0.1", 1, true}}},
        {"localhost", {{"::1", 0, true}, {"127.0.0.1", 0, true}, {"10.0.0.1", 1, true}}},
        {"nas.local", {{"192.168.1.20", 0, true}, {"192.168.1.21", 1, true}}},
    };
    for (const Case& c : cases) {
        CRedirectRule rule(c.firstHost);
        for (const Step& s : c.steps)
            EXPECT_EQ(rule.Allow(s.address, s.redirects), s.allowed)
                << c.firstHost << ": " << s.address << " after " << s.redirects << " redirects";
    }
}
