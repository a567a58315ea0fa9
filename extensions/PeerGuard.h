// Watches every BitTorrent connection on libtorrent's network thread:
//
// - A peer that sends a stream of messages serving no transfer (keep-alives,
//   haves of pieces it announced before, choke and interest toggles, and the
//   like), far beyond what any client sends, is disconnected. Each message
//   it receives becomes a peer-log alert while the own DHT node runs, and a
//   flood of them fills the engine's alert queue, which then drops alerts of
//   every kind.
// - The peers the engine bans for corrupt data are kept for the main window
//   (the engine's ban alert may be among the dropped ones).
//
// The main window adds it first of all plugins, so that it sees every
// extended message before another plugin takes it:
//
//     auto guard = std::make_shared<peer_guard_plugin>();
//     session.add_extension(guard->factory());
//     ...
//     for (const lt::address& a : guard->take_banned()) ...   // its timer
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TrelvanixExtension {

// The traffic of one connection in windows of ten seconds: the messages the
// plugin's callbacks see, by their size on the wire and whether they serve
// a transfer, and the engine's count of protocol bytes received. Bytes the
// callbacks do not explain are mostly keep-alives (4 bytes each); the rest
// are handshakes, PORT messages and the hashes of v2 torrents. Plain: the
// caller gives the times.
class idle_traffic_meter {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{10};
    // A client sends a few state messages per window (a choke round every
    // ten seconds, interest changes, a handful of allowed-fast pieces) and
    // never repeats a have.
    static constexpr std::uint32_t idle_messages_per_window = 1000;
    // A client sends one keep-alive every two minutes; 1 MiB is 262,144 of
    // them, and leaves room for a v2 torrent's hashes (two requests of up
    // to 512 hashes in flight).
    static constexpr std::int64_t unexplained_bytes_per_window = std::int64_t(1) << 20;

    // A message a callback saw: its bytes on the wire, and whether it
    // serves no transfer.
    void count(int bytes, bool idle);
    // Once a second, with the engine's total of protocol bytes received on
    // the connection: true when the current window is over a limit.
    bool over_limit(std::int64_t protocolBytes, clock::time_point now);

private:
    bool m_started = false;
    clock::time_point m_start;
    std::int64_t m_protocolAtStart = 0; // the engine's total when the window began
    std::int64_t m_explained = 0;       // bytes of the messages counted in the window
    std::uint32_t m_idle = 0;
};

class peer_guard_plugin : public std::enable_shared_from_this<peer_guard_plugin> {
public:
    // Addresses kept for the main window between two of its timer runs.
    static constexpr std::size_t max_banned_kept = 1024;

    std::shared_ptr<lt::torrent_plugin> create_torrent_plugin(const lt::torrent_handle& torrent,
                                                              lt::client_data_t);
    std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
    factory();

    // Any thread: the addresses banned since the last call, each once.
    std::vector<lt::address> take_banned();
    // Network thread: the engine closed a connection because it banned the peer.
    void report_banned(const lt::address& address);

private:
    std::mutex m_mutex;
    std::vector<lt::address> m_banned;
};

class peer_guard_torrent_plugin : public lt::torrent_plugin {
public:
    explicit peer_guard_torrent_plugin(std::shared_ptr<peer_guard_plugin> owner)
        : m_owner(std::move(owner)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

private:
    const std::shared_ptr<peer_guard_plugin> m_owner;
};

class peer_guard_peer_plugin : public lt::peer_plugin {
public:
    peer_guard_peer_plugin(lt::peer_connection_handle connection, std::shared_ptr<peer_guard_plugin> owner)
        : m_connection(std::move(connection)), m_owner(std::move(owner)) {}

    void on_disconnect(const lt::error_code& error) override;
    bool on_choke() override { return idle(5); }
    bool on_unchoke() override { return idle(5); }
    bool on_interested() override { return idle(5); }
    bool on_not_interested() override { return idle(5); }
    bool on_have(lt::piece_index_t piece) override;
    bool on_dont_have(lt::piece_index_t) override { return idle(10); }
    bool on_bitfield(const lt::bitfield& bits) override { return piece_set(5 + (bits.size() + 7) / 8); }
    bool on_have_all() override { return piece_set(5); }
    bool on_have_none() override { return piece_set(5); }
    bool on_allowed_fast(lt::piece_index_t) override { return idle(9); }
    bool on_suggest(lt::piece_index_t) override { return idle(9); }
    bool on_request(const lt::peer_request&) override { return transfer(17); }
    bool on_cancel(const lt::peer_request&) override { return transfer(17); }
    bool on_reject(const lt::peer_request&) override { return transfer(17); }
    bool on_piece(const lt::peer_request&, lt::span<char const>) override { return transfer(13); }
    bool on_extended(int length, int msg, lt::span<char const> body) override;
    void tick() override;

private:
    bool idle(int bytes) {
        m_meter.count(bytes, true);
        return false;
    }
    bool transfer(int bytes) {
        m_meter.count(bytes, false);
        return false;
    }
    // The first bitfield, have-all or have-none tells what the peer has;
    // later ones only repeat it.
    bool piece_set(int bytes) {
        m_meter.count(bytes, m_pieceSetSeen);
        m_pieceSetSeen = true;
        return false;
    }

    lt::peer_connection_handle m_connection;
    const std::shared_ptr<peer_guard_plugin> m_owner;
    idle_traffic_meter m_meter;
    // The pieces the peer announced by have (as far as the engine keeps
    // them for a torrent without metadata), for its repeats.
    std::vector<bool> m_haves;
    bool m_pieceSetSeen = false;
};

} // namespace TrelvanixExtension
