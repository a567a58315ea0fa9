// How large a torrent's metadata may be. The engine takes no larger info
// section from peers, and every .torrent file the program reads (one the
// user adds, or its own copy at the next start) may hold that much and what
// surrounds it: whatever arrived in one run is read back in the next.
#pragma once

#include <cstddef>

// The info section received from peers (the engine's max_metadata_size).
constexpr int kMaxMetadataSize = 10 << 20;
// Tokens of a received info section (the engine's metadata_token_limit).
constexpr int kMetadataTokenLimit = 2500000;
// A .torrent file: the info section and room for what surrounds it
// (trackers, comment, DHT nodes, web seeds), in bytes and in tokens.
constexpr size_t kMaxTorrentFileSize = size_t(kMaxMetadataSize) + (size_t(1) << 20);
constexpr int kTorrentFileTokenLimit = kMetadataTokenLimit + 500000;
