// The torrent detail dialog's refresh of a torrent with many files beside
// the bare engine calls it makes (status, per-file progress, trackers).
// Usage: torrent_detail_bench [files] [rounds] (default 20000 and 50);
// needs an X display. Prints the opening time, the first refresh (every
// row's text is written), the steady refresh (nothing changed) and the
// ratios to the engine calls.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "dialogs/TorrentDetailDialog.h"
#include "host/TorrentDiagramm.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "platform/Wnd.h"

namespace lt = libtorrent;
using Clock = std::chrono::steady_clock;

namespace {

// Seconds on the steady clock as a double; only differences between two calls mean anything.
double Now() {
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Builds an in-memory torrent of `count` files spread over 97 folders, sizes 5000 + (i % 7) * 3000
// bytes (5000 to 23000). For 20000 files the sizes total 279,991,000 bytes, which at 64 KiB pieces
// gives 4273 pieces.
std::shared_ptr<lt::torrent_info> ManyFiles(int count) {
    lt::file_storage fs;
    for (int i = 0; i < count; ++i)
        fs.add_file("many/dir" + std::to_string(i % 97) + "/file" + std::to_string(i) + ".bin",
                    5000 + (i % 7) * 3000);
    lt::create_torrent ct(fs, 65536);
    // Every piece gets the same fixed hash.
    for (lt::piece_index_t p(0); p < fs.end_piece(); ++p)
        ct.set_hash(p, lt::sha1_hash("01234567890123456789"));
    // Gives the tracker list the single entry that the refresh's tracker query returns.
    ct.add_tracker("http://127.0.0.1:1/announce");
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Non-numeric or smaller arguments are raised to 2 files and 1 round.
    int files = argc > 1 ? std::max(2, std::atoi(argv[1])) : 20000;
    int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "needs an X display\n");
        return 2;
    }
    char tmpl[] = "/tmp/txbench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    for (const char* sub : {"/home", "/config", "/run", "/down"})
        std::filesystem::create_directories(root + sub);
    // HOME and the XDG folders point into the temporary root, so the application's profile and
    // configuration land there; they are set before the UI and CWinApp start.
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    Platform::InitUiThread();
    PlatformInitDisplay(&argc, &argv);
    CWinApp app{L"Trelvanix"};

    lt::settings_pack pack;
    // An empty interface list and DHT off keep the session from listening or joining a network.
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    lt::session session(pack);
    lt::add_torrent_params p;
    p.ti = ManyFiles(files);
    p.save_path = root + "/down";
    // Paused, in seed mode and not auto-managed, so the session does not start the torrent during
    // the measurement.
    p.flags |= lt::torrent_flags::paused | lt::torrent_flags::seed_mode;
    p.flags &= ~lt::torrent_flags::auto_managed;

    CWnd parent;
    parent.CreateEx(0, L"P", L"P", 0x02CF0000, CRect(0, 0, 400, 300), nullptr, 0);
    auto* window = new CTorrentDiagramm(CStringW((root + "/").c_str()), L"t.torrent", L"", L"Arial", 0);
    POINT at{0, 0};
    window->Create(L"Torrent", &at, &parent, false);
    // The gauge's session and handle are set before the dialog is created, because the dialog
    // reads the torrent through this window.
    window->m_pSession = &session;
    window->m_Handle = session.add_torrent(p);
    lt::torrent_handle& h = window->m_Handle;

    CTorrentDetailDialog dlg(window, window);
    // Opening time covers only the dialog's creation.
    double t0 = Now();
    if (!dlg.Create(135, window)) {
        std::fprintf(stderr, "the dialog could not be created\n");
        return 1;
    }
    double opening = Now() - t0;
    // Pending messages are handled first, so the timed refresh does not pay for them.
    Platform::PumpMessages(50);

    t0 = Now();
    dlg.Refresh();
    double first = Now() - t0;

    // The engine calls of one refresh.
    std::vector<std::int64_t> progress;
    // Each figure keeps its best round, starting high so that the first round always sets it.
    double engine = 1e9, steady = 1e9;
    for (int r = 0; r < rounds; ++r) {
        double a = Now();
        // Empty flags ask for the status without optional extras.
        lt::torrent_status st = h.status(lt::status_flags_t{});
        h.file_progress(progress, lt::torrent_handle::piece_granularity);
        std::vector<lt::announce_entry> trackers = h.trackers();
        double b = Now();
        dlg.Refresh();
        double c = Now();
        engine = std::min(engine, b - a);
        steady = std::min(steady, c - b);
        // Reads the results so the engine calls count as used.
        if (st.num_peers < 0 || trackers.size() > 1000000) std::printf("?\n");
    }
    std::printf("files:                        %d (%d rows)\n", files, dlg.m_FileList.GetItemCount());
    std::printf("opening (OnInitDialog):       %9.3f ms\n", opening * 1000);
    std::printf("first refresh (all rows):     %9.3f ms\n", first * 1000);
    std::printf("engine calls of a refresh:    %9.3f ms (best of %d)\n", engine * 1000, rounds);
    std::printf("steady refresh:               %9.3f ms (best of %d)\n", steady * 1000, rounds);
    std::printf("ratio steady / engine:        %9.2f (goal <= 2)\n", steady / engine);
    std::printf("ratio first / engine:         %9.2f\n", first / engine);
    // The dialog is destroyed before the gauge it refers to, and the gauge before its parent. The
    // error_code keeps a failed removal from throwing.
    dlg.DestroyWindow();
    window->DestroyWindow();
    delete window;
    parent.DestroyWindow();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
