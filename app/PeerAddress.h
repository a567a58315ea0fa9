// The one rule that decides which endpoints a peer source (ut_pex, the
// program's own peer exchange, values of the DHT node, a magnet link's
// peers, stored peers, a .torrent's DHT nodes) may make the program dial. A
// remote peer must never point us at the local host or the local network,
// nor at addresses that reach no single host.
#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/address.hpp>

// An IPv4-mapped IPv6 address as the IPv4 address it carries; any other
// address as it is.
boost::asio::ip::address PlainAddress(const boost::asio::ip::address& address);

// Private, loopback and link-local addresses: 10/8, 172.16/12, 192.168/16,
// 169.254/16, 127/8; ::1, fe80::/10, fc00::/7; and the IPv4-mapped forms of
// the IPv4 ones.
bool IsLocalAddress(const boost::asio::ip::address& address);

// Whether `peer`:`port`, named by a remote sender at `sender`, may be
// dialled: never port 0, an unspecified address (0.0.0.0/8, ::), a multicast
// or the broadcast address (also in their IPv4-mapped forms); a loopback
// address only when the sender is on loopback itself; a private or
// link-local one only when the sender's address is local as well (so peers
// on one machine or one network still find each other).
bool IsDialablePeer(const boost::asio::ip::address& peer, unsigned port,
                    const boost::asio::ip::address& sender);

// The same for an endpoint named by something from outside the program (a
// magnet link's "x.pe", a .torrent's DHT nodes): its sender counts as an
// outside one, so no loopback, private or link-local address passes (peers
// on the local network come by local peer discovery).
bool IsDialableOutsidePeer(const boost::asio::ip::address& peer, unsigned port);

// The sender to judge the peers a database server keeps by, from its host
// as the settings name it: the loopback address for "localhost" or no host
// (the local socket), the address itself for an address, and an outside one
// for a host name. Rows of a server elsewhere could have been written by
// someone else, and name no host of this machine or its network.
boost::asio::ip::address StoredPeersSender(const std::string& serverHost);

// The hosts one fetch of a web address connects to, in order: the first
// server, then those its redirects lead to (checked on the addresses
// actually dialled, so also a name that resolves to this host). A local
// host (IsLocalAddress, or the unspecified address, which Linux dials as
// this host) is allowed only when the first host was local itself: a
// redirect never leads from an outside server to this host or its network.
class CRedirectRule {
public:
    // Whether a connection to `address` (numeric text) may be made next.
    bool Allow(const std::string& address);

private:
    std::optional<bool> m_firstLocal;
};
