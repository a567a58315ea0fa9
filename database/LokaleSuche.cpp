#include "database/LokaleSuche.h"

#include <ctime>
#include <optional>
#include <vector>

#include "database/TorrentDataTable.h"

namespace TrelvanixDatenbank {

namespace {

// A stored local time as seconds since the epoch. Not mktime: the C library
// looks at the time zone file again on each of its calls, and a list of
// 10,000 torrents converts two times a row. localtime_r keeps the zone it
// read once; its offset at the guessed moment corrects the guess.
std::optional<std::time_t> TimeOf(const COleDateTime& t) {
    if (t.GetStatus() != COleDateTime::valid) return std::nullopt;
    std::tm tm{};
    tm.tm_year = t.GetYear() - 1900;
    tm.tm_mon = t.GetMonth() - 1;
    tm.tm_mday = t.GetDay();
    tm.tm_hour = t.GetHour();
    tm.tm_min = t.GetMinute();
    tm.tm_sec = t.GetSecond();
    const std::time_t wall = timegm(&tm); // the fields read as UTC
    std::time_t r = wall;
    for (int i = 0; i < 2; ++i) {
        std::tm local{};
        if (!localtime_r(&r, &local)) return std::nullopt;
        r = wall - local.tm_gmtoff;
    }
    return r;
}

} // namespace

SSeitenZeile SeitenZeileAus(const STorrentDataRow& r) {
    SSeitenZeile z;
    z.id = r.id;
    z.name = r.name;
    z.destination = r.destination;
    z.infoHash = r.info_hash;
    z.start = TimeOf(r.start_time);
    z.end = TimeOf(r.end_time);
    z.finished = r.finished != 0;
    z.uploaded = r.uploaded;
    z.downloaded = r.downloaded;
    return z;
}

SSuchErgebnisSeite LokaleSucheSeite(CTorrentDataTable* table, std::string_view typedName,
                                    std::string_view typedInfoHash) {
    std::vector<SSeitenZeile> rows;
    if (table && table->Search(LikePattern(typedName), LikePattern(typedInfoHash), 0)) {
        do
            rows.push_back(SeitenZeileAus(*table));
        while (table->FetchNextRow());
    }
    return BuildSearchResultParts(rows);
}

std::string LokaleSuche(CTorrentDataTable* table, std::string_view typedName, std::string_view typedInfoHash) {
    return LokaleSucheSeite(table, typedName, typedInfoHash).Joined();
}

} // namespace TrelvanixDatenbank
