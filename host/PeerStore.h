// What the stop of a torrent leaves in the database, its state and the peers
// that had connected to it, stored on a worker thread with a connection of
// its own: a slow or lost server never holds the window (nor the main
// link's lock, which the user-interface thread takes). The worker touches no
// window; it reports a failure to the main log. Jobs run in the order they
// came, so a later stop of the same torrent is never overwritten by an
// earlier one. Before the main window writes a torrent's row itself (its
// removal) it waits only for what concerns that torrent (Settle); before the
// database link closes, for every job (Drain). A job whose server fails it
// (no connection, a statement that fails) gives up at once and says so in
// one line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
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
    // server: where the main link connects; logWindow: the main window.
    CPeerStore(SDestinationLookupServer server, HWND logWindow);
    // Stores what is queued, then ends the worker.
    ~CPeerStore();
    CPeerStore(const CPeerStore&) = delete;
    CPeerStore& operator=(const CPeerStore&) = delete;

    void Add(SPeerStoreJob job);
    // Waits until every job added so far is done.
    void Drain();
    // Before the caller writes the row of the torrent with this info hash
    // itself: its jobs still queued store only their peers (their state
    // would land after the caller's), and a job of it being stored now is
    // waited for. Jobs of other torrents are not waited for.
    void Settle(const std::string& infoHash);

private:
    void Run();
    void Store(const SPeerStoreJob& job);

    const SDestinationLookupServer m_Server;
    const HWND m_hLogWindow;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<SPeerStoreJob> m_Jobs;
    bool m_bBusy = false;
    std::string m_strStoring; // the info hash of the job being stored
    bool m_bStop = false;
    std::thread m_Thread;
};

// The first 20 IPv4 and the first 20 IPv6 endpoints of the compact lists
// into the nodes table for the torrent: a new address is inserted, a known
// one updated when its port changed; then the torrent keeps its newest
// CNodesTable::kMaxRowsPerTorrent rows. The caller holds the table's lock.
// Inside a transaction nothing more is sent after a statement failed.
void StorePeerEndpoints(CNodesTable& nodes, std::uint32_t torrentDataId, const std::string& peers,
                        const std::string& peers6);
