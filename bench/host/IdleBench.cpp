// The idle cost of many seeding torrents: N saved, complete torrents
// restored by the program (its own main, default settings but for ports of
// the system's choice and room to run all N), beside libtorrent alone
// holding the same torrents from the same resume data, both running at the
// same time as processes of their own. Once every torrent seeds (and a few
// seconds more), each process is watched for 30 s from outside, through
// /proc: its CPU time (all threads, the scheduler's account), the wakeups of its main thread (its
// voluntary context switches: each is one sleep in the main loop's poll,
// or a wait on a lock) and of all its threads, and its resident memory.
//
// Goals: at most 2 % of one core at 1,000 torrents, 5 % at 3,000, and the
// cost growing at most linearly with N.
//
// Needs a display (DISPLAY): the program's windows are real windows.
//
// Usage: bench_host_idle [count ...]   (default 1000 3000)
// BENCH_IDLE_SECONDS sets the watched time (default 30); with
// BENCH_IDLE_PERF=<file> perf records the program meanwhile (<file>.<count>);
// BENCH_IDLE_WRAP="<command ...>" runs the measured program under that
// command (valgrind --tool=callgrind ..., say).
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <libtorrent/alert.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/TrelvanixProgramm.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/File.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackSession.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

constexpr const char* kSeeding = "ALL SEEDING";

std::string ReadFile(const std::string& path) {
    std::string bytes;
    ReadWholeFile(CStringW(path.c_str()), bytes);
    return bytes;
}

// ---- the program, in a process of its own ---------------------------------------------

// Tells the bench (one line on the output) when every torrent window has
// seen its torrent seed, then stops looking.
class CSeedWatch : public CWnd {
public:
    CSeedWatch(CTorrentAnzeige* main, size_t count) : m_main(main), m_count(count) {
        CreateEx(0, L"TrelvanixBenchWatch", L"", 0, CRect(0, 0, 1, 1), nullptr, 0);
        SetTimer(1, 250, nullptr);
    }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_TIMER) return CWnd::WindowProc(message, wParam, lParam);
        if (m_main->TorrentListe().Count() < m_count) return 0;
        for (CTorrentDiagramm* t : m_main->TorrentListe().Windows())
            if (!t->m_pStatus || !t->m_pStatus->is_seeding) return 0;
        KillTimer(1);
        std::printf("%s\n", kSeeding);
        std::fflush(stdout);
        return 0;
    }

private:
    CTorrentAnzeige* m_main;
    size_t m_count;
};

class CWatchedProgram : public CTrelvanixProgramm {
public:
    explicit CWatchedProgram(size_t count) : m_count(count) {}
    BOOL InitInstance() override {
        if (!CTrelvanixProgramm::InitInstance()) return FALSE;
        m_watch = std::make_unique<CSeedWatch>(m_pMainWindow, m_count);
        return TRUE;
    }
    int ExitInstance() override {
        m_watch.reset();
        return CTrelvanixProgramm::ExitInstance();
    }

private:
    size_t m_count;
    std::unique_ptr<CSeedWatch> m_watch;
};

int RunProgram(size_t count) {
    // As the program's own main does, under the program's own name (its
    // settings file is named after it).
    new CWatchedProgram(count); // the application object lives until the end
    AfxBlockTerminationSignals();
    char name[] = "Trelvanix";
    char* argv[] = {name, nullptr};
    return AfxWinMain(1, argv);
}

// ---- libtorrent alone, in a process of its own ----------------------------------------

int RunPlain(const std::string& dataDir, const std::string& downDir) {
    lt::session session(TestSupport::LoopbackSessionParams(TestSupport::LoopbackSettings(true), false));
    std::vector<lt::torrent_handle> handles;
    for (const auto& e : fs::directory_iterator(dataDir)) {
        if (e.path().extension() != ".ResumeData") continue;
        lt::error_code ec;
        lt::add_torrent_params p = lt::read_resume_data(ReadFile(e.path().string()), ec);
        if (ec) continue;
        p.ti = std::make_shared<lt::torrent_info>(ReadFile(dataDir + p.name + ".torrent"), lt::from_span);
        p.save_path = downDir;
        p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        handles.push_back(session.add_torrent(std::move(p)));
    }
    bool told = false;
    for (;;) {
        // What a minimal client does: wait for alerts and take them.
        session.wait_for_alert(std::chrono::seconds(1));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        if (told) continue;
        bool all = !handles.empty();
        for (const lt::torrent_handle& h : handles)
            if (!h.status({}).is_seeding) {
                all = false;
                break;
            }
        if (all) {
            std::printf("%s %zu\n", kSeeding, handles.size());
            std::fflush(stdout);
            told = true;
        }
    }
}

// ---- watching a process from outside --------------------------------------------------

struct SUse {
    double cpu = 0;       // seconds, all threads
    double mainCpu = 0;   // seconds, the main thread
    long mainWakeups = 0; // voluntary context switches of the main thread
    long allWakeups = 0;  // of all threads
    long rssKiB = 0;
};

// Nanoseconds a thread has run (the scheduler's own account, finer than the
// clock ticks of /proc/<pid>/stat).
double CpuOf(const std::string& schedstatPath) {
    std::istringstream in(TestSupport::ReadBytes(schedstatPath));
    double ns = 0;
    in >> ns;
    return ns / 1e9;
}

long StatusValue(const std::string& path, const std::string& key) {
    std::istringstream in(TestSupport::ReadBytes(path));
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0 && line.size() > key.size() && line[key.size()] == ':')
            return std::atol(line.c_str() + key.size() + 1);
    return 0;
}

SUse UseOf(pid_t pid) {
    SUse u;
    const std::string proc = "/proc/" + std::to_string(pid);
    u.mainCpu = CpuOf(proc + "/task/" + std::to_string(pid) + "/schedstat");
    u.mainWakeups = StatusValue(proc + "/task/" + std::to_string(pid) + "/status", "voluntary_ctxt_switches");
    // The threads that run now (the idle processes start and end none).
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(proc + "/task", ec)) {
        u.cpu += CpuOf(task.path().string() + "/schedstat");
        u.allWakeups += StatusValue(task.path().string() + "/status", "voluntary_ctxt_switches");
    }
    u.rssKiB = StatusValue(proc + "/status", "VmRSS");
    return u;
}

std::string Self() {
    return fs::read_symlink("/proc/self/exe").string();
}

struct SResult {
    int count = 0;
    double cpu = 0, mainCpu = 0, mainWakeups = 0, allWakeups = 0;
    long rssKiB = 0;
    double plainCpu = 0, plainWakeups = 0, plainAllWakeups = 0;
    long plainRssKiB = 0;
};

bool Measure(int count, int seconds, SResult& r) {
    r.count = count;
    const std::string root = TestSupport::UsePrivateFolders("txidle");
    const std::string dataDir = root + "/data/Trelvanix/Torrents/";
    const std::string downDir = root + "/down/";
    fs::create_directories(dataDir);
    fs::create_directories(downDir);
    {
        CWinApp app(L"Trelvanix");
        app.SetRegistryKey(L"Brenvolt");
        app.WriteProfileStringW(L"Configuration", L"Torrents", CStringW(dataDir.c_str()));
        TorrentTestKit::WriteManyTorrentsProfile(app, count);
    }
    std::printf("making %d small torrents ...\n", count);
    // The default seeding goal of a torrent added with default settings:
    // its countdown runs (and its text changes every second).
    TorrentTestKit::SaveSmallTorrentsQueue(count, downDir, dataDir, {{L"Seeding", L"7200000"}});

    const std::vector<std::string> program = {Self(), "--program", std::to_string(count)};
    {
        // A first run checks the data and saves every torrent's resume data at close.
        std::printf("first run: checking and saving ...\n");
        TestSupport::CChildProcess first(program);
        if (!first.WaitForLine(kSeeding, 600000)) {
            std::printf("the first run did not seed every torrent\n");
            return false;
        }
        first.Signal(SIGTERM);
        if (first.WaitExit(600000) != 0) {
            std::printf("the first run did not end well\n");
            return false;
        }
    }

    std::printf("second run: restoring, beside libtorrent alone ...\n");
    TestSupport::CChildProcess plain({Self(), "--plain", dataDir, downDir});
    std::vector<std::string> measured = program;
    if (const char* wrap = std::getenv("BENCH_IDLE_WRAP")) {
        // The measured run under another program (a profiler).
        std::istringstream words(wrap);
        std::vector<std::string> prefix;
        for (std::string w; words >> w;)
            prefix.push_back(w);
        measured.insert(measured.begin(), prefix.begin(), prefix.end());
    }
    TestSupport::CChildProcess run(measured);
    const auto t0 = std::chrono::steady_clock::now();
    if (!run.WaitForLine(kSeeding, 600000) || !plain.WaitForLine(kSeeding, 600000)) {
        std::printf("not every torrent seeds\n");
        return false;
    }
    std::printf("every torrent seeds after %.1f s; watching for %d s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), seconds);
    // The last of the start-up (resume data, the DHT node's first round) settles.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const SUse a0 = UseOf(run.Pid()), b0 = UseOf(plain.Pid());
    const auto w0 = std::chrono::steady_clock::now();
    if (const char* perfData = std::getenv("BENCH_IDLE_PERF")) {
        // A profile of the program over the watched time (perf record).
        TestSupport::OutputOf({"perf", "record", "-F", "1999", "--call-graph", "dwarf,16384", "-o",
                               perfData + ("." + std::to_string(count)), "-p", std::to_string(run.Pid()),
                               "--", "sleep", std::to_string(seconds)},
                              true, std::chrono::seconds(seconds + 60));
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
    }
    const SUse a1 = UseOf(run.Pid()), b1 = UseOf(plain.Pid());
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    r.cpu = (a1.cpu - a0.cpu) / wall;
    r.mainCpu = (a1.mainCpu - a0.mainCpu) / wall;
    r.mainWakeups = double(a1.mainWakeups - a0.mainWakeups) / wall;
    r.allWakeups = double(a1.allWakeups - a0.allWakeups) / wall;
    r.rssKiB = a1.rssKiB;
    r.plainCpu = (b1.cpu - b0.cpu) / wall;
    r.plainWakeups = double(b1.mainWakeups - b0.mainWakeups) / wall;
    r.plainAllWakeups = double(b1.allWakeups - b0.allWakeups) / wall;
    r.plainRssKiB = b1.rssKiB;
    run.Signal(SIGKILL);
    plain.Signal(SIGKILL);
    run.WaitExit(60000);
    plain.WaitExit(60000);
    fs::remove_all(root);
    return true;
}

void PrintLoad(const char* when) {
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("processors: %ld, load average %s: %.2f %.2f %.2f\n", sysconf(_SC_NPROCESSORS_ONLN), when,
                load[0], load[1], load[2]);
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::string(argv[1]) == "--program") return RunProgram(size_t(std::atol(argv[2])));
    if (argc > 3 && std::string(argv[1]) == "--plain") return RunPlain(argv[2], argv[3]);
    if (!std::getenv("DISPLAY")) {
        std::printf("needs a display (DISPLAY)\n");
        return 1;
    }
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {1000, 3000};
    const int seconds =
        std::getenv("BENCH_IDLE_SECONDS") ? std::max(1, std::atoi(std::getenv("BENCH_IDLE_SECONDS"))) : 30;
    PrintLoad("at the start");
    std::vector<SResult> results;
    for (int count : counts) {
        SResult r;
        if (!Measure(count, seconds, r)) return 1;
        results.push_back(r);
    }
    PrintLoad("at the end");
    std::printf("\n%-9s %-23s %-10s %-21s %-21s %-19s\n", "torrents", "CPU, % of one core", "goal",
                "main-loop wakeups/s", "all threads' waits/s", "resident memory");
    for (const SResult& r : results) {
        const char* goal = r.count <= 1000 ? "<= 2 %" : r.count <= 3000 ? "<= 5 %" : "";
        char cpu[64], wake[64], all[64], rss[64];
        std::snprintf(cpu, sizeof cpu, "%.2f (alone %.2f)", r.cpu * 100, r.plainCpu * 100);
        std::snprintf(wake, sizeof wake, "%.0f (alone %.0f)", r.mainWakeups, r.plainWakeups);
        std::snprintf(all, sizeof all, "%.0f (alone %.0f)", r.allWakeups, r.plainAllWakeups);
        std::snprintf(rss, sizeof rss, "%ld MiB (alone %ld)", r.rssKiB / 1024, r.plainRssKiB / 1024);
        std::printf("%-9d %-23s %-10s %-21s %-21s %-19s\n", r.count, cpu, goal, wake, all, rss);
    }
    for (const SResult& r : results)
        std::printf(
            "%d torrents: program / libtorrent alone %.1f x; main thread %.2f %% of one core; %.2f us of "
            "CPU per torrent and second\n",
            r.count, r.plainCpu > 0 ? r.cpu / r.plainCpu : 0.0, r.mainCpu * 100, r.cpu / r.count * 1e6);
    if (results.size() > 1) {
        const SResult &lo = results.front(), &hi = results.back();
        std::printf("growth from %d to %d torrents: %.2f x the CPU for %.2f x the torrents\n", lo.count,
                    hi.count, lo.cpu > 0 ? hi.cpu / lo.cpu : 0.0, double(hi.count) / lo.count);
    }
    return 0;
}
