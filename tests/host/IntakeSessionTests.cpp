// The main window adds torrents by magnet link, typed info hash and web
// address, against real counterparts on 127.0.0.1: opentracker, a
// python3-libtorrent seed and a Python web server.
#include <algorithm>
#include <cstdlib>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/WinApp.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentLimits.h"
#include "host/TorrentNames.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/LoopbackSession.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
namespace fs = std::filesystem;
using namespace TorrentTestKit;

namespace {

std::string Upper(std::string s) {
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

struct IntakeFixture : CLoopbackFixture {
    void SetUp() override {
        CLoopbackFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakePayload(1 << 20, 11));
    }

    std::unique_ptr<CTorrentAnzeige> Open() {
        auto w = CLoopbackFixture::Open(false);
        // The saved torrents load from the queue file; the load waits on
        // helper threads, with nothing queued meanwhile.
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return w->SavedTorrentsLoaded(); }, 30000));
        return w;
    }
    std::string Magnet() {
        return "magnet:?xt=urn:btih:" + payload.hash + "&dn=payload&tr=" + tracker.Announce();
    }
    // A magnet's own trackers on this host are not taken (the test's
    // tracker is one): the user adds it to the listed torrent, as in the
    // torrent's details.
    void AddTrackerByHand(CTorrentAnzeige& w) {
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.TorrentListe().Count() == 1; }, 30000))
            << MainLog();
        First(w)->m_Handle.add_tracker(lt::announce_entry(tracker.Announce()));
    }
    void Post(CTorrentAnzeige& w, const std::string& link) {
        ASSERT_TRUE(PostMessageOwningLParam(w.m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
                                            std::make_unique<CStringW>(TestSupport::Wide(link))));
    }
};

} // namespace

TEST_F(IntakeFixture, MagnetMetadataFillsTheHashFileAndSurvivesRestarts) {
    const std::string hashFile = dataDir + Upper(payload.hash) + ".Torrent";
    const lt::torrent_info original(payload.torrentPath);
    ASSERT_TRUE(StartPeer(seed, payload.torrentPath, seedDir, {}, true));
    {
        auto w = Open();
        Post(*w, Magnet());
        ASSERT_NO_FATAL_FAILURE(AddTrackerByHand(*w));
        EXPECT_EQ(First(*w)->GetFileName(), TestSupport::Wide(Upper(payload.hash) + ".Torrent"));
        // The metadata from the seed replaces the placeholder: the same info section.
        ASSERT_TRUE(
            Platform::PumpMessagesUntil([&] { return TestSupport::ReadBytes(hashFile).size() > 100; }, 30000))
            << MainLog();
        lt::error_code ec;
        lt::torrent_info stored(hashFile, ec);
        ASSERT_FALSE(ec) << ec.message();
        EXPECT_EQ(stored.info_hashes(), original.info_hashes());
        auto a = stored.info_section(), b = original.info_section();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end()));

        // The same link again raises the listed torrent instead of a second window.
        Post(*w, Magnet());
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return MainLog().find(L"duplicate torrent") != std::wstring::npos; }, 5000));
        EXPECT_EQ(w->TorrentListe().Count(), 1u);
        w->SendMessageW(WM_CLOSE);
    }
    // After a restart the torrent comes back from its file and completes.
    auto w = Open();
    ASSERT_EQ(w->TorrentListe().Count(), 1u) << MainLog();
    CTorrentDiagramm* t = First(*w);
    ASSERT_TRUE(t->m_Handle.is_valid());
    EXPECT_EQ(Upper(payload.hash), t->GetInfoHashHex());
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::ReadBytes(downloadDir + "payload.bin") == payload.content; }, 60000))
        << MainLog();
    w->SendMessageW(WM_CLOSE);
}

// A magnet's own peers ("x.pe") are named by whoever wrote the link: none
// on this host is dialled, while the torrent comes from the seed of the
// tracker the user added.
TEST_F(IntakeFixture, AMagnetsPeersOnThisHostAreNotDialled) {
    // What listens on this host, for example a cache server that trusts
    // loopback and would read the handshake as a command. (The engine
    // itself passes over its own address, 127.0.0.1, so another one.)
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(0x7F000005);
    socklen_t length = sizeof at;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(listen(listener, 8), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length), 0);
    const std::string port = std::to_string(ntohs(at.sin_port));
    auto connected = [&] {
        pollfd p{listener, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    };

    const std::string hashFile = dataDir + Upper(payload.hash) + ".Torrent";
    ASSERT_TRUE(StartPeer(seed, payload.torrentPath, seedDir, {}, true));
    auto w = Open();
    Post(*w, Magnet() + "&x.pe=127.0.0.5:" + port + "&x.pe=0.0.0.0:" + port);
    ASSERT_NO_FATAL_FAILURE(AddTrackerByHand(*w));
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return TestSupport::ReadBytes(hashFile).size() > 100; }, 30000))
        << MainLog();
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::ReadBytes(downloadDir + "payload.bin") == payload.content; }, 60000))
        << MainLog();
    EXPECT_FALSE(connected()) << "the program dialled a magnet's peer on this host";
    EXPECT_NE(MainLog().find(L"Magnet link: 2 peers on this host, its network or of no single host skipped"),
              std::wstring::npos)
        << MainLog();
    w->SendMessageW(WM_CLOSE);
    close(listener);
}

// A magnet's trackers ("tr") and web seeds ("ws") are named by whoever
// wrote the link as well: none on this host or its network reaches the
// engine (a request to a router's page would go out when the torrent
// starts), the others keep their tiers, and one line says how many went.
TEST_F(IntakeFixture, AMagnetsTrackersAndWebSeedsOnThisHostOrItsNetworkAreNotTaken) {
    auto w = Open();
    // Nothing starts in this test: no tracker or web seed is contacted.
    w->Session()->pause();
    Post(*w, "magnet:?xt=urn:btih:" + std::string(40, 'c') +
                 "&dn=x"
                 "&tr=http://192.168.1.1/apply.cgi?action=reboot"
                 "&tr=udp://127.0.0.1:6969/announce"
                 "&tr=http://tracker.example/announce"
                 "&tr=http%3A%2F%2F%5B%3A%3A1%5D%3A6379%2F"
                 "&tr=udp://other.example:6969"
                 "&ws=http://10.0.0.1/files/"
                 "&ws=http://seed.example/files/"
                 "&ws=http://localhost:8080/");
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 1; }, 30000))
        << MainLog();
    const lt::torrent_handle h = First(*w)->m_Handle;
    std::map<std::string, int> trackers;
    for (const lt::announce_entry& a : h.trackers())
        trackers[a.url] = a.tier;
    EXPECT_EQ(trackers, (std::map<std::string, int>{{"http://tracker.example/announce", 2},
                                                    {"udp://other.example:6969", 4}}));
    EXPECT_EQ(h.url_seeds(), (std::set<std::string>{"http://seed.example/files/"}));
    EXPECT_NE(MainLog().find(L"Magnet link: 5 trackers and web seeds on this host, its network or of no "
                             L"single host skipped"),
              std::wstring::npos)
        << MainLog();
    w->SendMessageW(WM_CLOSE);
}

TEST_F(IntakeFixture, MagnetsWithoutPeersKeepTheirOwnPlaceholders) {
    // A second torrent, also unseeded: two magnets must not share a file.
    SPayload other;
    ASSERT_TRUE(MakeTrackedPayload(tracker, TestSupport::MakeTempDir("seed2"), 1 << 16, 12, other));
    const std::string otherMagnet = "magnet:?xt=urn:btih:" + other.hash;
    {
        auto w = Open();
        Post(*w, Magnet());
        Post(*w, otherMagnet);
        // Refused: not parsable, no btih, a v2-only link, a tracker address
        // with line feeds (lines of the queue file of a web page's choosing).
        Post(*w, "magnet:?xt=urn:btih:xyz");
        Post(*w, "magnet:?dn=nothing");
        Post(*w, "magnet:?xt=urn:btmh:1220" + std::string(64, 'a'));
        Post(*w,
             "magnet:?xt=urn:btih:" + std::string(40, 'b') + "&tr=http://127.0.0.1:1/a%0A%5BX%5D%0AStatus=0");
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Platform::QueuedMessageCount() == 0; }, 30000));
        EXPECT_EQ(w->TorrentListe().Count(), 2u);
        for (const std::string& hash : {payload.hash, other.hash})
            EXPECT_EQ(TestSupport::ReadBytes(dataDir + Upper(hash) + ".Torrent"), "Trelvanix: temporary");
        std::wstring log = MainLog();
        size_t refused = 0;
        for (size_t at = log.find(L"Magnet link not added"); at != std::wstring::npos;
             at = log.find(L"Magnet link not added", at + 1))
            ++refused;
        EXPECT_EQ(refused, 4u) << log;
        w->SendMessageW(WM_CLOSE);
    }
    auto w = Open();
    ASSERT_EQ(w->TorrentListe().Count(), 2u) << MainLog();
    std::set<std::string> hashes;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows()) {
        EXPECT_TRUE(t->m_Handle.is_valid());
        hashes.insert(t->GetInfoHashHex());
    }
    EXPECT_EQ(hashes, (std::set<std::string>{Upper(payload.hash), Upper(other.hash)}));
    w->SendMessageW(WM_CLOSE);
}

// Metadata as large as the engine takes from peers is written to the data
// folder (a little larger, with what surrounds it) and comes back after a
// restart.
TEST_F(IntakeFixture, MetadataAsLargeAsTheEngineTakesComesBackAfterARestart) {
    const std::string folder = TestSupport::MakeTempDir("large");
    MakeFile(folder + "large.bin", 100000, 3);
    lt::file_storage fs;
    lt::add_files(fs, folder + "large.bin");
    lt::create_torrent ct(fs, 16384);
    ct.add_tracker(tracker.Announce());
    lt::set_piece_hashes(ct, folder);
    lt::entry e = ct.generate();
    // An info section of just under the engine's limit (a key of its own
    // fills it).
    std::string bytes;
    for (size_t pad = 0;;) {
        e["info"]["x-fill"] = std::string(pad, 'f');
        bytes.clear();
        lt::bencode(std::back_inserter(bytes), e);
        const lt::torrent_info probe(bytes, lt::from_span);
        const size_t info = size_t(probe.info_section().size());
        if (info + 64 >= size_t(kMaxMetadataSize)) break;
        pad += size_t(kMaxMetadataSize) - 64 - info;
    }
    const std::string torrentPath = folder + "large.torrent";
    TestSupport::WriteBytes(torrentPath, bytes);
    const lt::torrent_info original(bytes, lt::from_span);
    ASSERT_LE(original.info_section().size(), kMaxMetadataSize);
    std::string hash = InfoHashHex(reinterpret_cast<const unsigned char*>(original.info_hashes().v1.data()));
    for (char& c : hash)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(tracker.Allow({hash}));
    ASSERT_TRUE(StartPeer(seed, torrentPath, folder, {}, true));
    const std::string hashFile = dataDir + Upper(hash) + ".Torrent";
    {
        auto w = Open();
        Post(*w, "magnet:?xt=urn:btih:" + hash + "&tr=" + tracker.Announce());
        ASSERT_NO_FATAL_FAILURE(AddTrackerByHand(*w));
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return fs::exists(hashFile) && fs::file_size(hashFile) > size_t(kMaxMetadataSize); },
            60000))
            << MainLog();
        w->SendMessageW(WM_CLOSE);
    }
    auto w = Open();
    ASSERT_EQ(w->TorrentListe().Count(), 1u) << MainLog();
    CTorrentDiagramm* t = First(*w);
    ASSERT_TRUE(t->m_Handle.is_valid()) << MainLog();
    std::shared_ptr<const lt::torrent_info> restored = t->m_Handle.torrent_file();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->info_hashes(), original.info_hashes());
    w->SendMessageW(WM_CLOSE);
}

// A private torrent comes by magnet link. Until its metadata is in nobody
// knows that it is private, and the own DHT node looks for its peers as for
// any magnet; once the metadata is in, the node never announces it nor gives
// its peers away.
TEST_F(IntakeFixture, APrivateMagnetIsNotAnnouncedByTheOwnNodeOnceItsMetadataIsIn) {
    const std::string folder = TestSupport::MakeTempDir("private");
    MakeFile(folder + "private.bin", 64 << 10, 5);
    lt::file_storage fs;
    lt::add_files(fs, folder + "private.bin");
    lt::create_torrent ct(fs, 16384);
    ct.set_priv(true);
    lt::set_piece_hashes(ct, folder);
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    const lt::torrent_info info(bytes, lt::from_span);
    const std::string hash =
        InfoHashHex(reinterpret_cast<const unsigned char*>(info.info_hashes().v1.data()));

    // The seed is given the torrent the same way and its metadata by hand:
    // the library offers the metadata of a private torrent only then.
    const std::string seedAt = TestSupport::NextLoopbackAddress();
    lt::settings_pack pack = TestSupport::LoopbackSettings(true);
    pack.set_str(lt::settings_pack::listen_interfaces, seedAt + ":0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, seedAt);
    lt::session seedSession(TestSupport::LoopbackSessionParams(pack, true));
    lt::add_torrent_params atp;
    atp.info_hashes = info.info_hashes();
    atp.save_path = folder;
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    const lt::torrent_handle seeded = seedSession.add_torrent(std::move(atp));
    ASSERT_TRUE(seeded.set_metadata(info.info_section()));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return seedSession.listen_port() != 0; }, 30000));

    auto w = Open();
    ASSERT_NE(w->DHTService(), nullptr);
    Post(*w, "magnet:?xt=urn:btih:" + hash + "&dn=private");
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 1; }, 30000))
        << MainLog();
    CTorrentDiagramm* t = First(*w);
    ASSERT_TRUE(t->m_Handle.is_valid());
    t->m_Handle.connect_peer({lt::make_address(seedAt), seedSession.listen_port()});
    // The window has taken the metadata once its copy is written.
    const std::string hashFile = dataDir + hash + ".Torrent";
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return TestSupport::ReadBytes(hashFile).size() > 100; }, 60000))
        << MainLog();

    std::vector<TrelvanixDHT::SDHTInfoHash> records;
    w->DHTService()->CopyInfoHashes(records);
    const auto record =
        std::find_if(records.begin(), records.end(), [&](const TrelvanixDHT::SDHTInfoHash& r) {
            return r.info_hash == info.info_hashes().v1;
        });
    ASSERT_NE(record, records.end());
    EXPECT_TRUE(record->is_own);
    EXPECT_TRUE(record->is_private);
    w->SendMessageW(WM_CLOSE);
}

TEST_F(IntakeFixture, AMagnetIsAddedAutomaticallyManagedATypedHashAsTheSettingSays) {
    // "AutoManaged" off; this session only, so nothing starts the torrents
    // (a start sets the flag as the setting says).
    app.WriteProfileInt(L"Torrents", L"AutoManaged", 0);
    app.WriteProfileInt(L"Configuration", L"This Session Only", 1);
    auto w = Open();
    Post(*w, Magnet());
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 1; }, 30000))
        << MainLog();
    const lt::torrent_handle magnet = First(*w)->m_Handle;
    ASSERT_TRUE(w->AddTorrentHash(L"0123456789ABCDEF0123456789ABCDEF01234567",
                                  TestSupport::Wide(tracker.Announce()), TestSupport::Wide(downloadDir)));
    const lt::torrent_handle hash = w->TorrentListe().Windows().back()->m_Handle;
    EXPECT_TRUE(magnet.flags() & lt::torrent_flags::auto_managed);
    EXPECT_FALSE(hash.flags() & lt::torrent_flags::auto_managed);
    w->SendMessageW(WM_CLOSE);
}

// The dialog's tracker text starts as "http://": a scheme alone names no
// tracker (the engine would refuse it at every announce); an address does.
TEST_F(IntakeFixture, ATypedHashsTrackerIsAnAddressOrNone) {
    auto w = Open();
    const struct {
        const wchar_t* hash;
        std::string tracker;
        size_t trackers;
    } cases[] = {
        {L"6123456789ABCDEF0123456789ABCDEF01234567", "http://", 0},
        {L"7123456789ABCDEF0123456789ABCDEF01234567", " udp:// ", 0},
        {L"8123456789ABCDEF0123456789ABCDEF01234567", "", 0},
        {L"9123456789ABCDEF0123456789ABCDEF01234567", tracker.Announce(), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tracker);
        ASSERT_TRUE(w->AddTorrentHash(c.hash, TestSupport::Wide(c.tracker), TestSupport::Wide(downloadDir)));
        EXPECT_EQ(w->TorrentListe().Windows().back()->m_Handle.trackers().size(), c.trackers);
    }
    w->SendMessageW(WM_CLOSE);
}

TEST_F(IntakeFixture, TypedHashesNameOnlyTheirOwnFile) {
    // A canary beside the data folder, where "../x" would point.
    const std::string outside = fs::path(dataDir).parent_path().parent_path().string() + "/";
    TestSupport::WriteBytes(outside + "x.Torrent", "canary");
    const std::set<std::string> outsideBefore = Entries(outside);
    const std::string lower = "0123456789abcdef0123456789abcdef01234567";
    auto w = Open();
    const std::string home = WideToUtf8(GetHomeFolder());
    struct Case {
        std::wstring hash;
        std::string folder;
        bool ok;
        std::string fileHex; // the hash naming the file when added
        std::string savedIn; // where it saves (empty: the folder given)
    } cases[] = {
        {TestSupport::Wide(lower).str(), downloadDir, true, Upper(lower), ""},
        {L"0123456789ABCDEF0123456789ABCDEF012345", downloadDir, false, "", ""},
        {L"1123456789ABCDEF0123456789ABCDEF01234567 ../../x", downloadDir, true,
         "1123456789ABCDEF0123456789ABCDEF01234567", ""},
        {L"../../x", downloadDir, false, "", ""},
        {L"73OLVGDWKQZBB7W4XKMHMVBSCD7NZOUY", downloadDir, false, "", ""}, // base32 is no hash text
        {L"2123456789ABCDEF0123456789ABCDEF0123456\x0663", downloadDir, false, "", ""},
        {L"3123456789ABCDEF0123456789ABCDEF01234567", "relative/folder", false, "", ""},
        {L"3123456789ABCDEF0123456789ABCDEF01234567", "", false, "", ""},
        // A folder typed from the home folder, as a Linux user writes it.
        {L"4123456789ABCDEF0123456789ABCDEF01234567", "~/typed", true,
         "4123456789ABCDEF0123456789ABCDEF01234567", home + "typed/"},
        {TestSupport::Wide(Upper(lower)).str(), downloadDir, false, "", ""}, // already listed
    };
    size_t listed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(CStringW(c.hash)));
        bool ok = w->AddTorrentHash(CStringW(c.hash), TestSupport::Wide(tracker.Announce()),
                                    TestSupport::Wide(c.folder));
        EXPECT_EQ(ok, c.ok);
        if (!ok) continue;
        ++listed;
        EXPECT_EQ(TestSupport::ReadBytes(dataDir + c.fileHex + ".Torrent"), "Trelvanix: temporary");
        CTorrentDiagramm* t = w->TorrentListe().Windows().back();
        EXPECT_EQ(t->GetFileName(), TestSupport::Wide(c.fileHex + ".Torrent"));
        EXPECT_EQ(t->m_Handle.status(lt::torrent_handle::query_save_path).save_path,
                  c.savedIn.empty() ? c.folder : c.savedIn);
    }
    EXPECT_EQ(w->TorrentListe().Count(), listed);
    EXPECT_NE(MainLog().find(L"duplicate torrent"), std::wstring::npos);
    EXPECT_EQ(TestSupport::ReadBytes(outside + "x.Torrent"), "canary");
    EXPECT_EQ(Entries(outside), outsideBefore);
    // The menu's path shows the refusal, and why when the folder was refused.
    w->AddTorrentHashAndReport(L"../../x", L"", TestSupport::Wide(downloadDir));
    w->AddTorrentHashAndReport(L"5123456789ABCDEF0123456789ABCDEF01234567", L"", L"relative/folder");
    w->AddTorrentHashAndReport(L"5123456789ABCDEF0123456789ABCDEF01234567", L"", L" ");
    ASSERT_EQ(messageBoxes.size(), 3u);
    EXPECT_EQ(messageBoxes[0], L"Failed to add Torrent: ../../x");
    EXPECT_EQ(messageBoxes[1],
              L"Failed to add Torrent: 5123456789ABCDEF0123456789ABCDEF01234567\nThe save folder "
              L"\"relative/folder\" is no full path: it must begin with / or ~/.");
    EXPECT_EQ(messageBoxes[2],
              L"Failed to add Torrent: 5123456789ABCDEF0123456789ABCDEF01234567\nNo save folder was given.");
    EXPECT_EQ(w->TorrentListe().Count(), listed);
    w->SendMessageW(WM_CLOSE);
}

namespace {

struct WebFixture : IntakeFixture {
    CChildProcess server;
    std::string tmp, oldTmp;
    bool hadTmp = false;
    int port = 0;

    void SetUp() override {
        IntakeFixture::SetUp();
        tmp = TestSupport::MakeTempDir("tmp");
        if (const char* t = std::getenv("TMPDIR")) {
            hadTmp = true;
            oldTmp = t;
        }
        setenv("TMPDIR", tmp.c_str(), 1);
        ASSERT_TRUE(
            server.Start({"/usr/bin/python3",
                          TestSupport::SourceDir() + "/tests/support/peers/torrent_http_server.py", seedDir}));
        std::string line;
        ASSERT_TRUE(server.WaitForLine("PORT", 20000, &line));
        port = std::stoi(line.substr(5));
    }
    void TearDown() override {
        server.Stop();
        if (hadTmp)
            setenv("TMPDIR", oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
        IntakeFixture::TearDown();
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

} // namespace

TEST_F(WebFixture, WebAddressAddsTheDownloadedTorrent) {
    auto w = Open();
    Post(*w, "ftp://127.0.0.1/x.torrent");
    Post(*w, Url("/cd/web.torrent"));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 1; }, 20000))
        << MainLog();
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + "web.torrent"), TestSupport::ReadBytes(payload.torrentPath));
    EXPECT_NE(MainLog().find(L"ftp://127.0.0.1/x.torrent download failed (no server connection)"),
              std::wstring::npos);
    EXPECT_NE(MainLog().find(L"Download finished, "), std::wstring::npos);
    // The temporary copy and its folder are gone once the file was added.
    EXPECT_TRUE(Entries(tmp).empty());

    // A download still running when the window closes is cancelled.
    Post(*w, Url("/trickle"));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !server.LastLine("TRICKLE").empty(); }, 20000));
    w->SendMessageW(WM_CLOSE);
    w.reset();
    EXPECT_TRUE(Entries(tmp).empty());
}
