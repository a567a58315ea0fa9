#include "app/PeerAddress.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include <arpa/inet.h>
#include <chrono>
#include <climits>
#include <ifaddrs.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using boost::asio::ip::address;

// The unspecified address and IPv4's "this network" (0/8): Linux dials
// this host for them.
bool IsThisHostAlias(const address& plain) {
    return plain.is_unspecified() || (plain.is_v4() && (plain.to_v4().to_uint() & 0xFF000000) == 0);
}

// The host's text as it is judged: without the brackets of an IPv6
// address, in lower case, without one trailing dot (a name and the same
// name ending in a dot resolve alike).
std::string Normalized(const std::string& host) {
    std::string text = host;
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Blanks and control characters belong to no host.
bool HasNoHostCharacters(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7F;
    });
}

// The address a normalized host text is, read as the resolver reads a
// numeric host (inet_aton's forms for IPv4); none for a name.
std::optional<address> Literal(const std::string& text) {
    if (text.empty() || HasNoHostCharacters(text)) return std::nullopt;
    boost::system::error_code ec;
    if (text.find(':') != std::string::npos) {
        const boost::asio::ip::address_v6 v6 = boost::asio::ip::make_address_v6(text, ec);
        if (ec) return std::nullopt;
        return PlainAddress(v6);
    }
    in_addr v4{};
    if (inet_aton(text.c_str(), &v4) == 0) return std::nullopt;
    return address(boost::asio::ip::address_v4(ntohl(v4.s_addr)));
}

// This machine's own host name, as the name of a host is judged: the
// system's resolver answers it without asking DNS (/etc/hosts maps it to
// 127.0.1.1 on Debian; nss-myhostname to the machine's addresses).
std::string OwnHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return Normalized(name);
}

// Names that only this host or the local network answer to: the reserved
// ones, the names /etc/hosts gives the IPv6 loopback address, and the
// machine's own host name.
bool IsLocalName(const std::string& name) {
    auto endsWith = [&](const char* tail) {
        const std::string t(tail);
        return name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
    };
    if (name == "localhost" || endsWith(".localhost") || endsWith(".local")) return true;
    if (name == "ip6-localhost" || name == "ip6-loopback") return true;
    const std::string own = OwnHostName();
    return !own.empty() && name == own;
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
           || (ip & 0xFFC00000) == 0x64400000  // 100.64/10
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

size_t DropUndialablePeers(std::vector<boost::asio::ip::tcp::endpoint>& peers, const address& sender) {
    return std::erase_if(peers, [&](const boost::asio::ip::tcp::endpoint& peer) {
        return !IsDialablePeer(peer.address(), peer.port(), sender);
    });
}

bool IsDialableOutsidePeer(const address& peer, unsigned port) {
    // A public sender: the unspecified address is neither loopback nor local.
    return IsDialablePeer(peer, port, boost::asio::ip::address_v4::any());
}

std::vector<SHostNetwork> ReadHostNetworks() {
    std::vector<SHostNetwork> networks;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return networks;
    auto prefixOf = [](const unsigned char* mask, size_t size) {
        unsigned bits = 0;
        for (size_t i = 0; i < size; ++i)
            bits += unsigned(__builtin_popcount(mask[i]));
        return bits;
    };
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !i->ifa_netmask) continue;
        SHostNetwork n;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            const auto* m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask);
            n.address = boost::asio::ip::address_v4(ntohl(a->sin_addr.s_addr));
            n.prefix = prefixOf(reinterpret_cast<const unsigned char*>(&m->sin_addr), 4);
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            const auto* m = reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask);
            boost::asio::ip::address_v6::bytes_type bytes;
            std::copy_n(a->sin6_addr.s6_addr, bytes.size(), bytes.begin());
            n.address = boost::asio::ip::address_v6(bytes);
            n.prefix = prefixOf(m->sin6_addr.s6_addr, 16);
        } else {
            continue;
        }
        if (n.address.is_loopback()) continue;
        networks.push_back(n);
    }
    freeifaddrs(list);
    return networks;
}

bool IsOnHostNetworks(const address& any, const std::vector<SHostNetwork>& networks) {
    const address a = PlainAddress(any);
    for (const SHostNetwork& n : networks) {
        const address own = PlainAddress(n.address);
        if (own.is_v4() != a.is_v4()) continue;
        if (own.is_v4()) {
            const unsigned prefix = std::clamp(n.prefix, 16u, 32u);
            const std::uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
            if ((own.to_v4().to_uint() & mask) == (a.to_v4().to_uint() & mask)) return true;
        } else {
            const unsigned prefix = std::clamp(n.prefix, 48u, 128u);
            const auto x = own.to_v6().to_bytes(), y = a.to_v6().to_bytes();
            unsigned bits = prefix;
            bool same = true;
            for (size_t i = 0; i < x.size() && bits > 0 && same; ++i, bits -= std::min(bits, 8u)) {
                const unsigned char mask = bits >= 8 ? 0xFF : static_cast<unsigned char>(0xFF << (8 - bits));
                same = (x[i] & mask) == (y[i] & mask);
            }
            if (same) return true;
        }
    }
    return false;
}

bool IsOnThisHostsNetworks(const address& a) {
    static std::mutex mutex;
    static std::vector<SHostNetwork> networks;
    static std::chrono::steady_clock::time_point read;
    static bool everRead = false;
    std::lock_guard<std::mutex> lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!everRead || now - read > std::chrono::seconds(10)) {
        networks = ReadHostNetworks();
        read = now;
        everRead = true;
    }
    return IsOnHostNetworks(a, networks);
}

bool IsLocalHostText(const std::string& host) {
    const std::string text = Normalized(host);
    if (const std::optional<address> literal = Literal(text))
        return IsLocalAddress(*literal) || IsThisHostAlias(*literal);
    return IsLocalName(text);
}

bool IsContactableOutsideHost(const std::string& host, unsigned port) {
    if (port == 0 || port > 0xFFFF) return false;
    const std::string text = Normalized(host);
    if (const std::optional<address> literal = Literal(text)) return IsDialableOutsidePeer(*literal, port);
    // A colon that is no IPv6 address, a blank or a control character: no
    // host name; the resolver would not take it as one.
    if (text.empty() || HasNoHostCharacters(text) || text.find(':') != std::string::npos) return false;
    return !IsLocalName(text);
}

address StoredPeersSender(int socket, const std::string& serverHost) {
    if (socket >= 0) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
            if (peer.ss_family == AF_UNIX) return boost::asio::ip::address_v4::loopback();
            if (peer.ss_family == AF_INET)
                return boost::asio::ip::address_v4(
                    ntohl(reinterpret_cast<const sockaddr_in*>(&peer)->sin_addr.s_addr));
            if (peer.ss_family == AF_INET6) {
                const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&peer);
                boost::asio::ip::address_v6::bytes_type bytes;
                std::copy_n(v6->sin6_addr.s6_addr, bytes.size(), bytes.begin());
                return boost::asio::ip::address_v6(bytes, v6->sin6_scope_id);
            }
        }
    }
    if (serverHost.empty() || serverHost == "localhost") return boost::asio::ip::address_v4::loopback();
    boost::system::error_code ec;
    const address server = boost::asio::ip::make_address(serverHost, ec);
    return ec ? address(boost::asio::ip::address_v4::any()) : server;
}

CRedirectRule::CRedirectRule(const std::string& firstHost) : m_bFirstLocal(IsLocalHostText(firstHost)) {}

bool CRedirectRule::Allow(const std::string& text, long redirects) {
    boost::system::error_code ec;
    const address next = PlainAddress(boost::asio::ip::make_address(text, ec));
    if (ec) return false;
    if (redirects <= 0) {
        // The first host's addresses (a name may have several, each tried
        // in turn), or its proxy's: a resolver's answer is short, but the
        // list is bounded all the same.
        if (m_FirstHostAddresses.size() < kMaxFirstHostAddresses) m_FirstHostAddresses.push_back(next);
        return true;
    }
    const bool local = IsLocalAddress(next) || IsThisHostAlias(next);
    return !local || m_bFirstLocal ||
           std::find(m_FirstHostAddresses.begin(), m_FirstHostAddresses.end(), next) !=
               m_FirstHostAddresses.end();
}
