/*
 * Runs the chat extension on one BitTorrent connection. It announces our receive id in the
 * extension handshake, takes the peer's id from the peer's handshake, and posts each incoming chat
 * line as an alert through the session plugin's queue once its checks pass. Outgoing text is
 * framed with the peer's id.
 */
#include "extensions/PeerChatPlugin.h"

#include <algorithm>

#include <libtorrent/entry.hpp>
#include <libtorrent/peer_info.hpp>

#include "extensions/ChatMessageAlert.h"
#include "extensions/ExtensionMessages.h"
#include "extensions/PeerGuard.h"
#include "extensions/PlainText.h"
#include "extensions/PluginSupport.h"
#include "extensions/SessionChatPlugin.h"
#include "extensions/TorrentChatPlugin.h"

namespace TrelvanixExtension {

peer_chat_plugin::peer_chat_plugin(lt::torrent_handle torrent, lt::bt_peer_connection_handle connection,
                                   std::shared_ptr<torrent_chat_plugin> owner)
    : m_torrent(std::move(torrent)), m_connection(std::move(connection)), m_remote(m_connection.remote()),
      m_owner(std::move(owner)) {}

peer_chat_plugin::~peer_chat_plugin() {
    m_owner->peers().remove_expired();
}

void peer_chat_plugin::add_handshake(lt::entry& handshake) {
    // Peers send chat to us under this id, which on_extended checks.
    handshake["m"][chat_extension_name] = chat_receive_id;
}

bool peer_chat_plugin::on_extension_handshake(const lt::bdecode_node& handshake) {
    // A missing or invalid id (-1) becomes 0, meaning no chat; returning false then lets the
    // library remove this plugin from the connection.
    m_extensionId = std::max(0, find_extension_id(handshake, chat_extension_name));
    return m_extensionId != 0;
}

bool peer_chat_plugin::on_extended(int length, int msg, lt::span<const char> body) {
    // Returning false leaves the message to other plugins.
    if (msg != chat_receive_id || m_extensionId == 0) return false;
    const auto complete =
        complete_body(m_connection, length, body, max_chat_body,
                      TrelvanixErrors::make_error_code(TrelvanixErrors::chat_message_too_large));
    // Until complete_body gives the whole body, the message is claimed and nothing else is done.
    if (!complete) return true;
    // A message that makes no line (malformed, over the budgets, or not
    // shown) changes nothing.
    bool shown = false;
    try {
        const std::optional<std::string> text = decode_chat_message(*complete);
        extension_alert_queue& alerts = m_owner->owner().alerts();
        // With short-circuit evaluation admit_peer_line runs only for decoded text in an enabled
        // category, so only lines that would be posted are charged to it.
        if (text && alerts.should_post(lt::alert_category::peer) &&
            alerts.admit_peer_line(m_torrent, m_remote)) {
            lt::peer_info info;
            m_connection.get_peer_info(info);
            alerts.post_alert(std::make_unique<chat_message_alert>(
                m_torrent, m_remote, m_connection.pid(), plain_text(info.client), plain_text(*text)));
            shown = true;
        }
    } catch (const std::exception&) {
        // A message that cannot be handled is dropped; the connection stays.
    }
    // A message that posted nothing is reported to the peer guard, when one is on the connection.
    if (!shown) note_message_changed_nothing(m_connection);
    return true;
}

void peer_chat_plugin::send_chat(std::string_view text) {
    // Nothing goes out to a peer without chat or over a closed connection.
    if (m_extensionId == 0 || !connection_list::is_alive(m_connection)) return;
    send_frame(m_connection, encode_chat_message(m_extensionId, text));
}

} // namespace TrelvanixExtension
