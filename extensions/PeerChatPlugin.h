// The per-connection part of the peer chat extension.
#pragma once

#include <memory>
#include <string_view>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TrelvanixExtension {

class torrent_chat_plugin;

class peer_chat_plugin : public lt::peer_plugin {
public:
    peer_chat_plugin(lt::torrent_handle torrent, lt::bt_peer_connection_handle connection,
                     std::shared_ptr<torrent_chat_plugin> owner);
    ~peer_chat_plugin() override;

    void add_handshake(lt::entry& handshake) override;
    bool on_extension_handshake(const lt::bdecode_node& handshake) override;
    bool on_extended(int length, int msg, lt::span<const char> body) override;

    // Network thread: sends the text when the peer supports chat and the
    // connection is still open.
    void send_chat(std::string_view text);

    // The peer's endpoint, fixed when the connection was made (safe to read
    // from any thread).
    const lt::tcp::endpoint& remote() const { return m_remote; }

private:
    int m_extensionId = 0; // the peer's id for "LT_chat"; 0 = no chat
    const lt::torrent_handle m_torrent;
    const lt::bt_peer_connection_handle m_connection;
    const lt::tcp::endpoint m_remote;
    const std::shared_ptr<torrent_chat_plugin> m_owner;
};

} // namespace TrelvanixExtension
