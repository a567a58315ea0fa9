// The download rate of the program's session for one torrent from one seed
// on loopback, beside a plain python3-libtorrent client (bench_peer.py)
// from the same seed, in alternating rounds (program, plain, plain,
// program, ...), for two kinds of seed: aria2c and python3-libtorrent.
//
// Both clocks start when the torrent is added and stop when the engine
// reports it finished; the time from the client's own start (its process or
// its main window) is printed beside it. The payload is read once before the
// rounds, so every round finds the seed's data in the page cache, and every
// round downloads into a fresh folder. Both sides use the engine settings
// the program chooses where it has a choice (encryption enabled both ways,
// uTP on, one connection per peer address); the settings that still differ
// are printed. The program is 127.0.0.1; the seed and the plain client have
// loopback addresses of their own (the tracker lists a client to itself,
// and the refused connection to its own port bans its own address in it). One more round per seed runs the program with the settings a new
// user gets (upload limit 10240 less the DHT node's share): its rate beside
// the rounds without limits.
//
// Each round prints its connections (half-way through the download), and
// the engine's own counters when it finished; the end prints the medians.
//
// Usage: bench_host_download [MiB [rounds [aria2c|python|both]]]
//        (default 1024 MiB, 3 rounds, both seeds; BENCH_VERBOSE=1 shows progress)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_connection_handle.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_status.hpp>

#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"

using namespace TorrentTestKit;
namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

constexpr double kRoundLimit = 600; // seconds

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double ProcessCpu() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// User and system seconds of another process, from /proc.
double ChildCpu(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i)
        if (i == 14 || i == 15) ticks += std::atof(f.c_str());
    return ticks / double(sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The counters printed for both clients (the same names bench_peer.py prints).
const char* const kCounters[] = {"net.recv_bytes",
                                 "net.recv_payload_bytes",
                                 "net.sent_bytes",
                                 "net.recv_ip_overhead_bytes",
                                 "net.sent_ip_overhead_bytes",
                                 "peer.num_peers_connected",
                                 "peer.num_peers_half_open",
                                 "peer.num_tcp_peers",
                                 "peer.num_utp_peers",
                                 "peer.num_peers_down_interested",
                                 "peer.num_peers_down_unchoked",
                                 "disk.queued_disk_jobs",
                                 "disk.num_write_jobs",
                                 "disk.num_blocks_written",
                                 "peer.perm_peers",
                                 "peer.connect_timeouts"};

std::string ConnectionText(const lt::peer_info& p) {
    std::string text = p.ip.address().to_string() + ":" + std::to_string(p.ip.port());
    text += (p.flags & lt::peer_info::local_connection) ? " out" : " in";
    text += (p.flags & lt::peer_info::utp_socket) ? " utp" : " tcp";
    text +=
        (p.flags & (lt::peer_info::rc4_encrypted | lt::peer_info::plaintext_encrypted)) ? " enc" : " plain";
    return text;
}

// Notes the moment the engine's torrent turns finished or seeding, on the
// engine's own thread, so the program's clock stops when the engine knows
// and the waiting asks the engine nothing.
struct SFinishWatch : lt::plugin {
    std::atomic<double> finishedAt{0};
    struct STorrent : lt::torrent_plugin {
        explicit STorrent(SFinishWatch& w) : watch(w) {}
        // With BENCH_VERBOSE=1 every connection's end and its reason.
        struct SPeer : lt::peer_plugin {
            explicit SPeer(const lt::peer_connection_handle& p) : peer(p) {}
            void on_disconnect(const lt::error_code& ec) override {
                std::printf("    connection %s:%d %s ended: %s\n", peer.remote().address().to_string().c_str(),
                            int(peer.remote().port()), peer.is_outgoing() ? "out" : "in", ec.message().c_str());
            }
            lt::peer_connection_handle peer;
        };
        std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& p) override {
            if (!std::getenv("BENCH_VERBOSE")) return nullptr;
            return std::make_shared<SPeer>(p);
        }
        void on_state(lt::torrent_status::state_t s) override {
            if (s == lt::torrent_status::finished || s == lt::torrent_status::seeding)
                watch.finishedAt = Now();
        }
        SFinishWatch& watch;
    };
    std::shared_ptr<lt::torrent_plugin> new_torrent(const lt::torrent_handle&, lt::client_data_t) override {
        return std::make_shared<STorrent>(*this);
    }
};

// Runs the user-interface thread's own event loop (as the program's does)
// until check() says the round is over; check() runs ten times a second.
class CRoundClock : public CWnd {
public:
    std::function<bool()> check;
    void Run() {
        CreateEx(0, L"BenchRoundClock", L"", 0, CRect(0, 0, 1, 1), nullptr, 0);
        SetTimer(1, 100, nullptr);
        Platform::RunNestedLoop();
        DestroyWindow();
    }

protected:
    void OnTimer(UINT_PTR id) override {
        if (id != 1 || !check()) return;
        KillTimer(1);
        Platform::EndNestedLoop();
    }
};

struct SRound {
    std::string client; // "program", "plain", "program (defaults)"
    bool done = false;
    double addToFinish = 0; // seconds
    double fromStart = 0;   // seconds from the client's own start
    double megabytes = 0;   // MiB downloaded
    double cpu = 0, uiCpu = 0;
    std::vector<std::string> connections;
    std::string counters;
    double Rate() const { return addToFinish > 0 ? megabytes / addToFinish : 0; }
};

struct SBench {
    std::string root;
    size_t mib = 1024;
    int round = 0;
};

// The loopback addresses of the seed and of the plain client.
constexpr char kSeedAddress[] = "127.0.0.2";
constexpr char kPlainAddress[] = "127.0.0.3";

// The settings of the plain client (bench_peer.py) as a pack over the engine's defaults.
lt::settings_pack PlainSettings() {
    lt::settings_pack p = lt::default_settings();
    p.set_bool(lt::settings_pack::enable_dht, false);
    p.set_bool(lt::settings_pack::enable_lsd, false);
    p.set_bool(lt::settings_pack::enable_upnp, false);
    p.set_bool(lt::settings_pack::enable_natpmp, false);
    p.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    p.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_enabled);
    p.set_int(lt::settings_pack::in_enc_policy, lt::settings_pack::pe_enabled);
    return p;
}

// The settings in which the program's session differs from the plain client,
// leaving out names, addresses and ports.
std::string SettingsDifference(const lt::settings_pack& program) {
    lt::settings_pack plain = PlainSettings();
    std::string out;
    auto skip = [](const std::string& n) {
        return n == "user_agent" || n == "peer_fingerprint" || n == "listen_interfaces" ||
               n == "alert_mask" || n == "outgoing_port" || n == "num_outgoing_ports" ||
               n == "max_retry_port_bind" || n == "handshake_client_version";
    };
    for (int i = 0; i < lt::settings_pack::num_string_settings; ++i) {
        int n = lt::settings_pack::string_type_base + i;
        if (!skip(lt::name_for_setting(n)) && program.get_str(n) != plain.get_str(n))
            out += std::string(" ") + lt::name_for_setting(n) + "='" + program.get_str(n) + "' (plain '" +
                   plain.get_str(n) + "')";
    }
    for (int i = 0; i < lt::settings_pack::num_int_settings; ++i) {
        int n = lt::settings_pack::int_type_base + i;
        if (!skip(lt::name_for_setting(n)) && program.get_int(n) != plain.get_int(n))
            out += std::string(" ") + lt::name_for_setting(n) + "=" + std::to_string(program.get_int(n)) +
                   " (plain " + std::to_string(plain.get_int(n)) + ")";
    }
    for (int i = 0; i < lt::settings_pack::num_bool_settings; ++i) {
        int n = lt::settings_pack::bool_type_base + i;
        if (!skip(lt::name_for_setting(n)) && program.get_bool(n) != plain.get_bool(n))
            out += std::string(" ") + lt::name_for_setting(n) + "=" + (program.get_bool(n) ? "1" : "0");
    }
    return out.empty() ? " none" : out;
}

// The engine's counters, asked for once the download finished; the main
// window's timer does not run meanwhile (no messages are pumped).
std::string SessionCounters(lt::session& session) {
    session.post_session_stats();
    for (int i = 0; i < 50; ++i) {
        session.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (lt::alert* a : alerts)
            if (auto* stats = lt::alert_cast<lt::session_stats_alert>(a)) {
                std::string out;
                auto values = stats->counters();
                for (const char* name : kCounters) {
                    int idx = lt::find_metric_idx(name);
                    if (idx >= 0) out += std::string(" ") + name + "=" + std::to_string(values[idx]);
                }
                return out;
            }
    }
    return " (no statistics)";
}

// limit: seconds after which the round ends unfinished (its rate then
// counts the bytes it has).
SRound RunProgram(SBench& b, CWinApp& app, const std::string& torrent, bool defaults, double limit,
                  std::string* settings) {
    SRound r;
    r.client = defaults ? "program (defaults)" : "program";
    std::string dir = b.root + "/r" + std::to_string(++b.round);
    fs::create_directories(dir + "/data");
    fs::create_directories(dir + "/dl");
    WriteLoopbackProfile(app, dir + "/data/", dir + "/dl/");
    // The defaults a new user gets, or no limits at all.
    app.WriteProfileInt(L"Connection", L"MaxUploadRate", defaults ? 10240 : -1);
    app.WriteProfileInt(L"Connection", L"MaxDownloadRate", -1);
    double start = Now();
    {
        CTorrentAnzeige w;
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0);
        if (settings && w.Session()) *settings = SettingsDifference(w.Session()->get_settings());
        auto watch = std::make_shared<SFinishWatch>();
        if (w.Session()) w.Session()->add_extension(watch);
        double cpu0 = ProcessCpu(), ui0 = ThreadCpu(), t0 = Now();
        PostMessageOwningLParam(w.m_hWnd, TXM_ADD_TORRENT_FILE, 0,
                                std::make_unique<CStringW>(CStringW(torrent.c_str())));
        bool halfway = false;
        lt::torrent_status st;
        CRoundClock clock;
        clock.check = [&] {
            if (watch->finishedAt > 0 || Now() - t0 >= limit) return true;
            if (w.TorrentListe().Count() == 0 || halfway) return false;
            lt::torrent_handle h = w.TorrentListe().Windows().front()->m_Handle;
            if (h.status({}).progress >= 0.5f) {
                halfway = true;
                std::vector<lt::peer_info> peers;
                h.get_peer_info(peers);
                for (const lt::peer_info& p : peers)
                    r.connections.push_back(ConnectionText(p));
            }
            return false;
        };
        clock.Run();
        r.done = watch->finishedAt > 0;
        double t1 = r.done ? double(watch->finishedAt) : Now();
        r.addToFinish = t1 - t0;
        r.fromStart = t1 - start;
        if (!r.done && w.TorrentListe().Count() > 0)
            st = w.TorrentListe().Windows().front()->m_Handle.status({});
        r.megabytes = r.done ? double(b.mib) : double(st.total_wanted_done) / 1048576.0;
        r.cpu = ProcessCpu() - cpu0;
        r.uiCpu = ThreadCpu() - ui0;
        if (w.Session()) r.counters = SessionCounters(*w.Session());
        w.DestroyWindow();
    }
    fs::remove_all(dir);
    return r;
}

SRound RunPlain(SBench& b, const std::string& torrent) {
    SRound r;
    r.client = "plain";
    std::string dir = b.root + "/r" + std::to_string(++b.round) + "/";
    fs::create_directories(dir);
    CChildProcess plain;
    double start = Now();
    plain.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/bench/host/bench_peer.py", torrent, dir,
                 "--leech", "--address", kPlainAddress});
    std::string line;
    if (plain.WaitForLine("FINISHED", int(kRoundLimit * 1000), &line)) {
        r.done = true;
        r.fromStart = Now() - start;
        r.addToFinish = std::atof(line.c_str() + 9);
        r.megabytes = double(b.mib);
        r.cpu = ChildCpu(plain.Pid());
        if (plain.WaitForLine("STATS", 10000, &line)) r.counters = line.substr(5);
        for (const std::string& l : plain.Lines())
            if (l.rfind("PEER ", 0) == 0) r.connections.push_back(l.substr(5));
    }
    plain.Stop();
    fs::remove_all(dir);
    return r;
}

void PrintRound(int n, const std::string& seed, const SRound& r) {
    std::printf("round %d, seed %s, %-18s %s add-to-finish %7.2f s %8.1f MiB/s   from its start %7.2f s   "
                "CPU %6.2f s",
                n, seed.c_str(), r.client.c_str(), r.done ? "" : "(NOT FINISHED)", r.addToFinish, r.Rate(),
                r.fromStart, r.cpu);
    if (r.client != "plain")
        std::printf(" (UI thread %.2f s = %.1f %%)", r.uiCpu, r.cpu > 0 ? 100 * r.uiCpu / r.cpu : 0.0);
    std::printf("\n    connections half-way:");
    if (r.connections.empty()) std::printf(" (none listed)");
    for (const std::string& c : r.connections)
        std::printf(" [%s]", c.c_str());
    std::printf("\n    counters at the end:%s\n", r.counters.c_str());
}

struct SSeed {
    std::string kind;
    std::string torrent;
    CChildProcess process;
};

bool StartSeed(SSeed& seed, const std::string& seedDir, CTracker& tracker) {
    std::string hash = InfoHashOf(seed.torrent);
    if (seed.kind == "aria2c") {
        seed.process.Start({"aria2c", "--seed-ratio=0.0", "--check-integrity=true",
                            "--bt-seed-unverified=false", "--enable-dht=false", "--enable-dht6=false",
                            "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                            "--listen-port=" + std::to_string(FreePort()), "--summary-interval=0",
                            "--interface=" + std::string(kSeedAddress), "--console-log-level=warn", "-d", seedDir,
                            seed.torrent});
    } else {
        seed.process.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/bench/host/bench_peer.py",
                            seed.torrent, seedDir, "--address", kSeedAddress});
    }
    // Ready once the tracker lists it (within a minute).
    double t0 = Now();
    for (int i = 0; i < 600 && tracker.Seeds(hash) < 1; ++i)
        usleep(100000);
    bool listed = tracker.Seeds(hash) >= 1;
    if (listed) std::printf("seed %s listed by the tracker after %.1f s\n", seed.kind.c_str(), Now() - t0);
    return listed;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    SBench b;
    b.mib = argc > 1 ? size_t(std::atol(argv[1])) : 1024;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::string which = argc > 3 ? argv[3] : "both";
    char tmpl[] = "/tmp/txbench-XXXXXX";
    b.root = mkdtemp(tmpl);
    for (const char* sub : {"/home", "/config", "/data", "/run", "/seed"})
        fs::create_directories(b.root + sub);
    setenv("HOME", (b.root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (b.root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (b.root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (b.root + "/run").c_str(), 1);
    Platform::InitUiThread();

    std::printf("making %zu MiB of data and its torrents ...\n", b.mib);
    CTracker tracker;
    if (!tracker.Start()) return 1;
    std::string seedDir = b.root + "/seed/";
    MakeFile(seedDir + "payload.bin", b.mib << 20, 11);
    std::vector<std::unique_ptr<SSeed>> seeds;
    std::vector<std::string> hashes;
    for (const char* kind : {"aria2c", "python"}) {
        if (which != "both" && which != kind) continue;
        auto seed = std::make_unique<SSeed>();
        seed->kind = kind;
        // One torrent per seed kind (the source string differs), so a
        // client finds only the seed of its round.
        seed->torrent = b.root + "/payload-" + kind + ".torrent";
        CChildProcess maker;
        maker.Start({"mktorrent", "-l", "20", "-t", "4", "-s", kind, "-a", tracker.Announce(), "-o",
                     seed->torrent, seedDir + "payload.bin"});
        if (maker.WaitExit(600000) != 0) return 1;
        hashes.push_back(InfoHashOf(seed->torrent));
        seeds.push_back(std::move(seed));
    }
    tracker.Allow(hashes);
    // Every round finds the payload in the page cache.
    {
        std::ifstream in(seedDir + "payload.bin", std::ios::binary);
        std::vector<char> buf(1 << 20);
        while (in.read(buf.data(), std::streamsize(buf.size())) || in.gcount() > 0) {
        }
    }
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("%ld cores, load average %.1f %.1f %.1f at the start\n", cores, load[0], load[1], load[2]);

    CWinApp app{L"Trelvanix"};
    struct SSummary {
        std::string seed;
        std::vector<double> program, plain;
        double defaults = 0;
        std::string settingsLoopback, settingsDefaults;
    };
    std::vector<SSummary> summaries;
    int n = 0;
    for (auto& seed : seeds) {
        std::printf("seed %s starts ...\n", seed->kind.c_str());
        if (!StartSeed(*seed, seedDir, tracker)) {
            std::printf("seed %s did not come up\n", seed->kind.c_str());
            continue;
        }
        SSummary sum;
        sum.seed = seed->kind;
        for (int round = 0; round < rounds; ++round) {
            // program, plain, plain, program, ...
            for (int k = 0; k < 2; ++k) {
                bool program = (k == 0) == (round % 2 == 0);
                SRound r = program
                               ? RunProgram(b, app, seed->torrent, false, kRoundLimit, &sum.settingsLoopback)
                               : RunPlain(b, seed->torrent);
                PrintRound(++n, seed->kind, r);
                (program ? sum.program : sum.plain).push_back(r.Rate());
            }
        }
        // A crawling download ends after five times the rounds' median time.
        std::vector<double> times;
        for (double rate : sum.program)
            times.push_back(rate > 0 ? double(b.mib) / rate : kRoundLimit);
        SRound d =
            RunProgram(b, app, seed->torrent, true, std::max(30.0, 5 * Median(times)), &sum.settingsDefaults);
        PrintRound(++n, seed->kind, d);
        sum.defaults = d.Rate();
        seed->process.Stop();
        summaries.push_back(sum);
    }
    tracker.Stop();

    getloadavg(load, 3);
    std::printf("\nload average %.1f %.1f %.1f at the end\n", load[0], load[1], load[2]);
    for (const SSummary& s : summaries) {
        double program = Median(s.program), plain = Median(s.plain);
        std::printf("seed %s, %d rounds, medians of add-to-finish rates:\n", s.seed.c_str(), rounds);
        std::printf("  program:                %8.1f MiB/s\n", program);
        std::printf("  plain libtorrent:       %8.1f MiB/s\n", plain);
        std::printf("  program / plain:        %8.1f %%\n", plain > 0 ? 100 * program / plain : 0.0);
        std::printf(
            "  program with a new user's settings: %.1f MiB/s = %.1f %% of the program without limits\n",
            s.defaults, program > 0 ? 100 * s.defaults / program : 0.0);
        std::printf("  settings that differ from the plain client (no limits):%s\n",
                    s.settingsLoopback.c_str());
        std::printf("  settings that differ from the plain client (a new user's):%s\n",
                    s.settingsDefaults.c_str());
    }
    fs::remove_all(b.root);
    return 0;
}
