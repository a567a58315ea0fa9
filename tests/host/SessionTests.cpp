// The main window's session against real counterparts on loopback: a
// tracker (opentracker), an outside seed (python3-libtorrent) and test
// torrents made by transmission-create.
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "platform/CommonDialogs.h"
#include "platform/File.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "host/SessionConfig.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TrackerErrorLines.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/LoopbackSession.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

// One test torrent (2 MiB, 64 KiB pieces) on the tracker, with a seed.
struct SessionFixture : CLoopbackFixture {
    void SetUp() override {
        CLoopbackFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakePayload(2 << 20, 7));
    }

    // Adds the test torrent through the message the program's entry points post.
    CTorrentDiagramm* Add(CTorrentAnzeige& w) {
        EXPECT_TRUE(PostMessageOwningLParam(w.m_hWnd, TXM_ADD_TORRENT_FILE, 0,
                                            std::make_unique<CStringW>(TestSupport::Wide(torrentPath))));
        Platform::PumpMessagesUntil([&] { return w.TorrentListe().Count() > 0; }, 30000);
        return w.TorrentListe().Count() ? w.TorrentListe().Windows().front() : nullptr;
    }

    lt::torrent_status Status(CTorrentDiagramm* t) { return t->m_Handle.status(); }

    // The payload's torrent (torrentPath), announced only to a tracker that
    // refuses it with reason (or answers, reason empty), and cuts off the
    // announces from the addresses in cutOff: the announce address, empty on
    // failure.
    std::string RefusedTorrent(CChildProcess& fake, const std::string& reason,
                               const std::vector<std::string>& cutOff = {}) {
        const std::string announce = StartPickyTracker(fake, reason, cutOff);
        torrentPath = seedDir + "refused.torrent";
        return !announce.empty() && MakeTorrent(seedDir + "payload.bin", torrentPath, announce)
                   ? announce
                   : std::string();
    }

    // The main window listening on addresses, with the test torrent added:
    // its window, or null. The engine announces again only when told to, so
    // that each round of announces is the test's (Round).
    CTorrentDiagramm* AddForRounds(CTorrentAnzeige& w, const std::vector<std::string>& addresses) {
        if (!CreateMainWindow(w)) return nullptr;
        ListenOn(w, addresses);
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::tracker_backoff, 100000);
        w.Session()->apply_settings(std::move(pack));
        return Add(w);
    }
    // Round `round` of the torrent's announces (the first comes with the
    // add): until ended(round) says the engine's account shows it ended, and
    // what the engine reported of it is handled (failures that waited for
    // other announces judged).
    static void Round(CTorrentAnzeige& w, CTorrentDiagramm* t, int round,
                      const std::function<bool(int)>& ended) {
        if (round > 1) t->m_Handle.force_reannounce();
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return ended(round); }, 60000)) << Announces(t);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                w.ProcessAlerts();
                return w.WaitingTrackerFailures() == 0;
            },
            30000));
    }

    // The engine's own account of its announces to the torrent's trackers:
    // one line per local address.
    static std::string Announces(CTorrentDiagramm* t) {
        std::string text;
        for (const lt::announce_entry& tracker : t->m_Handle.trackers())
            for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
                const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
                text += "[" + endpoint.local_endpoint.address().to_string() + "] fails " +
                        std::to_string(v1.fails) + " updating " + std::to_string(v1.updating) +
                        " start sent " + std::to_string(v1.start_sent) + " error " + v1.last_error.message() +
                        "\n";
            }
        return text;
    }
};

// Main-log lines of the tracker's errors.
size_t TrackerLines(const std::wstring& log, const std::string& announce) {
    return TestSupport::Occurrences(log, L"Tracker '" + TestSupport::Wide(announce).str() + L"' from ");
}

TEST_F(SessionFixture, DownloadsFromARealSeed) {
    StartSeed();
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    ASSERT_NE(w.Session(), nullptr);
    CTorrentDiagramm* t = Add(w);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(t->m_Handle.is_valid());
    EXPECT_EQ(w.RunningTorrents(), 1);
    std::string hash = t->GetInfoHashHex();
    EXPECT_EQ(hash.size(), 40u);

    // The finished alert, handled by the timer, writes the downloads log.
    std::string downloads = dataDir + "Downloads.log.txt";
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return Utf16File(downloads).find(L"payload.bin") != std::wstring::npos; }, 60000))
        << "progress " << Status(t).progress;
    // The engine can report the download finished (its pieces checked)
    // while its last write into the file is still under way.
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return TestSupport::ReadBytes(downloadDir + "payload.bin") == content; }, 30000))
        << "the downloaded file differs from the seed's";
    // The torrent window steps on the status the main window's run reports
    // for every changed torrent at once.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return t->m_pStatus && t->m_pStatus->is_finished && t->m_nDisplayState == TDS_COMPLETE; },
        15000));

    // The copy and the queue section exist; the main log has no line for a finish.
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + "payload.torrent"), TestSupport::ReadBytes(torrentPath));
    std::wstring queue = Utf16File(dataDir + "TorrentQueue.txt");
    EXPECT_NE(queue.find(L"[" + TestSupport::Wide(hash).str() + L"]\r\nTorrent=" +
                         TestSupport::Wide(dataDir + "payload.torrent").str() + L"\r\nPriority=1\r\n"),
              std::wstring::npos)
        << queue;
    EXPECT_NE(queue.find(L"Destination=" + TestSupport::Wide(downloadDir).str() + L"\r\n"), std::wstring::npos);
    EXPECT_EQ(MainLog().find(L"finished"), std::wstring::npos);
    EXPECT_TRUE(messageBoxes.empty());

    // Adding the same torrent again is refused before any folder is asked
    // for, and leaves no window.
    Add(w);
    Platform::PumpMessagesUntil([&] { return MainLog().find(L"duplicate torrent") != std::wstring::npos; }, 30000);
    EXPECT_EQ(w.TorrentListe().Count(), 1u);
    EXPECT_NE(MainLog().find(L"duplicate torrent"), std::wstring::npos) << MainLog();
    w.DestroyWindow();
}

TEST_F(SessionFixture, ForcedEncryptionFindsNoPlainSeed) {
    StartSeed({"--encryption", "disabled"});
    app.WriteProfileInt(L"Encryption", L"Encryption", 2);
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    CTorrentDiagramm* t = Add(w);
    ASSERT_NE(t, nullptr);
    // The tracker has answered (telling the torrent of the seed); no
    // connection comes up. (The seed need not stay in the peer list: a peer
    // whose handshake cannot be agreed on is dropped from it again.)
    auto announced = [&] {
        for (const lt::announce_entry& tracker : t->m_Handle.trackers())
            for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
                const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
                if (v1.start_sent && !v1.updating && !v1.last_error) return true;
            }
        return false;
    };
    ASSERT_TRUE(Platform::PumpMessagesUntil(announced, 60000));
    Platform::PumpMessages(3000);
    lt::torrent_status st = Status(t);
    EXPECT_EQ(st.num_peers, 0);
    EXPECT_EQ(st.total_payload_download, 0);
    w.DestroyWindow();
}

TEST_F(SessionFixture, BannedSeedIsRefused) {
    StartSeed();
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    const lt::address seedIp = lt::make_address(seedAddress);
    PostMessageOwningLParam(w.m_hWnd, TXM_BAN_PEER_IP, 0, std::make_unique<DWORD>(htonl(seedIp.to_v4().to_uint())));
    Platform::PumpMessagesUntil(
        [&] { return w.IpFilter() && (w.IpFilter()->access(seedIp) & lt::ip_filter::blocked); }, 120000);
    ASSERT_NE(w.IpFilter(), nullptr);
    EXPECT_TRUE(w.IpFilter()->access(seedIp) & lt::ip_filter::blocked);
    CTorrentDiagramm* t = Add(w);
    ASSERT_NE(t, nullptr);
    // The tracker's answer names only the banned seed: it never becomes a peer.
    Platform::PumpMessages(4000);
    lt::torrent_status st = Status(t);
    EXPECT_EQ(st.num_peers, 0);
    EXPECT_EQ(st.total_payload_download, 0);
    EXPECT_EQ(seed.LastLine("STATUS").substr(seed.LastLine("STATUS").rfind(' ') + 1), "0");

    // The ban is written at close into the data folder's filter file.
    w.SaveIpFilter(TestSupport::Wide(dataDir + "IpAddress.FilterData"));
    std::string file = TestSupport::ReadBytes(dataDir + "IpAddress.FilterData");
    EXPECT_NE(file.find("\r\n" + seedAddress + " - " + seedAddress + ", 1,\r\n"), std::string::npos) << file;
    w.DestroyWindow();
}

TEST_F(SessionFixture, TrackerErrorsGoToBothLogs) {
    // A torrent whose only tracker does not answer (nothing listens on its port).
    std::string dead = "http://127.0.0.1:" + std::to_string(FreePort()) + "/announce";
    std::string deadTorrent = seedDir + "dead.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", deadTorrent, dead));
    torrentPath = deadTorrent;
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    CTorrentDiagramm* t = Add(w);
    ASSERT_NE(t, nullptr);
    std::wstring expected = L"Tracker '" + TestSupport::Wide(dead).str() + L"' from ";
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return MainLog().find(expected) != std::wstring::npos; }, 15000))
        << MainLog();
    std::wstring torrentLog = Utf16File(dataDir + t->GetInfoHashHex() + ".log.txt");
    EXPECT_NE(torrentLog.find(expected), std::wstring::npos) << torrentLog;
    w.DestroyWindow();
}

// A tracker's failure text reaches the logs as one line: its line breaks
// and control characters could otherwise forge further log lines.
TEST_F(SessionFixture, RemoteTextIsOneCleanLogLine) {
    CChildProcess fake;
    ASSERT_FALSE(RefusedTorrent(fake, "refused\r\nFAKE LOG LINE\x07\x1b[31m end").empty());
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    CTorrentDiagramm* t = Add(w);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return MainLog().find(L"FAKE LOG LINE") != std::wstring::npos; }, 15000))
        << MainLog();
    const std::wstring torrentLog = Utf16File(dataDir + t->GetInfoHashHex() + ".log.txt");
    for (const std::wstring& log : {MainLog(), torrentLog}) {
        EXPECT_NE(log.find(L"refusedFAKE LOG LINE[31m end"), std::wstring::npos) << log;
        EXPECT_EQ(log.find(L"\nFAKE"), std::wstring::npos);
        EXPECT_EQ(log.find_first_of(std::wstring(L"\x07\x1b", 2)), std::wstring::npos);
    }
    w.DestroyWindow();
}

// The engine announces a torrent from every local address it listens on.
// One that cannot reach the tracker (here ::1, the tracker being on
// 127.0.0.1) skips its announce: that is no error of the tracker and writes
// no line.
TEST_F(SessionFixture, AnAddressThatCannotReachTheTrackerWritesNoLine) {
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    ASSERT_NO_FATAL_FAILURE(ListenOn(w, {"127.0.0.1", "[::1]"}));
    CTorrentDiagramm* t = Add(w);
    ASSERT_NE(t, nullptr);
    auto announcedAndSkipped = [&] {
        bool announced = false, skipped = false;
        for (const lt::announce_entry& tracker : t->m_Handle.trackers())
            for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
                const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
                if (endpoint.local_endpoint.address().is_v4())
                    announced = announced || (v1.start_sent && !v1.updating && !v1.last_error);
                else
                    skipped = skipped || (v1.fails > 0 && v1.last_error == lt::errors::announce_skipped);
            }
        return announced && skipped;
    };
    ASSERT_TRUE(Platform::PumpMessagesUntil(announcedAndSkipped, 60000)) << Announces(t);
    // What the engine reported of it so far is handled now.
    w.ProcessAlerts();
    EXPECT_EQ(MainLog().find(L"Tracker '"), std::wstring::npos) << MainLog();
    EXPECT_EQ(Utf16File(dataDir + t->GetInfoHashHex() + ".log.txt").find(L"Tracker '"), std::wstring::npos);
    w.DestroyWindow();
}

// A tracker that refuses every announce, announced to from three local
// addresses: each round of announces (one from each address) writes one
// line, not one per address.
TEST_F(SessionFixture, ATrackerThatRefusesEveryAnnounceWritesOneLinePerAnnounce) {
    CChildProcess fake;
    const std::string announce = RefusedTorrent(fake, "unregistered torrent");
    ASSERT_FALSE(announce.empty());
    CTorrentAnzeige w;
    CTorrentDiagramm* t = AddForRounds(w, {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    ASSERT_NE(t, nullptr);
    // Every address's announce of the round was refused.
    auto refusedRounds = [&](int rounds) {
        int refused = 0;
        for (const lt::announce_entry& tracker : t->m_Handle.trackers())
            for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
                const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
                if (v1.fails == rounds && !v1.updating && v1.last_error == lt::errors::tracker_failure)
                    ++refused;
            }
        return refused == 3;
    };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Round(w, t, round, refusedRounds));
        EXPECT_EQ(TrackerLines(MainLog(), announce), size_t(round)) << MainLog();
    }
    const std::wstring torrentLog = Utf16File(dataDir + t->GetInfoHashHex() + ".log.txt");
    EXPECT_EQ(TrackerLines(torrentLog, announce), 3u) << torrentLog;
    EXPECT_NE(MainLog().find(L"unregistered torrent"), std::wstring::npos);
    w.DestroyWindow();
}

// A tracker that some local addresses cannot reach (their connections cut,
// as a route that leads elsewhere leaves them) while it answers another
// (with peers, or with a refusal): their failures are no failure of the
// tracker and write no line. What the tracker says itself is a line per
// round of announces all the same.
struct UnreachingAddresses : SessionFixture, ::testing::WithParamInterface<const char*> {};

TEST_P(UnreachingAddresses, WriteNoLineWhileTheTrackerAnswersAnother) {
    const std::string reason = GetParam(); // the tracker's answer to 127.0.0.1; empty: peers
    CChildProcess fake;
    const std::string announce = RefusedTorrent(fake, reason, {"127.0.0.2", "127.0.0.3"});
    ASSERT_FALSE(announce.empty());
    CTorrentAnzeige w;
    CTorrentDiagramm* t = AddForRounds(w, {"127.0.0.1", "127.0.0.2", "127.0.0.3"});
    ASSERT_NE(t, nullptr);
    // The round has ended: the tracker answered 127.0.0.1, and the two
    // others failed for the round's time.
    auto ended = [&](int round) {
        int answered = 0, cut = 0;
        for (const lt::announce_entry& tracker : t->m_Handle.trackers())
            for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
                const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
                if (v1.updating) continue;
                if (endpoint.local_endpoint.address() == lt::make_address("127.0.0.1"))
                    answered += reason.empty()
                                    ? v1.start_sent && v1.fails == 0
                                    : v1.fails == round && v1.last_error == lt::errors::tracker_failure;
                else
                    cut += v1.fails == round && v1.last_error && v1.last_error != lt::errors::tracker_failure;
            }
        return answered == 1 && cut == 2;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Round(w, t, round, ended));
        const std::wstring log = MainLog();
        EXPECT_EQ(TrackerLines(log, announce), reason.empty() ? 0u : size_t(round)) << log;
        if (!reason.empty()) {
            EXPECT_EQ(TestSupport::Occurrences(log, TestSupport::Wide(reason).str()), size_t(round)) << log;
        }
    }
    w.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(Tracker, UnreachingAddresses, ::testing::Values("", "unregistered torrent"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "Refuses" : "Answers");
                         });

// Which reports of tracker errors make a line, for scripts of reports from
// the local addresses of a round of announces.
TEST(TrackerErrorLines, OneLinePerRoundOfAnnouncesAndFailure) {
    lt::session session(TestSupport::LoopbackSessionParams(TestSupport::LoopbackSettings(false), false));
    std::vector<lt::torrent_handle> torrents;
    for (const char c : {'a', 'b'}) {
        lt::add_torrent_params p;
        p.info_hashes = lt::info_hash_t(lt::sha1_hash(std::string(20, c).data()));
        p.save_path = TestSupport::MakeTempDir("save");
        p.flags = lt::torrent_flags::paused;
        torrents.push_back(session.add_torrent(std::move(p)));
    }
    const auto v1 = lt::protocol_version::V1, v2 = lt::protocol_version::V2;
    const std::uint64_t refused = CTrackerErrorLines::FailureOf(lt::errors::tracker_failure, "refused"),
                        banned = CTrackerErrorLines::FailureOf(lt::errors::tracker_failure, "banned"),
                        timedOut = CTrackerErrorLines::FailureOf(lt::errors::timed_out, "");
    struct SReport {
        int torrent;
        const char* tracker;
        const char* local;
        lt::protocol_version version;
        std::uint64_t failure;
        bool line;
    };
    struct SScript {
        const char* name;
        std::vector<SReport> reports;
    };
    std::vector<SScript> scripts = {
        {"one round from three addresses, then the next",
         {{0, "t", "127.0.0.1", v1, refused, true},
          {0, "t", "127.0.0.2", v1, refused, false},
          {0, "t", "::1", v1, refused, false},
          {0, "t", "127.0.0.2", v1, refused, true},
          {0, "t", "::1", v1, refused, false},
          {0, "t", "127.0.0.1", v1, refused, false}}},
        {"rounds whose reports cross",
         {{0, "t", "127.0.0.1", v1, refused, true},
          {0, "t", "127.0.0.2", v1, refused, false},
          {0, "t", "127.0.0.2", v1, refused, true},
          {0, "t", "127.0.0.1", v1, refused, false}}},
        {"two failures in one round, twice",
         {{0, "t", "127.0.0.1", v1, refused, true},
          {0, "t", "::1", v1, timedOut, true},
          {0, "t", "127.0.0.2", v1, refused, false},
          {0, "t", "127.0.0.1", v1, refused, true},
          {0, "t", "::1", v1, timedOut, true},
          {0, "t", "127.0.0.2", v1, refused, false}}},
        {"the same error with another text",
         {{0, "t", "127.0.0.1", v1, refused, true}, {0, "t", "127.0.0.2", v1, banned, true}}},
        {"both versions of a hybrid torrent",
         {{0, "t", "127.0.0.1", v1, refused, true},
          {0, "t", "127.0.0.1", v2, refused, false},
          {0, "t", "127.0.0.2", v2, refused, false},
          {0, "t", "127.0.0.1", v1, refused, true}}},
        {"trackers and torrents each on their own",
         {{0, "t", "127.0.0.1", v1, refused, true},
          {0, "u", "127.0.0.1", v1, refused, true},
          {1, "t", "127.0.0.1", v1, refused, true},
          {0, "t", "127.0.0.2", v1, refused, false}}},
    };
    // A tracker that words its failure anew at every announce: each is a
    // line; of its failures the newest eight are kept.
    SScript changing{"a failure worded anew at every announce", {}};
    std::vector<std::uint64_t> texts;
    for (int i = 0; i <= int(CTrackerErrorLines::kMaxFailuresPerTracker); ++i) {
        texts.push_back(
            CTrackerErrorLines::FailureOf(lt::errors::tracker_failure, "try " + std::to_string(i)));
        changing.reports.push_back({0, "t", "127.0.0.1", v1, texts.back(), true});
    }
    changing.reports.push_back({0, "t", "127.0.0.2", v1, texts.back(), false}); // kept
    changing.reports.push_back({0, "t", "127.0.0.2", v1, texts.front(), true}); // forgotten
    scripts.push_back(changing);

    for (const SScript& script : scripts) {
        SCOPED_TRACE(script.name);
        CTrackerErrorLines lines;
        for (size_t i = 0; i < script.reports.size(); ++i) {
            const SReport& r = script.reports[i];
            EXPECT_EQ(lines.Report(torrents[size_t(r.torrent)], r.tracker, {lt::make_address(r.local), 6881},
                                   r.version, r.failure),
                      r.line)
                << "report " << i;
        }
    }

    // The trackers of a removed torrent are forgotten as others come.
    CTrackerErrorLines lines;
    for (int i = 0; i < 70; ++i)
        lines.Report(torrents[0], "t" + std::to_string(i), {lt::make_address("127.0.0.1"), 6881}, v1,
                     refused);
    session.remove_torrent(torrents[0]);
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !torrents[0].is_valid(); }));
    for (int i = 0; i < 200; ++i)
        lines.Report(torrents[1], "t" + std::to_string(i), {lt::make_address("127.0.0.1"), 6881}, v1,
                     refused);
    EXPECT_EQ(lines.Trackers(), 200u);
}

// A failure of the announce from 127.0.0.1 (v1), the network's (a cut
// connection) or the tracker's own (a refusal), judged by the engine's
// account of the tracker's other announces.
TEST(TrackerErrorLines, OtherAnnouncesTellWhetherTheTrackerFailed) {
    using EOthers = CTrackerErrorLines::EOthers;
    const auto v1 = lt::protocol_version::V1, v2 = lt::protocol_version::V2;
    enum EState { Peers, Refused, HttpStatus, Cut, Skipped, UnderWay, Disabled };
    struct SAnnounce {
        const char* tracker;
        const char* local;
        lt::protocol_version version;
        EState state;
    };
    const char* const t = "http://127.0.0.1:1/announce";
    const struct {
        const char* name;
        std::vector<SAnnounce> others;
        EOthers cut, refused; // judged for each kind of failure
    } cases[] = {
        {"another address had peers", {{t, "127.0.0.2", v1, Peers}}, EOthers::Answered, EOthers::Answered},
        {"another address was refused", {{t, "127.0.0.2", v1, Refused}}, EOthers::Answered, EOthers::Silent},
        {"another address had an HTTP status",
         {{t, "127.0.0.2", v1, HttpStatus}},
         EOthers::Answered,
         EOthers::Silent},
        {"the other version from this address had peers",
         {{t, "127.0.0.1", v2, Peers}},
         EOthers::Answered,
         EOthers::Answered},
        {"one other under way, another had peers",
         {{t, "127.0.0.2", v1, UnderWay}, {t, "127.0.0.3", v1, Peers}},
         EOthers::Answered,
         EOthers::Answered},
        {"one other under way, another refused",
         {{t, "127.0.0.2", v1, UnderWay}, {t, "127.0.0.3", v1, Refused}},
         EOthers::Answered,
         EOthers::Waiting},
        {"one other under way, another cut off",
         {{t, "127.0.0.2", v1, UnderWay}, {t, "127.0.0.3", v1, Cut}},
         EOthers::Waiting,
         EOthers::Waiting},
        {"the others cut off or skipped",
         {{t, "127.0.0.2", v1, Cut}, {t, "::1", v1, Skipped}, {t, "127.0.0.1", v2, Cut}},
         EOthers::Silent,
         EOthers::Silent},
        {"no other announce", {}, EOthers::Silent, EOthers::Silent},
        {"another tracker had peers",
         {{"http://127.0.0.1:2/announce", "127.0.0.2", v1, Peers}},
         EOthers::Silent,
         EOthers::Silent},
        {"an address no longer announced from had peers",
         {{t, "127.0.0.2", v1, Disabled}},
         EOthers::Silent,
         EOthers::Silent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool refused : {false, true}) {
            // The failed announce itself is listed too.
            std::vector<SAnnounce> announces = c.others;
            announces.push_back({t, "127.0.0.1", v1, refused ? Refused : Cut});
            std::vector<lt::announce_entry> trackers;
            for (const SAnnounce& a : announces) {
                auto entry = std::find_if(trackers.begin(), trackers.end(),
                                          [&](const lt::announce_entry& e) { return e.url == a.tracker; });
                if (entry == trackers.end())
                    entry = trackers.insert(trackers.end(), lt::announce_entry(a.tracker));
                const lt::tcp::endpoint local(lt::make_address(a.local), 6881);
                auto endpoint =
                    std::find_if(entry->endpoints.begin(), entry->endpoints.end(),
                                 [&](const lt::announce_endpoint& e) { return e.local_endpoint == local; });
                if (endpoint == entry->endpoints.end()) {
                    endpoint = entry->endpoints.insert(entry->endpoints.end(), lt::announce_endpoint());
                    endpoint->local_endpoint = local;
                }
                lt::announce_infohash& ih = endpoint->info_hashes[a.version];
                switch (a.state) {
                case Peers:
                case Disabled:
                    ih.start_sent = true;
                    ih.fails = 0;
                    endpoint->enabled = a.state == Peers;
                    break;
                case Refused:
                    ih.fails = 1;
                    ih.last_error = lt::errors::tracker_failure;
                    break;
                case HttpStatus:
                    ih.fails = 1;
                    ih.last_error = lt::error_code(404, lt::http_category());
                    break;
                case Cut:
                    ih.fails = 1;
                    ih.last_error = boost::asio::error::connection_reset;
                    break;
                case Skipped:
                    ih.fails = 1;
                    ih.last_error = lt::errors::announce_skipped;
                    break;
                case UnderWay:
                    ih.updating = true;
                    break;
                }
            }
            EXPECT_EQ(
                CTrackerErrorLines::Others(trackers, t, {lt::make_address("127.0.0.1"), 6881}, v1, refused),
                refused ? c.refused : c.cut)
                << (refused ? "refused" : "cut off");
        }
    }
    // The tracker's own failures are its answers; the network's are not.
    EXPECT_TRUE(CTrackerErrorLines::IsAnswer(lt::errors::tracker_failure));
    EXPECT_TRUE(CTrackerErrorLines::IsAnswer(lt::error_code(404, lt::http_category())));
    EXPECT_FALSE(CTrackerErrorLines::IsAnswer(boost::asio::error::connection_refused));
    EXPECT_FALSE(CTrackerErrorLines::IsAnswer(lt::errors::timed_out));
}

// A hybrid torrent on a tracker that knows only its v1 hash: the tracker
// gives the v1 announces their peers and refuses the v2 ones. The torrent is
// served; the refusal writes no line.
TEST_F(SessionFixture, ARefusedVersionOfATorrentTheTrackerServesWritesNoLine) {
    // The payload as a hybrid torrent on the fixture's tracker, which knows
    // its v1 hash alone.
    lt::file_storage files;
    lt::add_files(files, seedDir + "payload.bin");
    lt::create_torrent hybrid(files, 64 << 10);
    hybrid.add_tracker(tracker.Announce());
    lt::set_piece_hashes(hybrid, seedDir);
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), hybrid.generate());
    torrentPath = seedDir + "hybrid.torrent";
    TestSupport::WriteBytes(torrentPath, std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(lt::torrent_info(torrentPath).info_hashes().has_v2());
    ASSERT_TRUE(tracker.Allow({InfoHashOf(torrentPath)}));
    CTorrentAnzeige w;
    CTorrentDiagramm* t = AddForRounds(w, {"127.0.0.1"});
    ASSERT_NE(t, nullptr);
    auto ended = [&](int round) {
        for (const lt::announce_entry& entry : t->m_Handle.trackers())
            for (const lt::announce_endpoint& endpoint : entry.endpoints) {
                const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
                const lt::announce_infohash& v2 = endpoint.info_hashes[lt::protocol_version::V2];
                if (!v1.updating && v1.start_sent && v1.fails == 0 && !v2.updating && v2.fails == round &&
                    v2.last_error == lt::errors::tracker_failure)
                    return true;
            }
        return false;
    };
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_NO_FATAL_FAILURE(Round(w, t, round, ended));
        EXPECT_EQ(TrackerLines(MainLog(), tracker.Announce()), 0u) << MainLog();
    }
    w.DestroyWindow();
}

TEST_F(SessionFixture, BrokenTorrentFileIsRefused) {
    CTorrentAnzeige w;
    ASSERT_TRUE(CreateMainWindow(w));
    std::string broken = seedDir + "broken.torrent";
    TestSupport::WriteBytes(broken, "d4:infod6:lengthi5e");
    EXPECT_FALSE(w.AddTorrentFile(TestSupport::Wide(broken), false));
    ASSERT_EQ(messageBoxes.size(), 1u);
    EXPECT_EQ(messageBoxes[0], L"bdecode error");
    // The main log keeps the file and what was wrong with it.
    EXPECT_NE(MainLog().find(L"Cannot add " + TestSupport::Wide(dataDir).str() + L"broken.torrent: bdecode error ("),
              std::wstring::npos)
        << MainLog();
    EXPECT_EQ(w.TorrentListe().Count(), 0u);
    // The copy and every stored trace are gone again.
    EXPECT_FALSE(FileExists(TestSupport::Wide(dataDir + "broken.torrent")));

    // A missing source shows the copy message.
    EXPECT_FALSE(w.AddTorrentFile(L"/no/such/file.torrent", false));
    ASSERT_EQ(messageBoxes.size(), 2u);
    EXPECT_EQ(messageBoxes[1].Find(L"Could not copy '/no/such/file.torrent'"), 0);
    w.DestroyWindow();
}

// Under "AutoManaged" the engine queues and starts the torrents: one that
// the program added without starting it ("This Session Only"), waiting in
// the engine's queue (no slot is free), keeps the computer awake (the
// answer to a suspend query). The program holds that decision from the
// engine's state alerts or, when those do not come, from its timer.
TEST_F(SessionFixture, TheSleepDecisionFollowsTheEngine) {
    app.WriteProfileInt(L"Torrents", L"AutoManaged", 1);
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 0);
    app.WriteProfileInt(L"Configuration", L"This Session Only", 1);
    for (const bool stateAlerts : {true, false}) {
        SCOPED_TRACE(stateAlerts ? "with the state alerts" : "without them");
        auto w = Open(false);
        if (!stateAlerts) {
            lt::settings_pack pack;
            pack.set_int(lt::settings_pack::alert_mask,
                         ProgramAlertMask() & ~(lt::alert_category::status | lt::alert_category::error));
            w->Session()->apply_settings(std::move(pack));
        }
        ASSERT_FALSE(w->RefusesSleep());
        CTorrentDiagramm* t = Add(*w);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(w->RunningTorrents(), 0) << "the program started it";
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return bool(t->m_Handle.flags() & lt::torrent_flags::auto_managed); }, 30000));
        EXPECT_EQ(w->SendMessageW(WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), LRESULT(BROADCAST_QUERY_DENY));
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return w->RefusesSleep(); }, 30000));
        w->SendMessageW(WM_CLOSE);
    }
}

TEST(SessionListen, TakenRangeShowsTheTitle) {
    // Two consecutive ports, taken on IPv4 and IPv6 by this test.
    std::vector<int> sockets;
    int first = 0;
    for (int attempt = 0; attempt < 50 && !first; ++attempt) {
        int p = FreePort();
        std::vector<int> taken;
        bool ok = p > 0 && p < 65535;
        for (int port = p; ok && port <= p + 1; ++port) {
            int s4 = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(std::uint16_t(port));
            ok = bind(s4, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(s4, 1) == 0;
            taken.push_back(s4);
            int s6 = socket(AF_INET6, SOCK_STREAM, 0);
            int one = 1;
            setsockopt(s6, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
            sockaddr_in6 a6{};
            a6.sin6_family = AF_INET6;
            a6.sin6_port = htons(std::uint16_t(port));
            if (ok) ok = bind(s6, reinterpret_cast<sockaddr*>(&a6), sizeof a6) == 0 && listen(s6, 1) == 0;
            taken.push_back(s6);
        }
        if (ok) {
            first = p;
            sockets = taken;
        } else {
            for (int s : taken) close(s);
        }
    }
    ASSERT_NE(first, 0);
    CWinApp app{L"Trelvanix"};
    app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(TestSupport::MakeTempDir("data")));
    app.WriteProfileInt(L"Connection", L"MinPort", first);
    app.WriteProfileInt(L"Connection", L"MaxPort", first + 1);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    {
        CTorrentAnzeige w;
        ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
        CStringW expected;
        expected.Format(L"No available port between %u to %u", unsigned(first), unsigned(first + 1));
        EXPECT_EQ(w.TitleText(), expected);
        EXPECT_EQ(w.Session()->listen_port(), 0);
        w.DestroyWindow();
    }
    for (int s : sockets) close(s);
}

} // namespace
