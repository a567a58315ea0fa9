// Start-up with 500 saved, complete torrents: the time until every torrent
// window exists and the session holds every torrent, beside the time
// libtorrent alone needs to add and start the same torrents from their
// resume data; then the cost of the first main timer run (the start-up's
// alerts), of one later run and of one step of all 500 torrent windows.
//
// Beside the wall-clock times, which a loaded machine spreads widely, each
// side's CPU time on the starting thread and the number of times that thread
// waited (voluntary context switches, mostly for the engine's thread) are
// printed: figures the load changes little.
//
// The window must answer throughout: from the main window's creation until
// every torrent seeds, a thread posts the window thread a message every
// 10 ms; the longest delay until one is handled is the longest time the
// user-interface thread did not answer (goal: under 50 ms with 3,000
// torrents). With BENCH_VERBOSE every delay over 50 ms is listed with the
// moment it began.
//
// Usage: bench_host_startup [count [rounds]]   (default 500 torrents, 5 rounds)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>
#include <time.h>
#include <vector>

#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "platform/File.h"
#include "platform/Messages.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/TestSupport.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string ReadFile(const std::string& path) {
    std::string bytes;
    ReadWholeFile(CStringW(path.c_str()), bytes);
    return bytes;
}

// CPU seconds and voluntary context switches of the calling thread.
struct SThreadUse {
    double cpu = 0;
    long waits = 0;
    static SThreadUse Now() {
        SThreadUse u;
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        u.cpu = double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
        rusage ru{};
        getrusage(RUSAGE_THREAD, &ru);
        u.waits = ru.ru_nvcsw;
        return u;
    }
};

std::unique_ptr<CTorrentAnzeige> OpenWindow() {
    auto w = std::make_unique<CTorrentAnzeige>();
    w->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0);
    return w;
}

// With BENCH_PERF_CTL (a perf control FIFO, `perf record -D -1
// --control fifo:<ctl>`) the profile covers only the program's start-ups
// (until every torrent seeds),
// or with BENCH_PERF_SIDE=plain only libtorrent alone's.
void PerfControl(const char* command, bool plainSide) {
    const char* side = getenv("BENCH_PERF_SIDE");
    if (plainSide != (side && std::string(side) == "plain")) return;
    static FILE* ctl = getenv("BENCH_PERF_CTL") ? std::fopen(getenv("BENCH_PERF_CTL"), "w") : nullptr;
    if (!ctl) return;
    std::fprintf(ctl, "%s\n", command);
    std::fflush(ctl);
}

// Posts a message to the window thread every 10 ms and keeps the longest
// delay until one was handled.
class CAnswerProbe : public CWnd {
public:
    static constexpr UINT kProbe = WM_APP + 0x1D0;
    CAnswerProbe() { CreateEx(0, L"TrelvanixBenchProbe", L"", 0, CRect(0, 0, 1, 1), nullptr, 0); }
    ~CAnswerProbe() override { Stop(); }

    void Start() {
        m_longest = 0;
        m_t0 = Now();
        m_lastReported = 0;
        const WPARAM round = ++m_round;
        m_posted.clear();
        m_thread = std::thread([this, round] {
            const HWND target = GetSafeHwnd();
            while (!m_stop) {
                m_posted.push(Now());
                ::PostMessageW(target, kProbe, round, 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        m_stop = false;
    }
    double Longest() const { return m_longest; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != kProbe) return CWnd::WindowProc(message, wParam, lParam);
        if (wParam != m_round) return 0; // an earlier round's
        const double posted = m_posted.pop();
        const double delay = Now() - posted;
        if (delay > m_longest) m_longest = delay;
        // Each stretch once: from the first message it held up.
        if (delay > 0.05 && posted > m_lastReported && getenv("BENCH_VERBOSE")) {
            std::printf("  no answer for %6.1f ms from %7.1f ms on\n", delay * 1000, (posted - m_t0) * 1000);
            m_lastReported = Now();
        }
        return 0;
    }

private:
    // The posting times, in order (the messages are handled in order).
    struct SQueue {
        std::mutex lock;
        std::deque<double> times;
        void clear() {
            std::lock_guard<std::mutex> g(lock);
            times.clear();
        }
        void push(double t) {
            std::lock_guard<std::mutex> g(lock);
            times.push_back(t);
        }
        double pop() {
            std::lock_guard<std::mutex> g(lock);
            if (times.empty()) return Now();
            double t = times.front();
            times.pop_front();
            return t;
        }
    } m_posted;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    double m_longest = 0, m_t0 = 0, m_lastReported = 0;
    WPARAM m_round = 0;
};

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    int count = argc > 1 ? std::atoi(argv[1]) : 500;
    const std::string root = TestSupport::UsePrivateFolders("txbench");
    fs::create_directories(root + "/down");
    Platform::InitUiThread();

    CWinApp app{L"Trelvanix"};
    std::string dataDir = root + "/data/Trelvanix/Torrents/";
    std::string downDir = root + "/down/";
    fs::create_directories(dataDir);
    app.WriteProfileStringW(L"Configuration", L"Torrents", CStringW(dataDir.c_str()));
    TorrentTestKit::WriteManyTorrentsProfile(app, count);
    app.WriteProfileInt(L"Torrents", L"SeedingTime", 0); // seed without end

    std::printf("making %d small torrents ...\n", count);
    TorrentTestKit::SaveSmallTorrentsQueue(count, downDir, dataDir);

    // A first run checks the data and saves every torrent's resume data at close.
    {
        auto w = OpenWindow();
        Platform::PumpMessagesUntil(
            [&] {
                if (int(w->TorrentListe().Count()) < count) return false;
                for (CTorrentDiagramm* t : w->TorrentListe().Windows())
                    if (!t->m_Handle.status({}).is_seeding) {
                        if (getenv("BENCH_VERBOSE"))
                            std::printf("%ls state %d paused %d\n", t->GetFileName().GetString(),
                                        int(t->m_Handle.status({}).state),
                                        int(bool(t->m_Handle.flags() & lt::torrent_flags::paused)));
                        return false;
                    }
                return true;
            },
            300000);
        w->SendMessageW(WM_CLOSE);
    }

    // Rounds of the program's start and of libtorrent alone, in turn, so
    // that a pair sees the same machine; the figures are the medians.
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    std::vector<double> programStarts, plainStarts, ratios;
    std::vector<double> programCpu, plainCpu, programWaits, plainWaits, longestGaps, untilSeeding;
    CAnswerProbe probe;
    size_t inSession = 0, plainCount = 0;
    double firstRun = 0, mainRun = 0, windowSteps = 0;
    for (int round = 0; round < rounds; ++round) {
        // The program: until every torrent window exists and the session
        // holds every torrent.
        double t0 = Now();
        PerfControl("enable", false);
        SThreadUse u0 = SThreadUse::Now();
        auto w = OpenWindow();
        probe.Start();
        Platform::PumpMessagesUntil([&] { return int(w->TorrentListe().Count()) >= count; }, 300000);
        SThreadUse u1 = SThreadUse::Now();
        inSession = w->Session() ? w->Session()->get_torrents().size() : 0;
        programStarts.push_back(Now() - t0);
        programCpu.push_back(u1.cpu - u0.cpu);
        programWaits.push_back(double(u1.waits - u0.waits));
        // Until the window has seen every torrent seed: the main timer has
        // handed each torrent window its status since.
        Platform::PumpMessagesUntil(
            [&] {
                if (int(w->TorrentListe().Count()) < count) return false;
                for (CTorrentDiagramm* t : w->TorrentListe().Windows())
                    if (!t->m_pStatus || !t->m_pStatus->is_seeding) return false;
                return true;
            },
            120000);
        untilSeeding.push_back(Now() - t0);
        PerfControl("disable", false);
        probe.Stop();
        Platform::PumpMessages(0); // the last probes
        longestGaps.push_back(probe.Longest());
        if (round == rounds - 1) {
            // One main timer run, and one step of every torrent window. The
            // first run after the start handles every alert of the start-up
            // (several per torrent); it is shown on its own.
            const int runs = 20;
            double f0 = Now();
            w->SendMessageW(WM_TIMER, reinterpret_cast<WPARAM>(w.get()));
            firstRun = Now() - f0;
            double m0 = Now();
            for (int i = 0; i < runs; ++i) w->SendMessageW(WM_TIMER, reinterpret_cast<WPARAM>(w.get()));
            mainRun = (Now() - m0) / runs;
            // Cycles as the timers run them: a main run (which hands the
            // windows the status of every torrent that changed), then one
            // step of every window; the steps alone are timed.
            double steps = 0;
            for (int i = 0; i < runs; ++i) {
                Platform::PumpMessages(20); // the engine's report of the last run arrives
                w->SendMessageW(WM_TIMER, reinterpret_cast<WPARAM>(w.get()));
                double s0 = Now();
                for (CTorrentDiagramm* t : w->TorrentListe().Windows()) t->SendMessageW(WM_TIMER, t->TimerId());
                steps += Now() - s0;
            }
            windowSteps = steps / runs;
        }
        w->SendMessageW(WM_CLOSE);
        w.reset();

        // libtorrent alone: the same torrents from their resume data.
        lt::settings_pack pack;
        pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
        pack.set_bool(lt::settings_pack::enable_dht, false);
        pack.set_bool(lt::settings_pack::enable_lsd, false);
        pack.set_bool(lt::settings_pack::enable_upnp, false);
        pack.set_bool(lt::settings_pack::enable_natpmp, false);
        PerfControl("enable", true);
        double l0 = Now();
        SThreadUse p0 = SThreadUse::Now();
        lt::session plain(lt::session_params(std::move(pack), {}));
        for (const auto& e : fs::directory_iterator(dataDir)) {
            if (e.path().extension() != ".ResumeData") continue;
            std::string resume = ReadFile(e.path().string());
            lt::error_code ec;
            lt::add_torrent_params p = lt::read_resume_data(resume, ec);
            // The same work as the program: the metadata from the .torrent copy.
            std::string copy = dataDir;
            copy += p.name;
            copy += ".torrent";
            p.ti = std::make_shared<lt::torrent_info>(ReadFile(copy), lt::from_span);
            p.save_path = downDir;
            // Added and started, as the program leaves them.
            p.flags |= lt::torrent_flags::paused;
            p.flags &= ~lt::torrent_flags::auto_managed;
            plain.add_torrent(std::move(p)).resume();
        }
        SThreadUse p1 = SThreadUse::Now();
        PerfControl("disable", true);
        plainCount = plain.get_torrents().size();
        plainStarts.push_back(Now() - l0);
        plainCpu.push_back(p1.cpu - p0.cpu);
        plainWaits.push_back(double(p1.waits - p0.waits));
        ratios.push_back(programStarts.back() / plainStarts.back());
    }

    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("torrents:                          %d (session holds %zu; libtorrent alone %zu)\n", count, inSession,
                plainCount);
    std::printf("rounds:                            %d (medians)\n", rounds);
    std::printf("program start-up:                  %8.1f ms\n", median(programStarts) * 1000);
    std::printf("libtorrent alone (resume data):    %8.1f ms\n", median(plainStarts) * 1000);
    std::printf("program / libtorrent alone:        %8.2f x (rounds %.2f to %.2f)\n", median(ratios), *lowest,
                *highest);
    std::printf("starting thread's CPU time:        %8.1f ms (libtorrent alone %.1f ms)\n", median(programCpu) * 1000,
                median(plainCpu) * 1000);
    std::printf("starting thread's waits:           %8.0f    (libtorrent alone %.0f)\n", median(programWaits),
                median(plainWaits));
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("load average at the end:           %.1f %.1f %.1f\n", load[0], load[1], load[2]);
    std::printf("until every torrent seeds:         %8.1f ms\n", median(untilSeeding) * 1000);
    auto [fewest, most] = std::minmax_element(longestGaps.begin(), longestGaps.end());
    std::printf("longest time the window thread did not answer: %.1f ms (rounds %.1f to %.1f; goal < 50)\n",
                median(longestGaps) * 1000, *fewest * 1000, *most * 1000);
    std::printf("first main timer run (start alerts): %6.3f ms\n", firstRun * 1000);
    std::printf("one main timer run:                %8.3f ms\n", mainRun * 1000);
    std::printf("one step of all torrent windows:   %8.3f ms\n", windowSteps * 1000);
    fs::remove_all(root);
    return 0;
}
