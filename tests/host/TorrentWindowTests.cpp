// The torrent window, its log and the torrent list, with torrents in a
// local session (nothing listens; the torrents stay paused).
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "dialogs/DhtInfoHashStatusDialog.h"
#include "host/TorrentNames.h"
#include "platform/Dialog.h"
#include "platform/IniFile.h"
#include "tests/support/LoopScripts.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "tests/support/TestSupport.h"
#include "tests/support/LoopbackSession.h"
#include "platform/TextCodec.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentListe.h"
#include "host/TrelvanixMessages.h"

namespace lt = libtorrent;

namespace {

// A parent window that collects the torrent windows' messages.
class CParent : public CWnd {
public:
    std::vector<std::pair<UINT, CStringW>> received;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == TXM_LOG_LINE) received.emplace_back(message, *reinterpret_cast<const CStringW*>(wParam));
        if (message == TXM_TORRENT_STARTED || message == TXM_TORRENT_STOPPED || message == TXM_ARRANGE_WINDOWS)
            received.emplace_back(message, CStringW());
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

std::shared_ptr<lt::torrent_info> MakeTorrentInfo(const std::string& name, int size) {
    lt::file_storage fs;
    fs.add_file(name + "/a.bin", size);
    lt::create_torrent ct(fs, 16384);
    for (lt::piece_index_t i(0); i < fs.end_piece(); ++i) ct.set_hash(i, lt::sha1_hash("01234567890123456789"));
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    return std::make_shared<lt::torrent_info>(buf, lt::from_span);
}

lt::session_params QuietSession() {
    return TestSupport::LoopbackSessionParams(TestSupport::LoopbackSettings(false), false);
}

struct TorrentWindowFixture : ::testing::Test {
    std::string dataDir = TestSupport::MakeTempDir("data");
    lt::session session{QuietSession()};
    CParent parent;
    void SetUp() override { ASSERT_TRUE(parent.CreateEx(0, L"P", L"P", 0x02CF0000, CRect(0, 0, 400, 300), nullptr, 0)); }
    void TearDown() override { parent.DestroyWindow(); }

    CTorrentDiagramm* NewWindow(const CStringW& fileName) {
        auto* w = new CTorrentDiagramm(TestSupport::Wide(dataDir), fileName, L"", L"Arial", 0);
        POINT at{0, 0};
        EXPECT_TRUE(w->Create(L"Torrent", &at, &parent, false));
        return w;
    }
    // A paused, not automatically managed torrent in the session.
    CTorrentDiagramm* NewTorrent(CTorrentListe& list, const std::string& name, int priority, int state) {
        CTorrentDiagramm* w = NewWindow(TestSupport::Wide(name + ".torrent"));
        lt::add_torrent_params p;
        p.ti = MakeTorrentInfo(name, 40000);
        p.save_path = dataDir;
        p.flags |= lt::torrent_flags::paused;
        p.flags &= ~lt::torrent_flags::auto_managed;
        w->m_Handle = session.add_torrent(p);
        w->m_pSession = &session;
        w->m_nPriority = priority;
        w->m_nDisplayState = state;
        list.Add(w);
        return w;
    }
    // The queue file with the torrent's section: queued (status 1), to be
    // saved in saveDir. Returns the queue file's path.
    CStringW WriteQueueSection(const lt::torrent_info& ti, const std::string& saveDir) {
        const CStringW section = TestSupport::Wide(
            InfoHashHex(reinterpret_cast<const unsigned char*>(ti.info_hashes().v1.data())));
        const CStringW queuePath = TestSupport::Wide(dataDir + "TorrentQueue.txt");
        CIniFile queue;
        queue.SetString(section, L"Status", L"1");
        queue.SetString(section, L"Destination", TestSupport::Wide(saveDir));
        EXPECT_TRUE(queue.Save(queuePath));
        return queuePath;
    }
};

} // namespace

TEST_F(TorrentWindowFixture, InfoHashTextAndItsCache) {
    CTorrentDiagramm* w = NewWindow(L"x.torrent");
    EXPECT_EQ(w->GetInfoHashHex(), "Info Hash Error"); // no torrent yet: nothing cached
    EXPECT_FALSE(w->HasInfoHash());
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(w->GetInfoHashHex(bytes), "000102030405060708090A0B0C0D0E0F10111213");
    EXPECT_EQ(w->GetInfoHashHex(), "000102030405060708090A0B0C0D0E0F10111213");
    delete w;
}

TEST_F(TorrentWindowFixture, StartTorrentRules) {
    CTorrentListe list;
    CTorrentDiagramm* empty = NewWindow(L"none.torrent");
    EXPECT_FALSE(empty->StartTorrent(true, false)); // no torrent: a failure
    EXPECT_FALSE(empty->m_bRunning);
    delete empty;

    CTorrentDiagramm* t = NewTorrent(list, "t", 1, 1);
    t->m_bStoppedByUser = true;
    t->m_bRunning = true;
    EXPECT_FALSE(t->StartTorrent(true, false));
    EXPECT_FALSE(t->m_bRunning);

    t->m_bStoppedByUser = false;
    EXPECT_TRUE(t->StartTorrent(true, false));
    EXPECT_TRUE(t->m_bRunning);
    EXPECT_FALSE(t->m_Handle.flags() & lt::torrent_flags::paused);
    DWORD started = t->m_nStartTime;
    Platform::PumpMessages(50);
    size_t posted = std::count_if(parent.received.begin(), parent.received.end(),
                                  [](auto& m) { return m.first == TXM_TORRENT_STARTED; });
    EXPECT_EQ(posted, 1u);
    // A running torrent posts nothing more and keeps its start time.
    Platform::PumpMessages(20);
    EXPECT_TRUE(t->StartTorrent(true, false));
    Platform::PumpMessages(50);
    EXPECT_EQ(t->m_nStartTime, started);
    EXPECT_EQ(std::count_if(parent.received.begin(), parent.received.end(),
                            [](auto& m) { return m.first == TXM_TORRENT_STARTED; }),
              1);
}

TEST_F(TorrentWindowFixture, LogGoesToTheMainLogAndTheTorrentsFile) {
    CTorrentListe list;
    CTorrentDiagramm* t = NewTorrent(list, "abcdefghijklmnop", 1, 1);
    t->Log(L"first %s");
    t->Log(L"second");
    Platform::PumpMessages(50);
    ASSERT_EQ(parent.received.size(), 2u);
    EXPECT_EQ(parent.received[0].second, L"abcdefghij...: first %s");
    std::string file = TestSupport::ReadBytes(dataDir + t->GetInfoHashHex() + ".log.txt");
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(0, 2), "\xFF\xFE");
    std::wstring text = TextCodec::DecodeUtf16Le(file.substr(2));
    EXPECT_NE(text.find(L" - first %s\r\n"), std::wstring::npos);
    EXPECT_EQ(text.find(L"\xFEFF"), std::wstring::npos); // one mark only

    // A window without a readable hash writes no "Info Hash Error.log.txt".
    CTorrentDiagramm* w = NewWindow(L"nohash.torrent");
    w->Log(L"x");
    EXPECT_FALSE(std::filesystem::exists(dataDir + "Info Hash Error.log.txt"));
    // A destroyed window logs nothing at all.
    Platform::PumpMessages(20);
    w->DestroyWindow();
    parent.received.clear();
    w->Log(L"y");
    Platform::PumpMessages(20);
    EXPECT_TRUE(parent.received.empty());
    delete w;
}

TEST_F(TorrentWindowFixture, PickNextToStart) {
    CTorrentListe list;
    CTorrentDiagramm* low = NewTorrent(list, "low", 1, 1);
    CTorrentDiagramm* highA = NewTorrent(list, "ha", 2, 1);
    CTorrentDiagramm* highB = NewTorrent(list, "hb", 2, 1);
    CTorrentDiagramm* chosen = nullptr;
    ASSERT_TRUE(list.PickNextToStart(nullptr, chosen));
    EXPECT_EQ(chosen, highA); // equal priorities: the first added
    ASSERT_TRUE(list.PickNextToStart(highA, chosen));
    EXPECT_EQ(chosen, highB);
    highB->m_bDone = true;
    ASSERT_TRUE(list.PickNextToStart(highA, chosen));
    EXPECT_EQ(chosen, low);
    low->m_bStoppedByUser = true;
    EXPECT_FALSE(list.PickNextToStart(highA, chosen));
    low->m_bStoppedByUser = false;
    low->m_Handle.set_flags(lt::torrent_flags::auto_managed);
    EXPECT_FALSE(list.PickNextToStart(highA, chosen));
    low->m_Handle.unset_flags(lt::torrent_flags::auto_managed);
    low->m_nDisplayState = 0;
    EXPECT_FALSE(list.PickNextToStart(highA, chosen));

    // Walking, finding and removing.
    CTorrentDiagramm* w = nullptr;
    ASSERT_TRUE(list.GetFirst(w));
    EXPECT_EQ(w, low);
    ASSERT_TRUE(list.GetNext(w));
    ASSERT_TRUE(list.GetNext(w));
    EXPECT_FALSE(list.GetNext(w));
    EXPECT_FALSE(list.GetNext(w));
    EXPECT_EQ(list.FindByHandle(highB->m_Handle), highB);
    CTorrentDiagramm* stranger = NewWindow(L"s.torrent");
    EXPECT_FALSE(list.Remove(stranger, false));
    delete stranger;
    EXPECT_TRUE(list.Remove(highB, false));
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_FALSE(list.AnyTorrentBusy());
    EXPECT_TRUE(list.PauseAll());
    EXPECT_TRUE(low->m_bStoppedByUser);
}

// The list finds a window by its torrent's handle through every change of
// the list and of the windows' handles: a window listed before its torrent
// was added, one whose torrent was added again, a removed one, and two
// windows of one torrent (the first listed is found).
TEST_F(TorrentWindowFixture, FindByHandleFollowsTheListAndTheWindowsHandles) {
    CTorrentListe list;
    CTorrentDiagramm* a = NewTorrent(list, "fa", 1, 1);
    CTorrentDiagramm* b = NewTorrent(list, "fb", 1, 1);
    CTorrentDiagramm* c = NewTorrent(list, "fc", 1, 1);
    for (CTorrentDiagramm* w : {a, b, c})
        EXPECT_EQ(list.FindByHandle(w->m_Handle), w);

    auto addTorrent = [&](const std::string& name) {
        lt::add_torrent_params p;
        p.ti = MakeTorrentInfo(name, 40000);
        p.save_path = dataDir;
        p.flags |= lt::torrent_flags::paused;
        return session.add_torrent(p);
    };
    // Listed first, its torrent added afterwards (as a link's window is).
    CTorrentDiagramm* later = NewWindow(L"later.torrent");
    list.Add(later);
    const lt::torrent_handle unlisted = addTorrent("fl");
    EXPECT_EQ(list.FindByHandle(unlisted), nullptr);
    later->m_Handle = unlisted;
    EXPECT_EQ(list.FindByHandle(unlisted), later);

    // Its torrent added again: the old handle finds nothing any more.
    const lt::torrent_handle old = c->m_Handle;
    session.remove_torrent(old);
    c->m_Handle = addTorrent("fc2");
    EXPECT_EQ(list.FindByHandle(old), nullptr);
    EXPECT_EQ(list.FindByHandle(c->m_Handle), c);

    // Removed: its handle finds nothing, the others are still found.
    const lt::torrent_handle removed = b->m_Handle;
    ASSERT_TRUE(list.Remove(b, false));
    EXPECT_EQ(list.FindByHandle(removed), nullptr);
    for (CTorrentDiagramm* w : {a, c, later})
        EXPECT_EQ(list.FindByHandle(w->m_Handle), w);

    // A second window of the first torrent: the first listed is found
    // until it goes.
    CTorrentDiagramm* twin = NewWindow(L"twin.torrent");
    twin->m_Handle = a->m_Handle;
    list.Add(twin);
    const lt::torrent_handle shared = a->m_Handle;
    EXPECT_EQ(list.FindByHandle(shared), a);
    ASSERT_TRUE(list.Remove(a, false));
    EXPECT_EQ(list.FindByHandle(shared), twin);
    ASSERT_TRUE(list.Remove(twin, false));
    EXPECT_EQ(list.FindByHandle(shared), nullptr);

    // A window without a torrent is not found by another's handle.
    CTorrentDiagramm* empty = NewWindow(L"empty.torrent");
    list.Add(empty);
    EXPECT_EQ(list.FindByHandle(c->m_Handle), c);
    EXPECT_EQ(list.FindByHandle(later->m_Handle), later);
}

TEST_F(TorrentWindowFixture, SeedingGoalsArmTheCountdown) {
    CTorrentListe list;
    CTorrentDiagramm* t = NewTorrent(list, "goal", 1, 3);
    t->SetSeedingTime(0, true);
    EXPECT_EQ(t->m_Limits.nSeedingTime, 0);
    EXPECT_EQ(t->CurrentLayout().countdown.maximum, 1.0);
    t->SetSeedingTime(1800000, false); // set already: kept unless forced
    EXPECT_EQ(t->m_Limits.nSeedingTime, 0);
    t->SetSeedingTime(1800000, true);
    EXPECT_EQ(t->m_Limits.nSeedingTime, 1800000);
    t->SetRatioGoal(2.0, true);
    EXPECT_EQ(t->m_Limits.nSeedingMode, 1);
    EXPECT_EQ(t->m_Limits.dSeedingRatio, 2.0);
    EXPECT_EQ(t->CurrentLayout().countdown.maximum, 2.0);
    EXPECT_EQ(t->CurrentLayout().countdown.value, 2.0);
    t->SetRateFullScales(0.5, 0);
    EXPECT_EQ(t->CurrentLayout().upload.maximum, 1.0);
    EXPECT_EQ(t->CurrentLayout().download.maximum, 1.0);
}

TEST_F(TorrentWindowFixture, StepsOnTheGivenStatusOnlyWhenItChanged) {
    CTorrentListe list;
    CTorrentDiagramm* t = NewTorrent(list, "given", 1, 2);
    t->m_bRunning = true;
    // The engine holds the torrent paused; the given status says it downloads.
    lt::torrent_status st = t->m_Handle.status({});
    st.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    st.state = lt::torrent_status::downloading;
    st.progress = 0.12345f;
    t->SetStatus(st);
    t->SendMessageW(WM_TIMER, t->TimerId());
    EXPECT_EQ(t->CurrentLayout().progress.label, L"12.3%");

    // Unchanged: the step leaves the window as it is.
    t->CurrentLayout().progress.label = L"untouched";
    t->SendMessageW(WM_TIMER, t->TimerId());
    EXPECT_EQ(t->CurrentLayout().progress.label, L"untouched");

    st.progress = 0.5f;
    t->SetStatus(st);
    t->SendMessageW(WM_TIMER, t->TimerId());
    EXPECT_EQ(t->CurrentLayout().progress.label, L"50.0%");

    // Stopped by the program while the status says it runs: paused at once.
    t->m_bRunning = false;
    t->SendMessageW(WM_TIMER, t->TimerId());
    EXPECT_EQ(t->m_nDisplayState, TDS_QUEUED);
}

// What the engine does on a file error: a failed write leaves the torrent
// uploading only (upload mode); another error it keeps, and pauses the
// torrent for it. Either way the window shows the fault; it stops the
// torrent (out of the queue until the user starts it) unless the engine
// tries again itself (an automatically managed torrent that only uploads).
TEST_F(TorrentWindowFixture, ATorrentTheEngineStopsForAnErrorShowsTheFault) {
    struct Case {
        const char* name;
        bool autoManaged;
        bool error; // a file where the torrent's folder should be
        bool stops;
    } cases[] = {
        {"write", false, false, true}, {"managed", true, false, false}, {"error", false, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error) TestSupport::WriteBytes(dataDir + c.name, "x"); // before the engine looks
        CTorrentListe list;
        CTorrentDiagramm* t = NewTorrent(list, c.name, 1, 2);
        ASSERT_TRUE(t->StartTorrent(false, c.autoManaged));
        if (!c.error) t->m_Handle.set_flags(lt::torrent_flags::upload_mode);
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                const lt::torrent_status st = t->m_Handle.status({});
                return c.error ? bool(st.errc) : bool(st.flags & lt::torrent_flags::upload_mode);
            },
            30000));
        t->SetStatus(t->m_Handle.status({}));
        t->SendMessageW(WM_TIMER, t->TimerId());
        EXPECT_EQ(t->m_nDisplayState, TDS_FAULT);
        EXPECT_EQ(t->CurrentLayout().progress.label.str(), L"Error");
        EXPECT_EQ(t->m_bRunning, !c.stops);
        if (c.stops) {
            EXPECT_TRUE(t->m_Handle.flags() & lt::torrent_flags::paused);
        }
        // A stop is reported as one from the fault (it starts the next
        // queued torrent); the report was posted within the step.
        std::vector<WPARAM> stops;
        MSG m;
        while (PeekMessageW(&m, parent.m_hWnd, TXM_TORRENT_STOPPED, TXM_TORRENT_STOPPED, PM_REMOVE))
            stops.push_back(m.wParam);
        EXPECT_EQ(stops, c.stops ? std::vector<WPARAM>{TDS_FAULT} : std::vector<WPARAM>{});
        // The program does not start it again by itself.
        CTorrentDiagramm* next = nullptr;
        EXPECT_FALSE(list.PickNextToStart(nullptr, next));
        if (!c.stops || c.error) continue;
        // The menu's "Resume": downloading again, writing too.
        ASSERT_TRUE(t->StartTorrent(true, false));
        const lt::torrent_flags_t flags = t->m_Handle.flags();
        EXPECT_FALSE(flags & lt::torrent_flags::paused);
        EXPECT_FALSE(flags & lt::torrent_flags::upload_mode);
    }
}

// The state a stop or a close saves: what a restart makes of the torrent.
TEST_F(TorrentWindowFixture, TheSavedStatusTriesAFaultAgainUnlessTheUserPausedIt) {
    struct Case {
        int state;
        bool stoppedByUser;
        bool running;
        int saved;
    } cases[] = {
        {TDS_COMPLETE, false, true, TDS_ACTIVE},    // seeds again
        {TDS_COMPLETE, false, false, TDS_COMPLETE}, // stays complete
        {TDS_FAULT, false, false, TDS_ACTIVE},      // tried again
        {TDS_FAULT, true, false, TDS_STOPPED},      // stays paused
        {TDS_QUEUED, false, false, TDS_QUEUED},     // waits in the queue
    };
    const CStringW queuePath = TestSupport::Wide(dataDir + "TorrentQueue.txt");
    CIniFile queue;
    ASSERT_TRUE(queue.Save(queuePath));
    int n = 0;
    for (const Case& c : cases) {
        CTorrentListe list;
        CTorrentDiagramm* t = NewTorrent(list, "saved" + std::to_string(n++), 1, c.state);
        if (c.running) {
            ASSERT_TRUE(t->StartTorrent(false, false));
        }
        t->m_bStoppedByUser = c.stoppedByUser;
        SCOPED_TRACE(testing::Message() << "state " << c.state << ", by user " << c.stoppedByUser);
        ASSERT_TRUE(t->WriteFinalStatusToFile(false));
        ASSERT_TRUE(queue.Load(queuePath));
        EXPECT_EQ(queue.GetInt(TestSupport::Wide(t->GetInfoHashHex()), L"Status", -1), c.saved);
    }
}

TEST_F(TorrentWindowFixture, APausedTorrentsRatesDropToZero) {
    // Paused by the user, paused in the engine's queue, or not started by
    // the program: the rate needles and texts follow the status all the same.
    struct Case {
        bool stoppedByUser;
        bool timerStarted;
        const wchar_t* stateText;
    } cases[] = {{true, true, L"Paused"}, {false, true, L"Queued"}, {false, false, L"Queued"}};
    for (const Case& c : cases) {
        CTorrentListe list;
        CTorrentDiagramm* t = NewTorrent(list,
                                         c.stoppedByUser  ? "user"
                                         : c.timerStarted ? "queue"
                                                          : "idle",
                                         1, 2);
        t->m_bRunning = true;
        t->SetRateFullScales(100000, 100000);
        lt::torrent_status st = t->m_Handle.status({});
        st.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        st.state = lt::torrent_status::downloading;
        st.progress = 0.5f;
        st.download_rate = 40000;
        st.upload_rate = 3000;
        st.download_payload_rate = 39000;
        t->SetStatus(st);
        t->SendMessageW(WM_TIMER, t->TimerId());
        EXPECT_EQ(t->CurrentLayout().download.label, L"39");
        EXPECT_EQ(t->CurrentLayout().upload.label, L"2");
        EXPECT_GT(t->CurrentLayout().download.value, 0);

        // Now paused: the engine reports no transfer.
        t->m_bStoppedByUser = c.stoppedByUser;
        t->m_bTimerStarted = c.timerStarted;
        st.flags |= lt::torrent_flags::paused;
        st.download_rate = st.upload_rate = st.download_payload_rate = 0;
        t->SetStatus(st);
        // The step that sees the pause switches to the waiting layout; the
        // next one writes that layout from the same status.
        t->SendMessageW(WM_TIMER, t->TimerId());
        t->SendMessageW(WM_TIMER, t->TimerId());
        EXPECT_EQ(t->CurrentLayout().progress.label, c.stateText);
        EXPECT_EQ(t->CurrentLayout().download.label, L"0.0") << c.stateText;
        EXPECT_EQ(t->CurrentLayout().upload.label, L"0.0") << c.stateText;
        EXPECT_EQ(t->CurrentLayout().download.value, 0) << c.stateText;
        EXPECT_EQ(t->CurrentLayout().upload.value, 0) << c.stateText;
        // No time is left to estimate while nothing comes in.
        EXPECT_EQ(t->CurrentLayout().countdown.label, L"oo") << c.stateText;
    }
}

TEST_F(TorrentWindowFixture, DhtStatusOfAV2OnlyTorrentUsesTheNodesKey) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
    // A torrent with only a SHA-256 info hash: the own node keeps it under
    // the first 20 bytes of that hash.
    lt::file_storage fs;
    fs.add_file("v2only/a.bin", 40000);
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v2_only);
    const std::string dir = TestSupport::MakeTempDir("v2");
    std::filesystem::create_directories(dir + "v2only");
    TestSupport::WriteBytes(dir + "v2only/a.bin", std::string(40000, 'v'));
    lt::set_piece_hashes(ct, dir);
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    auto ti = std::make_shared<lt::torrent_info>(buf, lt::from_span);
    ASSERT_FALSE(ti->info_hashes().has_v1());

    CTorrentListe list;
    CTorrentDiagramm* t = NewWindow(L"v2only.torrent");
    list.Add(t);
    lt::add_torrent_params p;
    p.ti = ti;
    p.save_path = dataDir;
    p.flags |= lt::torrent_flags::paused;
    t->m_Handle = session.add_torrent(p);
    const lt::sha1_hash key = ProgramInfoHash(ti->info_hashes());
    ASSERT_FALSE(key.is_all_zeros());

    CStringW root;
    TestSupport::RunFromLoopUntil(
        [&] {
            auto* dialog =
                dynamic_cast<TrelvanixDHT::CDhtInfoHashStatusDialog*>(Platform::ActiveModalDialog());
            if (!dialog) return false;
            root = dialog->m_Tree.GetItemText(dialog->m_Tree.GetRootItem());
            dialog->EndDialog(IDOK);
            return true;
        },
        20);
    t->OpenDhtStatusDialog();
    EXPECT_EQ(WideToUtf8(root), InfoHashHex(reinterpret_cast<const unsigned char*>(key.data())));
}

TEST_F(TorrentWindowFixture, SeedingTimeGoalCountsWithoutNewStatus) {
    // A seeding torrent's status does not change while nothing is sent; its
    // time goal still runs out: by the wall clock when the program started
    // it, by the engine's seeding time when it is automatically managed.
    for (bool autoManaged : {false, true}) {
        CTorrentListe list;
        CTorrentDiagramm* t = NewTorrent(list, autoManaged ? "auto" : "wall", 1, 3);
        t->m_bRunning = true;
        t->SetSeedingTime(60000, true);
        t->m_nStartTime = timeGetTime() - 1000;
        lt::torrent_status st = t->m_Handle.status({});
        st.flags &= ~lt::torrent_flags::paused;
        if (autoManaged)
            st.flags |= lt::torrent_flags::auto_managed;
        else
            st.flags &= ~lt::torrent_flags::auto_managed;
        st.state = lt::torrent_status::seeding;
        st.progress = 1;
        st.seeding_duration = std::chrono::seconds(1);
        t->SetStatus(st);
        t->SendMessageW(WM_TIMER, t->TimerId());
        EXPECT_FALSE(t->m_bDone) << autoManaged;
        EXPECT_EQ(t->CurrentLayout().progress.label, L"Seeding");

        // Two minutes on, with no status since.
        t->m_nStartTime -= 120000;
        t->m_nStatusTime -= 120000;
        t->SendMessageW(WM_TIMER, t->TimerId());
        EXPECT_TRUE(t->m_bDone) << autoManaged;
        Platform::PumpMessagesUntil(
            [&] {
                return std::any_of(parent.received.begin(), parent.received.end(),
                                   [](auto& m) { return m.first == TXM_TORRENT_STOPPED; });
            },
            2000);
        EXPECT_EQ(std::count_if(parent.received.begin(), parent.received.end(),
                                [](auto& m) { return m.first == TXM_TORRENT_STOPPED; }),
                  1)
            << autoManaged;
        parent.received.clear();
    }
}

// ---- files in the data folder ----------------------------------------------------------

TEST_F(TorrentWindowFixture, QueueSectionRoundTrip) {
    CTorrentListe list;
    CTorrentDiagramm* t = NewTorrent(list, "round", 2, 1);
    std::string copy = dataDir + "round.torrent";
    {
        std::vector<char> buf;
        lt::bencode(std::back_inserter(buf), lt::create_torrent(*t->m_Handle.torrent_file()).generate());
        TestSupport::WriteBytes(copy, std::string(buf.begin(), buf.end()));
    }
    std::vector<lt::download_priority_t> prio(3, lt::low_priority);
    prio[1] = lt::dont_download;
    prio[2] = lt::top_priority;
    t->m_Handle.prioritize_pieces(prio);
    t->m_Limits.nUploadLimit = 5000;
    t->m_Limits.dSeedingRatio = 1.5;
    t->m_Limits.nSeedingMode = 1;
    t->m_nUploadedBefore = 7000000000ull;
    t->m_bShowState = true;
    CStringW queuePath = TestSupport::Wide(dataDir + "TorrentQueue.txt");
    lt::entry resume(lt::entry::dictionary_t);
    resume["file-format"] = "libtorrent resume file";
    ASSERT_TRUE(t->SaveToQueueFile(queuePath, 1, resume));
    std::string hash = t->GetInfoHashHex();
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + hash + ".FilterData"), "107");
    EXPECT_FALSE(TestSupport::ReadBytes(dataDir + hash + ".ResumeData").empty());

    CIniFile queue;
    ASSERT_TRUE(queue.Load(queuePath));
    CStringW section = TestSupport::Wide(hash);
    std::vector<CStringW> keys;
    for (auto& [k, v] : queue.Entries(section)) keys.push_back(k);
    std::vector<CStringW> expected = {
        L"Torrent",      L"Priority",    L"Status",        L"Destination",
        L"Done",         L"UploadLimit", L"DownloadLimit", L"SeedingMode",
        L"SeedingRatio", L"PeerRatio",   L"HasMetadata",   L"Seeding",
        L"Downloaded",   L"Uploaded",    L"ShowState",     L"RemoveUnderscores"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(queue.GetString(section, L"SeedingRatio"), L"1.500000");
    EXPECT_EQ(queue.GetString(section, L"Uploaded"), L"7000000000");

    // A capital "True" reads as false; the restore without resume data keeps the totals.
    queue.SetString(section, L"Done", L"True");
    queue.SetString(section, L"Status", L"1");
    ASSERT_TRUE(queue.Save(queuePath));
    lt::session other{QuietSession()};
    auto* r = new CTorrentDiagramm(TestSupport::Wide(dataDir), L"round.torrent", L"", L"Arial", 0);
    r->m_pSession = &other;
    ASSERT_TRUE(r->Restore(queuePath, false));
    EXPECT_FALSE(r->m_bDone);
    EXPECT_EQ(r->m_nPriority, 2);
    EXPECT_EQ(r->m_nDisplayState, 1);
    EXPECT_FALSE(r->m_bStoppedByUser);
    EXPECT_EQ(r->m_Limits.nUploadLimit, 5000);
    EXPECT_EQ(r->m_Limits.nSeedingMode, 1);
    EXPECT_DOUBLE_EQ(r->m_Limits.dSeedingRatio, 1.5);
    EXPECT_EQ(r->m_nUploadedBefore, 7000000000ull);
    EXPECT_TRUE(r->m_bShowState);
    ASSERT_TRUE(r->m_Handle.is_valid());
    EXPECT_TRUE(r->m_Handle.flags() & lt::torrent_flags::paused);
    EXPECT_FALSE(r->m_Handle.flags() & lt::torrent_flags::auto_managed);
    auto restored = r->m_Handle.get_piece_priorities();
    ASSERT_EQ(restored.size(), 3u);
    EXPECT_EQ(restored[0], lt::low_priority);
    EXPECT_EQ(restored[1], lt::dont_download);
    EXPECT_EQ(restored[2], lt::top_priority);
    delete r;

    // A damaged resume file is logged and skipped: the torrent still loads.
    TestSupport::WriteBytes(dataDir + hash + ".ResumeData", "d4:junk");
    lt::session third{QuietSession()};
    auto* d = new CTorrentDiagramm(TestSupport::Wide(dataDir), L"round.torrent", L"", L"Arial", 0);
    d->m_pSession = &third;
    EXPECT_TRUE(d->Restore(queuePath, true));
    EXPECT_TRUE(d->m_Handle.is_valid());
    EXPECT_EQ(d->m_nUploadedBefore, 7000000000ull); // no resume data: the saved totals stay
    delete d;

    // Removing the torrent's stored data removes its files and its section.
    EXPECT_TRUE(t->DeleteFiles());
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_FALSE(std::filesystem::exists(dataDir + hash + ".FilterData"));
    ASSERT_TRUE(queue.Load(queuePath));
    EXPECT_FALSE(queue.HasSection(section));
}

TEST_F(TorrentWindowFixture, RestoreEdgeCases) {
    CStringW queuePath = TestSupport::Wide(dataDir + "TorrentQueue.txt");
    CIniFile fresh;
    fresh.SetString(L"Trelvanix", L"Commander", L"Zarvellia");
    ASSERT_TRUE(fresh.Save(queuePath));
    // A copy with metadata but no section: priority 0, status 0 (stopped by the user), no destination.
    auto ti = MakeTorrentInfo("nosection", 20000);
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), lt::create_torrent(*ti).generate());
    TestSupport::WriteBytes(dataDir + "nosection.torrent", std::string(buf.begin(), buf.end()));
    CTorrentDiagramm a(TestSupport::Wide(dataDir), L"nosection.torrent", L"", L"Arial", 0);
    a.m_pSession = &session;
    EXPECT_FALSE(a.Restore(queuePath, true));
    EXPECT_EQ(a.m_nPriority, 0);
    EXPECT_EQ(a.m_nDisplayState, 0);
    EXPECT_TRUE(a.m_bStoppedByUser);

    // A missing copy restores nothing and counts as success.
    CTorrentDiagramm missing(TestSupport::Wide(dataDir), L"missing.torrent", L"", L"Arial", 0);
    missing.m_pSession = &session;
    EXPECT_TRUE(missing.Restore(queuePath, true));
    EXPECT_FALSE(missing.m_Handle.is_valid());

    // A corrupt copy fails.
    TestSupport::WriteBytes(dataDir + "corrupt.torrent", std::string(40, 'x'));
    CTorrentDiagramm corrupt(TestSupport::Wide(dataDir), L"corrupt.torrent", L"", L"Arial", 0);
    corrupt.m_pSession = &session;
    EXPECT_FALSE(corrupt.Restore(queuePath, true));

    // Placeholders (below 22 bytes) name the hash; 21 bytes is a placeholder.
    std::string hashName = "0123456789ABCDEF0123456789ABCDEF01234567";
    TestSupport::WriteBytes(dataDir + hashName + ".Torrent", std::string(21, ' '));
    CIniFile q;
    q.Load(queuePath);
    q.SetString(TestSupport::Wide(hashName), L"Status", L"1");
    q.SetString(TestSupport::Wide(hashName), L"Destination", TestSupport::Wide(dataDir).str().c_str());
    q.Save(queuePath);
    CTorrentDiagramm holder(TestSupport::Wide(dataDir), TestSupport::Wide(hashName + ".Torrent"), L"", L"Arial", 0);
    holder.m_pSession = &session;
    ASSERT_TRUE(holder.Restore(queuePath, true));
    ASSERT_TRUE(holder.m_Handle.is_valid());
    EXPECT_EQ(holder.GetInfoHashHex(), hashName);
    EXPECT_EQ(holder.m_Handle.trackers().front().url, "http://127.0.0.1/announce");
    TestSupport::WriteBytes(dataDir + "zz23456789ABCDEF0123456789ABCDEF01234567.torrent", "x");
    CTorrentDiagramm bad(TestSupport::Wide(dataDir), L"zz23456789ABCDEF0123456789ABCDEF01234567.torrent", L"",
                         L"Arial", 0);
    bad.m_pSession = &session;
    EXPECT_FALSE(bad.Restore(queuePath, true));
}

// Resume data in the data folder may have been written by someone else: a
// renamed file whose name is absolute or climbs out with ".." is not taken
// (with one line in the log once the window exists), a name inside the
// torrent's save folder is. The same whether the resume data is trusted or
// only its names are taken.
TEST_F(TorrentWindowFixture, RenamedFilesOutsideTheSaveFolderAreNotRestored) {
    lt::file_storage fs;
    for (const char* name : {"t/a.bin", "t/b.bin", "t/c.bin", "t/d.bin", "t/e.bin"})
        fs.add_file(name, 20000);
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only); // no padding files between them
    for (lt::piece_index_t i(0); i < fs.end_piece(); ++i)
        ct.set_hash(i, lt::sha1_hash("01234567890123456789"));
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), ct.generate());
    TestSupport::WriteBytes(dataDir + "t.torrent", std::string(buf.begin(), buf.end()));
    const lt::torrent_info ti(buf, lt::from_span);
    const std::string hash = InfoHashHex(reinterpret_cast<const unsigned char*>(ti.info_hashes().v1.data()));
    const std::string saveDir = TestSupport::MakeTempDir("save");
    const CStringW queuePath = WriteQueueSection(ti, saveDir);
    lt::entry resume(lt::entry::dictionary_t);
    resume["file-format"] = "libtorrent resume file";
    resume["file-version"] = 1;
    resume["info-hash"] = std::string(ti.info_hashes().v1.data(), 20);
    lt::entry::list_type mapped;
    for (const char* name :
         {"/tmp/absolute.bin", "../above.bin", "t/renamed.bin", "t/x/../../../out.bin", ""})
        mapped.emplace_back(name);
    resume["mapped_files"] = mapped;
    std::string resumeBytes;
    lt::bencode(std::back_inserter(resumeBytes), resume);
    TestSupport::WriteBytes(dataDir + hash + ".ResumeData", resumeBytes);

    for (const bool useResume : {true, false}) {
        SCOPED_TRACE(useResume ? "resume data trusted" : "only its names");
        parent.received.clear();
        lt::session own{QuietSession()};
        auto* r = new CTorrentDiagramm(TestSupport::Wide(dataDir), L"t.torrent", L"", L"Arial", 0);
        r->m_pSession = &own;
        ASSERT_TRUE(r->Restore(queuePath, useResume));
        ASSERT_TRUE(r->m_Handle.is_valid());
        const lt::file_index_t renamed(2);
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] { return r->m_Handle.torrent_file()->files().file_path(renamed) == "t/renamed.bin"; },
            30000));
        const std::shared_ptr<const lt::torrent_info> held = r->m_Handle.torrent_file();
        const std::vector<std::string> expected = {"t/a.bin", "t/b.bin", "t/renamed.bin", "t/d.bin",
                                                   "t/e.bin"};
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(held->files().file_path(lt::file_index_t(i)), expected[size_t(i)]) << i;
        // Said when the window is made.
        POINT at{0, 0};
        ASSERT_TRUE(r->Create(L"Torrent", &at, &parent, false));
        auto lines = [&] {
            int n = 0;
            for (const auto& [message, text] : parent.received)
                if (message == TXM_LOG_LINE && text.Find(L"names 3 file(s) outside the save folder") >= 0 &&
                    text.Find(L"/tmp/absolute.bin") >= 0)
                    ++n;
            return n;
        };
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return lines() > 0; }, 30000));
        Platform::PumpMessages(0);
        EXPECT_EQ(lines(), 1);
        r->DestroyWindow();
        delete r;
    }
}

// A restored torrent whose name holds a bidirectional isolate ("invoice",
// U+2067, "fdp.sh"; the engine keeps the isolates in a torrent's names): the
// title shows the name without it, the files on the disk have '-' in its
// place.
TEST_F(TorrentWindowFixture, RestoredNamesShowWhatTheyHold) {
    const std::string name = "invoice\u2067fdp.sh";
    const std::shared_ptr<lt::torrent_info> ti = MakeTorrentInfo(name, 20000);
    std::vector<char> buf;
    lt::bencode(std::back_inserter(buf), lt::create_torrent(*ti).generate());
    TestSupport::WriteBytes(dataDir + "spoof.torrent", std::string(buf.begin(), buf.end()));
    const std::string saveDir = TestSupport::MakeTempDir("save");
    const CStringW queuePath = WriteQueueSection(*ti, saveDir);
    CTorrentDiagramm r(TestSupport::Wide(dataDir), L"spoof.torrent", L"", L"Arial", 0);
    r.m_pSession = &session;
    ASSERT_TRUE(r.Restore(queuePath, true));
    ASSERT_TRUE(r.m_Handle.is_valid());
    EXPECT_EQ(WideToUtf8(r.GetTitle()), saveDir + "invoicefdp.sh");
    EXPECT_EQ(r.m_Handle.torrent_file()->files().file_path(lt::file_index_t(0)), "invoice-fdp.sh/a.bin");
}

TEST_F(TorrentWindowFixture, SaveAllResumeDataStoresEverySection) {
    CTorrentListe list;
    std::vector<CTorrentDiagramm*> ts = {NewTorrent(list, "one", 1, 2), NewTorrent(list, "two", 1, 1),
                                         NewTorrent(list, "three", 1, 0)};
    // A window without a torrent neither breaks the save nor makes it wait.
    list.Add(NewWindow(L"empty.torrent"));
    CStringW queuePath = TestSupport::Wide(dataDir + "TorrentQueue.txt");
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(list.SaveAllResumeData(queuePath, 20000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    CIniFile queue;
    ASSERT_TRUE(queue.Load(queuePath));
    for (CTorrentDiagramm* t : ts) {
        CStringW section = TestSupport::Wide(t->GetInfoHashHex());
        EXPECT_TRUE(queue.HasSection(section));
        EXPECT_EQ(queue.GetInt(section, L"Status", -1), t->m_nShutdownState);
        EXPECT_FALSE(t->m_bRunning);
    }
    EXPECT_TRUE(session.is_paused());
}
