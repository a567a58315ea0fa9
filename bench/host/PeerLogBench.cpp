// What the engine's peer log costs a download: the program's session (own
// DHT node running, which turns the peer log on for the nodes' PORT
// messages) downloads one torrent from a python3-libtorrent seed on
// loopback, once with the peer log on and once with it taken out of the
// alert mask, in alternating rounds (on, off, off, on, ...).
//
// Each round prints the rate from add to finish, the process's CPU seconds
// (all threads: engine, own node, user interface), and the alerts per second
// the engine queued (counted on its own thread as they are posted), the peer
// log's among them; the end prints the medians.
//
// Usage: bench_host_peer_log [MiB [rounds]]   (default 256 MiB, 3 rounds of each)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

#include "host/SessionConfig.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"

using namespace TorrentTestKit;
namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

// Ten minutes per round; a download still running then is reported as not finished.
constexpr DWORD kRoundLimitMs = 600000;

// Seconds on the steady clock as a double; only differences between two calls are used.
double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User plus system time of all the process's threads; seconds and microseconds are summed
// separately and joined.
double ProcessCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Returns 0 for an empty list. An even count averages the two middle values, so {2, 4, 6, 8} gives
// 5.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// On the engine's thread: the moment the torrent is complete, and the
// alerts the engine queued (those it dropped never reach a plugin).
struct SWatch : lt::plugin {
    // Written on the engine's thread and read by the window thread's wait loop, hence atomic; 0
    // means not finished yet.
    std::atomic<double> finishedAt{0};
    std::atomic<long> alerts{0}, peerLog{0};
    // Declaring alert_feature is what makes the engine call on_alert.
    lt::feature_flags_t implemented_features() override { return alert_feature; }
    void on_alert(const lt::alert* a) override {
        ++alerts;
        if (a->type() == lt::peer_log_alert::alert_type) ++peerLog;
    }
    struct STorrent : lt::torrent_plugin {
        explicit STorrent(SWatch& w) : watch(w) {}
        void on_state(lt::torrent_status::state_t s) override {
            // Either state marks the download complete; the time is taken on the engine's thread
            // at the transition.
            if (s == lt::torrent_status::finished || s == lt::torrent_status::seeding)
                watch.finishedAt = Now();
        }
        SWatch& watch;
    };
    // Each added torrent gets its own STorrent, which holds a plain reference, so the SWatch must
    // outlive every torrent.
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
        return std::make_shared<STorrent>(*this);
    }
};

struct SRound {
    bool done = false;
    double seconds = 0, megabytes = 0, cpu = 0;
    long alerts = 0, peerLog = 0;
    // A round that ended before it was timed has 0 seconds and yields 0 rates. Otherwise 256 MiB
    // in 8 s gives 32 MiB/s.
    double Rate() const { return seconds > 0 ? megabytes / seconds : 0; }
    double AlertRate() const { return seconds > 0 ? double(alerts) / seconds : 0; }
    double PeerLogRate() const { return seconds > 0 ? double(peerLog) / seconds : 0; }
};

// Each round uses its own folder r<n>, a freshly written profile and a new main window. It returns
// done = false with zero figures if the session or its DHT node is missing.
SRound RunRound(CWinApp& app, const std::string& root, int n, const std::string& torrent, size_t mib,
                bool peerLog) {
    SRound r;
    const std::string dir = root + "/r" + std::to_string(n);
    fs::create_directories(dir + "/data");
    fs::create_directories(dir + "/dl");
    // The profile is written before the main window is created below.
    WriteLoopbackProfile(app, dir + "/data/", dir + "/dl/");
    {
        CTorrentAnzeige w;
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0);
        // The own DHT node is what turns the peer log on, so without it a round measures nothing
        // and is dropped.
        if (!w.Session() || !w.DHTService()) {
            std::printf("the program's session or its DHT node did not start\n");
            w.DestroyWindow();
            return r;
        }
        // With the peer log off, the session's alert mask is replaced after the window has set the
        // session up.
        if (!peerLog) {
            lt::settings_pack pack;
            pack.set_int(lt::settings_pack::alert_mask, ProgramAlertMask(false));
            w.Session()->apply_settings(std::move(pack));
        }
        // The plugin is added before the torrent, so it counts every alert of the download.
        auto watch = std::make_shared<SWatch>();
        w.Session()->add_extension(watch);
        // SendMessageW returns only once the message is handled, so this work falls before the
        // clock starts.
        w.SendMessageW(TXM_LOAD_TORRENTS);
        const double cpu0 = ProcessCpu(), t0 = Now();
        w.AddTorrentFile(CStringW(torrent.c_str()), false);
        r.done = Platform::PumpMessagesUntil([&] { return watch->finishedAt > 0; }, kRoundLimitMs);
        // Using the engine's own finish time leaves out the wait loop's polling delay; an
        // unfinished round ends now.
        const double t1 = r.done ? double(watch->finishedAt) : Now();
        r.seconds = t1 - t0;
        r.cpu = ProcessCpu() - cpu0;
        r.alerts = watch->alerts;
        r.peerLog = watch->peerLog;
        // An unfinished round reports what the first torrent window has done so far, with
        // 1,048,576 bytes per MiB; 134,217,728 bytes give 128 MiB.
        if (r.done) {
            r.megabytes = double(mib);
        } else if (w.TorrentListe().Count() > 0) {
            r.megabytes = double(w.TorrentListe().Windows().front()->m_Handle.status({}).total_wanted_done) /
                          1048576.0;
        }
        w.DestroyWindow();
    }
    // Removing the folder after each round keeps at most one round's download on disk.
    fs::remove_all(dir);
    return r;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Zero or negative sizes become 1 MiB; the size goes on as mib << 20 bytes, so 256 gives
    // 268,435,456.
    const size_t mib = argc > 1 ? size_t(std::max(1L, std::atol(argv[1]))) : 256;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    char tmpl[] = "/tmp/txpeerlog-XXXXXX";
    const std::string root = mkdtemp(tmpl);
    for (const char* sub : {"/home", "/config", "/data", "/run", "/seed"})
        fs::create_directories(root + sub);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    Platform::InitUiThread();
    // Every message box is answered with IDOK at once, so none can stall the wait loop.
    Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });

    std::printf("making %zu MiB of data and its torrent ...\n", mib);
    CTracker tracker;
    SPayload payload;
    const std::string seedDir = root + "/seed/";
    if (!MakeTrackedPayload(tracker, seedDir, mib << 20, 31, payload)) {
        std::printf("the payload, its torrent or the tracker failed\n");
        return 1;
    }
    // The payload's bytes are not needed once written; shrink_to_fit gives back the memory that
    // clear alone keeps.
    payload.content.clear();
    payload.content.shrink_to_fit();
    CChildProcess seed;
    if (!StartPeer(seed, payload.torrentPath, seedDir, {}, true)) {
        std::printf("the seed did not come up\n");
        return 1;
    }
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%ld cores, load average %.1f %.1f %.1f at the start\n", sysconf(_SC_NPROCESSORS_ONLN), load[0],
                load[1], load[2]);

    CWinApp app{L"Trelvanix"};
    // Index 1 holds the rounds with the peer log on and index 0 those with it off.
    std::vector<double> rate[2], cpu[2], alerts[2];
    int n = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 2; ++k) {
            // Even rounds run on, then off; odd rounds run off, then on, which gives on, off, off,
            // on, on, off and so on.
            const bool on = (k == 0) == (round % 2 == 0);
            SRound r = RunRound(app, root, ++n, payload.torrentPath, mib, on);
            std::printf("round %d, peer log %-3s %s %7.2f s %8.1f MiB/s   CPU %6.2f s   alerts %9.0f/s "
                        "(peer log %9.0f/s)\n",
                        n, on ? "on" : "off", r.done ? "" : "(NOT FINISHED)", r.seconds, r.Rate(), r.cpu,
                        r.AlertRate(), r.PeerLogRate());
            rate[on].push_back(r.Rate());
            cpu[on].push_back(r.cpu);
            alerts[on].push_back(r.AlertRate());
        }
    }
    seed.Stop();
    tracker.Stop();
    Platform::SetMessageBoxHook(nullptr);

    getloadavg(load, 3);
    std::printf("\nload average %.1f %.1f %.1f at the end\n", load[0], load[1], load[2]);
    std::printf("medians of %d rounds each, %zu MiB:\n", rounds, mib);
    for (int on : {1, 0})
        std::printf("  peer log %-3s %8.1f MiB/s   CPU %6.2f s   alerts %9.0f/s\n", on ? "on" : "off",
                    Median(rate[on]), Median(cpu[on]), Median(alerts[on]));
    const double off = Median(rate[0]), offCpu = Median(cpu[0]);
    // With 90 MiB/s on and 100 MiB/s off this prints 90.0 %; an off median of 0 prints 0.
    std::printf("  on / off: rate %.1f %%, CPU %.1f %%\n", off > 0 ? 100 * Median(rate[1]) / off : 0.0,
                offCpu > 0 ? 100 * Median(cpu[1]) / offCpu : 0.0);
    fs::remove_all(root);
    return 0;
}
