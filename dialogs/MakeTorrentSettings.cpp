/*
 * Reads and writes the make-torrent dialog's settings in the "MakeTorrent" section of the
 * application's profile store. Load fills every field, passing stored widths, list counts and the
 * piece index through StoredColumnWidth, StoredListCount and StoredPieceIndex, so out-of-range
 * stored values come back in range. Save writes the same keys inside one CRegistryBatch and
 * returns the batch's Commit result. Each list is a count key plus numbered entry keys built by
 * Key.
 */
#include "dialogs/MakeTorrentSettings.h"

#include <algorithm>

#include "platform/Registry.h"
#include "platform/WinApp.h"

namespace MakeTorrent {
namespace {

const wchar_t kSection[] = L"MakeTorrent";

// The index takes at least two digits: prefix "Node " with index 3 gives "Node 03", and index 123
// gives "Node 123".
CStringW Key(const wchar_t* prefix, unsigned index) {
    CStringW key;
    key.Format(L"%s%02u", prefix, index);
    return key;
}

// A missing width reads as 100, the struct default, and a stored 12 comes back as 30.
int ReadWidth(CWinApp& app, const wchar_t* prefix, unsigned column) {
    return StoredColumnWidth(int(app.GetProfileIntW(kSection, Key(prefix, column), 100)));
}

std::vector<CStringW> ReadList(CWinApp& app, const wchar_t* countKey, const wchar_t* prefix) {
    std::vector<CStringW> out;
    // A stored count of -5 reads as 0 and 5000 as kStoredListLimit, so a damaged count never
    // drives a long or negative loop.
    const int count = StoredListCount(int(app.GetProfileIntW(kSection, countKey, 0)));
    for (int i = 0; i < count; ++i)
        out.push_back(app.GetProfileStringW(kSection, Key(prefix, unsigned(i)), L"Gaudi"));
    return out;
}

void WriteList(CWinApp& app, const wchar_t* countKey, const wchar_t* prefix, const std::vector<CStringW>& list) {
    // Entries past kStoredListLimit are dropped. Keys above the new count left by an earlier,
    // longer save stay in the store but are never read, because Load stops at the count.
    const int count = std::min<int>(int(list.size()), kStoredListLimit);
    app.WriteProfileInt(kSection, countKey, count);
    for (int i = 0; i < count; ++i)
        app.WriteProfileStringW(kSection, Key(prefix, unsigned(i)), list[size_t(i)]);
}

} // namespace

int StoredColumnWidth(int stored) {
    return std::max(stored, 30);
}

void SMakeTorrentSettings::Load(CWinApp& app) {
    for (unsigned c = 0; c < 2; ++c) {
        fileColumns[c] = ReadWidth(app, L"MTF Column Width ", c);
        trackerColumns[c] = ReadWidth(app, L"MTT Column Width ", c);
    }
    nodeColumn = ReadWidth(app, L"MTN Column Width ", 0);
    webSeedColumn = ReadWidth(app, L"MTW Column Width ", 0);

    trackers.clear();
    // URLs and tiers are two keyed lists sharing one count. A missing tier reads as "-1".
    const int count = StoredListCount(int(app.GetProfileIntW(kSection, L"Trackers", 0)));
    for (int i = 0; i < count; ++i)
        trackers.emplace_back(app.GetProfileStringW(kSection, Key(L"Tracker URL ", unsigned(i)), L"Gaudi"),
                              app.GetProfileStringW(kSection, Key(L"Tracker TIER ", unsigned(i)), L"-1"));
    nodes = ReadList(app, L"Nodes", L"Node ");
    webSeeds = ReadList(app, L"WebSeeds", L"WebSeed ");
    fileName = app.GetProfileStringW(kSection, L"Torrent File Name", L"");
    comment = app.GetProfileStringW(kSection, L"Torrent Comment", L"");
    lastFolder = app.GetProfileStringW(kSection, L"Last Folder", L"");
    pieceIndex = StoredPieceIndex(int(app.GetProfileIntW(kSection, L"MTT Piece Size", int(kAutoPieceIndex))));
}

bool SMakeTorrentSettings::Save(CWinApp& app) const {
    // All writes go through this batch, so the result of Commit tells whether the section was
    // stored.
    CRegistryBatch batch(app.Profile());
    for (unsigned c = 0; c < 2; ++c) {
        app.WriteProfileInt(kSection, Key(L"MTF Column Width ", c), fileColumns[c]);
        app.WriteProfileInt(kSection, Key(L"MTT Column Width ", c), trackerColumns[c]);
    }
    app.WriteProfileInt(kSection, Key(L"MTN Column Width ", 0), nodeColumn);
    app.WriteProfileInt(kSection, Key(L"MTW Column Width ", 0), webSeedColumn);
    app.WriteProfileStringW(kSection, L"Torrent File Name", fileName);
    app.WriteProfileStringW(kSection, L"Torrent Comment", comment);
    const int count = std::min<int>(int(trackers.size()), kStoredListLimit);
    app.WriteProfileInt(kSection, L"Trackers", count);
    for (int i = 0; i < count; ++i) {
        app.WriteProfileStringW(kSection, Key(L"Tracker URL ", unsigned(i)), trackers[size_t(i)].first);
        app.WriteProfileStringW(kSection, Key(L"Tracker TIER ", unsigned(i)), trackers[size_t(i)].second);
    }
    app.WriteProfileStringW(kSection, L"Last Folder", lastFolder);
    app.WriteProfileInt(kSection, L"MTT Piece Size", int(pieceIndex));
    WriteList(app, L"Nodes", L"Node ", nodes);
    WriteList(app, L"WebSeeds", L"WebSeed ", webSeeds);
    return batch.Commit();
}

} // namespace MakeTorrent
