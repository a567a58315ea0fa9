// A torrent made by the make-torrent worker, seeded by the main window's
// session through "Add Torrent File" (saved into the base folder, so the
// files are found and seeded), downloaded by other clients on loopback:
// aria2c and transmission-cli through an opentracker, and aria2c from a web
// seed alone. A 0-byte file beside the others survives each download.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>

#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_status.hpp>

#include "dialogs/MakeTorrentWorker.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/RawPeer.h"

using namespace TorrentTestKit;
using TestSupport::SChildOptions;
using TestSupport::Wide;
namespace lt = libtorrent;

namespace {

class CNoSink : public MakeTorrent::IMakeTorrentSink {
public:
    void PieceSizeChosen(unsigned) override {}
    void Range(int) override {}
    void Position(int) override {}
};

struct MadeTorrentSeeding : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dataDir, baseDir, torrentPath, hash;
    std::map<std::string, std::string> content; // path below the base folder -> bytes
    CTracker tracker;
    std::vector<CStringW> messageBoxes;

    void SetUp() override {
        dataDir = TestSupport::MakeTempDir("data");
        baseDir = TestSupport::MakeTempDir("base");
        Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
            messageBoxes.push_back(text);
            return IDOK;
        });
        // Saved into the base folder without asking (a folder dialog would fail the test).
        WriteLoopbackProfile(app, dataDir, baseDir);
        Platform::SetFolderHook([](const CStringW&, const CStringW&, CStringW&) {
            ADD_FAILURE() << "the save folder was asked for";
            return false;
        });
        std::filesystem::create_directories(baseDir + "share/sub");
        content["share/first.bin"] = MakeFile(baseDir + "share/first.bin", 700001, 3);
        content["share/empty"] = MakeFile(baseDir + "share/empty", 0, 4);
        content["share/sub/second.bin"] = MakeFile(baseDir + "share/sub/second.bin", 150000, 5);
    }
    void TearDown() override {
        Platform::SetMessageBoxHook(nullptr);
        Platform::SetFolderHook(nullptr);
        tracker.Stop();
    }

    // Makes share.torrent of the folder "share" with the worker.
    void Make(const std::vector<std::pair<CStringW, CStringW>>& trackers, const std::vector<CStringW>& webSeeds) {
        MakeTorrent::SFolderWalk walk = MakeTorrent::WalkFolder(Wide(baseDir + "share"), {});
        ASSERT_TRUE(walk.error.IsEmpty()) << walk.error.GetString();
        MakeTorrent::SMakeTorrentInput in;
        in.files = walk.files;
        in.trackers = trackers;
        in.webSeeds = webSeeds;
        torrentPath = TestSupport::MakeTempDir("torrent") + "share.torrent";
        in.target = Wide(torrentPath);
        in.creator = L"Trelvanix test";
        MakeTorrent::SMakeTorrentJob job;
        CNoSink sink;
        MakeTorrent::SMakeTorrentOutcome out = MakeTorrent::MakeTorrentFile(in, job, sink);
        ASSERT_TRUE(out.made) << out.message.GetString();
        hash = InfoHashOf(torrentPath);
        ASSERT_EQ(hash.size(), 40u);
    }

    // Every file arrived with its bytes. A client that writes no file of
    // 0 bytes (transmission-cli 3.00 creates a file only when it writes to
    // it) is allowed to leave those out; one that is there must be empty.
    enum class EEmptyFiles { Created, MayBeMissing };
    void ExpectDownloaded(const std::string& folder, EEmptyFiles empty = EEmptyFiles::Created) {
        for (const auto& [name, bytes] : content) {
            if (bytes.empty() && empty == EEmptyFiles::MayBeMissing && !std::filesystem::exists(folder + name))
                continue;
            ASSERT_TRUE(std::filesystem::exists(folder + name)) << folder + name;
            EXPECT_TRUE(TestSupport::ReadBytes(folder + name) == bytes) << name;
        }
    }

    bool Complete(const std::string& folder, EEmptyFiles empty = EEmptyFiles::Created) {
        for (const auto& [name, bytes] : content) {
            if (bytes.empty() && empty == EEmptyFiles::MayBeMissing) continue;
            if (!std::filesystem::exists(folder + name) || TestSupport::ReadBytes(folder + name) != bytes)
                return false;
        }
        return true;
    }

    // The made torrent with the tracker's address, added to the main window,
    // which saves it into the base folder: it finds the files and seeds.
    void StartSeeding(CTorrentAnzeige& w) {
        ASSERT_TRUE(tracker.Start());
        ASSERT_NO_FATAL_FAILURE(Make({{Wide(tracker.Announce()), L"0"}}, {}));
        ASSERT_TRUE(tracker.Allow({hash}));
        ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 620, 420), nullptr, 0));
        ASSERT_TRUE(PostMessageOwningLParam(w.m_hWnd, TXM_ADD_TORRENT_FILE, 0,
                                            std::make_unique<CStringW>(Wide(torrentPath))));
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.TorrentListe().Count() == 1; }, 10000));
        CTorrentDiagramm* t = w.TorrentListe().Windows().front();
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return t->m_Handle.is_valid() && t->m_Handle.status().is_seeding && tracker.Seeds(hash) >= 1; },
            60000))
            << "seeding " << t->m_Handle.status().is_seeding << ", tracker seeds " << tracker.Seeds(hash);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return !(t->m_Handle.status().flags & lt::torrent_flags::paused); }, 20000))
            << "the torrent stays paused, state " << int(t->m_Handle.status().state);
    }

    static std::string Tail(const std::string& s) { return s.size() > 3000 ? s.substr(s.size() - 3000) : s; }

    // Runs a client while the main window keeps seeding; true when it ended
    // by itself with status 0 (or, without an end of its own, once done()).
    bool RunClient(CChildProcess& client, const std::vector<std::string>& argv,
                   const std::function<bool()>& done = nullptr) {
        if (!client.Start(argv, SChildOptions{"", {}, true})) return false;
        bool ok = Platform::PumpMessagesUntil(
            [&] { return done ? done() : client.WaitExit(0) != -1; }, 180000);
        if (done) client.Stop(0);
        return ok && (done || client.ExitStatus() == 0);
    }
};

} // namespace

TEST_F(MadeTorrentSeeding, AriaDownloadsItFromTheProgram) {
    CTorrentAnzeige w;
    ASSERT_NO_FATAL_FAILURE(StartSeeding(w));
    const std::string ariaDir = TestSupport::MakeTempDir("aria");
    CChildProcess aria;
    // The client connects and announces from an address of its own: the
    // program is 127.0.0.1 to the tracker and to itself.
    EXPECT_TRUE(RunClient(aria, {"aria2c", "--interface=" + TestSupport::NextLoopbackAddress(), "--dir=" + ariaDir, "--seed-time=0",
                                 "--enable-dht=false",
                                 "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                 "--listen-port=" + std::to_string(FreePort()), "--console-log-level=warn",
                                 "--summary-interval=0", torrentPath}))
        << Tail(aria.Output());
    ExpectDownloaded(ariaDir);
    EXPECT_TRUE(messageBoxes.empty());
    w.DestroyWindow();
}

// transmission-cli downloads every byte; once it has them both sides are
// seeds and the program closes the connection ("upload to upload"). It
// creates no file of 0 bytes, so that one alone may be missing.
TEST_F(MadeTorrentSeeding, TransmissionDownloadsItFromTheProgram) {
    CTorrentAnzeige w;
    ASSERT_NO_FATAL_FAILURE(StartSeeding(w));
    const std::string transmissionDir = TestSupport::MakeTempDir("transmission");
    const std::string transmissionConfig = TestSupport::MakeTempDir("transmission-config");
    // Peers and tracker see the client at an address of its own.
    TestSupport::WriteBytes(transmissionConfig + "settings.json",
                            "{\"bind-address-ipv4\": \"" + TestSupport::NextLoopbackAddress() + "\"}\n");
    CChildProcess transmission;
    // transmission-cli drops loopback addresses from a tracker's reply, so it
    // never connects here itself: the program connects to it once the tracker
    // lists it (announced again until a peer is there).
    lt::torrent_handle seed = w.TorrentListe().Windows().front()->m_Handle;
    auto announced = std::chrono::steady_clock::now();
    EXPECT_TRUE(RunClient(transmission,
                          {"transmission-cli", "-w", transmissionDir, "-g", transmissionConfig, "-M", "-p",
                           std::to_string(FreePort()), torrentPath},
                          [&] {
                              auto now = std::chrono::steady_clock::now();
                              if (seed.status().num_peers == 0 && now - announced > std::chrono::seconds(2)) {
                                  seed.force_reannounce(0, -1, lt::torrent_handle::ignore_min_interval);
                                  announced = now;
                              }
                              return Complete(transmissionDir, EEmptyFiles::MayBeMissing);
                          }))
        << Tail(transmission.Output());
    ExpectDownloaded(transmissionDir, EEmptyFiles::MayBeMissing);
    EXPECT_TRUE(messageBoxes.empty());
    w.DestroyWindow();
}

TEST_F(MadeTorrentSeeding, AriaDownloadsFromTheWebSeedAlone) {
    CChildProcess web;
    const int port = FreePort();
    ASSERT_TRUE(web.Start({"/usr/bin/python3", "-u", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                           "--directory", baseDir},
                          SChildOptions{"", {}, true}));
    ASSERT_TRUE(web.WaitForLine("Serving HTTP", 20000)) << web.Output();
    ASSERT_NO_FATAL_FAILURE(Make({}, {Wide("http://127.0.0.1:" + std::to_string(port) + "/")}));
    const std::string ariaDir = TestSupport::MakeTempDir("aria");
    CChildProcess aria;
    EXPECT_TRUE(RunClient(aria, {"aria2c", "--dir=" + ariaDir, "--seed-time=0", "--enable-dht=false",
                                 "--enable-dht6=false", "--bt-enable-lpd=false", "--enable-peer-exchange=false",
                                 "--listen-port=" + std::to_string(FreePort()), "--console-log-level=warn",
                                 "--summary-interval=0", torrentPath}))
        << aria.Output();
    ExpectDownloaded(ariaDir);
    web.Stop(0);
}
