/*
 * Implements the shared session calls: a privacy check that is cached once the metadata is known,
 * admitting peer-exchange peers, sending frames, protocol disconnects and assembling
 * extended-message bodies. send_frame and disconnect_peer copy the const handle into a local
 * before calling it.
 */
#include "extensions/PluginSupport.h"

#include "extensions/DialGuard.h"

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>

namespace TrelvanixExtension {

bool is_private_torrent(const lt::torrent_handle& torrent) {
    return torrent_privacy(torrent).is_private();
}

bool torrent_privacy::is_private() {
    // Nothing is cached while the torrent has no metadata, so a magnet torrent is asked again on
    // the next call.
    if (m_known) return *m_known;
    try {
        // On the network thread the library runs this query at once.
        const std::shared_ptr<const lt::torrent_info> info = m_torrent.torrent_file();
        if (!info) return false;
        m_known = info->priv();
        return *m_known;
    } catch (const std::exception&) {
        return false;
    }
}

void add_pex_peers(const lt::peer_connection_handle& sender, const lt::torrent_handle& torrent,
                   const std::vector<ut_pex_peer>& peers) {
    try {
        for (const auto& peer : peers) {
            // admit_dial runs before each connect_peer, and if either throws, the remaining peers
            // are skipped.
            admit_dial(sender, peer.endpoint);
            torrent.connect_peer(peer.endpoint, lt::peer_info::pex, peer.flags);
        }
    } catch (const std::exception&) {
        // The torrent is being removed.
    }
}

void send_frame(const lt::peer_connection_handle& connection, const frame& f) {
    lt::peer_connection_handle c = connection;
    c.send_buffer(f.data(), int(f.size()));
}

void disconnect_peer(const lt::peer_connection_handle& connection, const lt::error_code& error) {
    lt::peer_connection_handle c = connection;
    c.disconnect(error, lt::operation_t::bittorrent, lt::peer_connection_interface::peer_error);
}

std::optional<lt::span<const char>> complete_body(const lt::peer_connection_handle& connection, int length,
                                                  lt::span<const char> body, int limit,
                                                  const lt::error_code& too_large) {
    // The size is checked before the arrival, so an oversized announcement closes the connection
    // while its bytes are still coming in. For example, length 5000 with limit 4096 disconnects at
    // once, while length 100 with 60 bytes in returns nothing and waits.
    if (length > limit) {
        disconnect_peer(connection, too_large);
        return std::nullopt;
    }
    if (body.size() < length) return std::nullopt;
    return body.first(length);
}

} // namespace TrelvanixExtension
