// The session-wide part of the database query extension "tx_db_query":
// asks connected peers that run the program for torrents in their
// databases, and answers their questions from the own database.
//
// The main window creates one when "TX DB" is on and adds it after chat:
//
//     auto query = std::make_shared<STXDBAbfrageSessionPlugin>(session, alertQueue, search);
//     session.add_extension(query->factory());
//
// `search` runs on the plugin's own worker thread (never on the network
// thread), one search at a time; it answers nothing when there is no local
// database. `interrupt` (any thread) makes a running search return at once.
// The peer query dialog lists get_query_peers(), starts a search with
// start_search(), asks peers one by one with send_query() and receives the
// answers of the current search through the answer sink it sets. Before the
// session goes, the main window calls stop().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/session_handle.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/DBQueryMessages.h"
#include "extensions/ExtensionAlertQueue.h"
#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

class STXDBAbfragePeerPlugin;

// Torrents matching a LIKE name pattern and an info-hash text (empty: any),
// at most `limit`; nothing when there is no local database.
using db_query_search = std::function<std::optional<std::vector<db_query_torrent>>(
    const std::string& namePattern, const std::string& infoHash, unsigned limit)>;

// A peer that can be asked.
struct SDBQueryPeer {
    std::uint64_t serial; // stable while the connection lives; the dialog's check-box id
    lt::torrent_handle torrent;
    lt::tcp::endpoint endpoint;
    std::string client; // plain text
};

// An answer of a peer asked in the current search.
struct SDBQueryAnswer {
    std::uint64_t serial;
    lt::tcp::endpoint endpoint;
    std::string client;  // plain text
    std::string comment; // plain text
    std::vector<db_query_torrent> torrents;
    // What of its lists could not be read (the torrents are those before
    // it), or empty.
    std::string fault;
};

class STXDBAbfrageSessionPlugin : public std::enable_shared_from_this<STXDBAbfrageSessionPlugin> {
public:
    using clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kQueryInterval{30000};

    STXDBAbfrageSessionPlugin(lt::session_handle session, std::shared_ptr<extension_alert_queue> alerts,
                              db_query_search search, std::function<clock::time_point()> now = clock::now,
                              std::function<void()> interrupt = {});
    // Stops as stop() does.
    ~STXDBAbfrageSessionPlugin();
    STXDBAbfrageSessionPlugin(const STXDBAbfrageSessionPlugin&) = delete;
    STXDBAbfrageSessionPlugin& operator=(const STXDBAbfrageSessionPlugin&) = delete;

    std::shared_ptr<lt::torrent_plugin> create_torrent_plugin(const lt::torrent_handle& torrent,
                                                              lt::client_data_t);
    std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
    factory();

    // ---- user-interface thread
    // The live peers that announced "tx_db_query", in connection order.
    std::vector<SDBQueryPeer> get_query_peers() const;
    // Starts a new search: answers of earlier searches no longer count.
    void start_search();
    // Asks the peer with this serial in the current search (the UTF-8 texts
    // as typed). False, and nothing sent, when that peer has left since it
    // was listed (or never could be asked).
    bool send_query(std::uint64_t serial, const std::string& infoHash, const std::string& name);
    // Receives the answers of the current search, on the network thread;
    // empty to stop (the dialog closes).
    void set_answer_sink(std::function<void(std::unique_ptr<SDBQueryAnswer>)> sink);
    // Ends the worker: a running search is interrupted and the worker joined;
    // from then on no query is answered and nothing is sent, so the session
    // may go. Called before the session is deleted. A search that the
    // interruption does not end (a client library whose waits cannot be
    // interrupted) is waited for kStopWait at most: the worker then ends
    // with it on its own, touching nothing but what it shares with this
    // object (which it keeps).
    void stop();
    static constexpr std::chrono::milliseconds kStopWait{2000};

    // ---- network thread (the plugins)
    // The serial of a new peer plugin, given to it before it is listed.
    std::uint64_t next_serial();
    // Lists a peer plugin, which then can be asked.
    void register_peer(const std::shared_ptr<STXDBAbfragePeerPlugin>& peer);
    void remove_expired_peers() { m_peers.remove_expired(); }
    extension_alert_queue& alerts() { return *m_alerts; }
    // Answers a query at once (a refusal: the answer body is returned) or
    // hands it to the worker, which sends the answer to `peer` later.
    // Every query handled here, refusals included, restarts the interval of
    // kQueryInterval for all peers together (so does the end of a search);
    // after stop() nothing is answered.
    std::optional<std::string> answer_query(const std::weak_ptr<STXDBAbfragePeerPlugin>& peer,
                                            const std::string& infoHash, const std::string& name);
    // An answer of `serial`: handed to the sink when that peer was asked in
    // the current search and has not answered yet; otherwise dropped
    // (false).
    bool take_answer(std::unique_ptr<SDBQueryAnswer> answer);
    // No search waits or runs (tests).
    bool idle() const;
    clock::time_point now() const { return m_state->now(); }

private:
    struct SJob {
        std::weak_ptr<STXDBAbfragePeerPlugin> peer;
        std::string namePattern;
        std::string infoHash;
    };
    // What the worker uses, kept alive by the worker as well: a search that
    // outlasts stop() may outlast this object.
    struct SWorkerState {
        lt::session_handle session;
        db_query_search search;
        std::function<clock::time_point()> now;
        mutable std::mutex mutex; // guards everything below
        clock::time_point lastQuery;
        std::optional<SJob> job;
        bool busy = false;
        bool stopping = false;
        bool ended = false; // the worker left its loop
        std::condition_variable wake;
        std::condition_variable endedSignal;
    };
    static void Work(const std::shared_ptr<SWorkerState>& state);

    std::shared_ptr<SWorkerState> m_state;
    std::shared_ptr<extension_alert_queue> m_alerts;
    std::function<void()> m_interrupt;
    live_list<STXDBAbfragePeerPlugin> m_peers;

    mutable std::mutex m_mutex; // guards everything below
    std::uint64_t m_nextSerial = 1;
    std::set<std::uint64_t> m_asked; // asked in the current search and not answered yet
    std::function<void(std::unique_ptr<SDBQueryAnswer>)> m_sink;
    std::thread m_worker;
};

} // namespace TrelvanixExtension
