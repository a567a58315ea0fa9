// The per-torrent part of the peer chat extension.
#pragma once

#include <memory>

#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

class session_chat_plugin;
class peer_chat_plugin;

// Links one torrent to the session chat plugin. Chat peer plugins reach the torrent and the
// session through the accessors below.
class torrent_chat_plugin : public lt::torrent_plugin,
                            public std::enable_shared_from_this<torrent_chat_plugin> {
public:
    torrent_chat_plugin(lt::torrent_handle torrent, std::shared_ptr<session_chat_plugin> owner);
    ~torrent_chat_plugin() override;

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

    const lt::torrent_handle& handle() const { return m_torrent; }
    // Dereferences m_owner, which is set once in the constructor and never reset.
    session_chat_plugin& owner() const { return *m_owner; }
    // Returned by reference, so callers change the torrent's own list, not a copy.
    live_list<peer_chat_plugin>& peers() { return m_peers; }

private:
    const lt::torrent_handle m_torrent;
    // A shared pointer, so the session chat plugin outlives every torrent plugin, and the
    // destructor's call to it always reaches a live object.
    const std::shared_ptr<session_chat_plugin> m_owner;
    live_list<peer_chat_plugin> m_peers;
};

} // namespace TrelvanixExtension
