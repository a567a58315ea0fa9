#include "extensions/PeerGuard.h"

#include <algorithm>
#include <cstring>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/aux_/receive_buffer.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/disk_interface.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_connection.hpp>
#include <libtorrent/performance_counters.hpp>
#include <libtorrent/piece_block_progress.hpp>
#include <libtorrent/stat.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/ErrorCategory.h"
#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

namespace {
// The engine keeps the haves of a peer up to this piece (its
// max_piece_count); with metadata a have beyond the last piece closes the
// connection.
constexpr int kMaxTrackedPiece = 0x200000;

// The most an answer to one of the engine's own hash requests can hold on a
// torrent: it asks for 512 piece hashes at a time, or for the block hashes
// of one piece, each with the proof hashes up to the file's root (fewer
// than 64 layers), in a message of 53 bytes besides.
std::int64_t HashAnswerBytes(const lt::torrent_info& info) {
    if (!info.info_hashes().has_v2()) return 0;
    const std::int64_t blocksPerPiece = std::max(1, info.piece_length() / lt::default_block_size);
    return 53 + 32 * (std::max<std::int64_t>(512, blocksPerPiece) + 64);
}

// The most the answers to the engine's hash requests on one connection can
// bring in a window and the one before. It asks for a torrent's piece
// layers in parts of 512 hashes, and asks for a part again when no answer
// came within 3 s (from this peer again when it is the only one): on a slow
// link or a busy machine each part is asked for several times, at most
// once in 3 s, so 7 times in two windows. Besides come the block hashes of
// pieces that failed their check, asked for as seldom. Eight times the parts
// and sixteen more answers of the largest size.
std::int64_t HashAnswerCap(const lt::torrent_info& info) {
    if (!info.info_hashes().has_v2()) return 0;
    const lt::file_storage& files = info.files();
    std::int64_t parts = 0;
    for (const lt::file_index_t f : files.file_range()) {
        // A file of one piece has no layer to ask for: its root is the hash.
        const int pieces = files.pad_file_at(f) ? 0 : files.file_num_pieces(f);
        if (pieces > 1) parts += (pieces + 511) / 512;
    }
    return (8 * parts + 16) * HashAnswerBytes(info);
}

// The library's metadata exchange announces itself with this id: its
// messages come to us with it.
constexpr int kUtMetadataReceiveId = 2;
constexpr int kMetadataPieceSize = 16 * 1024;
// More pieces than any metadata the program takes (64 MiB).
constexpr int kMaxMetadataPieces = 4096;

// What a connection is receiving, which the engine keeps in a protected
// member of the connection.
struct receive_state : lt::peer_connection {
    static const lt::aux::receive_buffer& of(const lt::peer_connection& connection) {
        return connection.*&receive_state::m_recv_buffer;
    }
};

// The protocol bytes the engine has counted of the message still arriving on
// a connection. The engine counts a message's bytes as each read brings them
// and hands it to the plugins once it is whole; until then they are neither
// explained nor unexplained. (With encryption the buffer holds the decrypted
// stream; over uTP it is filled as over TCP.)
std::int64_t ArrivingProtocolBytes(const lt::peer_connection& connection) {
    // The handshakes count as they arrive: a few hundred bytes, or about
    // 1,400 with encryption, which the engine bounds itself.
    if (connection.in_handshake()) return 0;
    const lt::aux::receive_buffer& buffer = receive_state::of(connection);
    const int received = buffer.pos();
    // Between messages the engine reads the next one's four bytes of length
    // and its type byte as one unit of five. A message of five bytes (a have)
    // that is in up to its type looks the same: its four bytes of length
    // stay counted until it is whole.
    if (buffer.packet_size() == 5 && received < 5) return received;
    // Past the length, `received` bytes of the message are in; of a piece
    // whose header is in, only the header (9 bytes) is protocol, the rest
    // is payload.
    if (connection.downloading_piece_progress().piece_index != lt::piece_block_progress::invalid_index)
        return 4 + 9;
    return 4 + received;
}
} // namespace

void idle_traffic_meter::count(int bytes, bool idle) {
    m_explained += bytes;
    if (idle) ++m_idle;
}

void idle_traffic_meter::start(std::int64_t hashRequestsSent, clock::time_point time) {
    m_started = true;
    m_start = time;
    m_atStart.hashRequestsSent = hashRequestsSent;
}

bool idle_traffic_meter::over_limit(const totals& now, std::int64_t hashAnswerBytes, clock::time_point time) {
    // The first window runs from the start (the engine's counts on the
    // connection begin with it) to ten seconds later.
    if (!m_started) start(now.hashRequestsSent, time);
    const std::int64_t hashRequests = now.hashRequestsSent - m_atStart.hashRequestsSent;
    const std::int64_t hashAllowance =
        std::min(hashAnswerBytes * (hashRequests + m_previousHashRequests), m_hashAnswerCap);
    const std::int64_t otherAllowance =
        unexplained_bytes_per_window +
        (now.protocolSent - m_atStart.protocolSent) / sent_bytes_per_explained_byte;
    const std::int64_t unexplained = now.protocolReceived - m_atStart.protocolReceived - m_explained;
    const bool over = m_idle > idle_messages_per_window || unexplained > otherAllowance + hashAllowance;
    if (time - m_start >= window) {
        m_start = time;
        m_atStart = now;
        m_previousHashRequests = hashRequests;
        m_explained = 0;
        m_idle = 0;
    }
    return over;
}

bool alert_budget::over(std::int64_t bytes, std::int64_t sentHaves, clock::time_point now) {
    if (now - m_start >= window) {
        // This alert opens the next window.
        m_start = now;
        m_bytesAtStart = bytes;
        m_havesAtStart = sentHaves;
        m_alerts = 1;
    }
    m_allowance = alerts_per_window + (bytes - m_bytesAtStart) / bytes_per_alert +
                  (sentHaves - m_havesAtStart) * alerts_per_sent_have;
    return m_alerts > m_allowance;
}

void open_requests::add(const lt::peer_request& r) {
    if (m_requests.size() >= max_kept) m_requests.pop_front();
    m_requests.push_back(r);
}

bool open_requests::take(const lt::peer_request& r) {
    // Requests are mostly answered in order: the search starts at the oldest.
    const auto it = std::find(m_requests.begin(), m_requests.end(), r);
    if (it == m_requests.end()) return false;
    m_requests.erase(it);
    return true;
}

std::shared_ptr<lt::torrent_plugin> peer_guard_plugin::new_torrent(const lt::torrent_handle& torrent,
                                                                   lt::client_data_t) {
    return std::make_shared<peer_guard_torrent_plugin>(shared_from_this(), torrent);
}

void peer_guard_plugin::on_tick() {
    const auto now = idle_traffic_meter::clock::now();
    std::erase_if(m_peers, [&](const auto& entry) {
        const auto peer = entry.second.lock();
        return !peer || !peer->look(now) || !peer->look_at_stalled_backlog(now);
    });
    bound_send_backlogs();
}

void peer_guard_plugin::on_alert(const lt::alert* a) {
    if (!(a->category() & (lt::alert_category::peer_log | lt::alert_category::peer))) return;
    const auto* alert = dynamic_cast<const lt::peer_alert*>(a);
    if (!alert) return;
    const auto* log = lt::alert_cast<lt::peer_log_alert>(a);
    const bool hashRequest = log && log->direction == lt::peer_log_alert::incoming_message &&
                             std::strcmp(log->event_type, "HASH_REQUEST") == 0;
    // The connection: its remote end and torrent (two connections to one
    // peer's listen port serve two torrents). Closing one posts alerts of
    // its own, which come back here: the connections are taken first.
    std::shared_ptr<peer_guard_peer_plugin> found[2];
    int n = 0;
    const auto [first, last] = m_peers.equal_range(alert->endpoint);
    for (auto it = first; it != last && n < 2; ++it)
        if (auto peer = it->second.lock(); peer && peer->torrent() == alert->handle) found[n++] = std::move(peer);
    for (int i = 0; i < n; ++i)
        found[i]->note_alert(hashRequest);
}

void peer_guard_plugin::watch(const std::shared_ptr<peer_guard_peer_plugin>& peer,
                              const lt::tcp::endpoint& remote) {
    m_peers.emplace(remote, peer);
}

void peer_guard_plugin::bound_send_backlogs() {
    std::vector<std::pair<std::int64_t, std::shared_ptr<peer_guard_peer_plugin>>> backlogs;
    std::int64_t total = 0;
    for (const auto& entry : m_peers)
        if (auto peer = entry.second.lock()) {
            const std::int64_t backlog = peer->send_backlog();
            if (backlog == 0) continue;
            total += backlog;
            backlogs.emplace_back(backlog, std::move(peer));
        }
    if (total <= max_send_backlog_total) return;
    std::sort(backlogs.begin(), backlogs.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [backlog, peer] : backlogs) {
        if (total <= max_send_backlog_total) break;
        peer->close();
        total -= backlog;
    }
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
    auto peer = std::make_shared<peer_guard_peer_plugin>(connection, m_owner, m_torrent);
    m_owner->watch(peer, connection.remote());
    return peer;
}

void peer_guard_peer_plugin::on_disconnect(const lt::error_code& error) {
    // The engine closes a peer it bans for the corrupt pieces it sent with this code.
    if (error == lt::errors::too_many_corrupt_pieces) m_owner->report_banned(m_connection.remote().address());
}

idle_traffic_meter peer_guard_peer_plugin::started_meter(const lt::peer_connection_handle& connection) {
    idle_traffic_meter meter;
    // The session counts its hash requests over all connections: those it
    // sent before this one explain nothing here.
    if (const std::shared_ptr<lt::peer_connection> c = connection.native_handle())
        meter.start(c->stats_counters()[lt::counters::num_outgoing_hash_request],
                    idle_traffic_meter::clock::now());
    return meter;
}

bool peer_guard_peer_plugin::has_metadata() {
    if (m_info) return true;
    try {
        // On the network thread the library answers this at once.
        if ((m_info = m_torrent.torrent_file())) {
            m_hashAnswerBytes = HashAnswerBytes(*m_info);
            m_meter.set_hash_answer_cap(HashAnswerCap(*m_info));
        }
    } catch (const std::exception&) {
        // The torrent is being removed.
    }
    return bool(m_info);
}

bool peer_guard_peer_plugin::can_be_served(const lt::peer_request& r) {
    // What the engine checks before it rejects a request: a block (16 KiB
    // at most) inside one of the torrent's pieces, which we have.
    const int index = static_cast<int>(r.piece);
    if (index < 0 || index >= m_info->num_pieces() || r.start < 0 || r.length <= 0 ||
        r.length > std::min(m_info->piece_length(), lt::default_block_size) ||
        std::int64_t(r.start) + r.length > m_info->piece_size(r.piece))
        return false;
    try {
        return m_torrent.have_piece(r.piece);
    } catch (const std::exception&) {
        return false; // the torrent is being removed
    }
}

bool peer_guard_peer_plugin::metadata_message_serves_transfer(lt::span<char const> body) {
    // The message's dictionary; a piece's data follows it.
    lt::error_code ec;
    const lt::bdecode_node message = lt::bdecode(body, ec);
    if (ec || message.type() != lt::bdecode_node::dict_t) return false;
    const std::int64_t type = message.dict_find_int_value("msg_type", -1);
    const std::int64_t piece = message.dict_find_int_value("piece", -1);
    if (type == 0) {
        // A request, which the engine answers with data only for a piece of
        // the metadata we have.
        if (!has_metadata()) return false;
        const std::int64_t pieces =
            (std::int64_t(m_info->info_section().size()) + kMetadataPieceSize - 1) / kMetadataPieceSize;
        return piece >= 0 && piece < pieces;
    }
    if (type == 1) {
        // A piece, which we ask for only while we lack the metadata, and
        // from one peer once (again only after the whole failed its check).
        if (has_metadata() || piece < 0 || piece >= kMaxMetadataPieces) return false;
        if (std::size_t(piece) >= m_metadataPiecesIn.size())
            m_metadataPiecesIn.resize(std::size_t(piece) + 1);
        const bool repeated = m_metadataPiecesIn[std::size_t(piece)];
        m_metadataPiecesIn[std::size_t(piece)] = true;
        return !repeated;
    }
    // A "don't have" answers a request of ours at most: the exchange then
    // waits a minute before it asks that peer again.
    return false;
}

bool peer_guard_peer_plugin::on_have(lt::piece_index_t piece) {
    // Before the metadata nothing is asked of the peer's pieces yet.
    if (!has_metadata()) return idle(9);
    const int index = static_cast<int>(piece);
    if (index < 0 || index > kMaxTrackedPiece) return idle(9);
    if (size_t(index) >= m_haves.size()) m_haves.resize(size_t(index) + 1, false);
    const bool repeated = m_haves[size_t(index)];
    m_haves[size_t(index)] = true;
    return repeated ? idle(9) : transfer(9);
}

bool peer_guard_peer_plugin::on_request(const lt::peer_request& r) {
    // Without metadata the engine can only reject it; with it, it rejects
    // one it cannot serve and keeps nothing of it (a peer that said it is
    // interested is never closed for that).
    if (!has_metadata() || !can_be_served(r)) return idle(17);
    m_theirRequests.add(r);
    return transfer(17);
}

bool peer_guard_peer_plugin::on_cancel(const lt::peer_request& r) {
    return m_theirRequests.take(r) ? transfer(17) : idle(17);
}

bool peer_guard_peer_plugin::on_reject(const lt::peer_request& r) {
    return m_ourRequests.take(r) ? transfer(17) : idle(17);
}

bool peer_guard_peer_plugin::on_piece(const lt::peer_request& r, lt::span<char const>) {
    m_ourRequests.take(r);
    return transfer(13);
}

bool peer_guard_peer_plugin::on_extended(int length, int msg, lt::span<char const> body) {
    // Called as the message arrives; counted once, when it is whole. Four
    // bytes of length, the extended id and the message's own id. The other
    // plugins tell of the messages of theirs that changed nothing; the
    // library's metadata exchange does not, so the guard judges those.
    if (body.size() < length) return false;
    m_meter.count(length + 6, msg == kUtMetadataReceiveId && !metadata_message_serves_transfer(body));
    return false;
}

// The engine counts the protocol bytes and the send buffer of a connection
// on the connection itself (the handle gives neither).
bool peer_guard_peer_plugin::look(idle_traffic_meter::clock::time_point now) {
    const std::shared_ptr<lt::peer_connection> connection = m_connection.native_handle();
    if (!connection || m_connection.is_disconnecting()) return false;
    has_metadata();
    const lt::stat& statistics = connection->statistics();
    idle_traffic_meter::totals totals;
    totals.protocolReceived = statistics.total_protocol_download() - ArrivingProtocolBytes(*connection);
    totals.protocolSent = statistics.total_protocol_upload();
    totals.hashRequestsSent = connection->stats_counters()[lt::counters::num_outgoing_hash_request];
    const bool backlogTooLong = connection->send_buffer_size() > max_send_backlog;
    if (!m_meter.over_limit(totals, m_hashAnswerBytes, now) && !backlogTooLong) return true;
    close();
    return false;
}

std::int64_t peer_guard_peer_plugin::send_backlog() {
    const std::shared_ptr<lt::peer_connection> connection = m_connection.native_handle();
    if (m_closing || !connection || m_connection.is_disconnecting()) return 0;
    return connection->send_buffer_size();
}

void peer_guard_peer_plugin::look_at_backlog() {
    const std::int64_t backlog = send_backlog();
    if (backlog > max_send_backlog)
        close();
    else if (backlog > stalled_send_backlog)
        m_owner->bound_send_backlogs();
}

bool peer_guard_peer_plugin::look_at_stalled_backlog(alert_budget::clock::time_point now) {
    const std::shared_ptr<lt::peer_connection> connection = m_connection.native_handle();
    if (m_closing || !connection || m_connection.is_disconnecting()) return false;
    const std::int64_t backlog = connection->send_buffer_size();
    const lt::stat& statistics = connection->statistics();
    const std::int64_t sent = statistics.total_payload_upload() + statistics.total_protocol_upload();
    if (backlog <= stalled_send_backlog || (m_stalledSince && sent != m_sentWhenStalled)) {
        m_stalledSince.reset();
    } else if (!m_stalledSince) {
        m_stalledSince = now;
        m_sentWhenStalled = sent;
    } else if (now - *m_stalledSince >= stalled_send_time) {
        close();
        return false;
    }
    return true;
}

void peer_guard_peer_plugin::note_alert(bool hashRequest) {
    if (m_closing) return;
    if (m_alerts.count()) {
        const std::shared_ptr<lt::peer_connection> connection = m_connection.native_handle();
        if (!connection || m_connection.is_disconnecting()) return;
        const lt::stat& s = connection->statistics();
        const std::int64_t bytes = s.total_payload_download() + s.total_protocol_download() +
                                   s.total_payload_upload() + s.total_protocol_upload();
        if (m_alerts.over(bytes, m_sentHaves, alert_budget::clock::now())) {
            close();
            return;
        }
    }
    if (hashRequest) look_at_backlog();
}

void peer_guard_peer_plugin::close() {
    // The engine posts the close's own log lines before it marks the
    // connection as closing: they come back through note_alert.
    if (m_closing) return;
    m_closing = true;
    disconnect_peer(m_connection, TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood));
}

void note_message_changed_nothing(const lt::peer_connection_handle& connection) {
    const lt::peer_plugin* found = connection.find_plugin(peer_guard_peer_plugin::plugin_type);
    if (!found) return;
    // The library hands out its plugins as const; the guard's own plugin
    // object is not, and this runs on the network thread like the guard.
    const_cast<peer_guard_peer_plugin*>(static_cast<const peer_guard_peer_plugin*>(found))
        ->message_changed_nothing();
}

} // namespace TrelvanixExtension
