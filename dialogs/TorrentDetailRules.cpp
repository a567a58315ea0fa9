/*
 * Holds the rules of the torrent detail dialog that need no window. Small scanners read the
 * leading number of an edit text the way "%u" or "%lf" would. The limit readers, steppers and text
 * formatters are built on them, so a value read by OK, stepped by a button and shown again stays
 * in one range. Tracker addresses are split into a host for lookup and checked before they reach
 * the engine. A prefix sum over piece priorities marks the files a torrent leaves out, and two
 * formatters build the progress and swarm texts from libtorrent figures.
 */
#include "dialogs/TorrentDetailRules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_status.hpp>

#include "platform/NumberText.h"

namespace TorrentDetail {

namespace {
// Blanks as the scanf family skips them.
const wchar_t* SkipBlanks(const wchar_t* p) {
    // Space plus tab, line feed, vertical tab, form feed and carriage return (the range '\t' to
    // '\r') are skipped.
    while (*p == L' ' || (*p >= L'\t' && *p <= L'\r'))
        ++p;
    return p;
}

// The decimal digits at p, their value clamped at max; p moves past them.
// Nothing when p is at no digit.
std::optional<std::uint32_t> ReadDigits(const wchar_t*& p, std::uint32_t max) {
    if (*p < L'0' || *p > L'9') return std::nullopt;
    // The sum is kept in 64 bits and capped at max + 1 on every digit, so any run of digits cannot
    // overflow. For example, with max 255, "999" goes 9, 99, then min(999, 256) = 256, and returns
    // 255.
    std::uint64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = std::min<std::uint64_t>(value * 10 + std::uint64_t(*p - L'0'), std::uint64_t(max) + 1);
    // The cap of max + 1 only marks "too large"; it is pulled back to max here.
    return std::uint32_t(std::min<std::uint64_t>(value, max));
}
} // namespace

std::optional<std::uint32_t> LeadingCount(const CStringW& text, std::uint32_t max) {
    const wchar_t* p = SkipBlanks(text.GetString());
    // Only '+' is skipped; a '-' stays in place, so ReadDigits sees no digit and returns nothing.
    if (*p == L'+') ++p;
    return ReadDigits(p, max);
}

std::optional<double> ParseRatio(const CStringW& text) {
    const wchar_t* p = SkipBlanks(text.GetString());
    // Negatives are refused before scanning, so "-2" gives nothing instead of a negative ratio.
    if (*p == L'-') return std::nullopt;
    double value = 0;
    if (!ScanDoubleC(p, value)) return std::nullopt; // none, or not finite ("inf", "nan", "1e400")
    return value;
}

int RateFromText(const CStringW& text) {
    auto kib = LeadingCount(text, kMaxRateKiB);
    if (!kib) return -1;
    // The count is capped at kMaxRateKiB, so times 1024 still fits an int. "0" and "1" both give
    // 2048, and text with no number gives -1.
    return int(std::max<std::uint32_t>(*kib, 2) * 1024);
}

int SeedingTimeFromText(const CStringW& text) {
    auto seconds = LeadingCount(text, kMaxSeedingSeconds);
    if (!seconds) return 0;
    // The count is capped at kMaxSeedingSeconds, so times 1000 fits an int. "1" gives 2000 ms, and
    // no number gives 0.
    return int(std::max<std::uint32_t>(*seconds, 2) * 1000);
}

double SeedingRatioFromText(const CStringW& text) {
    return ParseRatio(text).value_or(0.0);
}

double PeerRatioFromText(const CStringW& text) {
    auto value = ParseRatio(text);
    if (!value) return 0.0;
    // Any number below 1 is raised to 1, so "0.5" gives 1.0. Only a missing or non-finite number
    // gives 0.
    return std::max(*value, 1.0);
}

int TierFromText(const CStringW& text) {
    // Larger tiers are capped at 255, so "300" gives 255. No number gives tier 0.
    return int(LeadingCount(text, 255).value_or(0));
}

CStringW RateText(int bytesPerSecond) {
    if (bytesPerSecond < 0) return L"auto";
    CStringW s;
    // The value is truncated to whole KB/s, so 1500 shows "1" and 2048 shows "2".
    s.Format(L"%u", unsigned(bytesPerSecond) / 1024);
    return s;
}

CStringW SeedingTimeText(int ms) {
    if (ms == 0) return L"no limit";
    if (ms < 0) return L"default";
    CStringW s;
    // The value is truncated to whole seconds: 2500 ms shows "2".
    s.Format(L"%u", unsigned(ms) / 1000);
    return s;
}

CStringW RatioText(double ratio) {
    // NaN, infinity and any value at or below 0 show "off". Other values are rounded to two
    // places, so 1.234 shows "1.23".
    if (!std::isfinite(ratio) || ratio <= 0) return L"off";
    CStringW s;
    s.Format(L"%.2f", ratio);
    return s;
}

int StepRate(const CStringW& text, int fullScale, bool up) {
    auto kib = LeadingCount(text, kMaxRateKiB);
    // With no number the start value is -1 ("auto").
    std::int64_t value = kib ? std::int64_t(*kib) * 1024 : -1;
    // Each step is a tenth of fullScale, but at least 1024. With fullScale 102400, the step is
    // 10240, and "30" stepped up becomes 40960 ("40").
    std::int64_t step = std::max<std::int64_t>(fullScale / 10, 1024);
    if (up) {
        // The value only grows while it is below 0xFFFFFF, so repeated "+" presses stop there.
        if (value < 0xFFFFFF) value += step;
    } else {
        // Going down past the first step gives -1. For example, "5" (5120) with a step of 10240
        // becomes "auto".
        value = value < step ? -1 : value - step;
    }
    return int(std::clamp<std::int64_t>(value, -1, 0x7FFFFFFF));
}

int StepSeedingTime(const CStringW& text, bool up) {
    auto seconds = LeadingCount(text, kMaxSeedingSeconds);
    // The text is in seconds and is held in ms here. No number starts from 0, which means "no
    // limit".
    std::int64_t ms = seconds ? std::int64_t(*seconds) * 1000 : 0;
    if (up) {
        // Steps are 300000 ms (five minutes). For example, "600" becomes 900000. Growth stops once
        // the value reaches 0x7FFFFFF.
        if (ms < 0x7FFFFFF) ms += 300000;
    } else {
        // Going down floors at 0 instead of going negative.
        ms = ms < 300000 ? 0 : ms - 300000;
    }
    return int(std::clamp<std::int64_t>(ms, 0, 0x7FFFFFFF));
}

double StepSeedingRatio(const CStringW& text, bool up) {
    double r = ParseRatio(text).value_or(0.0);
    if (up) {
        // Steps of 0.5; "+" stops adding once the ratio is 1000 or more.
        if (r < 1000) r += 0.5;
    } else {
        r = r >= 0.5 ? r - 0.5 : 0;
    }
    return r;
}

double StepPeerRatio(const CStringW& text, bool up) {
    auto parsed = ParseRatio(text);
    if (up) {
        // A missing number, or one below 0.5, starts from 0.5, so the first "+" gives 1.0. That
        // matches the floor in PeerRatioFromText.
        double r = parsed.value_or(0.5);
        if (r < 0.5) r = 0.5;
        if (r < 1000) r += 0.5;
        return r;
    }
    double r = parsed.value_or(0.0);
    r = r >= 0.5 ? r - 0.5 : 0;
    // Anything under 1 after the step becomes 0 ("off"), because a positive peer ratio is always
    // read as at least 1. For example, "1.2" becomes 0.7 and then 0.
    return r < 1 ? 0 : r;
}

namespace {
// Characters of the scheme part ("http://" 7, "udp://" 6, "https://" 8).
size_t SchemeLength(const std::string& a) {
    if (a.size() > 4 && a[4] == ':') return 7;
    if (a.size() > 3 && a[3] == ':') return 6;
    if (a.size() > 5 && a[5] == ':') return 8;
    return 0;
}
} // namespace

std::optional<std::string> TrackerHost(const std::string& address) {
    // Addresses shorter than six characters are turned down before any slicing.
    if (address.size() < 6) return std::nullopt;
    std::string lead = address.substr(0, 3);
    for (char& c : lead)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lead == "dht") return std::nullopt;
    // The min keeps substr inside the string. For example, "https:" (size 6, scheme length 8)
    // leaves an empty rest and so no host.
    std::string rest = address.substr(std::min(SchemeLength(address), address.size()));
    std::string host;
    if (!rest.empty() && rest[0] == '[') {
        size_t close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        host = rest.substr(1, close - 1);
    } else {
        host = rest.substr(0, rest.find_first_of("/\\:"));
    }
    if (host.empty()) return std::nullopt;
    return host;
}

bool IsUsableTrackerAddress(const std::string& address) {
    if (address.empty() || address.size() > kMaxTrackerAddress) return false;
    // Bytes are read unsigned, so UTF-8 bytes of 0x80 and above pass. Only C0 controls and DEL
    // fail.
    for (unsigned char c : address)
        if (c < 0x20 || c == 0x7F) return false;
    std::string rest = address.substr(std::min(SchemeLength(address), address.size()));
    // The same scheme slice as TrackerHost is used here, so an address whose host lookup would
    // fail on an unclosed '[' is refused too.
    if (!rest.empty() && rest[0] == '[' && rest.find(']') == std::string::npos) return false;
    return true;
}

std::vector<bool> ExcludedFiles(const libtorrent::file_storage& files,
                                const std::vector<libtorrent::download_priority_t>& piecePriorities) {
    std::vector<bool> excluded(size_t(files.num_files()), false);
    // When the priority count does not match the piece count, the vector stays all false.
    if (int(piecePriorities.size()) != files.num_pieces()) return excluded;
    // Prefix count of excluded pieces: a file's piece range is then one lookup.
    std::vector<int> zeros(piecePriorities.size() + 1, 0);
    for (size_t i = 0; i < piecePriorities.size(); ++i)
        zeros[i + 1] = zeros[i] + (piecePriorities[i] == libtorrent::dont_download ? 1 : 0);
    // With no excluded piece at all, the per-file loop is skipped.
    if (zeros.back() == 0) return excluded;
    for (libtorrent::file_index_t f : files.file_range()) {
        std::int64_t size = files.file_size(f);
        if (size <= 0) continue;
        std::int64_t offset = files.file_offset(f);
        // A file's first and last pieces come from its byte span. For example, with 16384-byte
        // pieces, offset 20000 and size 30000 give pieces 1 to 3. The count of excluded pieces
        // among them is zeros[4] - zeros[1].
        int first = int(offset / files.piece_length());
        int last = int((offset + size - 1) / files.piece_length());
        // The last piece is held inside the torrent's piece count.
        last = std::min(last, files.num_pieces() - 1);
        if (first <= last && zeros[size_t(last) + 1] - zeros[size_t(first)] > 0)
            excluded[size_t(static_cast<int>(f))] = true;
    }
    return excluded;
}

CStringW ProgressText(std::int64_t done, std::int64_t size, double& progress) {
    if (size <= 0) {
        progress = 100;
        return L"-   ";
    }
    // done is clamped to 0..size before the division, so the percent stays within 0 to 100. For
    // example, 512 of 2048 gives "25.00".
    progress = double(std::clamp<std::int64_t>(done, 0, size)) * 100.0 / double(size);
    CStringW s;
    s.Format(L"%.2lf", progress);
    return s;
}

CStringW SwarmText(const libtorrent::torrent_status& st, bool gotDhtPeers) {
    CStringW s;
    bool seed = st.is_seeding;
    // Both counts negative means no scrape figures are known, and the Incomplete/Complete line is
    // left out.
    if (st.num_complete < 0 && st.num_incomplete < 0) {
        if (seed)
            s.Format(L"Peers: %u", unsigned(st.num_peers));
        else
            s.Format(L"Peers: %u  Seeds: %u\nCopies: %f", unsigned(st.num_peers), unsigned(st.num_seeds),
                     double(st.distributed_copies));
    } else {
        // When seeding, the seed count and the copies figure are left out of either form.
        if (seed)
            s.Format(L"Peers: %u\nIncomplete: %d Complete: %d", unsigned(st.num_peers), st.num_incomplete,
                     st.num_complete);
        else
            s.Format(L"Peers: %u  Seeds: %u\nCopies: %f\nIncomplete: %d Complete: %d", unsigned(st.num_peers),
                     unsigned(st.num_seeds), double(st.distributed_copies), st.num_incomplete,
                     st.num_complete);
    }
    // The DHT line is added last, after whichever of the four forms was built.
    if (gotDhtPeers) s += L"\nDHT Peers";
    return s;
}

} // namespace TorrentDetail
