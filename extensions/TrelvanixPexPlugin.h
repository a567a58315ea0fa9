// The program's own peer exchange "TX_peer_exchange": the per-torrent part.
//
// The main window adds the factory when "TX Pex" is on:
//
//     session.add_extension(&TrelvanixExtension::create_trelvanix_pex_plugin);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/ExtensionMessages.h"
#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

// No plugin (an empty pointer) for a private torrent.
std::shared_ptr<lt::torrent_plugin> create_trelvanix_pex_plugin(const lt::torrent_handle& torrent,
                                                                lt::client_data_t);

// Everything runs on libtorrent's network thread.
class trelvanix_pex_plugin : public lt::torrent_plugin,
                             public std::enable_shared_from_this<trelvanix_pex_plugin> {
public:
    explicit trelvanix_pex_plugin(lt::torrent_handle torrent);

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

    // The answer to a request for `count` peers, for the peer's id
    // `peer_id`: "no peers" while the torrent has fewer than two
    // connections, else the peers this side connected to (at most `count`).
    frame answer_request(int peer_id, std::uint32_t count);

    const lt::torrent_handle& handle() const { return m_torrent; }
    // A torrent added by a magnet link learns only from its metadata that it
    // is private: from then on no peers are exchanged.
    bool is_private() { return m_privacy.is_private(); }

private:
    const lt::torrent_handle m_torrent;
    connection_list m_connections;
    torrent_privacy m_privacy{m_torrent};
};

} // namespace TrelvanixExtension
