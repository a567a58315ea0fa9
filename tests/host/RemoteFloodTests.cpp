// Floods from raw peers against a main window on loopback: a peer flooding
// keep-alives while a magnet link waits for its metadata or while a peer is
// banned for corrupt pieces (the engine's alert queue overflows and drops
// the metadata's or the ban's alert), chat messages from many addresses at
// once, and peers that ask for hashes and never read them, alone or sixty
// at once; and honest peers, which the limits must never cut: the leechers
// of a v2 torrent, a leecher on a slow link, a busy swarm.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "app/ErrorCategory.h"
#include "host/TrelvanixMessages.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/V2Torrent.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

struct RemoteFloodFixture : CLoopbackFixture {
    void SetUp() override {
        CLoopbackFixture::SetUp();
        torrentPath = seedDir + "payload.torrent";
        MakeFile(seedDir + "payload.bin", 1 << 20, 7);
        ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 64));
    }
    void TearDown() override {
        seed.Stop();
        CLoopbackFixture::TearDown();
    }
    static lt::tcp::endpoint ListenEndpoint(const SLoopbackProgram& p) {
        return {lt::make_address("127.0.0.1"), std::uint16_t(p.window->Session()->listen_port())};
    }
};

using TestSupport::PeakMemory;
using TestSupport::ResetPeakMemory;

// The connections the program's session closes as floods.
std::shared_ptr<TestSupport::ClosureRecord> RecordFloodClosures(CTorrentAnzeige& window) {
    auto record = std::make_shared<TestSupport::ClosureRecord>(
        TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood));
    window.Session()->add_extension(record);
    return record;
}

std::string BigEndian32(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

} // namespace

// A raw peer joins a magnet torrent that waits for its metadata and floods
// it with keep-alives; the program's own DHT node runs, so the engine makes
// an alert of each, and its queue overflows while the window's thread is
// busy. Then a seed gives the metadata: its alert is among the dropped ones,
// and the .torrent copy and the queue file are written all the same. The
// flooder is closed, and the dropped alerts make one line.
TEST_F(RemoteFloodFixture, AKeepAliveFloodLosesNoMagnetMetadata) {
    const std::string hash = InfoHashOf(torrentPath);
    const std::string seedAddress = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--address", seedAddress}, false));
    const int seedPort = std::stoi(seed.LastLine("PORT").substr(5));

    SLoopbackProgram p;
    ASSERT_NO_FATAL_FAILURE(OpenProgram(p, downloadDir));
    ASSERT_NE(p.window->DHTService(), nullptr) << "the own DHT node does not run";
    ASSERT_TRUE(PostMessageOwningLParam(
        p.window->m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
        std::make_unique<CStringW>(TestSupport::Wide("magnet:?xt=urn:btih:" + hash))));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return p.window->TorrentListe().Count() == 1; }, 30000))
        << p.MainLog();
    CTorrentDiagramm* t = FirstTorrent(*p.window);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return QueueValue(p.dataDir, torrentPath, L"HasMetadata") == L"false" &&
                   t->m_Handle.status({}).state == lt::torrent_status::downloading_metadata;
        },
        30000));
    ASSERT_LT(TestSupport::ReadBytes(p.dataDir + t->GetInfoHashHex() + ".Torrent").size(),
              22u); // the placeholder

    // From here on the window's thread handles nothing until the metadata
    // has come: the engine's queue fills with the flood's peer log.
    auto flooder = StartKeepAliveFlood(ListenEndpoint(p), hash, t->m_Handle);
    ASSERT_NE(flooder, nullptr) << "the flood did not arrive";
    t->m_Handle.connect_peer(lt::tcp::endpoint(lt::make_address(seedAddress), std::uint16_t(seedPort)));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return t->m_Handle.status({}).has_metadata; }))
        << "the seed gave no metadata";

    // The window's thread runs again.
    Platform::PumpMessagesUntil([&] { return bool(MetadataStored(p.dataDir, torrentPath)); }, 60000);
    EXPECT_TRUE(MetadataStored(p.dataDir, torrentPath));

    const TestSupport::RawResult r = TestSupport::FinishRawPeer(*flooder, [] { Platform::PumpMessages(10); });
    EXPECT_TRUE(r.closed) << "the flooder was not closed";
    // The flood did make the engine drop alerts; one line once the alerts
    // before it are handled, the next a minute later at the earliest.
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::Occurrences(p.MainLog(), L"dropped alerts:") >= 1; }, 30000))
        << p.MainLog().substr(0, 4000);
    EXPECT_LE(TestSupport::Occurrences(p.MainLog(), L"dropped alerts:"), 2u) << p.MainLog().substr(0, 4000);
    p.window->DestroyWindow();
}

// A seed whose file changed after the torrent was made serves pieces that
// fail their hash: the engine bans it at the first (it alone sent the
// piece). A raw peer's keep-alives have filled the engine's alert queue
// while the window's thread was busy, so the ban's alert is dropped: the
// address reaches the session's IP filter, and the saved one, all the same.
TEST_F(RemoteFloodFixture, APeerBannedForCorruptPiecesIsFilteredWithoutItsAlert) {
    MakeFile(seedDir + "payload.bin", 1 << 20, 8); // every piece other bytes
    const std::string hash = InfoHashOf(torrentPath);
    const std::string seedAddress = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--address", seedAddress, "--unchecked"}, false));
    const int seedPort = std::stoi(seed.LastLine("PORT").substr(5));

    SLoopbackProgram p;
    ASSERT_NO_FATAL_FAILURE(OpenProgram(p, downloadDir));
    ASSERT_NE(p.window->DHTService(), nullptr) << "the own DHT node does not run: no peer log";
    ASSERT_NO_FATAL_FAILURE(AddTorrentTo(p));
    const lt::torrent_handle h = p.torrent->m_Handle;
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !(h.flags() & lt::torrent_flags::paused); }, 30000));

    // From here on the window's thread handles nothing until the ban: the
    // flood fills the engine's queue, and every alert after it is dropped.
    auto flooder = StartKeepAliveFlood(ListenEndpoint(p), hash, h);
    ASSERT_NE(flooder, nullptr) << "the flood did not arrive";
    h.connect_peer(lt::tcp::endpoint(lt::make_address(seedAddress), std::uint16_t(seedPort)));
    // The engine bans the peer as it counts the failed piece.
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return h.status({}).total_failed_bytes > 0; }))
        << "no piece failed";

    // The window's thread runs again.
    const lt::address banned = lt::make_address(seedAddress);
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return p.window->Session()->get_ip_filter().access(banned) & lt::ip_filter::blocked; }, 30000))
        << "the banned peer is not in the session's filter";
    // The ban's alert was among the dropped ones: it made no line.
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::Occurrences(p.MainLog(), L"dropped alerts:") >= 1; }, 30000));
    EXPECT_EQ(TestSupport::Occurrences(p.MainLog(), L"banned peer"), 0u) << "the ban's alert came through";
    EXPECT_TRUE(TestSupport::FinishRawPeer(*flooder, [] { Platform::PumpMessages(10); }).closed)
        << "the flooder was not closed";

    p.window->SendMessageW(WM_CLOSE);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !p.window->m_hWnd; }, 60000));
    const std::string file = TestSupport::ReadBytes(p.dataDir + "IpAddress.FilterData");
    EXPECT_NE(file.find("\r\n" + seedAddress + " - " + seedAddress + ", 1,\r\n"), std::string::npos) << file;
}

// Many peers, each from a loopback address of its own, send chat messages
// of 1,000 bytes at once: all of them together make at most the lines of
// the budget of all peers per ten seconds, in the main log and in the
// torrent's, and one line counts the rest.
TEST_F(RemoteFloodFixture, ChatFromManyAddressesMakesABoundedNumberOfLines) {
    SLoopbackProgram p;
    ASSERT_NO_FATAL_FAILURE(OpenProgram(p, TestSupport::MakeTempDir("down"), [](CWinApp& a) {
        a.WriteProfileInt(L"DHT", L"Use LT DHT", 1);
        a.WriteProfileInt(L"DHT", L"DHTPort", 0);
        a.WriteProfileInt(L"Connection", L"MaxConnections", 500);
    }));
    ASSERT_NO_FATAL_FAILURE(AddTorrentTo(p));
    const std::string hash = p.torrent->GetInfoHashHex();
    const std::string torrentLog = p.dataDir + hash + ".log.txt";
    const std::string rawDir = TestSupport::MakeTempDir("raw");
    const std::string text(1000, 'c');
    const std::string body = "d3:msg" + std::to_string(text.size()) + ":" + text + "e";
    constexpr int kPeers = 100, kBatch = 25, kEach = 20;
    // Each peer's own budget alone would let 10 of its 20 through: 1,000 lines.
    const auto start = std::chrono::steady_clock::now();
    for (int first = 0; first < kPeers; first += kBatch) {
        std::vector<std::unique_ptr<TestSupport::CChildProcess>> peers;
        for (int i = 0; i < kBatch; ++i)
            peers.push_back(TestSupport::StartRawPeer(TestSupport::RawScenario()
                                                          .Handshake(R"({"LT_chat": 5})")
                                                          .SendRepeated("LT_chat", body, kEach)
                                                          .Wait(1),
                                                      ListenEndpoint(p), hash, rawDir));
        for (auto& peer : peers)
            TestSupport::FinishRawPeer(*peer, [] { Platform::PumpMessages(10); });
    }
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    // Every message ends as a line or in a count, once its windows have passed.
    const std::wstring chatLine = std::wstring(200, L'c') + L"\r\n";
    auto accounted = [&] {
        const std::wstring log = p.MainLog();
        long long n = TestSupport::Occurrences(log, chatLine);
        for (const wchar_t* marker : {L" messages from ", L" messages dropped\r\n"})
            for (size_t at = log.find(marker); at != std::wstring::npos; at = log.find(marker, at + 1)) {
                size_t digits = at;
                while (digits > 0 && std::iswdigit(log[digits - 1]))
                    --digits;
                n += std::stoll(log.substr(digits, at - digits));
            }
        return n;
    };
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return accounted() >= kPeers * kEach; }, 60000))
        << accounted() << " of " << kPeers * kEach << " messages accounted for";
    EXPECT_EQ(accounted(), kPeers * kEach);
    // The windows the sending may have touched: one per started ten seconds.
    const int windows = int(seconds.count() / 10) + 2;
    const int most = windows * 50;
    ASSERT_LT(most, kPeers * 10 / 2) << "the peers took too long to show the bound";
    EXPECT_GE(TestSupport::Occurrences(p.MainLog(), L" messages dropped\r\n"), 1u);
    for (const std::wstring& log : {p.MainLog(), Utf16File(torrentLog)}) {
        const int lines = int(TestSupport::Occurrences(log, chatLine));
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, most);
        // The summaries of single peers are lines of the same budget.
        EXPECT_LE(lines + int(TestSupport::Occurrences(log, L" dropped\r\n")), most + windows);
    }
    EXPECT_LE(TestSupport::ReadBytes(torrentLog).size(), size_t(most + windows) * 2200);
    p.window->DestroyWindow();
}

// A peer that announces v2 and asks a torrent's hash tree for 1,024 or
// 4,096 hashes at a time reads nothing: the engine answers each 53-byte
// request with 32 or 128 KiB, straight into the connection's send buffer,
// inside the read that brought it. The program closes the connection once
// that backlog is far above what uploads queue, as it gets there: while a
// v2 torrent is loaded the engine's peer log is on, with the own DHT node
// or the library's, and each request's line is a look.
// - 20,000 requests sent at once (650 MB or 2.6 GB of answers) leave
//   little held;
// - 2,000 requests a second for ten seconds too;
// - a PORT message first, whose line the window handles without waiting
//   for the engine (which is still in that read), then 25,000 keep-alives,
//   whose lines alone would fill the engine's alert queue (and the
//   requests' lines behind them would be dropped): the keep-alives' lines
//   are over what the connection's traffic explains, and it is closed
//   before the requests;
// - 16 requests, 2 MiB of answers, far below the limit of one connection
//   but far above what an upload queues: the backlog sits there, nothing
//   of it leaves, and the connection is closed.
TEST_F(RemoteFloodFixture, APeerThatAsksForHashesAndNeverReadsIsClosed) {
    const std::string v2Torrent = seedDir + "hashes.torrent";
    ASSERT_TRUE(MakeV2Torrent(v2Torrent, 4096));
    const lt::torrent_info info(v2Torrent);
    const lt::sha256_hash root = info.files().root(lt::file_index_t(0));
    auto hashRequest = [&](int count) {
        return BigEndian32(49) + "\x15" + std::string(root.data(), root.size()) + BigEndian32(0) +
               BigEndian32(0) + BigEndian32(std::uint32_t(count)) + BigEndian32(0);
    };
    const std::string request = hashRequest(1024);
    auto repeated = [](const std::string& bytes, int times) {
        std::string all;
        all.reserve(bytes.size() * size_t(times));
        for (int i = 0; i < times; ++i)
            all += bytes;
        return all;
    };
    const std::string wholeTree = repeated(hashRequest(4096), 20000);
    const std::string port = BigEndian32(3) + "\x09" + "\x1A\xE1";
    const std::string keepAlives = repeated(BigEndian32(0), 25000);
    auto attack = [] { return TestSupport::RawScenario().Handshake("{}").V2Bit().Unread(); };
    struct Case {
        const char* what;
        bool libraryDht;
        TestSupport::RawScenario attack;
        std::int64_t mostHeld;
    } cases[] = {
        {"own DHT node, at once", false, attack().SendRaw(request, 20000).Hold(), std::int64_t(64) << 20},
        {"library's DHT, over ten seconds", true, attack().SendRaw(request, 100, 10, 0.05).Hold(),
         std::int64_t(200) << 20},
        {"own DHT node, a PORT, keep-alives and requests for 4,096 hashes in one write", false,
         attack().SendRaw(port + keepAlives + wholeTree, 1).Hold(), std::int64_t(16) << 20},
        {"library's DHT, requests for 4,096 hashes in one write", true, attack().SendRaw(wholeTree, 1).Hold(),
         std::int64_t(16) << 20},
        {"own DHT node, 2 MiB of answers left unread", false, attack().SendRaw(hashRequest(4096), 16).Hold(),
         std::int64_t(16) << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SLoopbackProgram p;
        ASSERT_NO_FATAL_FAILURE(OpenProgram(p, TestSupport::MakeTempDir("down"), [&](CWinApp& a) {
            a.WriteProfileInt(L"DHT", L"Use LT DHT", c.libraryDht ? 1 : 0);
        }));
        ASSERT_EQ(p.window->DHTService() == nullptr, c.libraryDht);
        const auto closures = RecordFloodClosures(*p.window);
        ASSERT_TRUE(p.window->AddTorrentFile(TestSupport::Wide(v2Torrent), false));
        const lt::torrent_handle h = FirstTorrent(*p.window)->m_Handle;
        ASSERT_TRUE(
            Platform::PumpMessagesUntil([&] { return !(h.flags() & lt::torrent_flags::paused); }, 30000));

        ASSERT_TRUE(ResetPeakMemory());
        const std::int64_t before = PeakMemory();
        auto peer = TestSupport::StartRawPeer(c.attack, ListenEndpoint(p), InfoHashOf(v2Torrent),
                                              TestSupport::MakeTempDir("raw"));
        auto rawConnected = [&] {
            std::vector<lt::peer_info> peers;
            h.get_peer_info(peers);
            return std::any_of(peers.begin(), peers.end(), [](const lt::peer_info& i) {
                return !(i.flags & lt::peer_info::local_connection);
            });
        };
        // Closed as a flood (the raw peer's connection may be gone before the
        // test looks at the torrent's peers).
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return !closures->Closed().empty(); }, 60000))
            << "the peer that never reads was not closed as a flood";
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return !rawConnected(); }, 60000));
        const std::int64_t held = PeakMemory() - before;
        EXPECT_LT(held, c.mostHeld) << held / (1 << 20) << " MiB held";
        EXPECT_TRUE(TestSupport::FinishRawPeer(*peer, [] { Platform::PumpMessages(10); }).closed);
        p.window->DestroyWindow();
    }
}

// The program seeds a v2 torrent of 4,096 pieces to two outside leechers,
// which fetch its piece hashes from it as they go: both complete, and the
// program closes none of their connections as a flood.
TEST_F(RemoteFloodFixture, LeechersOfAV2TorrentAreNeverCut) {
    SLoopbackProgram p;
    ASSERT_NO_FATAL_FAILURE(OpenProgram(p, TestSupport::MakeTempDir("down")));
    const auto closures = RecordFloodClosures(*p.window);
    const std::string v2Torrent = seedDir + "seeded.torrent";
    ASSERT_TRUE(MakeV2Torrent(v2Torrent, 4096, p.downloadDir));
    ASSERT_TRUE(p.window->AddTorrentFile(TestSupport::Wide(v2Torrent), false));
    const lt::torrent_handle h = FirstTorrent(*p.window)->m_Handle;
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return h.status({}).is_seeding; }, 120000)) << p.MainLog();

    const int port = p.window->Session()->listen_port();
    std::vector<std::unique_ptr<TestSupport::CChildProcess>> leechers;
    for (int i = 0; i < 2; ++i) {
        leechers.push_back(std::make_unique<TestSupport::CChildProcess>());
        ASSERT_TRUE(StartPeer(*leechers.back(), v2Torrent, TestSupport::MakeTempDir("leech"), {"--leech"}, false));
        leechers.back()->WriteLine("connect " + std::to_string(port));
    }
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return std::all_of(leechers.begin(), leechers.end(),
                               [](const auto& l) { return !l->LastLine("FINISHED").empty(); });
        },
        300000));
    const std::vector<lt::address> closed = closures->Closed();
    EXPECT_TRUE(closed.empty()) << closed.front().to_string() << " closed as a flood";
    p.window->DestroyWindow();
}

// Sixty peers, each from a loopback address of its own, ask a seeded v2
// torrent for 3.9 MiB of hashes (just under what one connection may hold)
// and then send only "interested": together they would hold 234 MiB for as
// long as they stay (the engine has no time-out for a stalled send, and a
// keep-alive now and then keeps the connection).
// - Peers that read nothing: each is closed once its backlog sits there.
// - Peers that read 16 KB/s (their backlogs move, slowly): the backlogs of
//   all connections together are bounded, the largest closed first.
// Once every one of them is closed or holds its whole backlog, those still
// open hold less than 64 MiB, and one answer the engine writes after its
// look. A leecher that reads 50 KB/s meanwhile, with the engine's
// watermark of piece data queued for it all the time, is never cut and
// goes on.
TEST_F(RemoteFloodFixture, BacklogsOfPeersThatAskForHashesAndDoNotReadAreBounded) {
    const std::string v2Torrent = seedDir + "asked.torrent";
    auto attacker = [] { return TestSupport::RawScenario().Handshake("{}").V2Bit().Wait(0); };
    struct Case {
        const char* what;
        TestSupport::RawScenario attack;
    } cases[] = {
        {"peers that read nothing", attacker().Unread()},
        {"peers that read 16 KB/s", attacker().ReadAt(16 << 10)},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        SLoopbackProgram p;
        ASSERT_NO_FATAL_FAILURE(OpenProgram(p, TestSupport::MakeTempDir("down"), [](CWinApp& a) {
            a.WriteProfileInt(L"Connection", L"MaxConnections", 500);
        }));
        const auto closures = RecordFloodClosures(*p.window);
        ASSERT_TRUE(MakeV2Torrent(v2Torrent, 4096, p.downloadDir));
        ASSERT_TRUE(p.window->AddTorrentFile(TestSupport::Wide(v2Torrent), false));
        const lt::torrent_handle h = FirstTorrent(*p.window)->m_Handle;
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return h.status({}).is_seeding; }, 120000)) << p.MainLog();

        const lt::address leecherAddress = lt::make_address(TestSupport::NextLoopbackAddress());
        TestSupport::CChildProcess leecher;
        ASSERT_TRUE(StartPeer(leecher, v2Torrent, TestSupport::MakeTempDir("leech"),
                              {"--leech", "--download-limit", "51200", "--address", leecherAddress.to_string()},
                              false));
        leecher.WriteLine("connect " + std::to_string(p.window->Session()->listen_port()));
        auto downloaded = [&] {
            const std::string line = leecher.LastLine("STATUS");
            return line.empty() ? std::int64_t(0) : std::stoll(line.substr(7));
        };
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return downloaded() > 0; }, 60000))
            << "the leecher got nothing";

        const lt::torrent_info info(v2Torrent);
        const lt::sha256_hash root = info.files().root(lt::file_index_t(0));
        std::string asks;
        for (int i = 0; i < 31; ++i) // 31 answers of 4,096 hashes: 3.9 MiB
            asks += BigEndian32(49) + "\x15" + std::string(root.data(), root.size()) + BigEndian32(0) +
                    BigEndian32(0) + BigEndian32(4096) + BigEndian32(0);
        asks += BigEndian32(1) + "\x02"; // interested
        constexpr int kPeers = 60;
        const std::string rawDir = TestSupport::MakeTempDir("raw");
        std::vector<std::unique_ptr<TestSupport::CChildProcess>> peers;
        for (int i = 0; i < kPeers; ++i)
            peers.push_back(TestSupport::StartRawPeer(TestSupport::RawScenario(c.attack).SendRaw(asks, 1).Hold(),
                                                      ListenEndpoint(p), InfoHashOf(v2Torrent), rawDir));

        // Each of them closed, or holding the answers to all it asked.
        std::int64_t held = 0;
        size_t closed = 0, whole = 0;
        auto settled = [&] {
            std::vector<lt::peer_info> open;
            h.get_peer_info(open);
            std::vector<lt::address> gone = closures->Closed();
            std::sort(gone.begin(), gone.end());
            gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
            closed = gone.size() - size_t(std::count(gone.begin(), gone.end(), leecherAddress));
            held = 0;
            whole = 0;
            for (const lt::peer_info& i : open)
                if (i.ip.address() != leecherAddress && !std::binary_search(gone.begin(), gone.end(), i.ip.address())) {
                    held += i.used_send_buffer;
                    if (i.used_send_buffer > (3 << 20)) ++whole;
                }
            return closed + whole >= size_t(kPeers);
        };
        EXPECT_TRUE(Platform::PumpMessagesUntil(settled, 120000)) << closed << " closed, " << whole << " holding all";
        EXPECT_LE(held, (std::int64_t(64) << 20) + 4096 * 32 + 53)
            << held / (1 << 20) << " MiB held by " << whole << " open connections";

        // The leecher goes on, and was never closed.
        const std::int64_t before = downloaded();
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return downloaded() > before + (256 << 10); }, 60000))
            << "the leecher stopped at " << before;
        const std::vector<lt::address> gone = closures->Closed();
        EXPECT_EQ(std::count(gone.begin(), gone.end(), leecherAddress), 0);
        for (auto& peer : peers)
            TestSupport::FinishRawPeer(*peer, [] { Platform::PumpMessages(10); });
        p.window->DestroyWindow();
    }
}

// A busy swarm, as the program meets it with its own DHT node (which keeps
// the engine's peer log on: a dozen lines for every block): a magnet link
// of a v2 torrent of 4,096 pieces, fetched from six outside seeds as fast
// as loopback goes while four outside leechers download from the program
// (each piece it completes is a have on each of their connections). Nobody
// is closed as a flood, and everybody completes.
TEST_F(RemoteFloodFixture, AMagnetFromManySeedsToManyLeechersCutsNobody) {
    const std::string v2Torrent = seedDir + "swarm.torrent";
    const std::string swarmData = TestSupport::MakeTempDir("swarm");
    ASSERT_TRUE(MakeV2Torrent(v2Torrent, 4096, swarmData));
    std::vector<std::unique_ptr<TestSupport::CChildProcess>> seeds, leechers;
    std::vector<lt::tcp::endpoint> seedEndpoints;
    for (int i = 0; i < 6; ++i) {
        const std::string address = TestSupport::NextLoopbackAddress();
        seeds.push_back(std::make_unique<TestSupport::CChildProcess>());
        ASSERT_TRUE(StartPeer(*seeds.back(), v2Torrent, swarmData, {"--address", address}, false));
        seedEndpoints.emplace_back(lt::make_address(address),
                                   std::uint16_t(std::stoi(seeds.back()->LastLine("PORT").substr(5))));
    }

    SLoopbackProgram p;
    ASSERT_NO_FATAL_FAILURE(OpenProgram(p, TestSupport::MakeTempDir("down")));
    ASSERT_NE(p.window->DHTService(), nullptr) << "the own DHT node does not run: no peer log";
    const auto closures = RecordFloodClosures(*p.window);
    ASSERT_TRUE(PostMessageOwningLParam(p.window->m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
                                        std::make_unique<CStringW>(TestSupport::Wide(TestSupport::HybridMagnet(v2Torrent)))));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return p.window->TorrentListe().Count() == 1; }, 30000))
        << p.MainLog();
    const lt::torrent_handle h = FirstTorrent(*p.window)->m_Handle;
    for (const lt::tcp::endpoint& seed : seedEndpoints)
        h.connect_peer(seed);
    for (int i = 0; i < 4; ++i) {
        leechers.push_back(std::make_unique<TestSupport::CChildProcess>());
        ASSERT_TRUE(StartPeer(*leechers.back(), v2Torrent, TestSupport::MakeTempDir("leech"), {"--leech"}, false));
        leechers.back()->WriteLine("connect " + std::to_string(p.window->Session()->listen_port()));
    }
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return h.status({}).is_seeding && std::all_of(leechers.begin(), leechers.end(), [](const auto& l) {
                       return !l->LastLine("FINISHED").empty();
                   });
        },
        300000))
        << h.status({}).total_done << " bytes done";
    const std::vector<lt::address> closed = closures->Closed();
    EXPECT_TRUE(closed.empty()) << closed.front().to_string() << " closed as a flood";
    p.window->DestroyWindow();
}
