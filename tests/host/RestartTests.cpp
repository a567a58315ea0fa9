// Saving and restoring the torrents across runs of the main window, with a
// real tracker, seed and leecher on 127.0.0.1.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "platform/CommonDialogs.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentLimits.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

constexpr size_t kSize = 4 << 20; // 64 pieces of 64 KiB

struct RestartFixture : CLoopbackFixture {
    void SetUp() override {
        CLoopbackFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(MakePayload(kSize, 21));
    }

    // Adds the payload's .torrent; its window, or null.
    CTorrentDiagramm* AddPayload(CTorrentAnzeige& w) {
        w.AddTorrentFile(TestSupport::Wide(torrentPath), false);
        return First(w);
    }
    // A run that adds the payload's .torrent and closes: its info hash.
    std::string AddPayloadAndClose() {
        auto w = Open();
        CTorrentDiagramm* t = AddPayload(*w);
        EXPECT_NE(t, nullptr);
        const std::string hash = t ? t->GetInfoHashHex() : std::string();
        w->SendMessageW(WM_CLOSE);
        EXPECT_TRUE(w->ClosedCleanly());
        return hash;
    }
    // No peer, no block being written, no complete piece waiting for its check.
    static bool Settled(CTorrentDiagramm* t) {
        if (t->m_Handle.status({}).num_peers != 0) return false;
        std::vector<lt::partial_piece_info> queue;
        t->m_Handle.get_download_queue(queue);
        for (const auto& p : queue)
            if (p.writing > 0 || p.finished == p.blocks_in_piece) return false;
        return true;
    }
    // Posts a log line behind what the window's start queued (the first
    // step of the load of the saved torrents) and waits until the window has
    // written it: the load has begun.
    bool AnswersBehindTheStart(CTorrentAnzeige& w) {
        const CStringW marker = L"a message behind the start";
        PostMessageOwningWParam(w.m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(marker), 0);
        return Platform::PumpMessagesUntil([&] { return MainLog().find(marker.str()) != std::wstring::npos; },
                                           30000);
    }
    static int PiecesHave(CTorrentDiagramm* t) { return t->m_Handle.status(lt::torrent_handle::query_pieces).num_pieces; }
};

} // namespace

TEST_F(RestartFixture, CleanCloseKeepsProgressWithoutRecheck) {
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {"--upload-limit", "1048576"}, true));
    int piecesBefore = 0;
    int havePiece = -1;
    std::string hash;
    {
        auto w = Open();
        CTorrentDiagramm* t = AddPayload(*w);
        ASSERT_NE(t, nullptr);
        hash = t->GetInfoHashHex();
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return PiecesHave(t) >= 16; }, 30000));
        seed.Stop(); // nothing changes from here on, once what it sent is written and checked
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return Settled(t); }, 120000));
        piecesBefore = PiecesHave(t);
        ASSERT_LT(piecesBefore, 64);
        lt::torrent_status st = t->m_Handle.status(lt::torrent_handle::query_pieces);
        for (int i = 0; i < st.pieces.size() && havePiece < 0; ++i)
            if (st.pieces[lt::piece_index_t(i)]) havePiece = i;
        ASSERT_GE(havePiece, 0);

        t->m_nPriority = 2;
        w->SendMessageW(WM_CLOSE);
        EXPECT_TRUE(w->ClosedCleanly());
    }
    EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Complete Shutdown", 9), 1u);
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt")));
    CStringW section = TestSupport::Wide(hash);
    EXPECT_EQ(queue.GetInt(section, L"Status", -1), 2);
    EXPECT_EQ(queue.GetInt(section, L"Priority", -1), 2);
    EXPECT_GE(queue.GetInt(section, L"Downloaded", 0), piecesBefore * 65536);
    EXPECT_FALSE(TestSupport::ReadBytes(dataDir + hash + ".ResumeData").empty());
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + hash + ".FilterData"), std::string(64, '4'));

    // The resume data is trusted: a piece damaged on disk since is still counted
    // (a recheck would drop it).
    {
        std::fstream f(downloadDir + "payload.bin", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(havePiece) * 65536);
        f.write(std::string(65536, '\0').data(), 65536);
    }
    auto w = Open();
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_nPriority, 2);
    EXPECT_EQ(w->RunningTorrents(), 1);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return t->m_Handle.status({}).state == lt::torrent_status::downloading; }, 10000));
    EXPECT_EQ(PiecesHave(t), piecesBefore);
    EXPECT_GE(t->TotalDownloaded(t->m_Handle.status({})), std::uint64_t(piecesBefore) * 65536);
    Platform::PumpMessages(600);
    EXPECT_EQ(t->m_nDisplayState, 2);
    w->SendMessageW(WM_CLOSE);
}

TEST_F(RestartFixture, RatioGoalStopsTheSeedWhichIsQueuedAgainAfterARestart) {
    // Download first (the ratio counts against what was downloaded).
    app.WriteProfileInt(L"Torrents", L"SeedingMode", 1);
    app.WriteProfileStringW(L"Torrents", L"SeedingRatio", L"0.5");
    ASSERT_TRUE(StartPeer(seed, torrentPath, seedDir, {}, true));
    std::string hash;
    {
        auto w = Open();
        CTorrentDiagramm* t = AddPayload(*w);
        ASSERT_NE(t, nullptr);
        hash = t->GetInfoHashHex();
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return t->m_nDisplayState == 3; }, 30000));
        seed.Stop();
        EXPECT_EQ(t->m_Limits.nSeedingMode, 1);
        // Slow enough that the 500 ms step sees the goal pass.
        t->m_Handle.set_upload_limit(512 * 1024);

        // A real leecher downloads from the program until the goal stops it.
        std::string leechDir = TestSupport::MakeTempDir("leech");
        CChildProcess leecher;
        ASSERT_TRUE(StartPeer(leecher, torrentPath, leechDir, {"--leech"}, false));
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return t->m_bDone; }, 120000));
        // The stop is handled (TXM_TORRENT_STOPPED): paused, not running, not counted.
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                return (t->m_Handle.flags() & lt::torrent_flags::paused) && !t->m_bRunning &&
                       w->RunningTorrents() == 0;
            },
            120000));
        EXPECT_TRUE(t->m_Handle.flags() & lt::torrent_flags::paused);
        EXPECT_FALSE(t->m_bRunning);
        EXPECT_EQ(w->RunningTorrents(), 0); // TXM_TORRENT_STOPPED was handled
        // The leecher has all it will get once it reports no peer any more.
        std::string line;
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                line = leecher.LastLine("STATUS");
                return !line.empty() && line.substr(line.rfind(' ') + 1) == "0";
            },
            120000));
        std::uint64_t got = std::stoull(line.substr(7));
        EXPECT_GE(got, kSize * 45 / 100) << line;
        EXPECT_LE(got, kSize * 80 / 100) << line;
        CIniFile queue;
        queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt"));
        EXPECT_EQ(queue.GetString(TestSupport::Wide(hash), L"Done"), L"true");
        w->SendMessageW(WM_CLOSE);
        leecher.Stop();
    }
    // After a restart it waits in the queue, no longer done, and seeds
    // again when its turn comes.
    auto w = Open();
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    EXPECT_FALSE(t->m_bDone);
    EXPECT_TRUE(
        Platform::PumpMessagesUntil([&] { return t->CurrentLayout().progress.label == L"Queued"; }, 30000));
    EXPECT_EQ(t->m_nDisplayState, 1);
    EXPECT_TRUE(t->m_Handle.flags() & lt::torrent_flags::paused);
    EXPECT_EQ(w->RunningTorrents(), 0);
    w->StartQueuedTorrents(nullptr);
    EXPECT_EQ(w->RunningTorrents(), 1);
    EXPECT_FALSE(t->m_Handle.flags() & lt::torrent_flags::paused);
    EXPECT_TRUE(
        Platform::PumpMessagesUntil([&] { return t->CurrentLayout().progress.label == L"Seeding"; }, 30000));
    w->SendMessageW(WM_CLOSE);
}

namespace {

// Five saved torrents (state 2, not downloaded) in the data folder.
void SaveFiveTorrents(const std::string& dataDir, const std::string& downloadDir) {
    CIniFile queue;
    queue.SetString(L"Trelvanix", L"Commander", L"Zarvellia");
    for (int i = 0; i < 5; ++i) {
        lt::file_storage fs;
        std::string name = "t";
        name += std::to_string(i); // (not "t" + ...: a false -Wrestrict of GCC 12)
        fs.add_file(name + "/a.bin", 50000 + i);
        lt::create_torrent ct(fs, 16384);
        for (lt::piece_index_t p(0); p < fs.end_piece(); ++p) ct.set_hash(p, lt::sha1_hash("01234567890123456789"));
        std::vector<char> buf;
        lt::bencode(std::back_inserter(buf), ct.generate());
        TestSupport::WriteBytes(dataDir + name + ".torrent", std::string(buf.begin(), buf.end()));
        lt::torrent_info ti(buf, lt::from_span);
        std::string hash = InfoHashOf(dataDir + name + ".torrent");
        for (char& c : hash) c = char(std::toupper(static_cast<unsigned char>(c)));
        CStringW section = TestSupport::Wide(hash);
        queue.SetString(section, L"Status", L"2");
        queue.SetString(section, L"Priority", L"1");
        queue.SetString(section, L"Destination", TestSupport::Wide(downloadDir).str().c_str());
    }
    queue.Save(TestSupport::Wide(dataDir + "TorrentQueue.txt"));
}

} // namespace

// With automatic management the saved priorities order the engine's queue
// after the load: low ones to its end, high ones to its front, in the
// windows' order.
TEST_F(RestartFixture, SavedPrioritiesOrderTheQueueAfterTheLoad) {
    SaveFiveTorrents(dataDir, downloadDir);
    const int priorities[] = {1, 0, 2, 1, 2};
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt")));
    for (int i = 0; i < 5; ++i) {
        std::string hash = InfoHashOf(dataDir + "t" + std::to_string(i) + ".torrent");
        for (char& c : hash)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        queue.SetString(TestSupport::Wide(hash), L"Priority",
                        TestSupport::Wide(std::to_string(priorities[i])));
    }
    ASSERT_TRUE(queue.Save(TestSupport::Wide(dataDir + "TorrentQueue.txt")));
    app.WriteProfileInt(L"Torrents", L"AutoManaged", 1);
    auto w = Open(false); // the creation posted the load, in steps
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->SavedTorrentsLoaded(); }, 30000));
    ASSERT_EQ(w->TorrentListe().Count(), 5u);
    // t1 to the end; t2, then t4, to the front.
    const std::map<std::wstring, int> expected{
        {L"t4.torrent", 0}, {L"t2.torrent", 1}, {L"t0.torrent", 2}, {L"t3.torrent", 3}, {L"t1.torrent", 4}};
    std::map<std::wstring, int> positions;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows())
        positions[t->GetFileName().str()] = static_cast<int>(t->m_Handle.queue_position());
    EXPECT_EQ(positions, expected);
    w->SendMessageW(WM_CLOSE);
}

TEST_F(RestartFixture, MaxActiveTorrentStartsTwoOfFive) {
    SaveFiveTorrents(dataDir, downloadDir);
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 2);
    auto w = Open();
    ASSERT_EQ(w->TorrentListe().Count(), 5u);
    EXPECT_EQ(w->RunningTorrents(), 2);
    std::vector<std::wstring> started;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows())
        if (!(t->m_Handle.flags() & lt::torrent_flags::paused)) started.push_back(t->GetFileName().str());
    EXPECT_EQ(started, (std::vector<std::wstring>{L"t0.torrent", L"t1.torrent"}));
    // The others wait queued: the next step shows them so.
    auto queued = [&] {
        int n = 0;
        for (CTorrentDiagramm* t : w->TorrentListe().Windows()) n += t->m_nDisplayState == 1;
        return n;
    };
    EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return queued() == 3; }, 120000));
    EXPECT_EQ(queued(), 3);
    w->SendMessageW(WM_CLOSE);
}

// The upload slots per torrent and the manual mode reach every restored
// torrent, the started and the queued, whatever its resume data held.
TEST_F(RestartFixture, RestoredTorrentsTakeTheUploadSlotsAndStayManual) {
    SaveFiveTorrents(dataDir, downloadDir);
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 2);
    app.WriteProfileInt(L"Torrents", L"MaxUploadsPerTorrent", 3);
    for (int run = 0; run < 2; ++run) {
        if (run == 1) app.WriteProfileInt(L"Torrents", L"MaxUploadsPerTorrent", 5); // after a run saved resume data
        auto w = Open();
        ASSERT_EQ(w->TorrentListe().Count(), 5u);
        for (CTorrentDiagramm* t : w->TorrentListe().Windows()) {
            EXPECT_EQ(t->m_Handle.max_uploads(), run == 0 ? 3 : 5) << t->GetFileName().str();
            EXPECT_FALSE(t->m_Handle.flags() & lt::torrent_flags::auto_managed) << t->GetFileName().str();
        }
        w->SendMessageW(WM_CLOSE);
    }
}

TEST_F(RestartFixture, ThisSessionOnlyLeavesTheQueueFileAlone) {
    SaveFiveTorrents(dataDir, downloadDir);
    std::string before = TestSupport::ReadBytes(dataDir + "TorrentQueue.txt");
    app.WriteProfileInt(L"Configuration", L"This Session Only", 1);
    {
        auto w = Open();
        EXPECT_EQ(w->TorrentListe().Count(), 0u); // nothing is loaded
        CTorrentDiagramm* t = AddPayload(*w);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(t->m_Handle.flags() & lt::torrent_flags::paused); // added, not started
        EXPECT_EQ(w->RunningTorrents(), 0);
        PostMessageOwningLParam(w->m_hWnd, TXM_BAN_PEER_IP, 0, std::make_unique<DWORD>(0x04030201));
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return w->IpFilter() && (w->IpFilter()->access(lt::make_address("1.2.3.4")) & lt::ip_filter::blocked); },
            120000));
        w->SendMessageW(WM_CLOSE);
    }
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + "TorrentQueue.txt"), before);
    EXPECT_FALSE(FileExists(TestSupport::Wide(dataDir + "IpAddress.FilterData")));
}

// The saved torrents go to the engine as one batch: a second copy of one of
// them (same metadata, another file name) is skipped with a log line, and
// the others keep their files' order and their start.
TEST_F(RestartFixture, ASecondCopyOfASavedTorrentIsSkippedAndTheRestKeepTheirOrder) {
    SaveFiveTorrents(dataDir, downloadDir);
    TestSupport::WriteBytes(dataDir + "t2b.torrent", TestSupport::ReadBytes(dataDir + "t2.torrent"));
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 2);
    auto w = Open();
    std::vector<std::wstring> names;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows()) {
        names.push_back(t->GetFileName().str());
        EXPECT_TRUE(t->m_Handle.is_valid()) << t->GetFileName().str();
        EXPECT_EQ(t->m_Handle.torrent_file()->name(), WideToUtf8(t->GetFileName()).substr(0, 2));
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"t0.torrent", L"t1.torrent", L"t2.torrent", L"t3.torrent",
                                                L"t4.torrent"}));
    EXPECT_EQ(w->Session()->get_torrents().size(), 5u);
    EXPECT_EQ(w->RunningTorrents(), 2);
    EXPECT_NE(MainLog().find(L"Could not restore the torrent t2b.torrent"), std::wstring::npos) << MainLog();
    w->SendMessageW(WM_CLOSE);
}

// A save folder with a line feed, a tab and quotes in its name, and a
// tracker address with a long passkey, come back whole: the torrent is
// restored into the same folder, with the same tracker.
TEST_F(RestartFixture, AnAwkwardSaveFolderAndALongTrackerComeBackWhole) {
    const std::string folder = downloadDir + " lead\nline \"q\"\tback\\slash";
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    const std::string hash = "0123456789ABCDEF0123456789ABCDEF01234567";
    const std::string announce = tracker.Announce() + "?passkey=" + std::string(300, 'k') + "&x=%0A";
    {
        auto w = Open();
        ASSERT_TRUE(w->AddTorrentHash(TestSupport::Wide(hash), TestSupport::Wide(announce),
                                      TestSupport::Wide(folder)));
        w->SendMessageW(WM_CLOSE);
    }
    for (int run = 2; run <= 3; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto w = Open();
        CTorrentDiagramm* t = First(*w);
        ASSERT_NE(t, nullptr) << MainLog();
        EXPECT_EQ(t->m_Handle.status(lt::torrent_handle::query_save_path).save_path, folder + "/");
        std::vector<lt::announce_entry> trackers = t->m_Handle.trackers();
        ASSERT_EQ(trackers.size(), 1u);
        EXPECT_EQ(trackers[0].url, announce);
        w->SendMessageW(WM_CLOSE);
    }
}

// Resume data in the data folder that names a file outside the torrent's
// save folder (someone else wrote it): the load takes the torrent with its
// own name for that file, and the main log says why.
TEST_F(RestartFixture, ALoadedTorrentKeepsItsFilesInsideItsSaveFolder) {
    const std::string hash = AddPayloadAndClose();
    ASSERT_FALSE(HasFailure());
    const std::string resumePath = dataDir + hash + ".ResumeData";
    lt::error_code ec;
    lt::entry resume = lt::bdecode(TestSupport::ReadBytes(resumePath), ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string outside = TestSupport::MakeTempDir("elsewhere") + "payload.bin";
    resume["mapped_files"] = lt::entry::list_type{lt::entry(outside)};
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), resume);
    TestSupport::WriteBytes(resumePath, bytes);

    auto w = Open();
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->m_Handle.torrent_file()->files().file_path(lt::file_index_t(0)), "payload.bin");
    const std::wstring line =
        L"names 1 file(s) outside the save folder, such as \"" + TestSupport::Wide(outside).str();
    EXPECT_TRUE(
        Platform::PumpMessagesUntil([&] { return MainLog().find(line) != std::wstring::npos; }, 30000))
        << WideToUtf8(CStringW(MainLog().c_str()));
    w->SendMessageW(WM_CLOSE);
}

// The data folder's resume data is this program's own, in a folder only its
// user may enter: the peers it keeps come back as they are, also those on
// this host. But the IP filter applies to the torrent, whatever it says.
TEST_F(RestartFixture, OwnResumeDataKeepsItsPeersButNotAnIpFilterTurnedOff) {
    const std::string hash = AddPayloadAndClose();
    ASSERT_FALSE(HasFailure());
    const std::string resumePath = dataDir + hash + ".ResumeData";
    const std::string resume = ResumeDataWith(TestSupport::ReadBytes(resumePath),
                                              {lt::tcp::endpoint(lt::make_address("127.0.0.5"), 6881),
                                               lt::tcp::endpoint(lt::make_address("::1"), 6882)},
                                              false);
    ASSERT_FALSE(resume.empty());
    TestSupport::WriteBytes(resumePath, resume);
    // Stopped by the user: nothing is dialled.
    CIniFile queue;
    ASSERT_TRUE(queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt")));
    queue.SetString(TestSupport::Wide(hash), L"Status", L"0");
    ASSERT_TRUE(queue.Save(TestSupport::Wide(dataDir + "TorrentQueue.txt")));

    auto w = Open();
    CTorrentDiagramm* t = First(*w);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return t->m_Handle.status({}).state != lt::torrent_status::checking_resume_data; }, 30000));
    EXPECT_TRUE(t->m_Handle.flags() & lt::torrent_flags::apply_ip_filter);
    EXPECT_EQ(PeerListOf(t->m_Handle), (std::set<std::string>{"127.0.0.5:6881", "[::1]:6882"}));
    w->SendMessageW(WM_CLOSE);
}

// A .torrent copy larger than any metadata the engine takes is not restored
// as a window without a torrent: it is skipped with its reason.
TEST_F(RestartFixture, ACopyLargerThanAnyMetadataIsSkippedWithItsReason) {
    lt::file_storage fs;
    fs.add_file("big/a.bin", 50000);
    lt::create_torrent ct(fs, 16384);
    for (lt::piece_index_t p(0); p < fs.end_piece(); ++p)
        ct.set_hash(p, lt::sha1_hash("01234567890123456789"));
    lt::entry e = ct.generate();
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), e);
    const lt::sha1_hash hash = lt::torrent_info(bytes, lt::from_span).info_hashes().v1;
    e["comment"] = std::string(kMaxTorrentFileSize, 'c');
    bytes.clear();
    lt::bencode(std::back_inserter(bytes), e);
    TestSupport::WriteBytes(dataDir + "big.torrent", bytes);
    CIniFile queue;
    const CStringW section =
        TestSupport::Wide(InfoHashHex(reinterpret_cast<const unsigned char*>(hash.data())));
    queue.SetString(section, L"Destination", TestSupport::Wide(downloadDir));
    queue.SetString(section, L"Status", L"2");
    queue.Save(TestSupport::Wide(dataDir + "TorrentQueue.txt"));
    auto w = Open();
    EXPECT_EQ(w->TorrentListe().Count(), 0u);
    EXPECT_NE(MainLog().find(L"Could not restore the torrent big.torrent (the .torrent copy is larger than"),
              std::wstring::npos)
        << MainLog();
    w->SendMessageW(WM_CLOSE);
}

// A queue file that is there but cannot be read is kept as it is at close
// (written from what this run holds, it would lose every torrent not in the
// session), and the close says why.
TEST_F(RestartFixture, AQueueFileThatCannotBeReadIsKeptAtClose) {
    const std::string queuePath = dataDir + "TorrentQueue.txt";
    TestSupport::WriteBytes(queuePath, "[0123456789ABCDEF0123456789ABCDEF01234567]\r\nDestination=/x/\r\n");
    // Larger than the queue file may be.
    std::filesystem::resize_file(queuePath, std::uintmax_t(257) << 20);
    auto firstBytes = [&] {
        std::ifstream in(queuePath, std::ios::binary);
        std::string bytes(64, '\0');
        in.read(bytes.data(), 64);
        return bytes;
    };
    const std::string head = firstBytes();
    {
        auto w = Open();
        ASSERT_NE(AddPayload(*w), nullptr);
        w->SendMessageW(WM_CLOSE);
    }
    EXPECT_EQ(std::filesystem::file_size(queuePath), std::uintmax_t(257) << 20);
    EXPECT_EQ(firstBytes(), head);
    EXPECT_NE(MainLog().find(L"The queue file cannot be read"), std::wstring::npos) << MainLog();
}

// At start the saved torrents load in steps: the window answers while they
// load (a message behind the start is handled before any torrent window is
// listed), and the end is the same as a load in one go: every torrent in
// its file's order, the second copy skipped, the start limit kept.
TEST_F(RestartFixture, TheWindowAnswersWhileTheSavedTorrentsLoadInSteps) {
    SaveFiveTorrents(dataDir, downloadDir);
    TestSupport::WriteBytes(dataDir + "t2b.torrent", TestSupport::ReadBytes(dataDir + "t2.torrent"));
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 2);
    auto w = Open(false); // the creation posted the load
    ASSERT_TRUE(AnswersBehindTheStart(*w));
    EXPECT_EQ(w->TorrentListe().Count(), 0u);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->TorrentListe().Count() == 5u; }, 30000));
    // The end of the load: the queue's turn.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w->RunningTorrents() == 2; }, 30000));
    std::vector<std::wstring> names;
    for (CTorrentDiagramm* t : w->TorrentListe().Windows()) {
        names.push_back(t->GetFileName().str());
        EXPECT_TRUE(t->m_Handle.is_valid()) << t->GetFileName().str();
    }
    EXPECT_EQ(names, (std::vector<std::wstring>{L"t0.torrent", L"t1.torrent", L"t2.torrent", L"t3.torrent",
                                                L"t4.torrent"}));
    EXPECT_EQ(w->Session()->get_torrents().size(), 5u);
    EXPECT_NE(MainLog().find(L"Could not restore the torrent t2b.torrent"), std::wstring::npos) << MainLog();
    w->SendMessageW(WM_CLOSE);
}

// A close while the saved torrents still load finishes the load first, so
// that it saves every one of them: each has its resume data afterwards.
TEST_F(RestartFixture, ACloseWhileTheSavedTorrentsLoadSavesEveryTorrent) {
    SaveFiveTorrents(dataDir, downloadDir);
    auto w = Open(false);
    ASSERT_TRUE(AnswersBehindTheStart(*w));
    ASSERT_EQ(w->TorrentListe().Count(), 0u); // under way
    w->SendMessageW(WM_CLOSE);
    std::vector<std::string> saved;
    for (const auto& e : std::filesystem::directory_iterator(dataDir))
        if (e.path().extension() == ".ResumeData") saved.push_back(e.path().filename().string());
    EXPECT_EQ(saved.size(), 5u);
}
