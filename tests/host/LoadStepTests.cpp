// Commands given while the saved torrents still load in steps: the menu's
// add of one of them, "Pause All" and a changed "AutoManaged" act on every
// saved torrent, those the load lists after the command too. The load is
// held at a chosen step (this program's own definitions of the test steps),
// so each command comes at a known point of it.
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "dht/DHTService.h"
#include "host/TestStep.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/FileDialog.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

// This program's test steps, in place of the program's empty ones: the load
// is held where the running test says.
namespace {
std::function<bool(const char*)> g_holdAt;
} // namespace

void WaitAtTestStep(const char*) {}
void WatchDatabaseTestSteps() {}
bool HeldAtTestStep(const char* step) {
    return g_holdAt && g_holdAt(step);
}

namespace {

constexpr int kSaved = 300;
// What the creation handler posts, and the held load's steps take up again.
constexpr WPARAM kLoadInSteps = 1;

struct LoadStepFixture : CLoopbackFixture {
    std::string sourceDir;
    std::vector<std::string> sources; // the saved torrents' .torrent files, outside the data folder

    void SetUp() override {
        CLoopbackFixture::SetUp();
        sourceDir = TestSupport::MakeTempDir("sources");
        // Their content lies elsewhere: the torrents wait for peers and
        // nothing about them changes by itself.
        sources = MakeSmallTorrents(kSaved, TestSupport::MakeTempDir("content"), sourceDir);
        ASSERT_NO_FATAL_FAILURE(SaveTorrents(dataDir));
    }
    void TearDown() override {
        g_holdAt = nullptr;
        Platform::SetOpenFileHook(nullptr);
        CLoopbackFixture::TearDown();
    }

    // The torrents saved in a data folder as a run leaves them: running
    // (state 2), their copies in the data folder, their sections in its
    // queue file.
    void SaveTorrents(const std::string& folder) {
        CIniFile queue;
        queue.SetString(L"Trelvanix", L"Commander", L"Zarvellia");
        for (const std::string& source : sources) {
            const std::string name = std::filesystem::path(source).filename().string();
            TestSupport::WriteBytes(folder + name, TestSupport::ReadBytes(source));
            std::string hash = InfoHashOf(source);
            for (char& c : hash)
                c = char(std::toupper(static_cast<unsigned char>(c)));
            const CStringW section = TestSupport::Wide(hash);
            queue.SetString(section, L"Status", L"2");
            queue.SetString(section, L"Priority", L"1");
            queue.SetString(section, L"Destination", TestSupport::Wide(downloadDir));
        }
        ASSERT_TRUE(queue.Save(TestSupport::Wide(folder + "TorrentQueue.txt")));
    }

    // The load holds once, when `count` steps named `step` have been
    // taken; the result says when it holds there.
    std::shared_ptr<bool> HoldAt(const char* step, int count) {
        auto held = std::make_shared<bool>(false);
        auto taken = std::make_shared<int>(0);
        g_holdAt = [=](const char* at) {
            if (*held || std::strcmp(at, step) != 0 || ++*taken < count) return false;
            *held = true;
            return true;
        };
        return held;
    }
    // A main window whose load is held at the step; null on failure.
    template <class W = CTorrentAnzeige> std::unique_ptr<W> OpenHeld(const char* step, int count) {
        std::shared_ptr<bool> held = HoldAt(step, count);
        auto w = Open<W>(false); // the creation posted the load in steps
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return *held; }, 120000));
        if (!*held) return nullptr;
        EXPECT_FALSE(w->SavedTorrentsLoaded());
        return w;
    }
    // Lets a held load go on and waits for its end.
    static void FinishLoad(CTorrentAnzeige& w) {
        g_holdAt = nullptr;
        ::PostMessageW(w.m_hWnd, TXM_LOAD_TORRENTS, kLoadInSteps, 0);
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.SavedTorrentsLoaded(); }, 120000));
    }
};

} // namespace

// A magnet link saved before its metadata came (its copy the placeholder,
// its section "HasMetadata=false"), listed first by the load, which then
// holds: while the test waits (the window thread takes no alerts) a raw
// peer's keep-alives fill the engine's queue, so the metadata's alert is
// dropped. A seed gives the metadata while the load holds: the torrent
// window's step writes the .torrent copy and "HasMetadata=true" before the
// load goes on, and the end of the load keeps them.
TEST_F(LoadStepFixture, AMagnetsMetadataDuringTheHeldLoadIsStoredWithoutItsAlert) {
    MakeFile(seedDir + "payload.bin", 1 << 20, 7);
    torrentPath = seedDir + "payload.torrent";
    ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 64));
    const std::string hash = InfoHashOf(torrentPath);
    std::string section = hash;
    for (char& c : section)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    // Its name sorts before the other saved torrents': the load lists it first.
    const std::string copy = dataDir + section + ".Torrent";
    const std::string queueFile = dataDir + "TorrentQueue.txt";
    TestSupport::WriteBytes(copy, "Trelvanix: temporary");
    {
        CIniFile queue;
        ASSERT_TRUE(queue.Load(TestSupport::Wide(queueFile)));
        const CStringW s = TestSupport::Wide(section);
        queue.SetString(s, L"Status", L"2");
        queue.SetString(s, L"Priority", L"1");
        queue.SetString(s, L"Destination", TestSupport::Wide(downloadDir));
        queue.SetString(s, L"HasMetadata", L"false");
        queue.SetString(s, L"HashInfoTracker", L"");
        ASSERT_TRUE(queue.Save(TestSupport::Wide(queueFile)));
    }
    seedAddress = TestSupport::NextLoopbackAddress();
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--address", seedAddress}, false)) << seed.Output();
    const int seedPort = std::stoi(seed.LastLine("PORT").substr(5));

    auto w = OpenHeld("load: window listed", 1);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->DHTService(), nullptr) << "the own DHT node does not run: no peer log";
    ASSERT_EQ(w->TorrentListe().Count(), 1u);
    CTorrentDiagramm* t = First(*w);
    ASSERT_EQ(t->GetInfoHashHex(), section);
    ASSERT_FALSE(t->m_Handle.status({}).has_metadata);

    auto flooder = StartKeepAliveFlood(
        {lt::make_address("127.0.0.1"), std::uint16_t(w->Session()->listen_port())}, hash, t->m_Handle);
    ASSERT_NE(flooder, nullptr) << "the flood did not arrive";
    t->m_Handle.connect_peer(lt::tcp::endpoint(lt::make_address(seedAddress), std::uint16_t(seedPort)));
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return t->m_Handle.status({}).has_metadata; }))
        << "the seed gave no metadata";

    Platform::PumpMessagesUntil([&] { return bool(MetadataStored(dataDir, torrentPath)); }, 60000);
    EXPECT_TRUE(MetadataStored(dataDir, torrentPath));
    EXPECT_FALSE(w->SavedTorrentsLoaded()) << "the load did not hold";

    ASSERT_NO_FATAL_FAILURE(FinishLoad(*w));
    // The metadata's alert came after the queue was full.
    EXPECT_TRUE(Platform::PumpMessagesUntil(
        [&] { return MainLog().find(L"dropped alerts:") != std::wstring::npos; }, 30000))
        << "the engine dropped no alert";
    EXPECT_TRUE(MetadataStored(dataDir, torrentPath));
    EXPECT_EQ(w->TorrentListe().Count(), size_t(kSaved) + 1);
    EXPECT_TRUE(TestSupport::FinishRawPeer(*flooder, [] { Platform::PumpMessages(10); }).closed)
        << "the flooder was not closed";
    w->SendMessageW(WM_CLOSE);
}

// A peer's PORT message while the load holds (the first saved torrent
// listed and started, the others waiting): the engine's peer log is taken
// as it comes, so the peer's node reaches the own DHT node before the load
// goes on.
TEST_F(LoadStepFixture, APortMessageDuringTheHeldLoadReachesTheOwnNode) {
    auto w = OpenHeld("load: window listed", 1);
    ASSERT_NE(w, nullptr);
    ASSERT_NE(w->DHTService(), nullptr);
    ASSERT_NE(TrelvanixDHT::CDHTService::RunningPort(), 0) << "the own node has no socket: no peer log";
    ASSERT_EQ(w->TorrentListe().Count(), 1u);
    CTorrentDiagramm* t = First(*w);
    const lt::sha1_hash hash = t->m_Handle.info_hashes().v1;
    constexpr std::uint16_t kPeerNodePort = 6969;
    const std::string port{
        '\0', '\0', '\0', '\x03', '\x09', char(kPeerNodePort >> 8), char(kPeerNodePort & 0xFF)};
    auto peer = TestSupport::StartRawPeer(
        TestSupport::RawScenario().Handshake("{}").SendRaw(port, 1).Hold(),
        {lt::make_address("127.0.0.1"), std::uint16_t(w->Session()->listen_port())},
        TestSupport::Hex(std::string(hash.data(), hash.size())), TestSupport::MakeTempDir("raw"));
    ASSERT_NE(peer, nullptr);
    auto peerNodeKnown = [&] {
        TrelvanixDHT::SDHTTableCopy copy;
        if (TrelvanixDHT::CDHTService::GetInfoHashTables(hash, copy))
            for (const auto& list : copy.tables)
                for (const auto& node : list)
                    if (TrelvanixDHT::GetSockAddrPort(node.address) == kPeerNodePort) return true;
        return false;
    };
    EXPECT_TRUE(Platform::PumpMessagesUntil(peerNodeKnown, 60000))
        << "the PORT message did not reach the own node";
    EXPECT_FALSE(w->SavedTorrentsLoaded()) << "the load did not hold";

    ASSERT_NO_FATAL_FAILURE(FinishLoad(*w));
    EXPECT_EQ(w->TorrentListe().Count(), size_t(kSaved));
    TestSupport::FinishRawPeer(*peer, [] { Platform::PumpMessages(10); });
    w->SendMessageW(WM_CLOSE);
}

// The menu's "Add Torrent File" of a saved torrent that the held load has
// not restored yet (the save folder chosen automatically, so nothing asks):
// the load ends first and the add finds the torrent listed. One window per
// torrent, each with its own handle.
TEST_F(LoadStepFixture, TheMenusAddOfASavedTorrentDuringTheLoadGivesOneWindow) {
    auto w = OpenHeld("load: torrent restored", kSaved / 3);
    ASSERT_NE(w, nullptr);
    const std::string chosen = sources[kSaved - 10];
    Platform::SetOpenFileHook([&](const CStringW&, CStringW& path) {
        path = TestSupport::Wide(chosen);
        return true;
    });
    w->SendMessageW(WM_COMMAND, CTorrentAnzeige::IDC_ADD_TORRENT_FILE, 0);
    ASSERT_NO_FATAL_FAILURE(FinishLoad(*w));

    std::set<lt::torrent_handle> handles;
    std::multiset<std::wstring> names;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows()) {
        EXPECT_TRUE(t->m_Handle.is_valid()) << t->GetFileName().str();
        handles.insert(t->m_Handle);
        names.insert(t->GetFileName().str());
    }
    EXPECT_EQ(w->TorrentListe().Count(), size_t(kSaved));
    EXPECT_EQ(handles.size(), w->TorrentListe().Count()) << "two windows hold one torrent";
    EXPECT_EQ(std::set<std::wstring>(names.begin(), names.end()).size(), size_t(kSaved));
    EXPECT_EQ(w->Session()->get_torrents().size(), size_t(kSaved));
    EXPECT_NE(MainLog().find(L"duplicate torrent"), std::wstring::npos) << MainLog();
    w->SendMessageW(WM_CLOSE);
}

// "Pause All" while a third of the saved torrents is listed: every saved
// torrent ends paused and stopped by the user, the ones listed later too.
TEST_F(LoadStepFixture, PauseAllDuringTheLoadPausesEveryRestoredTorrent) {
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", kSaved); // each would start
    auto w = OpenHeld("load: window listed", kSaved / 3);
    ASSERT_NE(w, nullptr);
    ASSERT_LT(w->TorrentListe().Count(), size_t(kSaved));
    w->SendMessageW(WM_COMMAND, CTorrentAnzeige::IDC_PAUSE_ALL, 0);
    ASSERT_NO_FATAL_FAILURE(FinishLoad(*w));

    ASSERT_EQ(w->TorrentListe().Count(), size_t(kSaved));
    std::vector<std::wstring> notStopped, notPaused;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows()) {
        if (!t->m_bStoppedByUser) notStopped.push_back(t->GetFileName().str());
        const lt::torrent_flags_t flags = t->m_Handle.flags();
        if (!(flags & lt::torrent_flags::paused) || (flags & lt::torrent_flags::auto_managed))
            notPaused.push_back(t->GetFileName().str());
    }
    EXPECT_EQ(notStopped.size(), 0u) << "the first: " << (notStopped.empty() ? L"" : notStopped[0]);
    EXPECT_EQ(notPaused.size(), 0u) << "the first: " << (notPaused.empty() ? L"" : notPaused[0]);
    w->SendMessageW(WM_CLOSE);
}

namespace {

// The options dialog answered with OK after the change it was given.
struct COptionsChangedWindow : CTorrentAnzeige {
    std::function<void()> change;
    INT_PTR RunOptionsDialog(const CStringW&) override {
        if (change) change();
        return IDOK;
    }
};

// What a main window's torrents are after a command: per torrent (in the
// list's order) its automatic management, whether the program runs it and
// whether the user stopped it; and the running count.
struct STorrentsState {
    std::vector<std::tuple<std::wstring, bool, bool, bool>> torrents;
    int running = 0;
};
STorrentsState StateOf(CTorrentAnzeige& w) {
    STorrentsState state;
    for (CTorrentDiagramm* t : w.TorrentListe().Windows())
        state.torrents.emplace_back(t->GetFileName().str(),
                                    bool(t->m_Handle.flags() & lt::torrent_flags::auto_managed),
                                    t->m_bRunning, t->m_bStoppedByUser);
    state.running = w.RunningTorrents();
    return state;
}
// Whether two states are the same; where not, the number of torrents that
// differ and the first of them.
::testing::AssertionResult SameState(const STorrentsState& a, const STorrentsState& b) {
    if (a.torrents.size() != b.torrents.size())
        return ::testing::AssertionFailure()
               << a.torrents.size() << " torrents against " << b.torrents.size();
    size_t differing = 0, first = 0;
    for (size_t i = a.torrents.size(); i-- > 0;)
        if (a.torrents[i] != b.torrents[i]) {
            ++differing;
            first = i;
        }
    if (differing == 0 && a.running == b.running) return ::testing::AssertionSuccess();
    auto show = [](const std::tuple<std::wstring, bool, bool, bool>& t) {
        return "automatically managed " + std::to_string(std::get<1>(t)) + ", running " +
               std::to_string(std::get<2>(t)) + ", stopped by the user " + std::to_string(std::get<3>(t));
    };
    auto failure = ::testing::AssertionFailure();
    failure << "running count " << a.running << " against " << b.running << "; " << differing
            << " torrents differ";
    if (differing)
        failure << ", the first " << std::get<0>(a.torrents[first]) << ": " << show(a.torrents[first])
                << " against " << show(b.torrents[first]);
    return failure;
}

} // namespace

// "AutoManaged" turned off in the options while a third of the saved
// torrents is listed: the torrents end as when the same change comes after
// the load (the torrents the load lists later are not started under the new
// setting beside the change).
TEST_F(LoadStepFixture, AutoManagedChangedDuringTheLoadReachesEveryRestoredTorrent) {
    app.WriteProfileInt(L"Torrents", L"AutoManaged", 1);
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 2);
    auto turnOff = [this] { app.WriteProfileInt(L"Torrents", L"AutoManaged", 0); };

    // The same change after the whole load, in a data folder of its own.
    STorrentsState afterTheLoad;
    {
        const std::string otherData = TestSupport::MakeTempDir("data");
        ASSERT_NO_FATAL_FAILURE(SaveTorrents(otherData));
        app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(otherData));
        auto w = Open<COptionsChangedWindow>(false);
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->SavedTorrentsLoaded(); }, 120000));
        w->change = turnOff;
        w->SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS, 0);
        afterTheLoad = StateOf(*w);
        w->SendMessageW(WM_CLOSE);
        app.WriteProfileInt(L"Torrents", L"AutoManaged", 1);
        app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(dataDir));
    }
    ASSERT_EQ(afterTheLoad.torrents.size(), size_t(kSaved));

    auto w = OpenHeld<COptionsChangedWindow>("load: window listed", kSaved / 3);
    ASSERT_NE(w, nullptr);
    w->change = turnOff;
    w->SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS, 0);
    ASSERT_NO_FATAL_FAILURE(FinishLoad(*w));
    EXPECT_TRUE(SameState(StateOf(*w), afterTheLoad));
    w->SendMessageW(WM_CLOSE);
}

namespace {

// A torrent of the window's session that the program does not list (its
// alerts are those of no window), started at once.
lt::torrent_handle AddUnlisted(CTorrentAnzeige& w, char hashByte, const std::vector<std::string>& trackers) {
    lt::add_torrent_params p;
    p.info_hashes = lt::info_hash_t(lt::sha1_hash(std::string(20, hashByte).data()));
    p.save_path = TestSupport::MakeTempDir("unlisted");
    p.flags = lt::torrent_flags::update_subscribe;
    p.trackers = trackers;
    p.tracker_tiers.assign(trackers.size(), 0);
    return w.Session()->add_torrent(std::move(p));
}

// The torrent's trackers whose announce (from every local address) failed.
int FailedTrackers(const lt::torrent_handle& torrent) {
    int failed = 0;
    for (const lt::announce_entry& tracker : torrent.trackers()) {
        bool all = !tracker.endpoints.empty();
        for (const lt::announce_endpoint& endpoint : tracker.endpoints) {
            const lt::announce_infohash& v1 = endpoint.info_hashes[lt::protocol_version::V1];
            all = all && v1.fails > 0 && !v1.updating;
        }
        if (all) ++failed;
    }
    return failed;
}

} // namespace

// What waits for the load's end is bounded whatever the engine reports
// meanwhile: the torrents' alerts to 1 Mi characters (their texts and
// trackers, and a share for each record; the rest is counted, and one line
// says how many), their statuses to the newest of each torrent. While the
// load holds, a torrent's 800 trackers (long addresses, each announced to
// at once) refuse it, and another torrent's state changes 400 times.
TEST_F(LoadStepFixture, WhatWaitsForTheLoadsEndIsBounded) {
    CChildProcess refusing;
    const std::string announce = StartRefusingTracker(refusing, "unregistered torrent");
    ASSERT_FALSE(announce.empty());
    auto w = OpenHeld("load: window listed", 1);
    ASSERT_NE(w, nullptr);
    ASSERT_NO_FATAL_FAILURE(ListenOn(*w, {"127.0.0.1"}));
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::announce_to_all_trackers, true);
    pack.set_bool(lt::settings_pack::announce_to_all_tiers, true);
    pack.set_int(lt::settings_pack::tracker_backoff, 100000); // one round
    w->Session()->apply_settings(std::move(pack));

    constexpr int kTrackers = 800;
    std::vector<std::string> trackers;
    for (int i = 0; i < kTrackers; ++i)
        trackers.push_back(announce + "?n=" + std::to_string(i) + "&pad=" + std::string(1500, 'x'));
    const lt::torrent_handle refused = AddUnlisted(*w, 'r', trackers);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return FailedTrackers(refused) == kTrackers; }, 120000))
        << FailedTrackers(refused) << " trackers refused it";
    const lt::torrent_handle changing = AddUnlisted(*w, 'c', {});
    for (int i = 0; i < 200; ++i) {
        changing.pause();
        w->Session()->post_torrent_updates();
        changing.resume();
        w->Session()->post_torrent_updates();
    }
    const size_t torrents = w->Session()->get_torrents().size(); // (after every call above)
    w->ProcessAlerts();
    const CTorrentAnzeige::SHeldForLoad held = w->HeldForLoad();
    EXPECT_FALSE(w->SavedTorrentsLoaded()) << "the load did not hold";
    EXPECT_LE(held.chars, CTorrentAnzeige::kMaxHeldAlertChars);
    EXPECT_GT(held.dropped, 0u);
    EXPECT_GE(held.alerts + held.dropped, size_t(kTrackers));
    EXPECT_LE(held.statuses, torrents);

    ASSERT_NO_FATAL_FAILURE(FinishLoad(*w));
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return MainLog().find(L" torrent alerts dropped while the saved torrents loaded") !=
                   std::wstring::npos;
        },
        60000))
        << "no line counts what was dropped";
    // The lines of the alerts that were kept, and the count of the others.
    const std::wstring log = MainLog();
    const std::wstring marker = L" torrent alerts dropped while the saved torrents loaded";
    const size_t at = log.find(marker);
    const size_t numberAt = log.rfind(L' ', at - 1) + 1;
    const unsigned dropped = unsigned(std::stoul(log.substr(numberAt, at - numberAt)));
    EXPECT_GE(dropped, held.dropped);
    const std::wstring prefix = L"Tracker '" + TestSupport::Wide(announce).str();
    size_t lines = 0, chars = 0;
    for (size_t from = log.find(prefix); from != std::wstring::npos; from = log.find(prefix, from + 1)) {
        const size_t end = log.find(L"\r\n", from);
        ++lines;
        // The tracker and the alert's text, and the record's share.
        chars += end - from - std::wstring(L"Tracker '' from ").size() + 64;
    }
    EXPECT_GT(lines, 0u);
    EXPECT_LT(lines, size_t(kTrackers));
    EXPECT_GE(lines + dropped, size_t(kTrackers));
    EXPECT_LE(chars, CTorrentAnzeige::kMaxHeldAlertChars);
    w->SendMessageW(WM_CLOSE);
}

// An alert's handling that closed the window (none does: the test closes
// it at the step after an alert was handled) ends the alert run there: the
// run touches neither the released session nor the alerts it gave, whether
// the alert was left from the run before or waited for the load's end.
TEST_F(LoadStepFixture, AWindowClosedByAnAlertsHandlingEndsTheAlertRun) {
    CChildProcess refusing;
    const std::string announce = StartRefusingTracker(refusing, "unregistered torrent");
    ASSERT_FALSE(announce.empty());
    for (const bool heldForTheLoad : {false, true}) {
        SCOPED_TRACE(heldForTheLoad ? "an alert that waited for the load's end" : "an alert left from a run");
        std::unique_ptr<CTorrentAnzeige> w;
        int steps = 0, stepsAfterTheClose = 0;
        bool closed = false;
        // Holds the run at the alert step `holdAt`, closes the window at the
        // step `closeAt` (counting those after the load's end).
        auto alertSteps = [&](int holdAt, int closeAt) {
            return [&, holdAt, closeAt](const char* step) {
                if (std::strcmp(step, "alerts: alert handled") != 0 || !w->SavedTorrentsLoaded())
                    return false;
                if (closed) {
                    ++stepsAfterTheClose;
                    return false;
                }
                if (++steps == closeAt) {
                    closed = true;
                    w->SendMessageW(WM_CLOSE);
                }
                return steps == holdAt;
            };
        };
        if (!heldForTheLoad) {
            w = Open(true);
            ASSERT_TRUE(w->SavedTorrentsLoaded());
            w->ProcessAlerts();
            // Alerts in the engine's queue (the engine has taken the calls
            // when it answers the last): the first run takes them and is
            // held after the first; the next run begins with those left.
            for (int i = 0; i < 4; ++i)
                w->Session()->post_session_stats();
            w->Session()->listen_port();
            g_holdAt = alertSteps(1, 2);
            w->ProcessAlerts();
            ASSERT_EQ(steps, 1);
            ASSERT_FALSE(closed);
            w->ProcessAlerts();
        } else {
            w = OpenHeld("load: window listed", 1);
            ASSERT_NE(w, nullptr);
            ASSERT_NO_FATAL_FAILURE(ListenOn(*w, {"127.0.0.1"}));
            const lt::torrent_handle refused = AddUnlisted(*w, 'r', {announce});
            ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return FailedTrackers(refused) == 1; }, 60000));
            w->ProcessAlerts();
            ASSERT_GE(w->HeldForLoad().alerts, 1u);
            g_holdAt = alertSteps(0, 1);
            ::PostMessageW(w->m_hWnd, TXM_LOAD_TORRENTS, kLoadInSteps, 0);
            ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return closed; }, 120000))
                << "no alert was handled";
        }
        g_holdAt = nullptr;
        EXPECT_TRUE(closed);
        EXPECT_EQ(stepsAfterTheClose, 0) << "the run went on after the close";
        EXPECT_EQ(w->Session(), nullptr);
        EXPECT_TRUE(w->ClosedCleanly());
        Platform::PumpMessages(0);
    }
}
