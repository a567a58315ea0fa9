/*
 * Gives each BitTorrent connection of one torrent a database query peer plugin and lists it with
 * the session plugin, where the peer query dialog can find and ask it; other connection types get
 * no plugin.
 */
#include "extensions/TXDBAbfrageTorrentPlugin.h"

#include "extensions/TXDBAbfragePeerPlugin.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"

namespace TrelvanixExtension {

STXDBAbfrageTorrentPlugin::STXDBAbfrageTorrentPlugin(lt::torrent_handle torrent,
                                                     std::shared_ptr<STXDBAbfrageSessionPlugin> owner)
    : m_torrent(std::move(torrent)), m_owner(std::move(owner)) {}

std::shared_ptr<lt::peer_plugin>
STXDBAbfrageTorrentPlugin::new_connection(const lt::peer_connection_handle& connection) {
    // An empty pointer attaches no plugin to this connection.
    if (connection.type() != lt::connection_type::bittorrent) return {};
    // The serial is the plugin's before any other thread can see it.
    auto peer = std::make_shared<STXDBAbfragePeerPlugin>(m_torrent, lt::bt_peer_connection_handle(connection),
                                                         m_owner, m_owner->next_serial());
    // Without this call the peer could never appear in get_query_peers() or be asked.
    m_owner->register_peer(peer);
    return peer;
}

} // namespace TrelvanixExtension
