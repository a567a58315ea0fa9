// The local database search over a database of 10,000 torrents: the time of
// the search as the dialog runs it (the query, reading its rows and
// building the result page) beside the same SELECT sent raw with the client
// library, each row fetched and nothing else; medians, with the ratio.
// Also the search through the table alone, and the page alone, to show
// where the time goes. With an X display, also the dialog itself: from
// Search until its web view holds the list, laid out.
//
// Needs the private test server of tools/test-services/mariadb.sh (its
// TRELVANIX_TEST_DB_* variables, as tools/test-common.sh exports them).
// Empties its tables.
//
// Usage: bench_database_local_search [rows [rounds]]   (default 10000 rows, 15 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/Conversion.h"
#include "database/DatenbankSeiten.h"
#include "database/DatenbankVerbindung.h"
#include "database/LokaleSuche.h"
#include "database/MySqlClient.h"
#include "database/TorrentDataTable.h"
#include "dialogs/LokalerDatenbankDlg.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/LoopScripts.h"

using namespace TrelvanixDatenbank;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The SELECT as the client library sends it, every row fetched.
class CRawSelect {
public:
    CRawSelect() {
        m_pClient = LoadMySqlClient();
        if (!m_pClient || !(m_pHandle = m_pClient->init(nullptr))) return;
        m_pClient->options(m_pHandle, m_pClient->optCharsetName, "utf8mb4");
        m_bConnected = m_pClient->real_connect(m_pHandle, WideToUtf8(TestDatabase::Host()).c_str(),
                                               WideToUtf8(TestDatabase::User()).c_str(),
                                               WideToUtf8(TestDatabase::Password()).c_str(), "Trelvanix",
                                               TestDatabase::Port(), nullptr, 0) != nullptr;
    }
    ~CRawSelect() {
        if (m_pHandle) m_pClient->close(m_pHandle);
    }
    bool Connected() const { return m_bConnected; }
    // The number of rows, -1 when the query failed.
    long Run(const std::string& sql) {
        if (m_pClient->real_query(m_pHandle, sql.data(), (unsigned long)sql.size()) != 0) return -1;
        MYSQL_RES* r = m_pClient->store_result(m_pHandle);
        if (!r) return -1;
        long n = 0;
        while (m_pClient->fetch_row(r)) {
            m_pClient->fetch_lengths(r);
            ++n;
        }
        m_pClient->free_result(r);
        return n;
    }

private:
    const SMySqlClient* m_pClient = nullptr;
    MYSQL* m_pHandle = nullptr;
    bool m_bConnected = false;
};

// Stored names look like real ones: a few words, some with markup
// characters and non-ASCII letters that the page has to escape.
std::string NameOf(int i) {
    static const char* const words[] = {"Ubuntu", "Debian", "Film", "Konzert", "Archiv", "Daten", "Musik",
                                        "Bilder", "Linux",  "Übung", "Größe",   "Spiel", "R&B",   "<Demo>"};
    std::string name;
    for (int k = 0; k < 3; ++k) name += std::string(words[(i * 7 + k * 5) % 14]) + ' ';
    name += std::to_string(i);
    static const char* const endings[] = {".avi", ".iso", ".mkv", ".zip", ""};
    return name + endings[i % 5];
}

// 40 hexadecimal digits, unique per row.
std::string HexOf(int i) {
    unsigned long long x = 0x9E3779B97F4A7C15ull * (unsigned long long)(i + 1);
    x = (x ^ (x >> 31)) * 0xBF58476D1CE4E5B9ull;
    char buf[48];
    std::snprintf(buf, sizeof(buf), "%016llX%016llX%08X", x, ~x * 0x94D049BB133111EBull, unsigned(i));
    return buf;
}

bool Fill(TestDatabase::CRawConnection& raw, int count) {
    for (const char* table : {"torrent_data", "unfinished_torrents", "resume_data", "piece_selection", "trackers",
                              "nodes", "ip_filter"})
        if (!raw.Exec(std::string("DELETE FROM ") + table)) return false;
    const int batch = 500;
    for (int first = 0; first < count; first += batch) {
        std::string sql = "INSERT torrent_data (info_hash,name,destination,finished,status,priority,uploaded,"
                          "downloaded,start_time,end_time) VALUES ";
        for (int i = first; i < std::min(count, first + batch); ++i) {
            if (i != first) sql += ',';
            sql += "('" + HexOf(i) + "'," + raw.Quote(NameOf(i)) + "," +
                   raw.Quote("/srv/downloads/" + std::string(i % 3 ? "Filme" : "Ablage & Co") + "/") + "," +
                   std::to_string(i % 2) + ",1,2," + std::to_string(i * 1000003ull) + "," +
                   std::to_string(i * 999983ull) + ",NOW() - INTERVAL " + std::to_string(i) + " MINUTE," +
                   (i % 4 ? "NOW() - INTERVAL " + std::to_string(i / 2) + " MINUTE" : std::string("NULL")) + ")";
        }
        if (!raw.Exec(sql)) return false;
    }
    return true;
}

// Each measured run once per round, in turn, so that all of them see the
// same load of the machine; the medians.
std::vector<double> Medians(int rounds, const std::vector<std::function<void()>>& runs) {
    for (const auto& run : runs) run(); // warm: the server's caches, the client library
    std::vector<std::vector<double>> times(runs.size());
    for (int i = 0; i < rounds; ++i)
        for (size_t k = 0; k < runs.size(); ++k) {
            double t0 = Now();
            runs[k]();
            times[k].push_back(Now() - t0);
        }
    std::vector<double> medians;
    for (auto& t : times) medians.push_back(Median(t));
    return medians;
}

// The local search dialog with its search reachable from here.
class CTimedDialog : public CLokalerDatenbankDlg {
public:
    CTimedDialog(CDatenbankVerbindung* db) : CLokalerDatenbankDlg(db), m_pDb(db) {}
    void SearchFor(const CStringW& name) { Search(L"", name); }
    // The search as one page, the list's whole markup at once.
    void SearchAsOnePage(const CStringW& name) {
        SetElementHtml(L"TorrentListe", LokaleSuche(m_pDb->m_pTorrentDataTable.get(), WideToUtf8(name), ""));
    }

private:
    CDatenbankVerbindung* m_pDb;
};

struct SDialogFigures {
    double firstScreen = 0;   // until the first screenful is laid out, the list's whole height reserved
    double wholeList = 0;     // until every row is in the page, laid out
    double longestWait = 0;   // the longest answer of the view while the rows follow
    double onePage = 0;       // the whole list as one page (the way before)
    double reservedShare = 0; // the page's height at the first screenful over its height at the end
    size_t rows = 0, onePageRows = 0;
};

// The dialog's search for `typed`: the list as the dialog shows it (a
// screenful first, the rest in steps) and, in alternating rounds, the same
// list as one page; medians. False when the page did not settle.
bool DialogSearch(CDatenbankVerbindung* db, const wchar_t* typed, int rounds, SDialogFigures& f) {
    CTimedDialog dlg(db);
    std::vector<double> first, whole, waits, onePage, shares;
    bool settled = true;
    auto rowsShown = [&] {
        std::string rows;
        return dlg.RunGlueScript("var l = document.getElementById('TorrentListe'); l.offsetHeight;"
                                 " return String(l.getElementsByTagName('tr').length - 1);",
                                 rows, 60000)
                   ? size_t(std::atol(rows.c_str()))
                   : 0;
    };
    auto pageHeight = [&] {
        std::string h;
        dlg.RunGlueScript("return String(document.documentElement.scrollHeight);", h, 60000);
        return std::atof(h.c_str());
    };
    TestSupport::RunFromLoop([&] {
        auto applied = [&] { return dlg.IsWindowVisible() && dlg.IsPageLoaded() && dlg.ChangesApplied(); };
        settled = Platform::PumpMessagesUntil(applied, 30000);
        for (int i = 0; settled && i <= rounds; ++i) {
            // As the dialog shows it.
            dlg.SetElementHtml(L"TorrentListe", std::string());
            settled = Platform::PumpMessagesUntil(applied, 30000);
            double t0 = Now();
            dlg.SearchFor(typed);
            settled = settled && Platform::PumpMessagesUntil([&] { return dlg.TableStepsShown() > 0; }, 60000);
            const double tFirst = Now() - t0;
            const double heightFirst = pageHeight();
            // The view's answers while the rest of the rows follow.
            double longest = 0;
            while (settled && !applied()) {
                const double p0 = Now();
                std::string answer;
                settled = dlg.RunGlueScript("return 'here';", answer, 60000);
                longest = std::max(longest, Now() - p0);
                Platform::PumpMessages(10);
                settled = settled && Now() - t0 < 120;
            }
            f.rows = rowsShown();
            const double tWhole = Now() - t0;
            const double heightWhole = pageHeight();

            // The same list as one page.
            dlg.SetElementHtml(L"TorrentListe", std::string());
            settled = settled && Platform::PumpMessagesUntil(applied, 30000);
            t0 = Now();
            dlg.SearchAsOnePage(typed);
            settled = settled && Platform::PumpMessagesUntil(applied, 60000);
            f.onePageRows = rowsShown();
            const double tOnePage = Now() - t0;
            if (i == 0) continue; // the first round warms up
            first.push_back(tFirst);
            whole.push_back(tWhole); // with the probes' own answers
            waits.push_back(longest);
            onePage.push_back(tOnePage);
            shares.push_back(heightWhole > 0 ? heightFirst / heightWhole : 0);
        }
        dlg.PostMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    dlg.DoModal();
    f.firstScreen = Median(first);
    f.wholeList = Median(whole);
    f.longestWait = Median(waits);
    f.onePage = Median(onePage);
    f.reservedShare = Median(shares);
    return settled;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (!std::getenv("TRELVANIX_TEST_DB_PORT")) {
        std::printf("no test database server: start tools/test-services/mariadb.sh and export what it prints\n");
        return 2;
    }
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;

    TestDatabase::CRawConnection raw;
    if (!raw.Connected()) {
        std::printf("cannot reach the test database: %s\n", raw.Error().c_str());
        return 2;
    }
    std::printf("storing %d torrent rows ...\n", count);
    if (!Fill(raw, count)) {
        std::printf("could not fill the table: %s\n", raw.Error().c_str());
        return 2;
    }
    auto db = TestDatabase::Connect(false);
    CRawSelect select;
    if (!db->IsConnected() || !select.Connected()) {
        std::printf("cannot connect: %s\n", WideToUtf8(db->GetErrorText()).c_str());
        return 2;
    }
    CTorrentDataTable* table = db->m_pTorrentDataTable.get();

    // "*" lists every row; "*.avi" a fifth of them.
    for (const char* typed : {"*", "*.avi"}) {
        const std::string sql = std::string("SELECT ") + CTorrentDataTable::kColumns +
                                " FROM torrent_data WHERE torrent_data.name LIKE '" + LikePattern(typed) +
                                "' ORDER BY torrent_data.name";
        long rawRows = 0;
        size_t tableRows = 0, pageBytes = 0, partRows = 0;
        std::vector<SSeitenZeile> rows;
        const std::vector<double> m = Medians(
            rounds, {[&] { rawRows = select.Run(sql); },
                     [&] {
                         rows.clear();
                         if (table->Search(LikePattern(typed), "", 0)) {
                             do
                                 rows.push_back(SeitenZeileAus(*table));
                             while (table->FetchNextRow());
                         }
                         tableRows = rows.size();
                     },
                     [&] { pageBytes = BuildSearchResult(rows).size(); },
                     [&] { partRows = BuildSearchResultParts(rows).rows.size(); },
                     [&] { partRows = LokaleSucheSeite(table, typed, "").rows.size(); }});
        const double tRaw = m[0], tTable = m[1], tPage = m[2], tParts = m[3], tSearch = m[4];
        std::printf("search \"%s\": %ld rows raw, %zu rows read, page %zu bytes (%zu rows in parts)\n", typed,
                    rawRows, tableRows, pageBytes, partRows);
        std::printf("  raw SELECT             %8.2f ms\n", tRaw * 1000);
        std::printf("  query + rows (table)   %8.2f ms\n", tTable * 1000);
        std::printf("  page from the rows     %8.2f ms (in parts, one per row: %.2f ms)\n", tPage * 1000,
                    tParts * 1000);
        std::printf("  search as the dialog   %8.2f ms, ratio to raw %.2f (goal <= 3)\n", tSearch * 1000,
                    tRaw > 0 ? tSearch / tRaw : 0);
    }
    if (std::getenv("DISPLAY")) {
        char tmpl[] = "/tmp/txsearchbench-XXXXXX";
        const std::string root = mkdtemp(tmpl);
        for (const char* sub : {"/home", "/config", "/run"}) std::filesystem::create_directories(root + sub);
        setenv("HOME", (root + "/home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
        Platform::InitUiThread();
        PlatformInitDisplay(&argc, &argv);
        {
            CWinApp app{L"Trelvanix"};
            for (const wchar_t* typed : {L"*", L"*.avi"}) {
                SDialogFigures f;
                const std::string text = WideToUtf8(CStringW(typed));
                if (!DialogSearch(db.get(), typed, std::max(3, rounds / 3), f)) {
                    std::printf("dialog \"%s\": the page did not settle\n", text.c_str());
                    continue;
                }
                std::printf("dialog \"%s\": %zu rows (one page %zu)\n", text.c_str(), f.rows, f.onePageRows);
                std::printf("  first screenful, list scrollable %8.2f ms (goal < 1000; page height %.0f%% of the "
                            "final)\n",
                            f.firstScreen * 1000, f.reservedShare * 100);
                std::printf("  every row laid out              %8.2f ms\n", f.wholeList * 1000);
                std::printf("  longest answer of the view      %8.2f ms (while the rows follow)\n",
                            f.longestWait * 1000);
                std::printf("  the list as one page (before)   %8.2f ms; first screenful / one page %.3f\n",
                            f.onePage * 1000, f.onePage > 0 ? f.firstScreen / f.onePage : 0);
            }
        }
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    } else {
        std::printf("no X display: the dialog itself is not timed\n");
    }
    for (const char* table : {"torrent_data", "unfinished_torrents"}) raw.Exec(std::string("DELETE FROM ") + table);
    return 0;
}
