// The database query extension on one BitTorrent connection: announces
// "tx_db_query", answers the peer's queries and takes in its answers.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

class STXDBAbfrageSessionPlugin;

class STXDBAbfragePeerPlugin : public lt::peer_plugin,
                               public std::enable_shared_from_this<STXDBAbfragePeerPlugin> {
public:
    // serial: the session plugin's next_serial().
    STXDBAbfragePeerPlugin(lt::torrent_handle torrent, lt::bt_peer_connection_handle connection,
                           std::shared_ptr<STXDBAbfrageSessionPlugin> owner, std::uint64_t serial);
    ~STXDBAbfragePeerPlugin() override;

    void add_handshake(lt::entry& handshake) override;
    bool on_extension_handshake(const lt::bdecode_node& handshake) override;
    bool on_extended(int length, int msg, lt::span<const char> body) override;
    // The connection is being closed: the peer can no longer be asked.
    void on_disconnect(const lt::error_code&) override { m_closed = true; }

    // Network thread: sends a query or an answer body while the connection
    // lives and the peer announced the extension.
    void send_body(const std::string& body);

    std::uint64_t serial() const { return m_serial; }
    int extension_id() const { return m_extensionId.load(); }
    // Any thread: the peer announced the extension and its connection is
    // not being closed.
    bool can_be_asked() const { return m_extensionId.load() != 0 && !m_closed.load(); }
    const lt::torrent_handle& torrent() const { return m_torrent; }
    const lt::tcp::endpoint& remote() const { return m_remote; }
    // The peer's client name when its extension handshake arrived (plain text).
    std::string client() const;

private:
    // Network thread: a line about this peer for the logs (within the
    // peer's line limit).
    void post_line(const std::string& text);

    const lt::torrent_handle m_torrent;
    lt::bt_peer_connection_handle m_connection;
    const lt::tcp::endpoint m_remote;
    const std::shared_ptr<STXDBAbfrageSessionPlugin> m_owner;
    std::atomic<int> m_extensionId{0};
    std::atomic<bool> m_closed{false};
    const std::uint64_t m_serial;
    // At most one refusal per query interval goes back on this connection.
    interval_gate m_refusals;
    mutable std::mutex m_mutex;
    std::string m_client;
};

} // namespace TrelvanixExtension
