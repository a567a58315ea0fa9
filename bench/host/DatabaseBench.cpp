// Loading and saving 500 torrents through the database beside the same
// through the queue file, in one run: the time from the main window's
// creation until every torrent window exists, and the time of its saving
// close, for each store in turn; the figures are medians, with the ratio
// database / queue file.
//
// Needs the private test server of tools/test-services/mariadb.sh (its
// TRELVANIX_TEST_DB_* variables, as tools/test-common.sh exports them).
//
// Usage: bench_host_database [count [rounds]]   (default 500 torrents, 5 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/database/TestDatabase.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::unique_ptr<CTorrentAnzeige> OpenWindow() {
    auto w = std::make_unique<CTorrentAnzeige>();
    // Each round builds a whole new main window; callers own it and destroy it when the pointer
    // goes.
    w->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0);
    return w;
}

// Returns 0 on an empty vector; with an even count it takes the upper of the two middle values.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    // Line-buffered, so progress lines show at once even when output is piped.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Exit code 2 marks a missing test server, distinct from a measured result.
    if (!std::getenv("TRELVANIX_TEST_DB_PORT")) {
        std::printf("no test database server: start tools/test-services/mariadb.sh and export what it prints\n");
        return 2;
    }
    // atoi yields 0 for text that is not a number; rounds is kept at least 1 by the max.
    const int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string root = TestSupport::UsePrivateFolders("txdbbench");
    for (const char* sub : {"/down", "/sources"}) fs::create_directories(root + sub);
    Platform::InitUiThread();

    // A clean database.
    {
        TestDatabase::CRawConnection raw;
        if (!raw.Connected()) {
            std::printf("cannot reach the test database: %s\n", raw.Error().c_str());
            return 2;
        }
        // Empties every table the program fills, so the database side starts from no torrents.
        for (const char* table : {"torrent_data", "unfinished_torrents", "resume_data", "piece_selection", "trackers",
                                  "nodes", "ip_filter"})
            raw.Exec(std::string("DELETE FROM ") + table);
    }

    CWinApp app{L"Trelvanix"};
    const std::string fileData = root + "/data/files/", dbData = root + "/data/db/", downDir = root + "/down/";
    fs::create_directories(fileData);
    fs::create_directories(dbData);
    TorrentTestKit::WriteManyTorrentsProfile(app, count);
    app.WriteProfileInt(L"Torrents", L"SeedingTime", 0);
    app.WriteProfileInt(L"Paths", L"ASDMode", 0);
    app.WriteProfileStringW(L"Paths", L"ASDSingle", Utf8ToWide(downDir));
    // Both stores are given the same server settings; only use() below switches between them.
    app.WriteProfileInt(L"Database", L"Torrents Via Database", 0);
    app.WriteProfileStringW(L"Database", L"Database URL", TestDatabase::Host());
    app.WriteProfileInt(L"Database", L"Database Port", TestDatabase::Port());
    app.WriteProfileStringW(L"Database", L"Database User", TestDatabase::User());
    app.WriteProfileStringW(L"Database", L"Database Password", TestDatabase::Password());
    // Switches the store and gives each its own torrent folder, so neither finds the other's saved
    // state.
    auto use = [&](bool database) {
        app.WriteProfileInt(L"Database", L"Use Database", database ? 1 : 0);
        app.WriteProfileStringW(L"Configuration", L"Torrents", Utf8ToWide(database ? dbData : fileData));
    };

    std::printf("making %d small torrents ...\n", count);
    const std::vector<std::string> sources = TorrentTestKit::MakeSmallTorrents(count, downDir, root + "/sources/");

    // Each store gets the torrents once, checks them and saves them at close.
    for (bool database : {false, true}) {
        use(database);
        auto w = OpenWindow();
        if (database && !w->DatabaseLink()) {
            std::printf("the program could not connect to the database\n");
            return 2;
        }
        for (const std::string& s : sources) w->AddTorrentFile(Utf8ToWide(s), false);
        Platform::PumpMessagesUntil(
            [&] {
                // Any window not yet seeding keeps the wait going; with no windows yet, the count
                // check alone decides.
                for (CTorrentDiagramm* t : w->TorrentListe().Windows())
                    if (!t->m_Handle.status({}).is_seeding) return false;
                return int(w->TorrentListe().Count()) >= count;
            },
            300000);
        w->SendMessageW(WM_CLOSE);
    }

    std::vector<double> load[2], save[2];
    size_t loaded[2] = {0, 0};
    for (int round = 0; round < rounds; ++round) {
        for (bool database : {false, true}) {
            use(database);
            // Taken before OpenWindow, so the load time includes the main window's creation.
            double t0 = Now();
            auto w = OpenWindow();
            w->SendMessageW(TXM_LOAD_TORRENTS);
            // If fewer than count torrents appear before the wait gives up, the round still
            // records its time; loaded keeps how many there were.
            Platform::PumpMessagesUntil([&] { return int(w->TorrentListe().Count()) >= count; }, 300000);
            load[database].push_back(Now() - t0);
            loaded[database] = w->TorrentListe().Count();
            double s0 = Now();
            // The close is sent, not posted, so the saving it does falls inside the measured
            // interval.
            w->SendMessageW(WM_CLOSE);
            save[database].push_back(Now() - s0);
        }
    }
    const double lf = Median(load[0]), ld = Median(load[1]), sf = Median(save[0]), sd = Median(save[1]);
    std::printf("torrents loaded: queue file %zu, database %zu (of %d)\n", loaded[0], loaded[1], count);
    std::printf("load: queue file %.3f s, database %.3f s, ratio %.2f (goal <= 2)\n", lf, ld, lf > 0 ? ld / lf : 0);
    std::printf("save: queue file %.3f s, database %.3f s, ratio %.2f (goal <= 2)\n", sf, sd, sf > 0 ? sd / sf : 0);
    std::error_code ec;
    // The error_code form keeps a failed clean-up from throwing at the end.
    fs::remove_all(root, ec);
    return 0;
}
