// Watches every BitTorrent connection on libtorrent's network thread:
//
// - A peer that sends a stream of messages serving no transfer (keep-alives,
//   haves of pieces it announced before, choke and interest toggles, cancels
//   and rejects that match nothing, requests the engine cannot serve,
//   metadata-exchange messages nobody asked for, messages a plugin dropped,
//   and the like),
//   far beyond what any client sends, is disconnected. Each message it
//   receives becomes a peer-log alert while the own DHT node runs, and a
//   flood of them fills the engine's alert queue, which then drops alerts of
//   every kind.
// - A peer that makes us send and does not read (the engine answers a v2
//   hash request of 49 bytes with up to 256 KiB of hashes, straight into the
//   connection's send buffer) is disconnected once that backlog is far above
//   what piece uploads ever queue, or stays above it without moving; and
//   all connections together hold a bounded backlog (the largest go first).
// - A connection that makes the engine post alerts far beyond what its
//   traffic explains (a write of thousands of keep-alives, each a peer-log
//   line) is disconnected as the alerts come: one peer cannot fill the
//   engine's alert queue, which would drop the very lines the backlog looks
//   above hang on.
// - The peers the engine bans for corrupt data are kept for the main window
//   (the engine's ban alert may be among the dropped ones).
//
// The main window adds it before every plugin that may take an extended
// message, so that it sees each one, and after every other plugin that
// takes alerts: the guard closes connections from its on_alert, the engine
// posts alerts of its own while it closes one, and these can move the alert
// it is handing round (its queue grows by moving what it holds), so no
// plugin after the guard may read that alert. add_guard_plugins
// (GuardPlugins.h) adds it so:
//
//     auto guard = std::make_shared<peer_guard_plugin>();
//     add_guard_plugins(session, std::make_shared<dial_guard_plugin>(), guard);
//     ...
//     for (const lt::address& a : guard->take_banned()) ...   // its timer
//
// A plugin that drops a complete extended message because it changes
// nothing (over a budget, unasked, a repeat) says so with
// note_message_changed_nothing(connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <map>
#include <optional>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_request.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

namespace TrelvanixExtension {

// The traffic of one connection in windows of ten seconds: the messages the
// plugin's callbacks see, by their size on the wire and whether they serve
// a transfer, and the engine's counts of protocol bytes of the messages that
// have arrived whole (a message still arriving counts once it is whole).
// Bytes the callbacks do not explain are keep-alives, handshakes, PORT
// messages and the v2 hash messages (requests, answers, rejects), which the
// engine handles without telling any plugin. Plain: the caller gives the
// figures and the times.
class idle_traffic_meter {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{10};
    // A client sends a few state messages per window (a choke round every
    // ten seconds, interest changes, a handful of allowed-fast pieces) and
    // never repeats a have.
    static constexpr std::uint32_t idle_messages_per_window = 1000;
    // What a client sends besides: the handshakes (a few hundred bytes), a
    // keep-alive every two minutes and a PORT message. 16 KiB leave ample
    // room, and hold a keep-alive flood to 4,096 messages per window.
    static constexpr std::int64_t unexplained_bytes_per_window = 16 * 1024;
    // A hash request of a peer (53 bytes on the wire) that asks for a real
    // part of a tree is answered with kilobytes: each 256 bytes of protocol
    // data we sent the peer explain one byte of its requests. A leecher of a
    // v2 torrent asks for 512 hashes at a time (16 KiB); requests for a few
    // hashes each count against the allowance above.
    static constexpr std::int64_t sent_bytes_per_explained_byte = 256;

    // The engine's figures at one look.
    struct totals {
        std::int64_t protocolReceived = 0; // on this connection, of whole messages and handshakes
        std::int64_t protocolSent = 0;     // on this connection
        std::int64_t hashRequestsSent = 0; // by this side, on all connections of the session
    };

    // The connection's start: the session's count of our hash requests then.
    // Only the requests sent from then on explain answers on this
    // connection. A meter that was not started begins at its first look.
    void start(std::int64_t hashRequestsSent, clock::time_point time);
    // The most the answers to our hash requests may explain in one window;
    // no bound until it is set. The session's count of them is the engine's
    // only one, and its requests to other peers count on every connection
    // (a peer that rejects them is asked again at once).
    void set_hash_answer_cap(std::int64_t bytes) { m_hashAnswerCap = bytes; }
    // A message a callback saw: its bytes on the wire, and whether it
    // serves no transfer.
    void count(int bytes, bool idle);
    // A message that was counted as it came and then changed nothing.
    void recount_as_idle() { ++m_idle; }
    // At each look: true when the current window is over a limit.
    // `hashAnswerBytes` is the most an answer to one of our hash requests
    // can bring on this torrent (0 when it has no v2 hashes): each hash
    // request we sent in this window or the one before explains that much,
    // up to the cap.
    bool over_limit(const totals& now, std::int64_t hashAnswerBytes, clock::time_point time);

private:
    bool m_started = false;
    clock::time_point m_start;
    totals m_atStart;                        // the engine's figures when the window began
    std::int64_t m_previousHashRequests = 0; // our hash requests in the window before
    std::int64_t m_hashAnswerCap = std::numeric_limits<std::int64_t>::max();
    std::int64_t m_explained = 0;            // bytes of the messages counted in the window
    std::uint32_t m_idle = 0;
};

// Requests of one direction that are still open, to tell a cancel or a
// reject that answers one from one that matches nothing. Bounded: the
// engine keeps at most 2,000 requests of a peer and sends at most 500 of
// its own; the oldest entries go first.
class open_requests {
public:
    static constexpr std::size_t max_kept = 4096;
    void add(const lt::peer_request& r);
    // Removes `r` when it is open; false when it matches nothing.
    bool take(const lt::peer_request& r);
    void clear() { m_requests.clear(); }

private:
    std::deque<lt::peer_request> m_requests;
};

// The alerts one connection makes the engine post, against what its
// traffic explains: judged at each alert, so that a flood is cut inside the
// read that brings it. Plain: the caller gives the figures and the times.
class alert_budget {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds window{1};
    // What a connection may post in a window besides: its handshakes and
    // state changes (a few dozen lines), a peer's haves as it completes
    // pieces (a peer fetching 16 KiB pieces at 40 MB/s announces 2,500 a
    // second), the engine's bandwidth and choking lines. A quarter of the
    // engine's queue (20,000): one peer alone cannot fill it.
    static constexpr std::uint32_t alerts_per_window = 5000;
    // A transfer posts about one line per 1 KiB (a block of 16 KiB brings
    // ten or so: the message, the request, the disk's lines, each side),
    // about one per 560 bytes at 7 KB/s; 64 bytes explain one.
    static constexpr std::int64_t bytes_per_alert = 64;
    // Each have we send (a piece we completed) is a line on every
    // connection, with nothing from the peer.
    static constexpr std::int64_t alerts_per_sent_have = 2;

    explicit alert_budget(clock::time_point start) : m_start(start) {}
    // One more alert: true when it may be over the budget, to be judged by
    // over() with the connection's figures (cheap while it is not).
    bool count() { return ++m_alerts > m_allowance; }
    // `bytes`: the connection's protocol and payload bytes, both ways, as
    // the engine counts them (whole messages); `sentHaves`: the haves sent
    // on it. True when the alerts of the current window are over.
    bool over(std::int64_t bytes, std::int64_t sentHaves, clock::time_point now);

private:
    clock::time_point m_start;
    std::int64_t m_bytesAtStart = 0;
    std::int64_t m_havesAtStart = 0;
    std::int64_t m_allowance = alerts_per_window;
    std::int64_t m_alerts = 0;
};

class peer_guard_peer_plugin;

class peer_guard_plugin : public lt::plugin, public std::enable_shared_from_this<peer_guard_plugin> {
public:
    // Addresses kept for the main window between two of its timer runs.
    static constexpr std::size_t max_banned_kept = 1024;

    lt::feature_flags_t implemented_features() override { return tick_feature | alert_feature; }
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle& torrent,
                                                    lt::client_data_t) override;
    // All connections' send backlogs together: past this the largest are
    // closed. Honest uploads hold at most the engine's watermark (500 KiB)
    // each, a few MiB for a busy seed; 64 MiB are what 130 connections at
    // the watermark would hold.
    static constexpr std::int64_t max_send_backlog_total = std::int64_t(64) << 20;

    // The session's plugin tick (once a second): a look at every connection.
    void on_tick() override;
    // Each alert as the engine posts it, on its network thread (the peer
    // alerts come from there, where the connections are kept): each counts
    // against its connection's alert budget. The engine answers a v2 hash
    // request at once, inside the read that brought it, and one read can
    // bring thousands: while the peer log is on, each request's log line is
    // a look at that connection's backlog before the next request is answered.
    void on_alert(const lt::alert* a) override;

    // Any thread: the addresses banned since the last call, each once.
    std::vector<lt::address> take_banned();
    // Network thread: the engine closed a connection because it banned the peer.
    void report_banned(const lt::address& address);
    // Network thread: a new connection to watch.
    void watch(const std::shared_ptr<peer_guard_peer_plugin>& peer, const lt::tcp::endpoint& remote);
    // Network thread: closes the connections with the largest backlogs
    // while all together hold more than max_send_backlog_total.
    void bound_send_backlogs();

private:
    std::mutex m_mutex;
    std::vector<lt::address> m_banned;
    // Network thread only; by the remote end of their connections. Two
    // connections can share one (this side connects to a peer's listen port
    // for two torrents; uTP connections of one UDP port).
    std::multimap<lt::tcp::endpoint, std::weak_ptr<peer_guard_peer_plugin>> m_peers;
};

class peer_guard_torrent_plugin : public lt::torrent_plugin {
public:
    peer_guard_torrent_plugin(std::shared_ptr<peer_guard_plugin> owner, lt::torrent_handle torrent)
        : m_owner(std::move(owner)), m_torrent(std::move(torrent)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

private:
    const std::shared_ptr<peer_guard_plugin> m_owner;
    const lt::torrent_handle m_torrent;
};

class peer_guard_peer_plugin : public lt::peer_plugin {
public:
    static constexpr const char* plugin_type = "trelvanix_peer_guard";
    // The most a connection's send buffer may hold at a look. The engine
    // fills it with piece data only up to its watermark (500 KiB), and
    // serves metadata only while it is below that; beside come a few hash
    // answers to a v2 leecher (which asks for two at a time, 17 KiB each).
    // A peer whose backlog is eight times the watermark does not read what
    // it asks for. The looks come once a second, so the engine cannot pile
    // up much more before one.
    static constexpr int max_send_backlog = 4 << 20;
    // A connection whose backlog stays above twice the watermark while
    // nothing of it leaves for this long is closed: the peer does not read,
    // and the engine never times out a stalled send (a keep-alive now and
    // then keeps the connection). A slow honest reader drains its backlog
    // every moment, and it never holds this much.
    static constexpr int stalled_send_backlog = 1 << 20;
    static constexpr std::chrono::seconds stalled_send_time{5};

    peer_guard_peer_plugin(lt::peer_connection_handle connection, std::shared_ptr<peer_guard_plugin> owner,
                           lt::torrent_handle torrent)
        : m_connection(std::move(connection)), m_owner(std::move(owner)), m_torrent(std::move(torrent)),
          m_alerts(alert_budget::clock::now()) {}

    lt::string_view type() const override { return plugin_type; }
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
    bool on_request(const lt::peer_request& r) override;
    bool on_cancel(const lt::peer_request& r) override;
    bool on_reject(const lt::peer_request& r) override;
    bool on_piece(const lt::peer_request& r, lt::span<char const>) override;
    bool on_extended(int length, int msg, lt::span<char const> body) override;
    void sent_request(const lt::peer_request& r) override { m_ourRequests.add(r); }
    void sent_piece(const lt::peer_request& r) override { m_theirRequests.take(r); }
    void sent_have(lt::piece_index_t) override { ++m_sentHaves; }
    void sent_reject_request(const lt::peer_request& r) override { m_theirRequests.take(r); }
    // A choke drops the peer's open requests (the engine rejects them or
    // forgets them).
    void sent_choke() override { m_theirRequests.clear(); }

    // Network thread, from the session's tick: closes the connection when
    // it is over a limit. False once the connection is gone.
    bool look(idle_traffic_meter::clock::time_point now);
    // Network thread: closes the connection when its send backlog is over
    // max_send_backlog; one over stalled_send_backlog has all connections'
    // backlogs bounded.
    void look_at_backlog();
    // Network thread, from the session's tick: closes the connection when its
    // backlog has stalled. False once the connection is gone.
    bool look_at_stalled_backlog(alert_budget::clock::time_point now);
    // Network thread: an alert the engine posted for this connection (a
    // log line of a received hash request, or another); closes the
    // connection when its alerts are over budget.
    void note_alert(bool hashRequest);
    // Its send backlog, 0 when it is gone.
    std::int64_t send_backlog();
    const lt::torrent_handle& torrent() const { return m_torrent; }
    void close();
    // Network thread: a complete extended message, counted as it came,
    // changed nothing.
    void message_changed_nothing() { m_meter.recount_as_idle(); }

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
    // A meter started with the connection.
    static idle_traffic_meter started_meter(const lt::peer_connection_handle& connection);
    // With the metadata: whether the engine would serve the request.
    bool can_be_served(const lt::peer_request& r);
    // A complete message of the library's metadata exchange: whether it
    // serves the exchange (an answer we may have asked for, or a request
    // the engine answers with data).
    bool metadata_message_serves_transfer(lt::span<char const> body);
    // Whether the torrent has its metadata: looked up until it has.
    bool has_metadata();

    lt::peer_connection_handle m_connection;
    const std::shared_ptr<peer_guard_plugin> m_owner;
    const lt::torrent_handle m_torrent;
    idle_traffic_meter m_meter = started_meter(m_connection);
    open_requests m_theirRequests; // the peer's requests we have not answered
    open_requests m_ourRequests;   // ours it has not answered
    // The pieces the peer announced by have, for its repeats.
    std::vector<bool> m_haves;
    bool m_pieceSetSeen = false;
    std::shared_ptr<const lt::torrent_info> m_info; // the metadata, once the torrent has it
    // The pieces of the metadata the peer sent while the torrent lacked it.
    std::vector<bool> m_metadataPiecesIn;
    std::int64_t m_hashAnswerBytes = 0; // see idle_traffic_meter::over_limit
    alert_budget m_alerts;
    std::int64_t m_sentHaves = 0;
    // Since when the backlog is above stalled_send_backlog with nothing
    // sent, and what had been sent then.
    std::optional<alert_budget::clock::time_point> m_stalledSince;
    std::int64_t m_sentWhenStalled = 0;
    bool m_closing = false;
};

// Network thread, from another plugin's on_extended: the complete message
// it was given changed nothing (a repeat, over a budget, unasked).
void note_message_changed_nothing(const lt::peer_connection_handle& connection);

} // namespace TrelvanixExtension
