// The rules of the dial guard: which connections it closes before their
// handshake, and the engine's peer-log lines of a holepunch "connect" it reads.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/PeerAddress.h"
#include "extensions/DialGuard.h"

using namespace TrelvanixExtension;

namespace {
lt::tcp::endpoint Endpoint(const char* address, int port) {
    return {lt::make_address(address), std::uint16_t(port)};
}
} // namespace

// Only a peer that other peers named (the engine's peer exchange source,
// which a holepunch "connect" gives as well) and that the program's own
// exchanges did not admit is kept off this host and its network. Trackers,
// the DHT, local discovery, resume data and the program's own calls (no
// source) may name local peers.
TEST(DialGuard, WhichDialsAreClosed) {
    admitted_endpoints admitted;
    admitted.admit(Endpoint("127.0.0.5", 6881));
    admitted.admit(Endpoint("192.168.1.7", 6881));
    const lt::peer_source_flags_t pex = lt::peer_info::pex;
    struct Case {
        lt::peer_source_flags_t source;
        const char* address;
        int port;
        bool refused;
    } cases[] = {
        {pex, "127.0.0.9", 6379, true},
        {pex, "10.0.0.1", 22, true},
        {pex, "192.168.1.1", 80, true},
        {pex, "169.254.169.254", 80, true},
        {pex, "::1", 6881, true},
        {pex, "fe80::1", 6881, true},
        {pex, "::ffff:127.0.0.9", 6881, true},
        {pex, "0.0.0.0", 6881, true},
        {pex, "1.2.3.4", 6881, false},
        {pex, "2001:db8::1", 6881, false},
        // Admitted by an exchange of the program: that endpoint only.
        {pex, "127.0.0.5", 6881, false},
        {pex, "127.0.0.5", 6882, true},
        {pex, "192.168.1.7", 6881, false},
        // Other sources, alone or besides peer exchange.
        {pex | lt::peer_info::tracker, "127.0.0.9", 6379, false},
        {pex | lt::peer_info::resume_data, "10.0.0.1", 22, false},
        {lt::peer_info::lsd, "192.168.1.1", 6881, false},
        {lt::peer_info::dht, "127.0.0.9", 6881, false},
        {{}, "127.0.0.9", 6881, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refuse_dial(c.source, Endpoint(c.address, c.port), admitted), c.refused)
            << c.address << ":" << c.port << " source " << std::uint32_t(static_cast<std::uint8_t>(c.source));
}

// This machine's own addresses and networks are refused to an unadmitted
// peer from peer exchange in any range, public ones too; admitted, they pass.
TEST(DialGuard, ThisMachinesOwnNetworksAreRefusedInEveryRange) {
    admitted_endpoints admitted;
    for (const SHostNetwork& n : ReadHostNetworks()) {
        const lt::tcp::endpoint own(n.address, 6379);
        EXPECT_TRUE(refuse_dial(lt::peer_info::pex, own, admitted)) << n.address;
        EXPECT_FALSE(refuse_dial(lt::peer_info::tracker, own, admitted)) << n.address;
        admitted.admit(own);
        EXPECT_FALSE(refuse_dial(lt::peer_info::pex, own, admitted)) << n.address;
    }
}

TEST(DialGuard, AdmittedEndpointsAreBounded) {
    admitted_endpoints admitted;
    auto endpoint = [](std::size_t i) {
        return lt::tcp::endpoint(lt::make_address_v4(std::uint32_t(0x7F000000 + i)), 6881);
    };
    for (std::size_t i = 0; i <= admitted_endpoints::max_kept; ++i)
        admitted.admit(endpoint(i));
    EXPECT_FALSE(admitted.contains(endpoint(0)));
    EXPECT_TRUE(admitted.contains(endpoint(1)));
    EXPECT_TRUE(admitted.contains(endpoint(admitted_endpoints::max_kept)));
}

// The lines libtorrent 2.0 writes for a holepunch message it received.
TEST(DialGuard, HolepunchConnectLogLines) {
    struct Case {
        const char* event;
        const char* text;
        const char* named; // null: no "connect"
    } cases[] = {
        {"HOLEPUNCH", "msg:connect to: 127.0.0.9", "127.0.0.9"},
        {"HOLEPUNCH", "msg:connect to: 10.1.2.3 ERROR: failed to add peer", "10.1.2.3"},
        {"HOLEPUNCH", "msg:connect to: ::1 ERROR: peer banned", "::1"},
        {"HOLEPUNCH", "msg: rendezvous to: 127.0.0.9", nullptr},
        {"HOLEPUNCH", "msg:failed ERROR: 2 msg: not connected", nullptr},
        {"HOLEPUNCH", "msg: connect from 127.0.0.9 to: unknown address type", nullptr},
        {"HOLEPUNCH", "msg:connect to: not-an-address", nullptr},
        {"HOLEPUNCH_MODE", "msg:connect to: 127.0.0.9", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<lt::address> named = parse_holepunch_connect_log(c.event, c.text);
        EXPECT_EQ(named.has_value(), c.named != nullptr) << c.text;
        if (named && c.named) {
            EXPECT_EQ(*named, lt::make_address(c.named)) << c.text;
        }
    }
}
