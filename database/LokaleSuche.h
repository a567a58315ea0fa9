// The local database search as its dialog runs it: the torrents of the own
// database whose name and info hash match what the user typed, as the page
// that lists them.
#pragma once

#include <string>
#include <string_view>

#include "database/DatenbankSeiten.h"

struct STorrentDataRow;
class CTorrentDataTable;

namespace TrelvanixDatenbank {

// A torrent_data row as the pages show it.
SSeitenZeile SeitenZeileAus(const STorrentDataRow& row);

// The result page of a search: rows whose name matches `typedName` and whose
// info hash matches `typedInfoHash` ('*' any text, '?' one character; an
// empty text matches anything, but not both). Without a table, or when the
// query fails, the page says that nothing matched.
std::string LokaleSuche(CTorrentDataTable* table, std::string_view typedName, std::string_view typedInfoHash);
// The same page in its parts (head, one piece per row, tail).
SSuchErgebnisSeite LokaleSucheSeite(CTorrentDataTable* table, std::string_view typedName,
                                    std::string_view typedInfoHash);

} // namespace TrelvanixDatenbank
