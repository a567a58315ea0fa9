/*
 * Stops the engine from dialling this host or its network when only a peer-exchange sender named
 * the address. The program's own exchanges record the endpoints they let through with admit_dial,
 * which reaches the shared admitted_endpoints through the dial_guard_peer_plugin on the sender's
 * connection. Each outgoing bittorrent connection asks refuse_dial in on_connected and is closed
 * if it is refused. Separately, on_alert reads holepunch "connect" log lines and keeps the senders
 * of refused addresses. on_tick then closes those senders through the torrent plugins that
 * new_torrent registered.
 */
#include "extensions/DialGuard.h"

#include <algorithm>
#include <string>

#include <libtorrent/alert_types.hpp>

#include "app/ErrorCategory.h"
#include "app/PeerAddress.h"

namespace TrelvanixExtension {

namespace {
// Both closes made here, of a refused dial and of a holepunch sender, carry this one error code.
lt::error_code RefusedDial() {
    return TrelvanixErrors::make_error_code(TrelvanixErrors::refused_dial);
}
// Whether a peer that may not speak for this host or its network may
// name `a`: not an address the address rule keeps from an outside sender,
// nor one of this machine's own addresses or networks, whatever their range.
bool outside_may_name(const lt::address& a, unsigned port) {
    // Both tests must pass. A public address of this machine passes the address rule but is still
    // refused by the second test.
    return IsDialableOutsidePeer(a, port) && !IsOnThisHostsNetworks(a);
}
} // namespace

// m_order keeps insertion order beside the set so the oldest endpoint can be evicted. A duplicate
// returns early, so it neither refreshes its age nor grows m_order. With max_kept at 4096, the
// 4097th distinct endpoint evicts the first.
void admitted_endpoints::admit(const lt::tcp::endpoint& endpoint) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_endpoints.insert(endpoint).second) return;
    m_order.push_back(endpoint);
    if (m_order.size() > max_kept) {
        m_endpoints.erase(m_order.front());
        m_order.pop_front();
    }
}

// Takes the same lock as admit, because admit and contains may run on different threads.
bool admitted_endpoints::contains(const lt::tcp::endpoint& endpoint) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_endpoints.count(endpoint) != 0;
}

bool refuse_dial(lt::peer_source_flags_t source, const lt::tcp::endpoint& remote,
                 const admitted_endpoints& admitted) {
    // Exact equality: a peer the engine also learned from another source has more bits set than
    // pex, so it is not judged at all.
    if (source != lt::peer_info::pex) return false;
    if (outside_may_name(remote.address(), remote.port())) return false;
    // What is left is a local address known only from pex. It is dialled only if an exchange of
    // the program admitted that exact address and port.
    return !admitted.contains(remote);
}

std::optional<lt::address> parse_holepunch_connect_log(std::string_view event, std::string_view text) {
    static constexpr std::string_view prefix = "msg:connect to: ";
    if (event != "HOLEPUNCH" || text.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = text.substr(prefix.size());
    const std::string address(rest.substr(0, rest.find(' ')));
    lt::error_code ec;
    const lt::address named = lt::make_address(address, ec);
    if (ec) return std::nullopt;
    return named;
}

std::shared_ptr<lt::torrent_plugin> dial_guard_plugin::new_torrent(const lt::torrent_handle& torrent,
                                                                   lt::client_data_t) {
    // shared_from_this needs this plugin to be owned by a shared_ptr. Registering the torrent
    // plugin lets on_tick find it again by handle.
    auto plugin = std::make_shared<dial_guard_torrent_plugin>(shared_from_this(), torrent);
    m_torrents.add(plugin);
    return plugin;
}

void dial_guard_plugin::on_alert(const lt::alert* a) {
    const auto* log = lt::alert_cast<lt::peer_log_alert>(a);
    // The event type is checked before any parsing, so other log lines cost one comparison.
    if (!log || log->direction != lt::peer_log_alert::incoming_message ||
        std::string_view(log->event_type) != "HOLEPUNCH")
        return;
    const std::optional<lt::address> named = parse_holepunch_connect_log(log->event_type, log->log_message());
    // Any port but 0 judges the address alone (the line names no port).
    if (!named || outside_may_name(*named, 1)) return;
    // A sender is one connection, identified by torrent, endpoint and peer id. A repeat is stored
    // once, and senders beyond max_senders_kept are not kept at all.
    const sender s{log->handle, log->endpoint, log->pid};
    if (m_senders.size() < max_senders_kept && std::find(m_senders.begin(), m_senders.end(), s) == m_senders.end())
        m_senders.push_back(s);
}

void dial_guard_plugin::on_tick() {
    if (m_senders.empty()) return;
    std::vector<sender> senders;
    // Swapping empties m_senders before any close runs. A sender whose torrent plugin is gone is
    // skipped.
    senders.swap(m_senders);
    for (const sender& s : senders)
        if (auto torrent = find_torrent_plugin(m_torrents, s.torrent)) torrent->close(s.remote, s.pid);
}

std::shared_ptr<lt::peer_plugin>
dial_guard_torrent_plugin::new_connection(const lt::peer_connection_handle& connection) {
    // Other connection types get no peer plugin, so refuse_dial never judges them.
    if (connection.type() != lt::connection_type::bittorrent) return {};
    m_connections.add(connection);
    return std::make_shared<dial_guard_peer_plugin>(connection, m_owner);
}

void dial_guard_torrent_plugin::close(const lt::tcp::endpoint& remote, const lt::peer_id& pid) {
    // Matching the peer id as well as the endpoint leaves alone a different peer that now holds
    // the same endpoint.
    for (const lt::peer_connection_handle& c : m_connections.alive())
        if (c.remote() == remote && c.pid() == pid) disconnect_peer(c, RefusedDial());
}

void dial_guard_peer_plugin::on_connected() {
    lt::peer_info info;
    // The source flags come from the engine's peer_info for this connection.
    m_connection.get_peer_info(info);
    if (!refuse_dial(info.source, m_connection.remote(), m_owner->admitted())) return;
    // As a failure: the engine gives the peer up after a few tries.
    disconnect_peer(m_connection, RefusedDial());
}

void admit_dial(const lt::peer_connection_handle& sender, const lt::tcp::endpoint& peer) {
    // Only endpoints an outside sender may not name are recorded, since refuse_dial lets all
    // others through anyway.
    if (outside_may_name(peer.address(), peer.port())) return;
    const lt::peer_plugin* found = sender.find_plugin(dial_guard_peer_plugin::plugin_type);
    // A sender connection without this guard's peer plugin admits nothing.
    if (!found) return;
    // The cast holds because find_plugin matched plugin_type, which only dial_guard_peer_plugin
    // returns from type().
    static_cast<const dial_guard_peer_plugin*>(found)->owner().admitted().admit(peer);
}

} // namespace TrelvanixExtension
