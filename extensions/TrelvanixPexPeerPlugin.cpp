/*
 * Handles the "TX_peer_exchange" messages of one BitTorrent connection on the network thread. The
 * handshake announces the local receive id and records the peer's id. on_extended gathers a
 * complete body and then acts on it. It answers a request at most once per answer_interval, using
 * the torrent plugin's answer_request. It accepts a peer list only while its own request is
 * waiting. An invalid message disconnects the peer. tick asks the request timer whether a request
 * is due and sends one unless the torrent has turned private.
 */
#include "extensions/TrelvanixPexPeerPlugin.h"

#include <algorithm>
#include <utility>

#include <libtorrent/entry.hpp>

#include "app/PeerAddress.h"
#include "extensions/ExtensionMessages.h"
#include "extensions/PeerGuard.h"
#include "extensions/PluginSupport.h"
#include "extensions/TrelvanixPexPlugin.h"

namespace TrelvanixExtension {

trelvanix_pex_peer_plugin::trelvanix_pex_peer_plugin(lt::bt_peer_connection_handle connection,
                                                     std::shared_ptr<trelvanix_pex_plugin> owner)
    : m_requests(tx_pex_request_timer::now()), m_connection(std::move(connection)),
      m_owner(std::move(owner)) {}

void trelvanix_pex_peer_plugin::add_handshake(lt::entry& handshake) {
    handshake["m"][tx_pex_extension_name] = tx_pex_receive_id;
}

bool trelvanix_pex_peer_plugin::on_extension_handshake(const lt::bdecode_node& handshake) {
    // A missing entry (a negative id) becomes 0, which keeps on_extended and tick silent for this
    // connection.
    m_extensionId = std::max(0, find_extension_id(handshake, tx_pex_extension_name));
    return m_extensionId != 0;
}

bool trelvanix_pex_peer_plugin::on_extended(int length, int msg, lt::span<const char> body) {
    // Returning false leaves the message to other plugins: either it is not ours, or the peer
    // never announced the extension.
    if (msg != tx_pex_receive_id || m_extensionId == 0) return false;
    const auto complete =
        complete_body(m_connection, length, body, max_tx_pex_body,
                      TrelvanixErrors::make_error_code(TrelvanixErrors::pex_message_too_large));
    // Without a complete body the message is still claimed, and nothing else happens.
    if (!complete) return true;
    // A torrent whose metadata says it is private exchanges no peers.
    if (m_owner->is_private()) {
        note_message_changed_nothing(m_connection);
        return true;
    }
    const tx_pex_message message = decode_tx_pex_message(*complete);
    switch (message.kind) {
    case tx_pex_kind::request:
        // With answer_interval at 60 s, a second request 10 s after an answered one is dropped and
        // only noted.
        if (m_answers.take(interval_gate::clock::now()))
            send_frame(m_connection, m_owner->answer_request(m_extensionId, message.count));
        else
            note_message_changed_nothing(m_connection);
        break;
    case tx_pex_kind::peer_list: {
        // Only the answer to our own request, one list for one request: a
        // peer cannot fill the torrent's peer list with lists nobody asked for.
        if (!m_requests.waiting()) {
            note_message_changed_nothing(m_connection);
            break;
        }
        // Clearing the wait before the list is used means a second list for the same request finds
        // no wait and is dropped.
        m_requests.on_answer();
        std::vector<ut_pex_peer> peers;
        const lt::address sender = m_connection.remote().address();
        // Each endpoint is checked against the sender's own address before it reaches the torrent,
        // and rejected ones are left out silently.
        for (const auto& endpoint : message.peers)
            if (IsDialablePeer(endpoint.address(), endpoint.port(), sender)) peers.push_back({endpoint, {}});
        add_pex_peers(m_connection, m_owner->handle(), peers);
        break;
    }
    case tx_pex_kind::no_peers:
        // A "no peers" that answers nothing is only noted. Clearing an already cleared wait
        // changes nothing.
        if (!m_requests.waiting()) note_message_changed_nothing(m_connection);
        m_requests.on_answer();
        break;
    case tx_pex_kind::invalid:
        // The decoder's error becomes the disconnect reason.
        disconnect_peer(m_connection, TrelvanixErrors::make_error_code(message.error));
        break;
    }
    return true;
}

void trelvanix_pex_peer_plugin::tick() {
    if (m_extensionId == 0) return;
    // A nonzero count means the timer already counts the request as sent and waits for its answer.
    const std::uint32_t count = m_requests.on_tick(tx_pex_request_timer::now());
    if (count != 0 && !m_owner->is_private())
        send_frame(m_connection, encode_tx_pex_request(m_extensionId, count));
}

} // namespace TrelvanixExtension
