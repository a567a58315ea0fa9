// Prints the download rate of the program's session for a 1 GiB torrent
// from one seed on 127.0.0.1 (aria2c), the rate of a plain
// python3-libtorrent downloader from the same seed, and the program's CPU
// seconds (all threads, and its user-interface thread alone: the
// program's own work beside the engine's).
//
// Usage: bench_host_download [MiB]   (default 1024; BENCH_VERBOSE=1 shows progress)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include <libtorrent/torrent_status.hpp>

#include "platform/Messages.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "tests/host/TorrentTestKit.h"
#include "platform/WinApp.h"

using namespace TorrentTestKit;
namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    size_t mib = argc > 1 ? size_t(std::atol(argv[1])) : 1024;
    char tmpl[] = "/tmp/txbench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    for (const char* sub : {"/home", "/config", "/data", "/run", "/seed", "/dl1", "/dl2"})
        fs::create_directories(root + sub);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    Platform::InitUiThread();

    std::printf("making %zu MiB of data and its torrent ...\n", mib);
    std::fflush(stdout);
    CTracker tracker;
    if (!tracker.Start()) return 1;
    std::string seedDir = root + "/seed/";
    MakeFile(seedDir + "payload.bin", mib << 20, 11);
    std::string torrent = root + "/payload.torrent";
    CChildProcess maker;
    maker.Start({"mktorrent", "-l", "20", "-t", "4", "-a", tracker.Announce(), "-o", torrent, seedDir + "payload.bin"});
    if (maker.WaitExit(600000) != 0) return 1;
    tracker.Allow({InfoHashOf(torrent)});

    CChildProcess seed;
    int seedPort = FreePort();
    seed.Start({"aria2c", "--seed-ratio=0.0", "--check-integrity=true", "--bt-seed-unverified=false",
                "--enable-dht=false", "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                "--listen-port=" + std::to_string(seedPort), "--summary-interval=0", "--console-log-level=warn",
                "-d", seedDir, torrent});
    std::printf("seed checks its data ...\n");
    for (int i = 0; i < 6000 && tracker.Seeds(InfoHashOf(torrent)) < 1; ++i) usleep(100000);

    // The program.
    CWinApp app{L"Trelvanix"};
    WriteLoopbackProfile(app, root + "/data/Trelvanix/Torrents/", root + "/dl1/");
    app.WriteProfileInt(L"Connection", L"MaxDownloadRate", -1);
    double rateProgram = 0, cpuAll = 0, cpuUi = 0;
    {
        CTorrentAnzeige w;
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0);
        double cpu0 = ProcessCpu(), ui0 = ThreadCpu(), t0 = Now();
        PostMessageOwningLParam(w.m_hWnd, TXM_ADD_TORRENT_FILE, 0, std::make_unique<CStringW>(CStringW(torrent.c_str())));
        bool done = false;
        for (int waited = 0; !done && waited < 9000; ++waited) {
            Platform::PumpMessages(200);
            if (w.TorrentListe().Count() == 0) continue;
            auto st = w.TorrentListe().Windows().front()->m_Handle.status({});
            done = st.is_finished;
            if (getenv("BENCH_VERBOSE") && waited % 5 == 0)
                std::printf("  %.1f%% peers %d\n", st.progress * 100, st.num_peers);
        }
        double t1 = Now();
        cpuAll = ProcessCpu() - cpu0;
        cpuUi = ThreadCpu() - ui0;
        rateProgram = done ? double(mib) / (t1 - t0) : 0;
        w.DestroyWindow();
    }

    // A plain libtorrent client from the same seed.
    CChildProcess plain;
    double t0 = Now();
    StartPeer(plain, torrent, root + "/dl2/", {"--leech"}, false);
    bool plainDone = plain.WaitForLine("FINISHED", 1800000);
    double ratePlain = plainDone ? double(mib) / (Now() - t0) : 0;
    plain.Stop();
    seed.Stop();
    tracker.Stop();

    std::printf("program:               %8.1f MiB/s\n", rateProgram);
    std::printf("plain libtorrent:      %8.1f MiB/s (python3-libtorrent, includes its start-up)\n", ratePlain);
    std::printf("program / plain:       %8.1f %%\n", ratePlain > 0 ? 100.0 * rateProgram / ratePlain : 0.0);
    std::printf("program CPU seconds:   %8.2f (all threads)\n", cpuAll);
    std::printf("program's own thread:  %8.2f s = %.2f %% of its CPU time\n", cpuUi,
                cpuAll > 0 ? 100.0 * cpuUi / cpuAll : 0.0);
    fs::remove_all(root);
    return 0;
}
