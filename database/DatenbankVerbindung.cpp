/*
 * Loads the client library, connects, and builds the table objects on the shared state only when
 * the server accepts. Each method takes the connection's lock first. SaveTorrent and
 * DeleteTorrentRows run their several statements inside one CDatenbankTransaktion, so a failure
 * rolls back the rows already written.
 */
#include "database/DatenbankVerbindung.h"

#include "database/AutoLock.h"
#include "database/DatenbankUnterbrechung.h"
#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "platform/Sync.h"

using namespace TrelvanixDatenbank;

CDatenbankVerbindung::CDatenbankVerbindung(const CStringW& host, std::uint16_t port, const CStringW& user,
                                           const CStringW& password, bool torrentsViaDatabase,
                                           const std::vector<std::string>* clientLibraries)
    : m_strServerHost(WideToUtf8(host)) {
    const SMySqlClient* client =
        clientLibraries ? LoadMySqlClient(*clientLibraries) : LoadMySqlClient(DefaultClientLibraryNames());
    // With no client library, no handle is ever stored, so GetErrorText reports "No database".
    if (!client) return; // no handle, no tables: "No database"
    CAutoLock guard(&m_Shared.lock);
    try {
        MYSQL* handle = client->init(nullptr);
        if (!handle) return;
        // The handle is stored before connecting, so a refused connection still keeps it:
        // GetErrorText reads the server's reason from it, and the destructor closes it.
        m_Shared.client = client;
        m_Shared.handle = handle;
        unsigned connectTimeout = kConnectTimeout, readWriteTimeout = kReadWriteTimeout;
        client->options(handle, client->optConnectTimeout, &connectTimeout);
        client->options(handle, client->optReadTimeout, &readWriteTimeout);
        client->options(handle, client->optWriteTimeout, &readWriteTimeout);
        client->options(handle, client->optCharsetName, "utf8mb4");
        // Opened by a thread that another may interrupt: the connection's
        // waits watch the interruption too.
        if (client->optIoWait != 0 && CDatenbankUnterbrechung::Current())
            client->options(handle, client->optIoWait,
                            reinterpret_cast<const void*>(&CDatenbankUnterbrechung::Wait));
        std::string h = WideToUtf8(host), u = WideToUtf8(user), p = WideToUtf8(password);
        bool accepted =
            client->real_connect(handle, h.c_str(), u.c_str(), p.c_str(), "Trelvanix", port, nullptr, 0);
        // The UTF-8 copy of the password is overwritten once the connect call has returned.
        std::fill(p.begin(), p.end(), '\0');
        if (accepted) {
            // Reconnection is switched on only after a successful connect.
            char reconnect = 1;
            client->options(handle, client->optReconnect, &reconnect);
            // Creating the torrent table is what makes IsConnected true; a failed connect leaves
            // every table null.
            m_pTorrentDataTable = std::make_unique<CTorrentDataTable>(&m_Shared, torrentsViaDatabase);
            m_pResumeDataTable = std::make_unique<CResumeDataTable>(&m_Shared);
            m_pPieceSelectionTable = std::make_unique<CPieceSelectionTable>(&m_Shared);
            m_pTrackersTable = std::make_unique<CTrackersTable>(&m_Shared);
            m_pIpFilterTable = std::make_unique<CIpFilterTable>(&m_Shared);
            m_pNodesTable = std::make_unique<CNodesTable>(&m_Shared);
        }
    } catch (...) {
        // Construction ends with what was built so far.
    }
    // The keep-alive clock starts with the handle, even when the connect was refused.
    if (m_Shared.handle) m_dwLastKeepAlive = timeGetTime();
}

CDatenbankVerbindung::~CDatenbankVerbindung() {
    // The table objects are destroyed while the handle still exists; only then is the handle
    // closed.
    CAutoLock guard(&m_Shared.lock);
    m_pTorrentDataTable.reset();
    m_pResumeDataTable.reset();
    m_pPieceSelectionTable.reset();
    m_pTrackersTable.reset();
    m_pIpFilterTable.reset();
    m_pNodesTable.reset();
    // A handle whose connection failed is closed too: it was allocated.
    if (m_Shared.handle) m_Shared.client->close(m_Shared.handle);
    m_Shared.handle = nullptr;
}

DWORD CDatenbankVerbindung::CurrentTime() const {
    return timeGetTime();
}

bool CDatenbankVerbindung::Ping() {
    CAutoLock guard(&m_Shared.lock);
    if (!m_Shared.handle) return false;
    DWORD now = CurrentTime();
    // The unsigned subtraction survives the clock wrapping: last 0xFFFFFF00 and now 0x100 give 512
    // ms, under 300000, so no ping is sent.
    if (now - m_dwLastKeepAlive < kKeepAliveInterval) return true;
    // The stamp is set before the ping, so after a failed ping the next 300000 ms still return
    // true at once.
    m_dwLastKeepAlive = now;
    return m_Shared.client->ping(m_Shared.handle) == 0;
}

boost::asio::ip::address CDatenbankVerbindung::PeersSender() {
    CAutoLock guard(&m_Shared.lock);
    // MySQL's own client has no get_socket, so -1 goes to StoredPeersSender, which then falls back
    // on the host name.
    const int socket =
        m_Shared.handle && m_Shared.client->get_socket ? m_Shared.client->get_socket(m_Shared.handle) : -1;
    return StoredPeersSender(socket, m_strServerHost);
}

CStringW CDatenbankVerbindung::GetErrorText() {
    CAutoLock guard(&m_Shared.lock);
    if (!m_Shared.handle) return L"No database";
    // A problem found by the program itself takes precedence over the server's error text.
    if (!m_Shared.localError.empty()) return L"DB error: " + Utf8ToWide(m_Shared.localError);
    return L"DB error: " + Utf8ToWide(m_Shared.client->error(m_Shared.handle));
}

bool CDatenbankVerbindung::LastStatementFailed() {
    CAutoLock guard(&m_Shared.lock);
    return !m_Shared.client || !m_Shared.handle || m_Shared.client->errno_(m_Shared.handle) != 0 ||
           !m_Shared.localError.empty();
}

bool CDatenbankVerbindung::SaveTorrent() {
    CAutoLock guard(&m_Shared.lock);
    if (!IsConnected()) return false;
    CDatenbankTransaktion transaction(&m_Shared);
    if (!transaction.Ok()) return false;
    CTorrentDataTable& torrent = *m_pTorrentDataTable;
    bool stored =
        torrent.SelectIdByInfoHash(torrent.info_hash) ? torrent.UpdateByInfoHash() : torrent.Insert();
    // Returning without Commit makes the transaction's destructor roll back.
    if (!stored) return false;
    // With a tracker URL staged, only the tracker row is written besides the torrent row; the
    // resume and piece rows stay untouched. Commit runs only when the write before it succeeded.
    if (!m_pTrackersTable->tracker_url.empty()) {
        CTrackersTable& trackers = *m_pTrackersTable;
        trackers.torrent_data_id = torrent.id;
        return (trackers.SelectId(torrent.id) ? trackers.Update() : trackers.Insert()) &&
               transaction.Commit();
    }
    CResumeDataTable& resume = *m_pResumeDataTable;
    resume.torrent_data_id = torrent.id;
    if (!(resume.SelectId(torrent.id) ? resume.Update() : resume.Insert())) return false;
    CPieceSelectionTable& pieces = *m_pPieceSelectionTable;
    pieces.torrent_data_id = torrent.id;
    return (pieces.SelectId(torrent.id) ? pieces.Update() : pieces.Insert()) && transaction.Commit();
}

bool CDatenbankVerbindung::DeleteTorrentRows(DWORD torrentDataId) {
    CAutoLock guard(&m_Shared.lock);
    if (!IsConnected()) return false;
    CDatenbankTransaktion transaction(&m_Shared);
    // The first delete that fails stops the chain, and the destructor then rolls back the deletes
    // already done.
    return transaction.Ok() && m_pPieceSelectionTable->Delete(torrentDataId) &&
           m_pResumeDataTable->Delete(torrentDataId) &&
           m_pTorrentDataTable->DeleteUnfinished(torrentDataId) && transaction.Commit();
}
