/*
 * Reads and writes a torrent's piece_selection row under the shared lock. Update and Insert send
 * the staged piece map, and Load fills it back.
 */
#include "database/PieceSelectionTable.h"

#include "database/AutoLock.h"

using namespace TrelvanixDatenbank;

bool CPieceSelectionTable::Delete(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    return Execute(1024, "DELETE FROM piece_selection WHERE torrent_data_id=%u", {torrentDataId});
}

DWORD CPieceSelectionTable::SelectId(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    return SelectFirstId(1024, "SELECT id FROM piece_selection WHERE torrent_data_id=%u", {torrentDataId});
}

bool CPieceSelectionTable::Update() {
    CAutoLock guard(Lock());
    // The buffer grows with the escaped map, so a long map passes FormatStatement's size check.
    // The 1024 covers the rest of the statement.
    std::string map = Escape(piece_map);
    return Execute(map.size() + 1024, "UPDATE piece_selection SET piece_map='%s' WHERE torrent_data_id=%u",
                   {map, torrent_data_id});
}

bool CPieceSelectionTable::Insert() {
    CAutoLock guard(Lock());
    std::string map = Escape(piece_map);
    return Execute(map.size() + 1024, "INSERT piece_selection SET torrent_data_id=%u, piece_map='%s'",
                   {torrent_data_id, map});
}

bool CPieceSelectionTable::Load(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    return SelectKeptColumn(1024, "SELECT piece_map FROM piece_selection WHERE torrent_data_id=%u",
                            {torrentDataId}, piece_map);
}
