// The connection to the MySQL/MariaDB database "Trelvanix" and the table
// objects that read and write it. The client library is loaded when the first
// connection is made; every statement runs under the connection's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "platform/CStringW.h"
#include "database/DatenbankTabelle.h"
#include "database/IpFilterTable.h"
#include "database/NodesTable.h"
#include "database/PieceSelectionTable.h"
#include "database/ResumeDataTable.h"
#include "database/TorrentDataTable.h"
#include "database/TrackersTable.h"
#include "platform/WinTypes.h"

class CDatenbankVerbindung {
    // First member: the table objects below use it until they are gone.
    TrelvanixDatenbank::SDatenbankShared m_Shared; // lock, client library, handle

public:
    // Connects to the server (automatic reconnection on, utf8mb4). On
    // success the table objects exist (IsConnected); otherwise
    // GetErrorText tells why. torrentsViaDatabase: the server reads and
    // writes the metadata files (otherwise this program does). clientLibraries:
    // the client library files to try, in order (the default list when null).
    CDatenbankVerbindung(const CStringW& host, std::uint16_t port, const CStringW& user,
                         const CStringW& password, bool torrentsViaDatabase,
                         const std::vector<std::string>* clientLibraries = nullptr);
    virtual ~CDatenbankVerbindung();
    CDatenbankVerbindung(const CDatenbankVerbindung&) = delete;
    CDatenbankVerbindung& operator=(const CDatenbankVerbindung&) = delete;

    // True when the server accepted the connection and the table objects exist.
    bool IsConnected() const { return m_pTorrentDataTable != nullptr; }
    // The sender that the peers this server keeps (the nodes rows, the
    // resume data's peers) are judged as (IsDialablePeer): the address the
    // connection reached, the loopback address through the local socket;
    // the host as the settings name it when the client library cannot
    // tell (StoredPeersSender).
    boost::asio::ip::address PeersSender();
    // Keep-alive: true at once when the last one is less than 300000 ms ago,
    // otherwise whether the server answers (the client reconnects if needed).
    bool Ping();
    // "DB error: " and the reason of the last failure, or "No database" when
    // the client library could not be loaded.
    CStringW GetErrorText();
    // Whether the last statement failed (rather than found no row).
    bool LastStatementFailed();
    // Stores the staged torrent row with its tracker row (when a tracker URL
    // is staged) or its resume-data and piece-selection rows.
    // All in one transaction: a connection lost half way leaves the rows as
    // they were.
    bool SaveTorrent();
    // A removed torrent's piece selection, resume data and
    // unfinished entry, in one transaction (its torrent_data row stays: the
    // local search still finds it).
    bool DeleteTorrentRows(DWORD torrentDataId);
    // The state shared with the table objects (for a transaction over
    // several of them, CDatenbankTransaktion).
    TrelvanixDatenbank::SDatenbankShared* Shared() { return &m_Shared; }

    // The table objects; null unless connected.
    std::unique_ptr<CTorrentDataTable> m_pTorrentDataTable;
    std::unique_ptr<CResumeDataTable> m_pResumeDataTable;
    std::unique_ptr<CPieceSelectionTable> m_pPieceSelectionTable;
    std::unique_ptr<CTrackersTable> m_pTrackersTable;
    std::unique_ptr<CIpFilterTable> m_pIpFilterTable;
    std::unique_ptr<CNodesTable> m_pNodesTable;

    // Time-outs of the connection, in seconds.
    static constexpr unsigned kConnectTimeout = 10;
    static constexpr unsigned kReadWriteTimeout = 30;
    static constexpr DWORD kKeepAliveInterval = 300000;

protected:
    // The millisecond clock of the keep-alive.
    virtual DWORD CurrentTime() const;

private:
    DWORD m_dwLastKeepAlive = 0;
    std::string m_strServerHost;
};
