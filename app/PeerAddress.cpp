#include "app/PeerAddress.h"

#include <cstdint>

namespace {

using boost::asio::ip::address;

// The unspecified address and IPv4's "this network" (0/8): Linux dials
// this host for them.
bool IsThisHostAlias(const address& plain) {
    return plain.is_unspecified() || (plain.is_v4() && (plain.to_v4().to_uint() & 0xFF000000) == 0);
}

} // namespace

address PlainAddress(const address& a) {
    if (a.is_v6() && a.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
    return a;
}

bool IsLocalAddress(const address& any) {
    const address a = PlainAddress(any);
    if (a.is_v6()) {
        const boost::asio::ip::address_v6 a6 = a.to_v6();
        const auto b = a6.to_bytes();
        return a6.is_loopback() || a6.is_link_local() || (b[0] & 0xFE) == 0xFC;
    }
    const std::uint32_t ip = a.to_v4().to_uint();
    return (ip & 0xFF000000) == 0x0A000000     // 10/8
           || (ip & 0xFFF00000) == 0xAC100000  // 172.16/12
           || (ip & 0xFFFF0000) == 0xC0A80000  // 192.168/16
           || (ip & 0xFFFF0000) == 0xA9FE0000  // 169.254/16
           || (ip & 0xFF000000) == 0x7F000000; // 127/8
}

bool IsDialablePeer(const address& listed, unsigned port, const address& from) {
    if (port == 0 || port > 0xFFFF) return false;
    const address peer = PlainAddress(listed), sender = PlainAddress(from);
    if (IsThisHostAlias(peer) || peer.is_multicast()) return false;
    if (peer.is_v4() && peer.to_v4().to_uint() == 0xFFFFFFFF) return false; // broadcast
    if (peer.is_loopback() && !sender.is_loopback()) return false;
    return !IsLocalAddress(peer) || IsLocalAddress(sender);
}

bool IsDialableOutsidePeer(const address& peer, unsigned port) {
    // A public sender: the unspecified address is neither loopback nor local.
    return IsDialablePeer(peer, port, boost::asio::ip::address_v4::any());
}

boost::asio::ip::address StoredPeersSender(const std::string& serverHost) {
    if (serverHost.empty() || serverHost == "localhost") return boost::asio::ip::address_v4::loopback();
    boost::system::error_code ec;
    const address server = boost::asio::ip::make_address(serverHost, ec);
    return ec ? address(boost::asio::ip::address_v4::any()) : server;
}

bool CRedirectRule::Allow(const std::string& text) {
    boost::system::error_code ec;
    const address next = PlainAddress(boost::asio::ip::make_address(text, ec));
    if (ec) return false;
    const bool local = IsLocalAddress(next) || IsThisHostAlias(next);
    if (!m_firstLocal) m_firstLocal = local;
    return !local || *m_firstLocal;
}
