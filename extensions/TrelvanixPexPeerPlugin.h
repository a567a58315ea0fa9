// The program's own peer exchange "TX_peer_exchange": the per-connection part.
#pragma once

#include <memory>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>

#include "extensions/PluginSupport.h"
#include "extensions/TxPexRequestTimer.h"

namespace TrelvanixExtension {

class trelvanix_pex_plugin;

// Everything runs on libtorrent's network thread.
class trelvanix_pex_peer_plugin : public lt::peer_plugin {
public:
    // A connection's requests are answered at most once per interval; the
    // others are dropped. The program's own peers ask at the start of a
    // connection and then every 300 s, so every honest request is answered,
    // while a peer that sends requests without reading the answers cannot
    // make them pile up in the connection's send buffer.
    static constexpr std::chrono::seconds answer_interval{60};

    trelvanix_pex_peer_plugin(lt::bt_peer_connection_handle connection,
                              std::shared_ptr<trelvanix_pex_plugin> owner);

    void add_handshake(lt::entry& handshake) override;
    bool on_extension_handshake(const lt::bdecode_node& handshake) override;
    bool on_extended(int length, int msg, lt::span<const char> body) override;
    void tick() override;

private:
    tx_pex_request_timer m_requests;
    interval_gate m_answers{answer_interval};
    int m_extensionId = 0; // the peer's id for "TX_peer_exchange"; 0 = not spoken
    const lt::bt_peer_connection_handle m_connection;
    const std::shared_ptr<trelvanix_pex_plugin> m_owner;
};

} // namespace TrelvanixExtension
