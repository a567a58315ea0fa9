/*
 * Keeps, for each BitTorrent connection, the extension names and the listen port the peer gave in
 * its extension handshake, and answers questions about them from other threads. The session plugin
 * makes one torrent plugin per torrent and keeps it in m_torrents; each torrent plugin makes one
 * peer plugin per BitTorrent connection and keeps it in m_peers. Each child holds a shared_ptr to
 * its owner, so the owner outlives it, and its destructor makes the owner prune its list. A query
 * finds the torrent's plugin, walks its peers and reads each peer's fields under that peer's
 * mutex.
 */
#include "extensions/ExtensionNames.h"

#include <utility>

#include "extensions/ExtensionMessages.h"

namespace TrelvanixExtension {

std::shared_ptr<lt::torrent_plugin>
extension_names_plugin::create_torrent_plugin(const lt::torrent_handle& torrent, lt::client_data_t) {
    // shared_from_this needs this plugin to be owned by a shared_ptr already; otherwise it throws
    // bad_weak_ptr.
    auto plugin = std::make_shared<extension_names_torrent_plugin>(torrent, shared_from_this());
    m_torrents.add(plugin);
    return plugin;
}

std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
extension_names_plugin::factory() {
    return bind_torrent_plugin_factory(shared_from_this());
}

std::map<lt::tcp::endpoint, std::string>
extension_names_plugin::get_extension_names(const lt::torrent_handle& torrent) const {
    std::map<lt::tcp::endpoint, std::string> names;
    // A torrent without a plugin yields an empty map.
    if (const auto t = find_torrent_plugin(m_torrents, torrent))
        for (const auto& peer : t->peers().snapshot())
            names[peer->remote()] = peer->names();
    return names;
}

std::string extension_names_plugin::get_extension_names(const lt::torrent_handle& torrent,
                                                        const lt::tcp::endpoint& peer) const {
    // Builds the whole map to look up one peer, so the cost grows with the torrent's peer count.
    const auto names = get_extension_names(torrent);
    const auto it = names.find(peer);
    return it == names.end() ? std::string() : it->second;
}

std::map<lt::tcp::endpoint, std::uint16_t>
extension_names_plugin::get_listen_ports(const lt::torrent_handle& torrent) const {
    std::map<lt::tcp::endpoint, std::uint16_t> ports;
    if (const auto t = find_torrent_plugin(m_torrents, torrent))
        for (const auto& peer : t->peers().snapshot())
            if (const std::uint16_t port = peer->listen_port()) ports[peer->remote()] = port;
    return ports;
}

bool supports_extensions(const lt::peer_info& info, const std::string& names) {
    // Both are needed: a peer that set the bit but whose "m" gave no keys, or whose handshake has
    // not come, gets no mark.
    return (info.flags & lt::peer_info::supports_extensions) && !names.empty();
}

extension_names_torrent_plugin::extension_names_torrent_plugin(lt::torrent_handle torrent,
                                                               std::shared_ptr<extension_names_plugin> owner)
    : m_torrent(std::move(torrent)), m_owner(std::move(owner)) {}

extension_names_torrent_plugin::~extension_names_torrent_plugin() {
    m_owner->remove_expired_torrents();
}

std::shared_ptr<lt::peer_plugin>
extension_names_torrent_plugin::new_connection(const lt::peer_connection_handle& connection) {
    // An empty pointer attaches nothing, so web seeds and other non-BitTorrent connections are
    // never listed.
    if (connection.type() != lt::connection_type::bittorrent) return {};
    auto peer = std::make_shared<extension_names_peer_plugin>(connection, shared_from_this());
    m_peers.add(peer);
    return peer;
}

extension_names_peer_plugin::extension_names_peer_plugin(
    lt::peer_connection_handle connection, std::shared_ptr<extension_names_torrent_plugin> owner)
    : m_connection(std::move(connection)), m_remote(m_connection.remote()), m_owner(std::move(owner)) {}

extension_names_peer_plugin::~extension_names_peer_plugin() {
    m_owner->peers().remove_expired();
}

bool extension_names_peer_plugin::on_extension_handshake(const lt::bdecode_node& handshake) {
    // A closing connection records nothing, but true still keeps the plugin.
    if (m_connection.is_disconnecting()) return true;
    std::lock_guard<std::mutex> lock(m_mutex);
    append_extension_names(handshake, m_names);
    // The engine takes "p" as the peer's listen port as well (for a
    // connection the peer made, the only way to learn it).
    const std::int64_t port = handshake.dict_find_int_value("p", 0);
    // A missing "p" reads as 0 and is skipped like 70000, so the earlier port stays; a later valid
    // "p" replaces it.
    if (port > 0 && port <= 65535) m_listenPort = std::uint16_t(port);
    return true;
}

std::string extension_names_peer_plugin::names() const {
    // The lock pairs with the one in on_extension_handshake, which writes on the network thread
    // while queries read from any thread.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_names;
}

std::uint16_t extension_names_peer_plugin::listen_port() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_listenPort;
}

} // namespace TrelvanixExtension
