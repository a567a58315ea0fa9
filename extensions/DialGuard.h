// Keeps the engine from dialling this host or its network for a peer that
// named such an address. The program's own peer exchanges (ut_pex,
// TX_peer_exchange) judge each endpoint by the address rule
// (app/PeerAddress.h) before they hand it to the engine. The engine's
// ut_holepunch extension does not: a peer's "connect" message makes it add
// the endpoint (as a peer from peer exchange) and dial it at once, over uTP
// and then TCP, and no plugin sees the message. So:
//
// - an outgoing connection to an address that an outside sender may not
//   make us dial (IsDialableOutsidePeer), or to one of this machine's own
//   addresses or networks (IsOnThisHostsNetworks: a host or network of
//   public addresses is no less this one), whose peer the engine knows only
//   from peer exchange and that no exchange of the program admitted, is
//   closed when it is made, before the handshake is written;
// - the peer that sent a holepunch "connect" for such an address is closed
//   (the engine's peer-log line of the message names it, while the peer
//   log is on).
//
// The engine does not tell who sent the "connect" that made a connection,
// so a holepunch target is judged as named by an outside sender, whatever
// the sender's own address.
//
// The main window adds it before the peer guard, which must be the last
// plugin that takes alerts (see GuardPlugins.h):
//
//     add_guard_plugins(session, std::make_shared<dial_guard_plugin>(), guard);
//
// and the program's peer exchanges call admit_dial for each peer they hand
// to the engine.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

// The endpoints of this host or its network that the program's own peer
// exchanges took from a sender allowed to name them (a peer on this host or
// network). Any thread. Bounded: the oldest go first; one that is gone
// before its dial only costs that dial.
class admitted_endpoints {
public:
    // A few peers per exchange message, and only those a local peer names:
    // far more than a network's peers.
    static constexpr std::size_t max_kept = 4096;

    void admit(const lt::tcp::endpoint& endpoint);
    bool contains(const lt::tcp::endpoint& endpoint) const;

private:
    mutable std::mutex m_mutex;
    std::set<lt::tcp::endpoint> m_endpoints;
    std::deque<lt::tcp::endpoint> m_order;
};

// Whether an outgoing connection to `remote` must be closed before its
// handshake: its address is one an outside sender may not name, the engine
// knows its peer from peer exchange alone (a holepunch "connect" adds it as
// such), and the program's exchanges did not admit it.
bool refuse_dial(lt::peer_source_flags_t source, const lt::tcp::endpoint& remote,
                 const admitted_endpoints& admitted);

// The address a holepunch "connect" named, read from the engine's peer-log
// line of it (event "HOLEPUNCH", text "msg:connect to: <address>", maybe
// followed by why it was not dialled); none for other lines.
std::optional<lt::address> parse_holepunch_connect_log(std::string_view event, std::string_view text);

class dial_guard_torrent_plugin;

class dial_guard_plugin : public lt::plugin, public std::enable_shared_from_this<dial_guard_plugin> {
public:
    // Senders kept for the next tick; a sender named again is kept once.
    static constexpr std::size_t max_senders_kept = 256;

    lt::feature_flags_t implemented_features() override { return alert_feature | tick_feature; }
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& torrent,
                                                    lt::client_data_t) override;
    // The peer-log line of a holepunch "connect", as the engine posts it
    // (on its network thread, right after it started the dial): its sender
    // is kept for the tick. A close here would make the engine post alerts
    // of its own while it hands this one round, and move it from under the
    // plugins after this one.
    void on_alert(const lt::alert* a) override;
    // The session's plugin tick (once a second): the kept senders are closed.
    void on_tick() override;

    admitted_endpoints& admitted() { return m_admitted; }

private:
    struct sender {
        lt::torrent_handle torrent;
        lt::tcp::endpoint remote;
        lt::peer_id pid;
        bool operator==(const sender&) const = default;
    };
    admitted_endpoints m_admitted;
    live_list<dial_guard_torrent_plugin> m_torrents;
    std::vector<sender> m_senders; // network thread only
};

class dial_guard_torrent_plugin : public lt::torrent_plugin,
                                  public std::enable_shared_from_this<dial_guard_torrent_plugin> {
public:
    dial_guard_torrent_plugin(std::shared_ptr<dial_guard_plugin> owner, lt::torrent_handle torrent)
        : m_owner(std::move(owner)), m_torrent(std::move(torrent)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

    const lt::torrent_handle& handle() const { return m_torrent; }
    // Network thread: closes the torrent's connection to `remote` with the
    // peer id `pid`.
    void close(const lt::tcp::endpoint& remote, const lt::peer_id& pid);

private:
    const std::shared_ptr<dial_guard_plugin> m_owner;
    const lt::torrent_handle m_torrent;
    connection_list m_connections;
};

class dial_guard_peer_plugin : public lt::peer_plugin {
public:
    static constexpr const char* plugin_type = "trelvanix_dial_guard";

    dial_guard_peer_plugin(lt::peer_connection_handle connection, std::shared_ptr<dial_guard_plugin> owner)
        : m_connection(std::move(connection)), m_owner(std::move(owner)) {}

    lt::string_view type() const override { return plugin_type; }
    // Outgoing connections only, once made: before the engine writes the
    // handshake.
    void on_connected() override;

    dial_guard_plugin& owner() const { return *m_owner; }

private:
    lt::peer_connection_handle m_connection;
    const std::shared_ptr<dial_guard_plugin> m_owner;
};

// Network thread, from a peer exchange of the program: `peer`, named by the
// peer of `sender` and judged by the address rule, is handed to the engine.
void admit_dial(const lt::peer_connection_handle& sender, const lt::tcp::endpoint& peer);

} // namespace TrelvanixExtension
