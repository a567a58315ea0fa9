// The program's own peer exchange "TX_peer_exchange": the per-connection part.
#pragma once

#include <memory>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include "extensions/TxPexRequestTimer.h"

namespace TrelvanixExtension {

class trelvanix_pex_plugin;

// Everything runs on libtorrent's network thread.
class trelvanix_pex_peer_plugin : public lt::peer_plugin {
public:
    trelvanix_pex_peer_plugin(lt::bt_peer_connection_handle connection,
                              std::shared_ptr<trelvanix_pex_plugin> owner);

    void add_handshake(lt::entry& handshake) override;
    bool on_extension_handshake(const lt::bdecode_node& handshake) override;
    bool on_extended(int length, int msg, lt::span<const char> body) override;
    void tick() override;

private:
    tx_pex_request_timer m_requests;
    int m_extensionId = 0; // the peer's id for "TX_peer_exchange"; 0 = not spoken
    const lt::bt_peer_connection_handle m_connection;
    const std::shared_ptr<trelvanix_pex_plugin> m_owner;
};

} // namespace TrelvanixExtension
