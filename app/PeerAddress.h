// The one rule that decides which endpoints a peer source (ut_pex, the
// program's own peer exchange, values of the DHT node, a magnet link's
// peers, stored peers, a .torrent's DHT nodes) may make the program dial. A
// remote peer must never point us at the local host or the local network,
// nor at addresses that reach no single host.
#pragma once

#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

// An IPv4-mapped IPv6 address as the IPv4 address it carries; any other
// address as it is.
boost::asio::ip::address PlainAddress(const boost::asio::ip::address& address);

// Private, loopback and link-local addresses: 10/8, 172.16/12, 192.168/16,
// 100.64/10 (the shared space behind carrier-grade NAT), 169.254/16, 127/8;
// ::1, fe80::/10, fc00::/7; and the IPv4-mapped forms of the IPv4 ones.
bool IsLocalAddress(const boost::asio::ip::address& address);

// Whether `peer`:`port`, named by a remote sender at `sender`, may be
// dialled: never port 0, an unspecified address (0.0.0.0/8, ::), a multicast
// or the broadcast address (also in their IPv4-mapped forms); a loopback
// address only when the sender is on loopback itself; a private or
// link-local one only when the sender's address is local as well (so peers
// on one machine or one network still find each other).
bool IsDialablePeer(const boost::asio::ip::address& peer, unsigned port,
                    const boost::asio::ip::address& sender);

// Removes from `peers` every endpoint that `sender` may not make us dial
// (IsDialablePeer); returns how many went.
size_t DropUndialablePeers(std::vector<boost::asio::ip::tcp::endpoint>& peers,
                           const boost::asio::ip::address& sender);

// The same for an endpoint named by something from outside the program (a
// magnet link's "x.pe", a .torrent's DHT nodes): its sender counts as an
// outside one, so no loopback, private or link-local address passes (peers
// on the local network come by local peer discovery).
bool IsDialableOutsidePeer(const boost::asio::ip::address& peer, unsigned port);

// A network of this machine's own interfaces: one of its addresses and the
// length of its prefix.
struct SHostNetwork {
    boost::asio::ip::address address;
    unsigned prefix = 0;
};

// The addresses of this machine's interfaces other than loopback, with
// their prefixes, as the system lists them now.
std::vector<SHostNetwork> ReadHostNetworks();

// Whether `address` is one of `networks`' addresses or lies in one of their
// networks, whatever its range (a site's public addresses are its network
// as well). A prefix shorter than /16 for IPv4 or /48 for IPv6 is taken as
// that long: a wider one is no single site's.
bool IsOnHostNetworks(const boost::asio::ip::address& address, const std::vector<SHostNetwork>& networks);

// The same against this machine's own networks, read again when the last
// reading is over 10 s old. Any thread.
bool IsOnThisHostsNetworks(const boost::asio::ip::address& address);

// A host as a web address names it (the text between "//" and the port or
// path; an IPv6 address with or without its brackets), judged by its text
// alone, before anything resolves it. A literal address is taken the way
// the system's resolver reads it, so also "127.1", "2130706433" or
// "0x7f.1"; a trailing dot and letter case do not count.
//
// Whether it names this host or its network: a literal that IsLocalAddress
// counts, or the unspecified address (0.0.0.0/8, ::, which Linux dials as
// this host), or a name reserved for them: "localhost" and the names under
// ".localhost" (this host) or ".local" (the local network's multicast DNS);
// or a name the system resolves to this host without DNS: "ip6-localhost",
// "ip6-loopback" (/etc/hosts) and the machine's own host name (gethostname).
bool IsLocalHostText(const std::string& host);
// Whether a link from outside the program may make us contact `host` at
// `port` (a magnet's trackers and web seeds): a literal as
// IsDialableOutsidePeer says; a name unless it is empty, is one of the local
// names above, or comes with port 0. Another name is taken as it stands: what
// it resolves to is known only when the engine resolves it.
bool IsContactableOutsideHost(const std::string& host, unsigned port);

// The sender to judge the peers a database server keeps by: the address
// that the client's connection `socket` reached (its peer), the loopback
// address for a local (Unix) socket. Rows of a server elsewhere could have
// been written by someone else, and name no host of this machine or its
// network; one on this host or its network may name peers there. Without a
// socket (-1, or one that is not connected), the host as the settings name
// it decides: the loopback address for "localhost" or no host (the client
// library's local socket), the address itself for a literal, an outside one
// for a host name.
boost::asio::ip::address StoredPeersSender(int socket, const std::string& serverHost);

// The hosts one fetch of a web address connects to, in order: the first
// host, then those its redirects lead to (checked on the addresses actually
// dialled, after name resolution). Every connection made for the first host
// is allowed (it is the host the user or the link named, or the proxy in
// between). A connection after a redirect may go to a local address
// (IsLocalAddress, or the unspecified address, which Linux dials as this
// host) only when the first host was local by its own text
// (IsLocalHostText), or to an address the first host's connections went to
// (the same server, or the proxy): a public name that resolves to a local
// address does not open the way into this host or its network.
class CRedirectRule {
public:
    // `firstHost`: the host of the address the fetch starts with.
    explicit CRedirectRule(const std::string& firstHost);
    // Whether a connection to `address` (numeric text) may be made next;
    // `redirects`: how many redirects were followed before it.
    bool Allow(const std::string& address, long redirects);

    // The addresses of the first host that are kept.
    static constexpr size_t kMaxFirstHostAddresses = 32;

private:
    bool m_bFirstLocal;
    std::vector<boost::asio::ip::address> m_FirstHostAddresses;
};
