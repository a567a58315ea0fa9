// The rules behind the torrent detail dialog that need no window: reading
// and showing its limit texts, the "-" and "+" steps, the host of a tracker
// address, which files a torrent leaves out, the progress texts and the
// swarm text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/download_priority.hpp>
#include <libtorrent/fwd.hpp>

#include "platform/CStringW.h"

namespace TorrentDetail {

// Largest values the texts may give: rates in KB/s whose bytes still fit an
// int, seeding times in seconds whose milliseconds still fit one.
constexpr std::uint32_t kMaxRateKiB = 0x7FFFFFFF / 1024;
constexpr std::uint32_t kMaxSeedingSeconds = 0x7FFFFFFF / 1000;
// Longest tracker address handed to the engine.
constexpr size_t kMaxTrackerAddress = 4096;

// The whole number a text starts with, as "%u" reads it: blanks, an
// optional '+', digits; what follows is left ("12 KB" gives 12, "0.5" 0,
// "1,5" 1). Larger values become max. Nothing when no digit comes first,
// and for a leading '-' ("-5" is no count).
std::optional<std::uint32_t> LeadingCount(const CStringW& text, std::uint32_t max);
// The decimal number a text starts with, as "%lf" reads it in the C locale
// whatever the user's locale ("1,5" gives 1, "12 KB" 12). Nothing when no
// number comes first, for a leading '-', and for a value that is not
// finite ("nan", "1e400").
std::optional<double> ParseRatio(const CStringW& text);

// The values OK takes from the texts (each read from its leading number).
int RateFromText(const CStringW& text);            // KB/s, at least 2, in bytes/s; -1 for no number
int SeedingTimeFromText(const CStringW& text);     // seconds, at least 2, in ms; 0 for no number
double SeedingRatioFromText(const CStringW& text); // 0 for no number
double PeerRatioFromText(const CStringW& text);    // at least 1.0; 0 for no number (or not finite)
int TierFromText(const CStringW& text);            // 0..255; 0 for no number

// The texts shown for the values.
CStringW RateText(int bytesPerSecond); // -1 (any negative): "auto"
CStringW SeedingTimeText(int ms);      // 0: "no limit", negative: "default"
CStringW RatioText(double ratio);      // 0: "off"

// The step buttons: the new value from the edit's text.
int StepRate(const CStringW& text, int fullScale, bool up);
int StepSeedingTime(const CStringW& text, bool up);
double StepSeedingRatio(const CStringW& text, bool up);
double StepPeerRatio(const CStringW& text, bool up);

// The host of a tracker address to look up: the scheme ("http://",
// "https://", "udp://") is dropped; an IPv6 literal is the text inside
// "[...]"; otherwise the host ends at the first '/', '\' or ':'. Nothing for
// an address shorter than 6 characters, one starting with "dht" (any case),
// an unclosed "[" or an empty host.
std::optional<std::string> TrackerHost(const std::string& address);
// Whether OK hands the address to the engine: not empty, at most
// kMaxTrackerAddress bytes, no control characters, and a "[" after the
// scheme closed by "]".
bool IsUsableTrackerAddress(const std::string& address);

// One flag per file of the torrent: whether any piece it covers has
// priority 0 (a piece shared by two files counts for both). Files of size
// 0 cover no piece. Priorities of another count than the torrent's pieces
// exclude nothing.
std::vector<bool> ExcludedFiles(const libtorrent::file_storage& files,
                                const std::vector<libtorrent::download_priority_t>& piecePriorities);

// The "%" column: done bytes of size as "%.2lf" percent; a file of size 0
// shows "-   " and counts as 100.
CStringW ProgressText(std::int64_t done, std::int64_t size, double& progress);

// The swarm figures of control 1020.
CStringW SwarmText(const libtorrent::torrent_status& status, bool gotDhtPeers);

} // namespace TorrentDetail
