// A download at full loopback speed with the program's own DHT node running
// (so the engine logs every peer message for the node's PORT messages) and
// the program's extensions on: the engine's alert queue must not overflow
// for any alert but the peer log.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include <libtorrent/alert.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

// The alert names of the log lines the program writes for the engine's
// "dropped alerts: a b c" notices.
std::set<std::string> DroppedAlertNames(const std::wstring& log) {
    std::set<std::string> names;
    const std::wstring marker = L"dropped alerts:";
    std::wistringstream lines(log);
    std::wstring line;
    while (std::getline(lines, line)) {
        const size_t at = line.find(marker);
        if (at == std::wstring::npos) continue;
        std::wistringstream words(line.substr(at + marker.size()));
        std::wstring word;
        while (words >> word)
            names.insert(std::string(word.begin(), word.end()));
    }
    return names;
}

} // namespace

TEST(AlertQueue, AFullSpeedDownloadWithTheOwnDhtNodeDropsNoAlertButThePeerLog) {
    CWinApp app{L"Trelvanix"};
    Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });
    CTracker tracker;
    SPayload payload;
    const std::string seedDir = TestSupport::MakeTempDir("seed");
    ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, size_t(128) << 20, 23, payload));
    CChildProcess seed;
    ASSERT_TRUE(StartPeer(seed, payload.torrentPath, seedDir, {}, true));

    // The default refresh interval, and a long one: the queue must not wait
    // for the timer.
    for (int interval : {500, 5000}) {
        SCOPED_TRACE("refresh interval " + std::to_string(interval) + " ms");
        const std::string dataDir = TestSupport::MakeTempDir("data");
        const std::string downloadDir = TestSupport::MakeTempDir("down");
        WriteLoopbackProfile(app, dataDir, downloadDir);
        app.WriteProfileInt(L"Configuration", L"Intervall", interval);
        {
            CTorrentAnzeige w;
            ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000,
                                   CRect(20, 20, 620, 420), nullptr, 0));
            ASSERT_NE(w.Session(), nullptr);
            ASSERT_NE(w.DHTService(), nullptr) << "the own DHT node does not run";
            ASSERT_NE(w.ExtensionNames(), nullptr);
            ASSERT_TRUE(w.Session()->get_settings().get_int(lt::settings_pack::alert_mask) &
                        int(static_cast<std::uint32_t>(lt::alert_category::peer_log)));
            w.SendMessageW(TXM_LOAD_TORRENTS);
            ASSERT_TRUE(w.AddTorrentFile(TestSupport::Wide(payload.torrentPath), false));

            ASSERT_EQ(w.TorrentListe().Count(), 1u);
            const lt::torrent_handle handle = w.TorrentListe().Windows().front()->m_Handle;
            ASSERT_TRUE(Platform::PumpMessagesUntil(
                [&] {
                    const auto state = handle.status({}).state;
                    return state == lt::torrent_status::finished || state == lt::torrent_status::seeding;
                },
                600000))
                << "the download did not finish";
            // The finished download's log line comes from the engine's
            // torrent_finished alert: it, too, must have come through.
            EXPECT_TRUE(Platform::PumpMessagesUntil(
                [&] {
                    return Utf16File(dataDir + "Downloads.log.txt").find(L"payload.bin") != std::wstring::npos;
                },
                60000))
                << "no finished download logged";
            w.DestroyWindow();
        }
        std::set<std::string> dropped = DroppedAlertNames(Utf16File(dataDir + "Trelvanix.log.txt"));
        dropped.erase("peer_log");
        EXPECT_TRUE(dropped.empty()) << "dropped alerts besides the peer log: "
                                     << ::testing::PrintToString(dropped);
        EXPECT_EQ(TestSupport::ReadBytes(downloadDir + "payload.bin"), payload.content);
    }
    seed.Stop();
    Platform::SetMessageBoxHook(nullptr);
}
