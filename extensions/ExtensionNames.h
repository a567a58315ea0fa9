// Remembers, per BitTorrent connection, the names of the extension messages
// the peer announced in its extension handshake ("m"), joined by "/", and
// hands them to the peer information dialog; and the listen port the peer
// announced there ("p"), which the stop of a torrent stores with its peers.
//
// The main window creates one after the session and always adds it:
//
//     auto names = std::make_shared<extension_names_plugin>();
//     session.add_extension(names->factory());
//
// The dialog, after torrent_handle::get_peer_info, asks for the names of
// the torrent's peers and decides the "supports extensions" mark:
//
//     auto known = names->get_extension_names(handle);
//     std::string text = known[peer.ip];
//     bool extended = supports_extensions(peer, text);
//
// The stop of a torrent asks for the listen ports of its peers:
//
//     auto ports = names->get_listen_ports(handle);   // by the peer's endpoint
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

class extension_names_torrent_plugin;
class extension_names_peer_plugin;

class extension_names_plugin : public std::enable_shared_from_this<extension_names_plugin> {
public:
    std::shared_ptr<lt::torrent_plugin> create_torrent_plugin(const lt::torrent_handle& torrent,
                                                              lt::client_data_t);
    std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
    factory();

    // Any thread. The extension-names text of every connected peer of the
    // torrent, by the peer's endpoint (peers without an extension handshake
    // have an empty text).
    std::map<lt::tcp::endpoint, std::string> get_extension_names(const lt::torrent_handle& torrent) const;
    // The text of one peer; empty when unknown.
    std::string get_extension_names(const lt::torrent_handle& torrent, const lt::tcp::endpoint& peer) const;
    // Any thread. The listen port each connected peer of the torrent
    // announced in its extension handshake, by the peer's endpoint; a peer
    // that announced none (or none in 1 to 65535) is missing.
    std::map<lt::tcp::endpoint, std::uint16_t> get_listen_ports(const lt::torrent_handle& torrent) const;

    void remove_expired_torrents() { m_torrents.remove_expired(); }

private:
    live_list<extension_names_torrent_plugin> m_torrents;
};

// The peer information's "supports extensions" mark: the peer announced the
// extension protocol in its handshake and its extension-names text is not
// empty.
bool supports_extensions(const lt::peer_info& info, const std::string& names);

class extension_names_torrent_plugin : public lt::torrent_plugin,
                                       public std::enable_shared_from_this<extension_names_torrent_plugin> {
public:
    extension_names_torrent_plugin(lt::torrent_handle torrent, std::shared_ptr<extension_names_plugin> owner);
    ~extension_names_torrent_plugin() override;

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

    const lt::torrent_handle& handle() const { return m_torrent; }
    live_list<extension_names_peer_plugin>& peers() { return m_peers; }

private:
    const lt::torrent_handle m_torrent;
    const std::shared_ptr<extension_names_plugin> m_owner;
    live_list<extension_names_peer_plugin> m_peers;
};

class extension_names_peer_plugin : public lt::peer_plugin {
public:
    extension_names_peer_plugin(lt::peer_connection_handle connection,
                                std::shared_ptr<extension_names_torrent_plugin> owner);
    ~extension_names_peer_plugin() override;

    // Appends the keys of "m" and keeps "p"; always keeps the plugin on the
    // connection.
    bool on_extension_handshake(const lt::bdecode_node& handshake) override;

    const lt::tcp::endpoint& remote() const { return m_remote; }
    std::string names() const;
    // The latest listen port the peer announced; 0 when none.
    std::uint16_t listen_port() const;

private:
    const lt::peer_connection_handle m_connection;
    const lt::tcp::endpoint m_remote;
    const std::shared_ptr<extension_names_torrent_plugin> m_owner;
    mutable std::mutex m_mutex;
    std::string m_names;
    std::uint16_t m_listenPort = 0;
};

} // namespace TrelvanixExtension
