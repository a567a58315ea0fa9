/*
 * Helpers behind the automatic choice of a save folder and behind the browser's texts: matching a
 * torrent name against a labelled folder list, testing free space, and formatting space amounts
 * and a creation date. They are free functions with no shared state.
 */
#include "host/DestinationRules.h"

#include "platform/File.h"

bool MatchDestinationList(const CStringW& name, const std::vector<std::pair<CStringW, CStringW>>& list,
                          CStringW& folder) {
    // Only the part after the last '/' is matched: "Films/Big_Movie.MKV" becomes "big_movie.mkv".
    int slash = name.ReverseFind(L'/');
    CStringW lower = (slash >= 0 ? name.Mid(slash + 1) : name);
    lower.MakeLower();
    // Walking from the end, the last matching entry wins.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        CStringW label = it->first;
        label.MakeLower();
        int start = 0;
        while (true) {
            int comma = label.Find(L',', start);
            CStringW piece = comma < 0 ? label.Mid(start) : label.Mid(start, comma - start);
            // A label "mkv,avi" matches "big_movie.mkv" on its first piece; an empty label, or one
            // ending in a comma, has an empty piece and matches every name.
            if (piece.IsEmpty() || lower.Find(piece) >= 0) {
                folder = it->second;
                return true;
            }
            if (comma < 0) break;
            start = comma + 1;
        }
    }
    return false;
}

bool EnoughFreeSpace(const CStringW& folder, std::uint64_t requiredBytes, bool& spaceKnown) {
    ULONGLONG available = 0;
    spaceKnown = GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr) != FALSE;
    // Strictly greater: a folder with exactly the required bytes free fails.
    return spaceKnown && available > requiredBytes;
}

CStringW SpaceRequiredText(std::uint64_t requiredBytes) {
    CStringW text;
    // 1048576 bytes make one MB, and the count is truncated, so 2621440 bytes show as 2 MBytes.
    if (requiredBytes >= 1048576)
        text.Format(L"Space required : %llu MBytes",
                    static_cast<unsigned long long>(requiredBytes / 1048576));
    else
        text.Format(L"Space required : %llu Bytes", static_cast<unsigned long long>(requiredBytes));
    return text;
}

CStringW SpaceAvailableText(std::uint64_t availableBytes, std::uint64_t requiredBytes) {
    CStringW text;
    // Both amounts are truncated to whole MB: 1 MB available against 1.5 MB required shows
    // "missing: 0 MBytes".
    if (availableBytes < requiredBytes)
        text.Format(L"Space available: %llu MBytes,  missing: %llu MBytes",
                    static_cast<unsigned long long>(availableBytes / 1048576),
                    static_cast<unsigned long long>((requiredBytes - availableBytes) / 1048576));
    else
        text.Format(L"Space available : %llu MBytes",
                    static_cast<unsigned long long>(availableBytes / 1048576));
    return text;
}

CStringW CreationDateText(std::int64_t seconds) {
    // Civil date from days since 1970-01-01 (proleptic Gregorian), without
    // the C library's time functions, so no value can fail or throw.
    constexpr std::int64_t kMin = -17987443200LL; // 1400-01-01
    constexpr std::int64_t kMax = 253402300799LL; // 9999-12-31 23:59:59
    // 0 means no date and gives empty text, as do values outside the range.
    if (seconds == 0 || seconds < kMin || seconds > kMax) return {};
    std::int64_t days = seconds / 86400, rest = seconds % 86400;
    // Division truncates toward zero, so a negative time is moved into the previous day: -1 gives
    // days -1 and rest 86399, that is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Shifts to days in eras of 400 years that begin on 1 March; days 1 traces to z 719469, era 4,
    // doe 135081, yoe 369, doy 307, mp 10, hence day 2, month 1, year 1969 plus 1, that is 1970.
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const int day = int(doy - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    const long long year = (yoe + era * 400) + (month <= 2 ? 1 : 0);
    // Indexed by month - 1, and month is always 1 to 12.
    static const wchar_t* const kMonths[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                             L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    CStringW text;
    text.Format(L"%04lld-%s-%02d %02d:%02d:%02d", year, kMonths[month - 1], day, int(rest / 3600),
                int(rest / 60 % 60), int(rest % 60));
    return text;
}
