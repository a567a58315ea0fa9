// A torrent as the database keeps it: its torrent_data row with the side
// rows that belong to it, read into plain values before any torrent window
// is made from them (the table objects' staged rows are shared, so nothing
// may rely on them between two database calls).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "database/TorrentDataTable.h"

class CDatenbankVerbindung;

struct SDatenbankTorrent {
    STorrentDataRow row;     // metadata included (empty: known by its hash only)
    std::string resumeData;  // with metadata
    std::string pieceMap;    // with metadata: one digit per piece
    std::string trackerUrl;  // without metadata: its first tracker
    DWORD trackerTier = 0;
};

// Every row of the torrent table's current result, from the one a select
// just staged to the last, with their side rows. A row that does not parse,
// or whose info hash is not 40 hexadecimal digits, is logged through `log`
// and skipped. `selected` is what the select returned.
std::vector<SDatenbankTorrent> ReadDatabaseTorrents(CDatenbankVerbindung& db, bool selected,
                                                    const std::function<void(const CStringW&)>& log);

// The underscore rule (see SanitizeFileNames) a torrent's stored resume data
// keeps: whether its files' names had their underscores made blanks. None
// when the data keeps no rule (a row written before the rule was kept, or
// data that does not decode). ruleOnly (when given): the data holds the
// rule and nothing else, no resume data of the engine's.
std::optional<bool> StoredUnderscoreRule(const std::string& resumeData, bool* ruleOnly = nullptr);
