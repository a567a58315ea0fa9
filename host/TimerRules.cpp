/*
 * Turns engine numbers into the texts the torrent windows and the main title show, and holds the
 * small counters the timer carries between runs. Most functions depend only on their arguments.
 * CRateCurves and CDroppedAlertsLine keep state in their members between calls.
 */
#include "host/TimerRules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <libtorrent/alert_types.hpp>
// Every torrent window writes its texts twice a second: the common ones
// are put together without the general formatter.

namespace {
// Only the last two decimal digits are written, zero-padded: 7 gives "07".
void AppendTwoDigits(std::wstring& text, std::uint32_t v) {
    text += wchar_t(L'0' + v / 10 % 10);
    text += wchar_t(L'0' + v % 10);
}

// "%u" and "%d" (std::to_wstring goes through the formatter too).
void AppendNumber(std::wstring& text, std::int64_t v) {
    wchar_t digits[24];
    size_t n = 0;
    const bool negative = v < 0;
    // Unsigned negation gives the magnitude even for the smallest int64, whose signed negation
    // would overflow.
    std::uint64_t u = negative ? 0 - std::uint64_t(v) : std::uint64_t(v);
    // The do-while writes one digit even for 0. Digits come out least significant first and are
    // appended in reverse.
    do {
        digits[n++] = wchar_t(L'0' + u % 10);
        u /= 10;
    } while (u);
    if (negative) text += L'-';
    while (n)
        text += digits[--n];
}
} // namespace

CStringW FormatDuration(std::uint32_t s) {
    std::uint32_t h = s / 3600;
    // More than 240 hours shows "oo", 25 to 240 hours whole days, and 5 to 24 hours whole hours:
    // 200000 s is 55 h, shown "2d".
    if (h > 240) return L"oo";
    std::wstring text;
    text.reserve(12);
    if (h > 24) {
        AppendNumber(text, s / 86400);
        text += L'd';
    } else if (h > 4) {
        AppendNumber(text, h);
        text += L'h';
    } else {
        // "%u:%02u:%02u"
        AppendNumber(text, h);
        text += L':';
        AppendTwoDigits(text, (s % 3600) / 60);
        text += L':';
        AppendTwoDigits(text, s % 60);
    }
    return CStringW(std::move(text));
}

CStringW FormatPercent(double progress) {
    CStringW text;
    // Rounds down to a tenth of a percent: 0.99999 gives floor(999.99) = 999, shown as "99.9%",
    // never "100.0%".
    text.Format(L"%.1f%%", std::floor(progress * 1000.0) * 0.1);
    return text;
}

CStringW FormatRate(double r) {
    // Above 2048 bytes/s the rate is whole KiB with no decimal: 5000 gives "4".
    if (r > 2048) {
        std::wstring text;
        AppendNumber(text, int(r / 1024));
        return CStringW(std::move(text));
    }
    if (r == 0 && !std::signbit(r)) return L"0.0"; // an idle torrent's
    CStringW text;
    text.Format(L"%.1lf", r / 1024);
    return text;
}

std::uint32_t NextEstimate(std::uint32_t estimate, std::uint64_t seconds) {
    // Moves the estimate a sixtieth of the way toward the new figure: 600 and 1200 s give (1200 +
    // 35400) / 60 = 610. The 128-bit sum cannot overflow, and the result saturates at the 32-bit
    // maximum.
    unsigned __int128 next = ((unsigned __int128)seconds + 59ull * estimate) / 60;
    return next > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(next);
}

std::uint64_t SecondsLeft(double bytesLeft, double rate) {
    // A zero, negative or NaN input gives 0. A quotient near 2^64 saturates instead of converting
    // out of range.
    if (!(rate > 0) || !(bytesLeft > 0)) return 0;
    double t = bytesLeft / rate;
    return t >= 1.8e19 ? ~0ull : std::uint64_t(t);
}

SEngineStateView ViewOfEngineState(int engineState, double progress) {
    switch (engineState) {
    case 0:
        return {true, false, 0, L"Que " + FormatPercent(progress)};
    case 1:
    case 7: // the engine checks resume data: a check, not a fault
        return {true, false, 2, L"Chk " + FormatPercent(progress)};
    case 2:
        return {true, false, 2, L"Metadata"};
    case 3:
        return {true, false, 2, FormatPercent(progress)};
    case 4:
    case 5:
        return {true, true, -1, CStringW()};
    case 6:
        return {true, false, 2, L"Alloc " + FormatPercent(progress)};
    default:
        return {false, false, 4, L"GAU"};
    }
}

CStringW MakeInfoLine(std::int64_t totalSize, std::uint64_t u, std::uint64_t d, std::uint64_t failed,
                      std::uint64_t redundant) {
    std::uint64_t m = std::max(u, d);
    const wchar_t* unit = L"B";
    std::uint64_t div = 1;
    // The unit follows the larger of upload and download, and switches only above 2 of it (5 for
    // GB): 1.5 MiB shows as 1536KB.
    if (m > 5368709120ull) {
        unit = L"GB";
        div = 1ull << 30;
    } else if (m > 2097152ull) {
        unit = L"MB";
        div = 1ull << 20;
    } else if (m > 2048ull) {
        unit = L"KB";
        div = 1024;
    }
    CStringW text;
    long long sizeMb = (long long)(totalSize / (1ll << 20));
    if (d != 0)
        text.Format(L"S:%lldMB U/D:%llu/%llu%s R:%0.2f (%llu-%llu)", sizeMb, (unsigned long long)(u / div),
                    (unsigned long long)(d / div), unit, double(u) / double(d),
                    (unsigned long long)(failed / div), (unsigned long long)(redundant / div));
    else
        text.Format(L"S:%lldMB U/D:%llu/%llu%s (%llu-%llu)", sizeMb, (unsigned long long)(u / div),
                    (unsigned long long)(d / div), unit, (unsigned long long)(failed / div),
                    (unsigned long long)(redundant / div));
    return text;
}

bool TimeGoalReachedAutoManaged(std::uint32_t goalMs, std::uint64_t seedingSeconds,
                                std::uint64_t& remainingMs) {
    remainingMs = 0;
    // The comparison is in whole seconds: a 90500 ms goal is reached at 91 s of seeding, not at
    // 90.
    if (goalMs / 1000 < seedingSeconds) return true;
    std::uint64_t done = seedingSeconds * 1000;
    remainingMs = goalMs > done ? goalMs - done : 0;
    return false;
}

bool TimeGoalReached(std::uint32_t goalMs, std::uint32_t startMs, std::uint32_t nowMs,
                     std::uint64_t& remainingMs) {
    // Start 0xFFFFFF00 and now 0x100 still give elapsed 0x200.
    std::uint32_t elapsed = nowMs - startMs; // the millisecond clock wraps
    remainingMs = 0;
    if (elapsed > goalMs) return true;
    remainingMs = std::uint64_t(goalMs) - elapsed;
    return false;
}

bool RatioGoalReached(double goal, int displayState, double uploadRate, std::uint64_t uploaded,
                      std::uint64_t downloaded, bool& applies, double& ratio) {
    // The +1 in the denominator keeps a torrent with no download from dividing by zero: 100 up and
    // 0 down gives ratio 100.
    applies = goal != 0 && displayState == 3 && uploadRate != 0;
    ratio = 0;
    if (!applies) return false;
    ratio = double(uploaded) / (double(downloaded) + 1.0);
    return goal < ratio;
}

bool TakeListenRun(STimerCounters& counters) {
    // Returns true on the first call, then on every eleventh, because each false call counts 10
    // down.
    if (counters.listen == 0) {
        counters.listen = 10;
        return true;
    }
    --counters.listen;
    return false;
}

bool TakeSixthRun(STimerCounters& counters) {
    // The decrement comes first: from 6, five calls return false and the sixth resets and returns
    // true.
    if (--counters.curve > 0) return false;
    counters.curve = 6;
    return true;
}

int BalanceUploadLimit(int limit, int balanced, double uploadTotal) {
    if (limit == -1) return balanced;
    long long t = uploadTotal >= 9.0e18 ? 9000000000000000000ll : (long long)uploadTotal;
    long long d = (long long)limit - t;
    // Moves balanced toward making the total upload meet limit: a tenth of the gap below it, a
    // third above it, clamped to between limit/4 and limit. Limit 1000, total 400 and balanced 500
    // give 560.
    long long step = d > 0 ? d / 10 : d / 3;
    if (step == 0) return balanced;
    long long b = (long long)balanced + step;
    if (b < limit / 4) b = limit / 4;
    if (b > limit) b = limit;
    return int(b);
}

CStringW MakeTorrentsHead(const STitleParts& p) {
    CStringW head = L"Trelvanix";
    if (p.autoManaged) {
        head += L" - Auto";
    } else {
        CStringW part;
        part.Format(L" - %u/%u", unsigned(p.running), unsigned(p.maxActive));
        head += part;
    }
    return head;
}

CStringW MakeMainTitle(const STitleParts& p) {
    CStringW title = MakeTorrentsHead(p);
    if (p.hasSession) {
        CStringW transfer;
        transfer.Format(L" - %llu/%lluMB", (unsigned long long)(p.totalPayloadDownload / 1048576),
                        (unsigned long long)(p.totalPayloadUpload / 1048576));
        title += transfer;
    }
    if (p.database) title += L" - DB";
    if (p.dhtNode) {
        CStringW dht;
        dht.Format(L" - DHT %u/%u", p.dhtInfoHashes, p.dhtInfoHashCap);
        title += dht;
    } else if (p.libraryDht) {
        title += L" - DHT.LT";
    }
    title += L" - NT4";
    return title;
}

CRateCurves::CRateCurves() {
    std::memset(m_Samples, 0, sizeof m_Samples);
}

void CRateCurves::AddRun(const float values[Count], bool closeSample) {
    for (int c = 0; c < Count; ++c) {
        float* s = m_Samples[c];
        if (closeSample) {
            // Closing a sample scales the newest sum by a sixth, shifts every sample one slot
            // older and starts the newest at zero.
            s[Samples - 1] *= 1.0f / 6.0f;
            std::memmove(s, s + 1, sizeof(float) * (Samples - 1));
            s[Samples - 1] = 0;
        }
        s[Samples - 1] += values[c];
    }
}

bool CDroppedAlertsLine::Note(std::uint32_t now, const SDropped& kinds) {
    // Reports at once only when no line has been logged yet, or the interval has passed with
    // nothing pending. Every other batch is counted, with its kinds, for Take.
    if (!m_logged || std::uint32_t(now - m_lastLine) >= kIntervalMs) {
        if (m_count == 0) {
            m_logged = true;
            m_lastLine = now;
            return true;
        }
    }
    ++m_count;
    m_kinds |= kinds;
    return false;
}

CStringW CDroppedAlertsLine::Take(std::uint32_t now) {
    // A line comes only when something was counted and kIntervalMs has passed since the last one.
    // It names each counted alert type, then resets the count, the kinds and the interval.
    if (m_count == 0 || std::uint32_t(now - m_lastLine) < kIntervalMs) return {};
    std::string names;
    for (int i = 0; i < libtorrent::num_alert_types && i < int(m_kinds.size()); ++i)
        if (m_kinds.test(std::size_t(i))) names += std::string(" ") + libtorrent::alert_name(i);
    CStringW line;
    line.Format(L"(%u times in the last minute) dropped alerts:", unsigned(m_count));
    line += CStringW(std::wstring(names.begin(), names.end()));
    m_count = 0;
    m_kinds.reset();
    m_lastLine = now;
    return line;
}
