// The table object of piece_selection: the piece priorities of a torrent, one
// ASCII digit per piece, one row per torrent.
#pragma once

#include <string>

#include "database/DatenbankTabelle.h"
#include "platform/WinTypes.h"

class CPieceSelectionTable : public CDatenbankTabelle {
public:
    explicit CPieceSelectionTable(TrelvanixDatenbank::SDatenbankShared* shared) : CDatenbankTabelle(shared) {}

    bool Delete(DWORD torrentDataId);
    // The id of the torrent's row, 0 when there is none.
    DWORD SelectId(DWORD torrentDataId);
    // Write the staged piece map for the staged torrent_data_id.
    bool Update();
    bool Insert();
    // The torrent's piece map into the staged one (empty when NULL); true
    // when the torrent has a row.
    bool Load(DWORD torrentDataId);

    // Staged fields.
    DWORD torrent_data_id = 0;
    std::string piece_map;
};
