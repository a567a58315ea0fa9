// What the stop of a torrent leaves in the database, its state and the peers
// that had connected to it, stored on a worker thread with a connection of
// its own: a slow or lost server never holds the window (nor the main
// link's lock, which the user-interface thread takes). The worker touches no
// window; it reports a failure to the main log. Jobs run in the order they
// came, so a later stop of the same torrent is never overwritten by an
// earlier one. Before the main window writes a torrent's rows itself (its
// removal) it waits only for what concerns that torrent (Settle); before the
// database link closes, for every job (Drain). Both waits are bounded: what
// the server has not stored by then is interrupted (its connection closed at
// once, so that nothing of it lands later) and either tried again (Settle)
// or given up with a line in the main log (GiveUp). A job whose server fails
// it (no connection, a statement that fails) gives up at once and says so in
// one line.
//
// The interruption ends a job's waits on the server only with a client
// library whose waits can be replaced (MariaDB's, see
// CDatenbankUnterbrechung); with another one the job runs to the library's
// own time-outs, and the store does not wait for it longer than its bounds.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "database/TorrentDataTable.h"
#include "host/DestinationLookup.h"
#include "platform/CStringW.h"
#include "platform/WinTypes.h"

class CNodesTable;

struct SPeerStoreJob {
    std::string peers;               // IPv4 endpoints in compact form, 6 bytes each
    std::string peers6;              // IPv6 endpoints, 18 bytes each
    std::uint32_t torrentDataId = 0; // 0: looked up by the info hash
    std::string infoHash;
    STorrentDataRow state; // the columns of CTorrentDataTable::UpdateState
    bool writeState = true; // false: a later write of the torrent's row has taken its place
    CStringW logName;       // the torrent, as its log lines name it
};

class CPeerStore {
public:
    using clock = std::chrono::steady_clock;
    // How long a removal waits for the record of its torrent that is being
    // stored. A server that answers stores one (a new connection and at
    // most about 90 short statements) within a second on a local network,
    // and within these 5 s even at 50 ms a round trip; the window does not
    // answer while it waits.
    static constexpr std::chrono::milliseconds kSettleWait{5000};
    // How long the close waits for the records still queued, out of its 60 s
    // for saving: the save that follows writes the state and the peers of
    // every torrent still listed, so a record left over loses little. A
    // server that answers stores dozens of records in this time.
    static constexpr std::chrono::milliseconds kCloseWait{10000};
    // How long the end of the store waits for a record it interrupted; the
    // interruption ends it at once, unless the client library cannot be
    // interrupted (the worker then ends on its own, after the store).
    static constexpr std::chrono::milliseconds kEndWait{2000};

    // server: where the main link connects; logWindow: the main window.
    CPeerStore(SDestinationLookupServer server, HWND logWindow);
    // Stores what is queued (kCloseWait at most, the rest is given up),
    // then ends the worker.
    ~CPeerStore();
    CPeerStore(const CPeerStore&) = delete;
    CPeerStore& operator=(const CPeerStore&) = delete;

    void Add(SPeerStoreJob job);
    // Waits until every job added so far is done or given up, or until
    // deadline: true when nothing is left.
    bool Drain(clock::time_point deadline);
    // Before the caller writes the rows of the torrent with this info hash
    // itself (its removal). removalWritesState: the caller writes the
    // torrent's state too; its jobs still queued then store only their
    // peers (their state would land after the caller's). Without it they
    // keep their state when it marks the torrent finished (a removed
    // torrent is never listed as unfinished again). A job of the torrent
    // being stored is waited for, `wait` at most; then it is interrupted and
    // tried again before the others, under the same rule: the result is
    // false. Jobs of other torrents are not waited for.
    bool Settle(const std::string& infoHash, bool removalWritesState,
                std::chrono::milliseconds wait = kSettleWait);
    // Gives up every job not done yet: the one being stored is interrupted,
    // the queued ones are dropped; each gets a line in the main log. Jobs
    // added later are stored.
    void GiveUp();

private:
    struct SState;
    static void Run(const std::shared_ptr<SState>& state);

    std::shared_ptr<SState> m_pState;
    std::thread m_Thread;
};

// The first 20 IPv4 and the first 20 IPv6 endpoints of the compact lists
// into the nodes table for the torrent: a new address is inserted, a known
// one updated (its port, and the time it was last seen); then the torrent
// keeps its newest CNodesTable::kMaxRowsPerTorrent rows. The caller holds the table's lock.
// Inside a transaction nothing more is sent after a statement failed.
void StorePeerEndpoints(CNodesTable& nodes, std::uint32_t torrentDataId, const std::string& peers,
                        const std::string& peers6);
