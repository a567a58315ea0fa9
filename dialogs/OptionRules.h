// The rules of the options pages that need no window: unit conversions,
// range checks, the choice of list entries, the local addresses and the
// about line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/CStringW.h"

namespace TrelvanixOptionen {

constexpr std::int64_t kMaxStoredInt = 2147483647;

// A rate shown in KB/s to the stored bytes per second: above 0 it is
// multiplied by 1024 (in 64 bits, capped at 2147483647), else -1 (unlimited).
int RateToStored(std::int64_t kilobytesPerSecond);
// The stored rate to KB/s: -1 stays -1, anything else is divided by 1024.
int RateToShown(int bytesPerSecond);
// Seconds shown to the stored milliseconds (×1000 in 64 bits, capped at
// 2147483647 and at its negative) and back (÷1000).
int SecondsToStored(std::int64_t seconds);
int SecondsToShown(int milliseconds);

// A ratio as typed: a decimal comma becomes a point, so every reader
// (which reads the C locale's point) sees the whole number; surrounding
// blanks are dropped. Any other text is stored as typed.
CStringW NormaliseRatioText(const CStringW& typed);

// The inclusive range a numeric field accepts.
struct SRange {
    std::int64_t min;
    std::int64_t max;
    bool Contains(std::int64_t v) const { return v >= min && v <= max; }
};
constexpr SRange kRateRange{-1, 7200000};
constexpr SRange kPortRange{1, 65535};
constexpr SRange kPortOrZeroRange{0, 65535}; // DHT and proxy ports: 0 is allowed
constexpr SRange kConnectionsRange{-1, 65535};
constexpr SRange kHalfOpenRange{-1, 1000};
constexpr SRange kActiveTorrentsRange{1, 1000};
constexpr SRange kDiskCacheRange{1, 512};
constexpr SRange kIntRange{-2147483647 - 1, 2147483647};
constexpr SRange kUnsignedRange{0, 4294967295};

// The forward address's entry in the address box: the entry equal to the
// stored address, else the first that starts with it (not case-sensitive),
// else the first entry; -1 for an empty box.
int ChooseForwardAddressEntry(const std::vector<CStringW>& entries, const CStringW& stored);

// The numeric addresses (IPv4, then as found IPv6) of this host's
// interfaces, each once, in the order the system lists them.
std::vector<CStringW> LocalAddresses();

// A type list's entry for a stored proxy type: the first entry that starts
// with it, not case-sensitive; -1 when none does.
int FindPrefixEntry(const std::vector<CStringW>& entries, const CStringW& text);

// Which fields of a proxy group are usable for the type shown in its list.
struct SProxyFieldState {
    bool name, password, server, port;
    bool operator==(const SProxyFieldState&) const = default;
};
SProxyFieldState ProxyFieldsFor(const CStringW& type);

// The labels of the page list in the order the user sees them.
const std::vector<CStringW>& PageLabels();
// The page to open with: the index of the label equal to "Last Option"
// (case-sensitive), else 0 ("Connection").
int FindLastOptionPage(const CStringW& lastOption);

// The fixed tooltip of a control of an options page (by template id), or
// nullptr when the control has none.
const wchar_t* OptionToolTip(int templateId, int controlId);

// Whether the database client library can be loaded (the "Use Database"
// box is disabled when it cannot).
bool DatabaseClientAvailable();

} // namespace TrelvanixOptionen
