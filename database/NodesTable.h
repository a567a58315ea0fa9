// The table object of nodes: peer endpoints seen for a torrent, one row per
// torrent and address, each stamped with the time it was last written. A
// torrent keeps its newest kMaxRowsPerTorrent rows.
#pragma once

#include <string>

#include "database/DatenbankTabelle.h"
#include "platform/WinTypes.h"

class CNodesTable : public CDatenbankTabelle {
public:
    // A stop stores at most 20 peers of each family: this keeps the peers
    // of the last few stops, while neither the table nor what a start hands
    // the engine grows with every run.
    static constexpr DWORD kMaxRowsPerTorrent = 100;

    explicit CNodesTable(TrelvanixDatenbank::SDatenbankShared* shared) : CDatenbankTabelle(shared) {}

    // The id of the torrent's row for this address (0 when there is none);
    // its stored port goes to `port`.
    DWORD FindNode(DWORD torrentDataId, const std::string& address, DWORD& port);
    // Write the staged ip and port into row `id` of the staged torrent.
    bool Update();
    // A new row from the staged torrent_data_id, ip and port.
    bool Insert();
    // The torrent's endpoints, newest first (last written, then last
    // added), at most kMaxRowsPerTorrent; the first into the staged fields.
    bool SelectByTorrent(DWORD torrentDataId);
    // Removes the torrent's rows beyond its newest kMaxRowsPerTorrent.
    bool KeepNewest(DWORD torrentDataId);
    // The next endpoint into the staged fields; false at the end.
    bool FetchNextRow();

    // Staged fields.
    DWORD id = 0;
    DWORD torrent_data_id = 0;
    std::string ip; // the address as text
    DWORD port = 0;

private:
    bool ParseCurrentRow();
};
