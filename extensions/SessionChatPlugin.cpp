/*
 * Session side of the chat extension. The factory makes one torrent plugin per torrent, each
 * holding this object, and records it in a weak list. send_chat_message runs off the network
 * thread. It finds the torrent plugin by handle and then its peer by remote endpoint, using
 * snapshots. It shortens the text and posts the send to the session's network context, holding
 * only a weak reference, so a peer plugin that is torn down in between is skipped.
 */
#include "extensions/SessionChatPlugin.h"

#include <utility>

#include <boost/asio/post.hpp>

#include "extensions/ExtensionMessages.h"
#include "extensions/PeerChatPlugin.h"
#include "extensions/TorrentChatPlugin.h"

namespace TrelvanixExtension {

session_chat_plugin::session_chat_plugin(lt::session_handle session,
                                         std::shared_ptr<extension_alert_queue> alerts)
    : m_session(std::move(session)), m_alerts(std::move(alerts)) {
    // Without a supplied queue a private one is made, so alerts() always has a queue to return.
    if (!m_alerts) m_alerts = std::make_shared<extension_alert_queue>();
}

session_chat_plugin::~session_chat_plugin() = default;

std::shared_ptr<lt::torrent_plugin>
session_chat_plugin::create_torrent_plugin(const lt::torrent_handle& torrent, lt::client_data_t) {
    // shared_from_this requires this object to be owned by a shared_ptr already.
    auto plugin = std::make_shared<torrent_chat_plugin>(torrent, shared_from_this());
    m_torrents.add(plugin);
    return plugin;
}

std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
session_chat_plugin::factory() {
    return bind_torrent_plugin_factory(shared_from_this());
}

void session_chat_plugin::send_chat_message(std::string text, lt::torrent_handle handle,
                                            lt::tcp::endpoint endpoint) {
    try {
        // Find the peer under the lists' own mutexes only; the send itself
        // runs on the network thread, which owns the connection.
        const auto torrent = find_torrent_plugin(m_torrents, handle);
        if (!torrent) return;
        // Weak, so the posted task does not keep the peer plugin alive after its connection ends.
        std::weak_ptr<peer_chat_plugin> target;
        for (const auto& peer : torrent->peers().snapshot()) {
            if (peer->remote() == endpoint) {
                target = peer;
                break;
            }
        }
        if (target.expired()) return;
        text.resize(fit_chat_text(text).size());
        // The text is moved into the task; the send happens only if the peer plugin still exists
        // when the network thread runs it.
        boost::asio::post(m_session.get_context(), [target, text = std::move(text)] {
            if (auto peer = target.lock()) peer->send_chat(text);
        });
    } catch (const std::exception&) {
        // The session is gone: nobody to send to.
    }
}

} // namespace TrelvanixExtension
