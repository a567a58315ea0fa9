// What the user hands in to name a torrent: a web address, a magnet link,
// a file (path or file: URI) or a typed info hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/CStringW.h"

enum class ETorrentLinkKind { Magnet, Web, File, OtherUri, Other };

// "magnet:" and http(s) addresses (case-insensitive scheme), "file:" URIs,
// addresses of any other scheme ("scheme://"), and paths ending in
// ".torrent" (quotes removed, case-insensitive).
ETorrentLinkKind ClassifyTorrentLink(const CStringW& text);

// An info hash typed by the user. After trimming blanks: 40 hexadecimal
// digits (whatever follows them is ignored). Only ASCII digits and letters
// count.
bool ParseInfoHashText(const CStringW& text, std::array<std::uint8_t, 20>& hash);
