#include "host/PeerStore.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include <libtorrent/address.hpp>

#include "app/Conversion.h"
#include "database/AutoLock.h"
#include "database/DatenbankUnterbrechung.h"
#include "database/DatenbankVerbindung.h"
#include "host/TrelvanixMessages.h"
#include "platform/Messages.h"

namespace lt = libtorrent;

namespace {

// Peers stored per address family and call.
constexpr size_t kMaxStoredPeers = 20;

void StoreFamily(CNodesTable& nodes, std::uint32_t torrentDataId, const std::string& compact,
                 size_t addressLength) {
    const size_t entry = addressLength + 2;
    const size_t n = std::min(compact.size() / entry, kMaxStoredPeers);
    for (size_t i = 0; i < n; ++i) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(compact.data()) + i * entry;
        lt::address address;
        if (addressLength == 4) {
            lt::address_v4::bytes_type b;
            std::copy(p, p + 4, b.begin());
            address = lt::address_v4(b);
        } else {
            lt::address_v6::bytes_type b;
            std::copy(p, p + 16, b.begin());
            address = lt::address_v6(b);
        }
        const DWORD port = DWORD(p[addressLength]) << 8 | p[addressLength + 1];
        std::string text;
        try {
            text = address.to_string();
        } catch (const std::exception&) {
            continue; // an address that cannot be printed is skipped
        }
        if (text.empty()) continue;
        DWORD storedPort = 0;
        const DWORD existing = nodes.FindNode(torrentDataId, text, storedPort);
        nodes.torrent_data_id = torrentDataId;
        nodes.ip = text;
        nodes.port = port;
        // A known address is stamped again (its port too, when it changed):
        // the cap keeps the peers seen last, those that keep coming back
        // included.
        if (existing == 0) {
            nodes.id = 0;
            nodes.Insert();
        } else {
            nodes.id = existing;
            nodes.Update();
        }
    }
}

} // namespace

void StorePeerEndpoints(CNodesTable& nodes, std::uint32_t torrentDataId, const std::string& peers,
                        const std::string& peers6) {
    StoreFamily(nodes, torrentDataId, peers, 4);
    StoreFamily(nodes, torrentDataId, peers6, 16);
    nodes.KeepNewest(torrentDataId);
}

struct CPeerStore::SState {
    SState(SDestinationLookupServer s, HWND window) : server(std::move(s)), logWindow(window) {}

    const SDestinationLookupServer server;
    const HWND logWindow;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<SPeerStoreJob> jobs;
    bool stop = false;
    bool ended = false;
    // The job being stored.
    bool busy = false;
    std::string storing;          // its info hash
    CStringW storingName;         // its log name
    bool storingFinished = false; // its state marks the torrent finished
    bool stateWithdrawn = false;  // its state is not to be written (unless begun)
    bool retry = false;           // interrupted for a removal: tried again
    bool givenUp = false;         // interrupted for good (its line is logged)
    std::shared_ptr<CDatenbankUnterbrechung> interruption;

    bool HoldsJob() const { return busy && !givenUp; }
    void Report(const CStringW& line) const {
        if (logWindow) PostMessageOwningWParam(logWindow, TXM_LOG_LINE, std::make_unique<CStringW>(line), 0);
    }
};

namespace {

// What one try of a job stored.
struct SStoreOutcome {
    bool stateDone = false; // the state is written (or was not to be)
    bool peersDone = false;
    CStringW failure; // the reason it ended early; empty when it did not
};

bool HasPeers(const SPeerStoreJob& job) {
    return !job.peers.empty() || !job.peers6.empty();
}

// One try of a job on a connection of its own, whose waits `interruption` ends.
SStoreOutcome StoreJob(const SDestinationLookupServer& server, const SPeerStoreJob& job, std::mutex& mutex,
                       const bool& stateWithdrawn, CDatenbankUnterbrechung& interruption) {
    SStoreOutcome outcome;
    CDatenbankUnterbrechung::CScope scope(interruption);
    try {
        CDatenbankVerbindung link(server.host, server.port, server.user, server.password,
                                  server.torrentsViaDatabase);
        if (!link.IsConnected()) {
            outcome.failure = link.GetErrorText();
            return outcome;
        }
        // The first failure ends the job: a server that does not answer
        // would hold it for every further statement.
        CAutoLock guard(&link.Shared()->lock);
        CTorrentDataTable& row = *link.m_pTorrentDataTable;
        const std::uint32_t id =
            job.torrentDataId != 0 ? job.torrentDataId : row.SelectIdByInfoHash(job.infoHash);
        if (id == 0) {
            if (link.LastStatementFailed())
                outcome.failure = link.GetErrorText();
            else
                outcome.stateDone = outcome.peersDone = true; // no row of the torrent: nothing to store
            return outcome;
        }
        bool writeState = job.writeState;
        {
            std::lock_guard<std::mutex> lock(mutex);
            writeState = writeState && !stateWithdrawn;
        }
        if (writeState) {
            static_cast<STorrentDataRow&>(row) = job.state;
            if (!row.UpdateState(id)) {
                outcome.failure = link.GetErrorText();
                return outcome;
            }
        }
        outcome.stateDone = true;
        if (HasPeers(job)) {
            CDatenbankTransaktion transaction(link.Shared());
            if (transaction.Ok()) StorePeerEndpoints(*link.m_pNodesTable, id, job.peers, job.peers6);
            if (!transaction.Commit()) {
                outcome.failure = link.GetErrorText();
                return outcome;
            }
        }
        outcome.peersDone = true;
    } catch (const std::exception& e) {
        outcome.failure = L"DB error: " + Utf8ToWide(e.what());
    } catch (...) {
        outcome.failure = L"DB error: the stopped torrent could not be stored";
    }
    return outcome;
}

} // namespace

CPeerStore::CPeerStore(SDestinationLookupServer server, HWND logWindow)
    : m_pState(std::make_shared<SState>(std::move(server), logWindow)) {}

CPeerStore::~CPeerStore() {
    if (!Drain(clock::now() + kCloseWait)) GiveUp();
    SState& s = *m_pState;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.stop = true;
    s.changed.notify_all();
    if (!m_Thread.joinable()) return;
    const bool ended = s.changed.wait_for(lock, kEndWait, [&] { return s.ended; });
    lock.unlock();
    // A job the interruption did not end (a client library that cannot be
    // interrupted) runs to its own time-outs on the state it shares; it
    // reports nothing more.
    if (ended)
        m_Thread.join();
    else
        m_Thread.detach();
}

void CPeerStore::Add(SPeerStoreJob job) {
    SState& s = *m_pState;
    {
        std::lock_guard<std::mutex> guard(s.mutex);
        s.jobs.push_back(std::move(job));
        if (!m_Thread.joinable()) m_Thread = std::thread([state = m_pState] { Run(state); });
    }
    s.changed.notify_all();
}

bool CPeerStore::Drain(clock::time_point deadline) {
    SState& s = *m_pState;
    std::unique_lock<std::mutex> lock(s.mutex);
    return s.changed.wait_until(lock, deadline, [&] { return s.jobs.empty() && !s.HoldsJob(); });
}

bool CPeerStore::Settle(const std::string& infoHash, bool removalWritesState,
                        std::chrono::milliseconds wait) {
    SState& s = *m_pState;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (SPeerStoreJob& job : s.jobs)
        if (job.infoHash == infoHash && (removalWritesState || !job.state.finished)) job.writeState = false;
    if (s.changed.wait_for(lock, wait, [&] { return !s.HoldsJob() || s.storing != infoHash; })) return true;
    // Its connection is closed at once: the server rolls back what it has
    // not committed, so nothing of it lands after the caller's rows.
    if (removalWritesState || !s.storingFinished) s.stateWithdrawn = true;
    s.retry = true;
    if (s.interruption) s.interruption->Interrupt();
    return false;
}

void CPeerStore::GiveUp() {
    SState& s = *m_pState;
    std::lock_guard<std::mutex> lock(s.mutex);
    const CStringW what = L"the database did not store the stop in time; its record is given up";
    if (s.HoldsJob()) {
        s.givenUp = true;
        if (s.interruption) s.interruption->Interrupt();
        s.Report(s.storingName + what);
    }
    for (const SPeerStoreJob& job : s.jobs)
        if (job.writeState || HasPeers(job)) s.Report(job.logName + what);
    s.jobs.clear();
    s.changed.notify_all();
}

void CPeerStore::Run(const std::shared_ptr<SState>& state) {
    SState& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    while (true) {
        s.changed.wait(lock, [&] { return s.stop || !s.jobs.empty(); });
        if (s.jobs.empty()) break; // stopped, and nothing left to store
        SPeerStoreJob job = std::move(s.jobs.front());
        s.jobs.pop_front();
        if (!job.writeState && !HasPeers(job)) {
            s.changed.notify_all(); // nothing left to store
            continue;
        }
        s.busy = true;
        s.storing = job.infoHash;
        s.storingName = job.logName;
        s.storingFinished = job.state.finished != 0;
        s.stateWithdrawn = s.retry = s.givenUp = false;
        s.interruption = std::make_shared<CDatenbankUnterbrechung>();
        const std::shared_ptr<CDatenbankUnterbrechung> interruption = s.interruption;
        lock.unlock();
        const SStoreOutcome outcome = StoreJob(s.server, job, s.mutex, s.stateWithdrawn, *interruption);
        lock.lock();
        const bool done = outcome.stateDone && outcome.peersDone;
        if (!done && s.retry && !s.givenUp && interruption->Interrupted()) {
            // Interrupted for a removal: what is left is tried again before
            // the other jobs (a later job of the torrent stays later).
            job.writeState = job.writeState && !outcome.stateDone && !s.stateWithdrawn;
            if (outcome.peersDone) {
                job.peers.clear();
                job.peers6.clear();
            }
            s.jobs.push_front(std::move(job));
        } else if (!outcome.failure.IsEmpty() && !s.givenUp) {
            s.Report(job.logName + outcome.failure);
        }
        s.busy = false;
        s.storing.clear();
        s.interruption.reset();
        s.changed.notify_all();
    }
    s.ended = true;
    s.changed.notify_all();
}
