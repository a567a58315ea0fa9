// What the make-torrent dialog keeps between two runs (section
// "MakeTorrent"): column widths, trackers with their tiers, nodes, web
// seeds, the .torrent file name, the comment, the last folder and the
// piece size. The file list is not kept.
#pragma once

#include <utility>
#include <vector>

#include "dialogs/MakeTorrentRules.h"
#include "platform/CStringW.h"

class CWinApp;

namespace MakeTorrent {

struct SMakeTorrentSettings {
    int fileColumns[2] = {100, 100};
    int trackerColumns[2] = {100, 100};
    int nodeColumn = 100;
    int webSeedColumn = 100;
    std::vector<std::pair<CStringW, CStringW>> trackers; // URL, tier text
    std::vector<CStringW> nodes;
    std::vector<CStringW> webSeeds;
    CStringW fileName;
    CStringW comment;
    CStringW lastFolder;
    unsigned pieceIndex = kAutoPieceIndex;

    // Reads the section; missing values take their defaults, widths below 30
    // become 30, counts are kept within 0..kStoredListLimit.
    void Load(CWinApp& app);
    // Writes the section in one write of the store; false when it failed.
    bool Save(CWinApp& app) const;
};

// A column width as read back: below 30 becomes 30.
int StoredColumnWidth(int stored);

} // namespace MakeTorrent
