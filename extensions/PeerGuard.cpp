#include "extensions/PeerGuard.h"

#include <algorithm>

#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/stat.hpp>

#include "app/ErrorCategory.h"
#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

namespace {
// The engine keeps the haves of a torrent without metadata up to this piece
// (its max_piece_count); with metadata a have beyond the last piece closes
// the connection.
constexpr int kMaxTrackedPiece = 0x200000;
} // namespace

void idle_traffic_meter::count(int bytes, bool idle) {
    m_explained += bytes;
    if (idle) ++m_idle;
}

bool idle_traffic_meter::over_limit(std::int64_t protocolBytes, clock::time_point now) {
    // The first window runs from the connection's start (the engine's count
    // begins with it) to ten seconds after the first call.
    if (!m_started) {
        m_started = true;
        m_start = now;
    }
    const std::int64_t unexplained = protocolBytes - m_protocolAtStart - m_explained;
    const bool over = m_idle > idle_messages_per_window || unexplained > unexplained_bytes_per_window;
    if (now - m_start >= window) {
        m_start = now;
        m_protocolAtStart = protocolBytes;
        m_explained = 0;
        m_idle = 0;
    }
    return over;
}

std::shared_ptr<lt::torrent_plugin> peer_guard_plugin::create_torrent_plugin(const lt::torrent_handle&,
                                                                             lt::client_data_t) {
    return std::make_shared<peer_guard_torrent_plugin>(shared_from_this());
}

std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
peer_guard_plugin::factory() {
    return bind_torrent_plugin_factory(shared_from_this());
}

std::vector<lt::address> peer_guard_plugin::take_banned() {
    std::vector<lt::address> banned;
    std::lock_guard<std::mutex> lock(m_mutex);
    banned.swap(m_banned);
    return banned;
}

void peer_guard_plugin::report_banned(const lt::address& address) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_banned.size() >= max_banned_kept) return;
    if (std::find(m_banned.begin(), m_banned.end(), address) == m_banned.end()) m_banned.push_back(address);
}

std::shared_ptr<lt::peer_plugin>
peer_guard_torrent_plugin::new_connection(const lt::peer_connection_handle& connection) {
    if (connection.type() != lt::connection_type::bittorrent) return {};
    return std::make_shared<peer_guard_peer_plugin>(connection, m_owner);
}

void peer_guard_peer_plugin::on_disconnect(const lt::error_code& error) {
    // The engine closes a peer it bans for the corrupt pieces it sent with this code.
    if (error == lt::errors::too_many_corrupt_pieces) m_owner->report_banned(m_connection.remote().address());
}

bool peer_guard_peer_plugin::on_have(lt::piece_index_t piece) {
    const int index = static_cast<int>(piece);
    if (index < 0 || index > kMaxTrackedPiece) return idle(9);
    if (size_t(index) >= m_haves.size()) m_haves.resize(size_t(index) + 1, false);
    const bool repeated = m_haves[size_t(index)];
    m_haves[size_t(index)] = true;
    return repeated ? idle(9) : transfer(9);
}

bool peer_guard_peer_plugin::on_extended(int length, int, lt::span<char const> body) {
    // Called as the message arrives; counted once, when it is whole. Four
    // bytes of length, the extended id and the message's own id.
    if (body.size() >= length) m_meter.count(length + 6, false);
    return false;
}

// The engine counts the protocol bytes of a connection on the connection
// itself (the handle gives none). Its class is not exported with its type
// information, which the sanitizers' check of the dynamic type would need.
__attribute__((no_sanitize("vptr"))) void peer_guard_peer_plugin::tick() {
    const std::shared_ptr<lt::peer_connection> connection = m_connection.native_handle();
    if (!connection || m_connection.is_disconnecting()) return;
    if (!m_meter.over_limit(connection->statistics().total_protocol_download(),
                            idle_traffic_meter::clock::now()))
        return;
    disconnect_peer(m_connection, TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood));
}

} // namespace TrelvanixExtension
