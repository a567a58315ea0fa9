/*
 * Implements ut_pex per torrent. The torrent plugin records its BitTorrent connections. Every 60
 * ticks it rebuilds one difference message, shared by all its peer plugins. Each peer plugin sends
 * the full list once, then that difference. It takes at most one incoming list per
 * receive_interval. A peer that also announced "TX_peer_exchange" is left to that extension:
 * nothing is sent to it, and its lists are ignored.
 */
#include "extensions/UtPexPlugin.h"

#include <libtorrent/entry.hpp>
#include <libtorrent/error_code.hpp>

#include "extensions/PeerGuard.h"

namespace TrelvanixExtension {

std::shared_ptr<lt::torrent_plugin> create_ut_pex_plugin(const lt::torrent_handle& torrent,
                                                         lt::client_data_t) {
    if (is_private_torrent(torrent)) return {};
    return std::make_shared<ut_pex_plugin>(torrent);
}

ut_pex_plugin::ut_pex_plugin(lt::torrent_handle torrent) : m_torrent(std::move(torrent)) {}

std::shared_ptr<lt::peer_plugin> ut_pex_plugin::new_connection(const lt::peer_connection_handle& connection) {
    if (connection.type() != lt::connection_type::bittorrent || is_private()) return {};
    m_connections.add(connection);
    return std::make_shared<ut_pex_peer_plugin>(lt::bt_peer_connection_handle(connection),
                                                shared_from_this());
}

std::vector<ut_pex_peer> ut_pex_plugin::current_peers() {
    std::vector<ut_pex_peer> peers;
    for (const auto& c : m_connections.alive()) {
        // Only peers this side reached: their endpoint is one others can use.
        if (!c.is_outgoing() || c.is_connecting()) continue;
        // The seed flag comes from the connection's state; the encryption flag is added when the
        // connection supports encryption.
        lt::pex_flags_t flags = c.is_seed() ? lt::pex_seed : lt::pex_flags_t{};
        if (lt::bt_peer_connection_handle(c).supports_encryption()) flags |= lt::pex_encryption;
        peers.push_back({c.remote(), flags});
    }
    return peers;
}

void ut_pex_plugin::tick() {
    // m_ticks starts at 55, so the count reaches 60 at the 5th tick; after the reset, it takes 60
    // more.
    if (++m_ticks < 60) return;
    m_ticks = 0;
    m_diff = build_ut_pex_diff(current_peers(), m_previous);
}

std::string ut_pex_plugin::full_body() {
    return build_ut_pex_full_body(current_peers());
}

ut_pex_peer_plugin::ut_pex_peer_plugin(lt::bt_peer_connection_handle connection,
                                       std::shared_ptr<ut_pex_plugin> owner)
    : m_connection(std::move(connection)), m_owner(std::move(owner)) {}

void ut_pex_peer_plugin::add_handshake(lt::entry& handshake) {
    handshake["m"][ut_pex_extension_name] = ut_pex_receive_id;
}

bool ut_pex_peer_plugin::on_extension_handshake(const lt::bdecode_node& handshake) {
    // Reset first, so a repeated handshake without "ut_pex" does not keep an old id.
    m_extensionId = 0;
    if (has_extension_key(handshake, tx_pex_extension_name)) m_speaksTxPex = true;
    const int id = find_extension_id(handshake, ut_pex_extension_name);
    // -1 means the peer did not announce "ut_pex".
    if (id == -1) return false;
    m_extensionId = id;
    return true;
}

bool ut_pex_peer_plugin::on_extended(int length, int msg, lt::span<const char> body) {
    if (msg != ut_pex_receive_id || m_extensionId == 0) return false;
    // The program's own peer exchange serves this peer: its lists change
    // nothing.
    if (m_speaksTxPex) {
        // Noted only when the whole body is there, so a message arriving over several calls is
        // counted once.
        if (body.size() >= length) note_message_changed_nothing(m_connection);
        return true;
    }
    const auto complete = complete_body(m_connection, length, body, max_ut_pex_body,
                                        lt::errors::make_error_code(lt::errors::pex_message_too_large));
    if (!complete) return true;
    // A private torrent exchanges nothing; of the others, one list per
    // interval is taken.
    if (m_owner->is_private() || !m_received.take(interval_gate::clock::now())) {
        note_message_changed_nothing(m_connection);
        return true;
    }
    const ut_pex_message message = decode_ut_pex_message(*complete, m_connection.remote().address());
    if (!message.valid) {
        // A message the decoder rejects ends the connection instead of being ignored.
        disconnect_peer(m_connection, lt::errors::make_error_code(lt::errors::invalid_pex_message));
        return true;
    }
    // Only the peers the decoder kept are added.
    add_pex_peers(m_connection, m_owner->handle(), message.peers);
    return true;
}

void ut_pex_peer_plugin::tick() {
    // The counter only runs once ut_pex is spoken and TX peer exchange is not, so the first send
    // is counted from the handshake.
    if (m_extensionId == 0 || m_speaksTxPex) return;
    if (++m_ticks <= 60) return;
    m_ticks = 0;
    // The private check comes after the reset, so a private torrent still restarts the count and
    // sends nothing.
    if (m_owner->is_private()) return;
    if (m_firstTime) {
        m_firstTime = false;
        send_frame(m_connection, encode_ut_pex_frame(m_extensionId, m_owner->full_body()));
    } else if (m_owner->diff().peers_in_message != 0) {
        send_frame(m_connection, encode_ut_pex_frame(m_extensionId, m_owner->diff().body));
    }
}

} // namespace TrelvanixExtension
