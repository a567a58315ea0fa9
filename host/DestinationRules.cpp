#include "host/DestinationRules.h"

#include "platform/File.h"

bool MatchDestinationList(const CStringW& name, const std::vector<std::pair<CStringW, CStringW>>& list,
                          CStringW& folder) {
    int slash = name.ReverseFind(L'/');
    CStringW lower = (slash >= 0 ? name.Mid(slash + 1) : name);
    lower.MakeLower();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        CStringW label = it->first;
        label.MakeLower();
        int start = 0;
        while (true) {
            int comma = label.Find(L',', start);
            CStringW piece = comma < 0 ? label.Mid(start) : label.Mid(start, comma - start);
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
    return spaceKnown && available > requiredBytes;
}
