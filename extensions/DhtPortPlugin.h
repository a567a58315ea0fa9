// The BitTorrent PORT message (id 9) for the program's own DHT node: every
// peer that sets the DHT bit of its handshake is sent the node's UDP port
// once, after our bitfield; PORT messages that peers send are read from the
// engine's peer log and handed to the node.
//
// The main window adds it while its own node runs:
//
//     auto port = std::make_shared<dht_port_plugin>([] { return CDHTService::RunningPort(); });
//     session.add_extension(port->factory());
//
// and gives the "DHT_PORT" peer-log alerts to a dht_port_receiver.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TrelvanixExtension {

// The seven bytes of a PORT message: length 3, id 9, port big-endian.
std::string port_message(std::uint16_t port);

class dht_port_plugin : public std::enable_shared_from_this<dht_port_plugin> {
public:
    // `port` answers the running node's UDP port, 0 while none runs; it is
    // called on the engine's network thread.
    explicit dht_port_plugin(std::function<std::uint16_t()> port) : m_port(std::move(port)) {}

    std::shared_ptr<lt::torrent_plugin> create_torrent_plugin(const lt::torrent_handle& torrent,
                                                              lt::client_data_t);
    std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
    factory();

    std::uint16_t port() const { return m_port ? m_port() : 0; }

private:
    std::function<std::uint16_t()> m_port;
};

class dht_port_torrent_plugin : public lt::torrent_plugin,
                                public std::enable_shared_from_this<dht_port_torrent_plugin> {
public:
    explicit dht_port_torrent_plugin(std::shared_ptr<dht_port_plugin> owner) : m_owner(std::move(owner)) {}

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;
    // The torrent's files are checked: from now on its connections have
    // sent (or send first) our bitfield.
    void on_files_checked() override { m_checked = true; }

    bool checked() const { return m_checked.load(); }
    std::uint16_t port() const { return m_owner->port(); }

private:
    const std::shared_ptr<dht_port_plugin> m_owner;
    std::atomic<bool> m_checked{false};
};

class dht_port_peer_plugin : public lt::peer_plugin {
public:
    dht_port_peer_plugin(lt::peer_connection_handle connection,
                         std::shared_ptr<dht_port_torrent_plugin> owner)
        : m_connection(std::move(connection)), m_owner(std::move(owner)) {}

    // Reserved byte 7, bit 0: the peer runs a DHT node.
    bool on_handshake(lt::span<char const> reserved) override;
    // Sends the PORT message once the handshake is over and the torrent's
    // bitfield has gone out.
    void tick() override;

private:
    lt::peer_connection_handle m_connection;
    const std::shared_ptr<dht_port_torrent_plugin> m_owner;
    bool m_supportsDht = false;
    bool m_sent = false;
};

// The port of an incoming "DHT_PORT" peer-log line ("p: N"), when N is a
// port (1..65535).
std::optional<std::uint16_t> parse_dht_port_log(std::string_view event, std::string_view text);

// Decides which received PORT messages reach the own node: IPv4 peers (also
// v4-mapped), the first PORT of each peer address for each torrent that the
// node takes (a peer serving several of our torrents belongs into each
// torrent's table; a peer that connects again, from another source port, has
// the same node). The torrent is named by what the caller has at hand
// without asking the engine (the program: the alert's torrent handle). Used
// on one thread.
template <class Torrent> class basic_dht_port_receiver {
public:
    // A peer's node is handed over once per torrent; the oldest half of the
    // peers is forgotten beyond this many.
    static constexpr size_t kRemembered = 65536;
    // The connections of one torrent whose PORT could not be taken yet (a
    // magnet without its metadata) that are kept, the oldest forgotten
    // first: more than the engine keeps open for a torrent.
    static constexpr size_t kRefusedPerTorrent = 1024;

    // The peer's address (dotted IPv4) and port to hand to the node for this
    // torrent, or none. `usable` (which may ask the engine) says whether the
    // node can take the torrent's peers now; a false answer drops this PORT
    // but not the peer: its PORT on a later connection is asked about again.
    // Repeats cost nothing: once a peer's node is taken, and on the
    // connection whose PORT was dropped.
    std::optional<std::pair<std::string, std::uint16_t>> accept(const Torrent& torrent,
                                                                const lt::tcp::endpoint& peer,
                                                                std::uint16_t port,
                                                                const std::function<bool()>& usable = {}) {
        lt::address address = peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
        if (!address.is_v4() || port == 0) return std::nullopt;
        // A peer has one node: its first PORT the node takes counts, repeats
        // (with any port, on any of its connections) are dropped.
        const key seen{torrent, address};
        if (m_seen.count(seen)) return std::nullopt;
        const lt::tcp::endpoint connection(address, peer.port());
        auto refused = m_refused.find(torrent);
        if (refused != m_refused.end() && refused->second.connections.count(connection)) return std::nullopt;
        if (usable && !usable()) {
            refuse(torrent, connection);
            return std::nullopt;
        }
        // The torrent's peers are taken from now on.
        if (refused != m_refused.end()) {
            m_refusedCount -= refused->second.order.size();
            m_refused.erase(refused);
        }
        m_seen.insert(seen);
        m_order.push_back(seen);
        if (m_order.size() > kRemembered) {
            for (size_t i = 0; i < kRemembered / 2; ++i)
                m_seen.erase(m_order[i]);
            m_order.erase(m_order.begin(), m_order.begin() + kRemembered / 2);
        }
        return std::make_pair(address.to_v4().to_string(), port);
    }

private:
    using key = std::pair<Torrent, lt::address>;
    struct refusals {
        std::set<lt::tcp::endpoint> connections;
        std::deque<lt::tcp::endpoint> order;
    };

    void refuse(const Torrent& torrent, const lt::tcp::endpoint& connection) {
        // Torrents removed before their metadata came leave their entries:
        // all together they are bounded as well.
        if (m_refusedCount >= kRemembered) {
            m_refused.clear();
            m_refusedCount = 0;
        }
        refusals& r = m_refused[torrent];
        r.connections.insert(connection);
        r.order.push_back(connection);
        ++m_refusedCount;
        if (r.order.size() > kRefusedPerTorrent) {
            r.connections.erase(r.order.front());
            r.order.pop_front();
            --m_refusedCount;
        }
    }

    std::set<key> m_seen;
    std::vector<key> m_order;
    std::map<Torrent, refusals> m_refused;
    size_t m_refusedCount = 0;
};
using dht_port_receiver = basic_dht_port_receiver<lt::torrent_handle>;

} // namespace TrelvanixExtension
