// The table object of resume_data: the libtorrent resume data of a torrent,
// one row per torrent.
#pragma once

#include <string>

#include "database/DatenbankTabelle.h"
#include "platform/WinTypes.h"

class CResumeDataTable : public CDatenbankTabelle {
public:
    explicit CResumeDataTable(TrelvanixDatenbank::SDatenbankShared* shared) : CDatenbankTabelle(shared) {}

    bool Delete(DWORD torrentDataId);
    // The id of the torrent's row, 0 when there is none.
    DWORD SelectId(DWORD torrentDataId);
    // Write the staged data for the staged torrent_data_id.
    bool Update();
    bool Insert();
    // The torrent's resume data into the staged data (empty when the column
    // is NULL); true when the torrent has a row.
    bool Load(DWORD torrentDataId);

    // Staged fields.
    DWORD torrent_data_id = 0;
    std::string resume_data; // bytes, zeros included
};
