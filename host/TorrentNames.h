// Names of torrents and their files in the data folder.
#pragma once

#include <string>

#include "platform/CStringW.h"

// Percent-decoding of a file name: "%" and up to two hexadecimal digits
// become the one character of that code; "&amp;" becomes "&". At most 259
// characters are kept.
CStringW UrlUnescapeFileName(const CStringW& name);

// Makes a decoded name safe as one file name inside a folder: separators,
// control characters (IsRemoteControlCharacter: C0 and C1, DEL, the line and
// paragraph separators) and bidirectional formatting characters become '-',
// no "..", no leading '.', at most 255 bytes of UTF-8 (the ".torrent"
// suffix kept when it was there).
CStringW SanitizeStoredFileName(const CStringW& name);

// The name of a .torrent file's copy in the data folder: the last path
// component, percent-decoded, underscores removed (when switched on), made
// safe, with ".torrent" appended unless it ends in exactly ".torrent".
CStringW MakeTorrentCopyName(const CStringW& sourcePath);

// The 20-byte hash that names a torrent's files: the SHA-1 info hash (v1),
// or the truncated SHA-256 one of a torrent that has only that.
template <class InfoHashes>
auto ProgramInfoHash(const InfoHashes& hashes) {
    return hashes.has_v1() ? hashes.v1 : hashes.get_best();
}

// 40 upper-case hexadecimal digits of 20 bytes.
std::string InfoHashHex(const unsigned char* bytes20);
// True for exactly 40 hexadecimal digits (the name of a torrent's files).
bool IsInfoHashText(const std::string& text);

// True when a torrent's file renamed to `path` (as stored resume data names
// it) stays inside the torrent's save folder: a path that is not empty, not
// absolute and has no ".." component.
bool StaysInsideSaveFolder(const std::string& path);
