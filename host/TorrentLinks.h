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

// The save folder typed beside an info hash, as the torrent is added with
// it: a full path, or one beginning with "~/" inside home (the home folder,
// ending in '/'); blanks around it trimmed, a '/' at its end. An empty or
// relative folder (which the engine would take from a working folder the
// user never sees) is refused: false, and problem says why.
bool TypedSaveFolder(const CStringW& text, const CStringW& home, CStringW& folder, CStringW& problem);

// Whether a tracker or web seed address that a link from outside the program
// names may reach the engine: its host, read as the engine reads the address
// (scheme "://", an optional "user:password@", the host, an IPv6 address in
// brackets, an optional port of digits), is one such a link may make us
// contact (IsContactableOutsideHost). An address the engine cannot read is
// of no use to it either.
bool IsOutsideLinkUrl(const std::string& url);
