#include "host/PeerStore.h"

#include <algorithm>
#include <exception>
#include <memory>

#include <libtorrent/address.hpp>

#include "app/Conversion.h"
#include "database/AutoLock.h"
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
        if (existing == 0) {
            nodes.id = 0;
            nodes.Insert();
        } else if (storedPort != port) {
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

CPeerStore::CPeerStore(SDestinationLookupServer server, HWND logWindow)
    : m_Server(std::move(server)), m_hLogWindow(logWindow) {}

CPeerStore::~CPeerStore() {
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_bStop = true;
    }
    m_Changed.notify_all();
    if (m_Thread.joinable()) m_Thread.join();
}

void CPeerStore::Add(SPeerStoreJob job) {
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Jobs.push_back(std::move(job));
        if (!m_Thread.joinable()) m_Thread = std::thread([this] { Run(); });
    }
    m_Changed.notify_all();
}

void CPeerStore::Drain() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Changed.wait(lock, [this] { return m_Jobs.empty() && !m_bBusy; });
}

void CPeerStore::Settle(const std::string& infoHash) {
    std::unique_lock<std::mutex> lock(m_Mutex);
    for (SPeerStoreJob& job : m_Jobs)
        if (job.infoHash == infoHash) job.writeState = false;
    m_Changed.wait(lock, [&] { return !m_bBusy || m_strStoring != infoHash; });
}

void CPeerStore::Run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    while (true) {
        m_Changed.wait(lock, [this] { return m_bStop || !m_Jobs.empty(); });
        if (m_Jobs.empty()) return; // stopped, and nothing left to store
        SPeerStoreJob job = std::move(m_Jobs.front());
        m_Jobs.pop_front();
        m_bBusy = true;
        m_strStoring = job.infoHash;
        lock.unlock();
        Store(job);
        lock.lock();
        m_bBusy = false;
        m_strStoring.clear();
        m_Changed.notify_all();
    }
}

void CPeerStore::Store(const SPeerStoreJob& job) {
    if (!job.writeState && job.peers.empty() && job.peers6.empty()) return; // nothing left to store
    CStringW failure;
    try {
        CDatenbankVerbindung link(m_Server.host, m_Server.port, m_Server.user, m_Server.password,
                                  m_Server.torrentsViaDatabase);
        if (!link.IsConnected()) {
            failure = link.GetErrorText();
        } else {
            // The first failure ends the job: a server that does not answer
            // would hold it for every further statement.
            CAutoLock guard(&link.Shared()->lock);
            CTorrentDataTable& row = *link.m_pTorrentDataTable;
            const std::uint32_t id =
                job.torrentDataId != 0 ? job.torrentDataId : row.SelectIdByInfoHash(job.infoHash);
            if (id != 0) {
                static_cast<STorrentDataRow&>(row) = job.state;
                if (job.writeState && !row.UpdateState(id)) {
                    failure = link.GetErrorText();
                } else if (!job.peers.empty() || !job.peers6.empty()) {
                    CDatenbankTransaktion transaction(link.Shared());
                    if (transaction.Ok()) StorePeerEndpoints(*link.m_pNodesTable, id, job.peers, job.peers6);
                    if (!transaction.Commit()) failure = link.GetErrorText();
                }
            }
        }
    } catch (const std::exception& e) {
        failure = L"DB error: " + Utf8ToWide(e.what());
    } catch (...) {
        failure = L"DB error: the stopped torrent could not be stored";
    }
    if (!failure.IsEmpty() && m_hLogWindow)
        PostMessageOwningWParam(m_hLogWindow, TXM_LOG_LINE, std::make_unique<CStringW>(job.logName + failure),
                                0);
}
