// Rules of the make-torrent dialog that need no window: piece sizes, the
// shape of the file list, tracker and node texts, and the checks made on
// files and folders before they are listed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CStringW.h"

namespace MakeTorrent {

// Piece size index: 13 is "automatic", 14 to 29 mean 2^index bytes (the
// engine reads no torrent with 1 GiB pieces, so "+" stops below that).
constexpr unsigned kAutoPieceIndex = 13;
constexpr unsigned kLargestPieceIndex = 29;
// The most entries of one list kept in the settings.
constexpr int kStoredListLimit = 1000;

// One file of the list: its name as it goes into the torrent (relative to
// the base folder, "/" between folders) and the base folder ending in "/".
struct SMakeTorrentFile {
    CStringW name;
    CStringW base;
    std::uint64_t size = 0;

    CStringW FullPath() const { return base + name; }
};

// Exponent of the automatic piece size: e is the highest set bit of the
// total, the exponent e - 7 kept within [14, 23].
unsigned AutoPieceExponent(std::uint64_t totalSize);

// The stored index as the dialog takes it (below 13 becomes 13, above 20
// becomes 20), and the "+" and "-" buttons.
unsigned StoredPieceIndex(int stored);
unsigned PieceIndexUp(unsigned index);
unsigned PieceIndexDown(unsigned index);
// "auto" or the piece size in bytes.
CStringW PieceSizeText(unsigned index);

// "no file", "1 file", "N files".
CStringW FileCountText(size_t count);

// A stored entry count as the dialog takes it: 0 to kStoredListLimit.
int StoredListCount(int stored);

// A tracker address starts with "udp:", "http:" or "https:" in any case.
bool HasTrackerPrefix(const CStringW& url);

// The tier text after a choice of the tier menu: "0", "1", "2", '+' (one
// more) or '-' (one less, never below 0).
CStringW TierAfterChoice(const CStringW& tier, wchar_t choice);

// "host:port" as a bootstrap node: the host is the text before the last
// colon. Nothing for a text without a colon, an empty host or a port outside
// 1..65535.
std::optional<std::pair<std::string, int>> ParseNode(const CStringW& text);

// A chosen .torrent path with ".torrent" added unless it ends so in any case.
CStringW WithTorrentSuffix(const CStringW& path);

// Brings the list into its shape after a change: with more than one file
// every name starts at the files' common top folder (the bases become that
// folder's parent), with one file left after a deletion the name keeps only
// its last element. `singleFile` follows.
void NormaliseFileList(std::vector<SMakeTorrentFile>& files, bool& singleFile, bool afterDeletion);

// The position of the listed file whose full path (base and name) is
// fullPath, or -1.
int ListedFileIndex(const std::vector<SMakeTorrentFile>& files, const CStringW& fullPath);

// "Add File" refuses a further file straight from the root folder once the
// list holds more than one file.
bool FileRefusedFromRoot(bool singleFile, const CStringW& base);

// Checks of one path before it is listed; an empty text means it may be
// listed, else the text says why not (naming the path, control characters
// shown as escapes).
CStringW CheckFileToAdd(const CStringW& path, std::uint64_t* size);

// The files below a chosen folder for "Add Folder": the folder's own name
// becomes the top of every name, its parent the base. Any folder link,
// unreadable folder, special file or name that is not clean UTF-8 stops
// the walk, and then nothing is returned but the reason. Files already in
// `listed` (same full path) are skipped.
struct SFolderWalk {
    std::vector<SMakeTorrentFile> files;
    CStringW error; // empty when the walk succeeded
};
SFolderWalk WalkFolder(const CStringW& folder, const std::vector<SMakeTorrentFile>& listed);

// A path as text for a message: control characters and bytes that are not
// UTF-8 are shown as \xNN.
CStringW PathForMessage(const std::string& nativePath);

} // namespace MakeTorrent
