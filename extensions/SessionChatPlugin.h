// The session-wide part of the peer chat extension "LT_chat".
//
// The main window creates one after the session, always, and adds its
// factory to the session when "LT Chat" is on:
//
//     auto chat = std::make_shared<session_chat_plugin>(session, alertQueue);
//     if (settings.bLTChat) session.add_extension(chat->factory());
//
// Received messages arrive as chat_message_alert in the alert queue; the
// peer information dialog sends through send_chat_message.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/ExtensionAlertQueue.h"
#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

class torrent_chat_plugin;

class session_chat_plugin : public std::enable_shared_from_this<session_chat_plugin> {
public:
    session_chat_plugin(lt::session_handle session, std::shared_ptr<extension_alert_queue> alerts);
    ~session_chat_plugin();
    session_chat_plugin(const session_chat_plugin&) = delete;
    session_chat_plugin& operator=(const session_chat_plugin&) = delete;

    // The torrent-plugin factory (called by libtorrent on its network thread
    // for every torrent, private or not).
    std::shared_ptr<lt::torrent_plugin> create_torrent_plugin(const lt::torrent_handle& torrent,
                                                              lt::client_data_t);

    // create_torrent_plugin bound to this object, for session::add_extension.
    std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
    factory();

    // User-interface thread. Sends the UTF-8 text to the peer at `endpoint`
    // of the torrent `handle`. The send itself runs on the session's network
    // thread and happens only while the connection is still open and the
    // peer announced "LT_chat"; a text too long for one chat message is cut
    // at a character boundary. Nothing is reported either way.
    void send_chat_message(std::string text, lt::torrent_handle handle, lt::tcp::endpoint endpoint);

    extension_alert_queue& alerts() { return *m_alerts; }

    // Called by a torrent plugin's destructor.
    void remove_expired_torrents() { m_torrents.remove_expired(); }

private:
    lt::session_handle m_session;
    std::shared_ptr<extension_alert_queue> m_alerts;
    live_list<torrent_chat_plugin> m_torrents;
};

} // namespace TrelvanixExtension
