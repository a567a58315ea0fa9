// One refresh of the peer information dialog with 200 connected peers of
// a torrent of 100,000 pieces, beside the bare engine calls the refresh
// makes (the peers' information and our piece priorities). The peers are
// one process on loopback (many_peers.py) reached at 127.0.0.2 and up, each
// with a piece map. Prints the median of each and the ratio; goal: the
// refresh at most 2x the engine calls. Needs a display (DISPLAY).
//
// Usage: bench_host_peer_dialog [peers [pieces [rounds]]]   (200, 100000, 15)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "dialogs/PeerInfoDialog.h"
#include "host/TorrentDiagramm.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "platform/Wnd.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;

namespace {

// Runs f once and returns its wall-clock time in milliseconds, measured on the steady clock so
// that clock adjustments cannot skew it.
double Ms(const std::function<void()>& f) {
    auto a = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count();
}

// Takes the vector by value and sorts the copy. For an even count it returns the upper of the two
// middle values; with the default 15 rounds it returns index 7, the eighth smallest.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Builds the torrent in memory with one file of exactly pieces × 16384 bytes and 16 KiB pieces.
// The default 100,000 pieces make a 1,638,400,000-byte file.
std::shared_ptr<lt::torrent_info> BigTorrent(int pieces) {
    lt::file_storage fs;
    // The int64 cast keeps the product from overflowing int for larger piece counts; 200,000
    // pieces would already pass INT_MAX.
    fs.add_file("big/content.bin", std::int64_t(pieces) * 16384);
    lt::create_torrent ct(fs, 16384);
    // Every piece gets the same 20-byte hash, because generate() needs a hash for each piece.
    for (lt::piece_index_t i(0); i < fs.end_piece(); ++i)
        ct.set_hash(i, lt::sha1_hash("01234567890123456789"));
    std::vector<char> buf;
    // The generated entry is bencoded and parsed back, so the session gets a torrent_info like one
    // read from a .torrent file.
    lt::bencode(std::back_inserter(buf), ct.generate());
    return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}

// Writes two lowercase digits per byte, high nibble first; a byte 0xA3 gives "a3", so a 20-byte
// SHA-1 gives 40 characters.
std::string Hex(const lt::sha1_hash& hash) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (char c : hash) {
        text += digits[(unsigned char)c >> 4];
        text += digits[(unsigned char)c & 15];
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int peerCount = argc > 1 ? std::atoi(argv[1]) : 200;
    const int pieces = argc > 2 ? std::atoi(argv[2]) : 100000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 15;
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/txbench-XXXXXX";
    std::string root = mkdtemp(tmpl);
    for (const char* sub : {"/home", "/config", "/save"}) fs::create_directories(root + sub);
    // HOME and XDG_CONFIG_HOME point into the temporary root, so anything the program writes there
    // is removed at the end.
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    Platform::InitUiThread();
    if (!PlatformInitDisplay(&argc, &argv)) {
        std::fprintf(stderr, "bench_host_peer_dialog needs a display\n");
        return 1;
    }
    CWinApp app{L"Trelvanix"};

    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    // The extra 50 slots keep the session's connection limit from capping the requested peers.
    pack.set_int(lt::settings_pack::connections_limit, peerCount + 50);
    pack.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_disabled);
    lt::session session(pack);
    auto info = BigTorrent(pieces);
    lt::add_torrent_params p;
    p.ti = info;
    p.save_path = root + "/save";
    // Clearing paused and auto_managed lets the torrent run at once, so the session's queue cannot
    // hold it back from the peers.
    p.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    p.max_connections = peerCount + 50;
    lt::torrent_handle handle = session.add_torrent(p);

    TestSupport::CChildProcess peers;
    if (!peers.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/bench/host/many_peers.py",
                      Hex(info->info_hashes().v1), std::to_string(pieces)}) ||
        !peers.WaitForLine("PORT", 30000)) {
        std::fprintf(stderr, "the peers did not start\n");
        return 1;
    }
    // The peer process prints "PORT <n>"; substr(5) skips "PORT " and leaves the number.
    const int port = std::stoi(peers.LastLine("PORT").substr(5));
    for (int i = 0; i < peerCount; ++i) {
        std::string address = "127.0." + std::to_string((i + 2) / 256) + "." + std::to_string((i + 2) % 256);
        handle.connect_peer(lt::tcp::endpoint(lt::make_address(address), std::uint16_t(port)));
    }
    // A peer counts only once its handshake is over and its piece map has the torrent's full
    // length, that is, once it has sent its piece map.
    auto connected = [&] {
        std::vector<lt::peer_info> list;
        handle.get_peer_info(list);
        return int(std::count_if(list.begin(), list.end(), [&](const lt::peer_info& pi) {
            return pi.pieces.size() == pieces && !(pi.flags & lt::peer_info::handshake);
        }));
    };
    // Waits up to 60 s. If not every peer arrives, have is smaller than peerCount and becomes the
    // target for the dialog's rows below.
    Platform::PumpMessagesUntil([&] { return connected() >= peerCount; }, 60000);
    const int have = connected();
    std::printf("peers with piece maps: %d of %d, pieces: %d\n", have, peerCount, pieces);

    CWnd parent;
    parent.CreateEx(0, L"", L"bench", WS_OVERLAPPED, CRect(0, 0, 100, 100), nullptr, 0);
    auto* torrent = new CTorrentDiagramm(CStringW(root.c_str()), L"big.torrent", L"", L"Liberation Sans", 0);
    POINT at{0, 0};
    torrent->Create(L"Torrent", &at, &parent, false);
    // The torrent window gets the handle and session before the dialog is constructed on it.
    torrent->m_Handle = handle;
    torrent->m_pSession = &session;
    auto* dialog = new CPeerInfoDialog(torrent, torrent, L"Liberation Sans", L"bench");
    torrent->m_pPeerDialog = dialog;
    dialog->Create(137);
    dialog->ShowWindow(SW_SHOW);
    // Waits up to 10 s for the dialog to list as many rows as there are peers with piece maps.
    Platform::PumpMessagesUntil([&] { return int(dialog->Rows().size()) >= have; }, 10000);

    std::vector<double> bare, refresh;
    for (int r = 0; r < rounds; ++r) {
        // The bare side makes the same engine calls as one refresh: the peers' information, the
        // piece priorities and the torrent file.
        bare.push_back(Ms([&] {
            std::vector<lt::peer_info> list;
            handle.get_peer_info(list);
            auto priorities = handle.get_piece_priorities();
            auto file = handle.torrent_file();
            (void)priorities;
        }));
        refresh.push_back(Ms([&] { dialog->Refresh(false); }));
        // Handles pending window messages between measurements, so they do not land inside the
        // next timed call.
        Platform::PumpMessages(20);
    }
    const double b = Median(bare), d = Median(refresh);
    std::printf("rows: %zu\n", dialog->Rows().size());
    std::printf("engine calls:   %8.3f ms (median of %d)\n", b, rounds);
    std::printf("dialog refresh: %8.3f ms (median of %d)\n", d, rounds);
    // For example, engine calls of 4 ms and a refresh of 7 ms give 1.75, which meets the goal.
    std::printf("ratio: %.2f (goal <= 2.00)\n", d / b);

    delete torrent; // and its dialog
    parent.DestroyWindow();
    peers.CloseInput();
    peers.Stop();
    session.remove_torrent(handle);
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
