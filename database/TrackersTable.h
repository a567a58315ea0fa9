// The table object of trackers: the tracker of a torrent that is known only
// by its info hash.
#pragma once

#include <string>

#include "database/DatenbankTabelle.h"
#include "platform/WinTypes.h"

class CTrackersTable : public CDatenbankTabelle {
public:
    explicit CTrackersTable(TrelvanixDatenbank::SDatenbankShared* shared) : CDatenbankTabelle(shared) {}

    // The id of the torrent's first row, 0 when there is none.
    DWORD SelectId(DWORD torrentDataId);
    // Write the staged URL and tier for the staged torrent_data_id.
    bool Update();
    bool Insert();
    // The torrent's trackers; the first into the staged fields.
    bool SelectByTorrent(DWORD torrentDataId);
    // The next tracker into the staged fields; false at the end.
    bool FetchNextRow();

    // Staged fields.
    DWORD torrent_data_id = 0;
    std::string tracker_url;
    DWORD tier = 0;

private:
    bool ParseCurrentRow();
};
