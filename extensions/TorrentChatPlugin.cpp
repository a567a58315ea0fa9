/*
 * Gives each BitTorrent connection of one torrent a chat peer plugin and keeps it in the torrent's
 * peer list. When the torrent plugin is destroyed, it asks the session plugin to clear out torrent
 * entries that have expired.
 */
#include "extensions/TorrentChatPlugin.h"

#include <utility>

#include "extensions/PeerChatPlugin.h"
#include "extensions/SessionChatPlugin.h"

namespace TrelvanixExtension {

torrent_chat_plugin::torrent_chat_plugin(lt::torrent_handle torrent,
                                         std::shared_ptr<session_chat_plugin> owner)
    : m_torrent(std::move(torrent)), m_owner(std::move(owner)) {}

torrent_chat_plugin::~torrent_chat_plugin() {
    // The owner is still alive here because m_owner holds a shared pointer to it.
    m_owner->remove_expired_torrents();
}

std::shared_ptr<lt::peer_plugin>
torrent_chat_plugin::new_connection(const lt::peer_connection_handle& connection) {
    if (connection.type() != lt::connection_type::bittorrent) return {};
    // shared_from_this requires this plugin to be owned by a shared_ptr, which the factory's
    // result is.
    auto peer = std::make_shared<peer_chat_plugin>(m_torrent, lt::bt_peer_connection_handle(connection),
                                                   shared_from_this());
    // Stored here so that code holding the torrent plugin can reach its chat peers through
    // peers().
    m_peers.add(peer);
    return peer;
}

} // namespace TrelvanixExtension
