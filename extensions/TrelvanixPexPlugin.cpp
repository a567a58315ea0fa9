/*
 * Creates the per-torrent part of "TX_peer_exchange", except for torrents already known to be
 * private. It records every BitTorrent connection, and builds the answers that its peer plugins
 * send to requests.
 */
#include "extensions/TrelvanixPexPlugin.h"

#include <utility>

#include "extensions/TrelvanixPexPeerPlugin.h"

namespace TrelvanixExtension {

std::shared_ptr<lt::torrent_plugin> create_trelvanix_pex_plugin(const lt::torrent_handle& torrent,
                                                                lt::client_data_t) {
    if (is_private_torrent(torrent)) return {};
    return std::make_shared<trelvanix_pex_plugin>(torrent);
}

trelvanix_pex_plugin::trelvanix_pex_plugin(lt::torrent_handle torrent) : m_torrent(std::move(torrent)) {}

std::shared_ptr<lt::peer_plugin>
trelvanix_pex_plugin::new_connection(const lt::peer_connection_handle& connection) {
    // A torrent that turned private after it was added gets no new peer plugins.
    if (connection.type() != lt::connection_type::bittorrent || is_private()) return {};
    m_connections.add(connection);
    return std::make_shared<trelvanix_pex_peer_plugin>(lt::bt_peer_connection_handle(connection),
                                                       shared_from_this());
}

frame trelvanix_pex_plugin::answer_request(int peer_id, std::uint32_t count) {
    const std::vector<lt::peer_connection_handle> connections = m_connections.alive();
    // The asking connection is itself one of the connections, so with fewer than two there is
    // nobody else to offer.
    if (connections.size() < 2) return encode_tx_pex_no_peers(peer_id);
    std::vector<lt::tcp::endpoint> peers;
    for (const auto& c : connections) {
        if (peers.size() >= count) break;
        // Only connections this side opened, and which have finished connecting, are offered:
        // their endpoints are listening addresses. With count 20 and 5 live connections, 3 of them
        // outgoing and connected, the list holds 3.
        if (c.is_outgoing() && !c.is_connecting()) peers.push_back(c.remote());
    }
    return encode_tx_pex_list(peer_id, peers);
}

} // namespace TrelvanixExtension
