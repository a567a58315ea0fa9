// Two sessions of the program (two main windows in this process) with an
// outside peer (python3-libtorrent) on loopback: a chat message from one
// ends up as a log line of the other, and the program's own peer exchange
// runs between them.
#include <gtest/gtest.h>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>

#include "platform/CommonDialogs.h"
#include "extensions/ExtensionNames.h"
#include "platform/Messages.h"
#include "extensions/SessionChatPlugin.h"
#include "tests/support/TestSupport.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

lt::tcp::endpoint Endpoint(const char* address, int port) {
    return lt::tcp::endpoint(lt::make_address(address), std::uint16_t(port));
}

std::vector<lt::peer_info> Peers(CTorrentDiagramm* t) {
    std::vector<lt::peer_info> peers;
    t->m_Handle.get_peer_info(peers);
    return peers;
}

using SProgram = SLoopbackProgram;

struct ExtensionFixture : CLoopbackFixture {
    void SetUp() override {
        CLoopbackFixture::SetUp();
        torrentPath = seedDir + "payload.torrent";
        MakeFile(seedDir + "payload.bin", 2 << 20, 11);
        ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 64));
    }
    void TearDown() override {
        outsider.Stop();
        CLoopbackFixture::TearDown();
    }

    // A main window of its own data folder and ports, the torrent added.
    // Its content is saved into downloadDir (the seed's folder makes a seed).
    void Open(SProgram& p, const std::string& downloadDir) {
        // No DHT: only the peers the test connects; a slow upload, so nobody
        // finishes (and drops its connections) while the test runs.
        ASSERT_NO_FATAL_FAILURE(OpenProgram(p, downloadDir, [](CWinApp& app) {
            app.WriteProfileInt(L"DHT", L"Use LT DHT", 1);
            app.WriteProfileInt(L"DHT", L"DHTPort", 0);
            app.WriteProfileInt(L"Connection", L"MaxUploadRate", 65536);
        }));
        ASSERT_NO_FATAL_FAILURE(AddTorrentTo(p));
    }

    CChildProcess outsider;
};

} // namespace

TEST_F(ExtensionFixture, ChatMessagesAndThePeerExchangeBetweenTwoPrograms) {
    // The first program seeds; the outside peer (a stock libtorrent that
    // speaks ut_pex only) and the second program download.
    SProgram first, second;
    Open(first, seedDir);
    Open(second, TestSupport::MakeTempDir("down"));
    ASSERT_TRUE(StartPeer(outsider, torrentPath, TestSupport::MakeTempDir("outsider"),
                          {"--leech", "--address", "127.0.0.3", "--encryption", "enabled", "--utp"}, false));
    const int outsiderPort = std::stoi(outsider.LastLine("PORT").substr(5));
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return first.torrent->m_Handle.status().state == lt::torrent_status::seeding; }, 10000));

    // The first program dials the outsider, then the second program (the
    // programs listen on 127.0.0.1; the outsider on 127.0.0.3).
    auto dialled = [&](CTorrentDiagramm* t, const lt::tcp::endpoint& to) {
        return Platform::PumpMessagesUntil(
            [&] {
                for (const lt::peer_info& p : Peers(t))
                    if (p.ip == to && !(p.flags & lt::peer_info::connecting) &&
                        !(p.flags & lt::peer_info::handshake))
                        return true;
                return false;
            },
            10000);
    };
    first.torrent->m_Handle.connect_peer(Endpoint("127.0.0.3", outsiderPort));
    ASSERT_TRUE(dialled(first.torrent, Endpoint("127.0.0.3", outsiderPort)));
    const lt::tcp::endpoint secondAtFirst = Endpoint("127.0.0.1", second.window->Session()->listen_port());
    first.torrent->m_Handle.connect_peer(secondAtFirst);
    ASSERT_TRUE(dialled(first.torrent, secondAtFirst));

    // The first program records the extensions each peer announced.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            const std::string names =
                first.window->ExtensionNames()->get_extension_names(first.torrent->m_Handle, secondAtFirst);
            return names.find("LT_chat") != std::string::npos &&
                   names.find("TX_peer_exchange") != std::string::npos;
        },
        10000));
    const std::string outsiderNames = first.window->ExtensionNames()->get_extension_names(
        first.torrent->m_Handle, Endpoint("127.0.0.3", outsiderPort));
    EXPECT_NE(outsiderNames.find("ut_pex"), std::string::npos) << outsiderNames;
    EXPECT_EQ(outsiderNames.find("TX_peer_exchange"), std::string::npos) << outsiderNames;

    // The second program asks the first for peers at once and is given the
    // outsider, the first program's own outgoing connection: it dials it with
    // peer exchange as the source. (The first program's ut_pex is silent
    // towards the second, and the outsider does not know the second yet.)
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            for (const lt::peer_info& p : Peers(second.torrent))
                if (p.ip == Endpoint("127.0.0.3", outsiderPort) && (p.source & lt::peer_info::pex))
                    return true;
            return false;
        },
        10000))
        << "the second program never learned of the outsider";

    // A chat message, with a control character in it, from the first to the second.
    first.window->ChatPlugin()->send_chat_message("hello\a second", first.torrent->m_Handle, secondAtFirst);
    const std::wstring line = L"127.0.0.1: hello second\r\n";
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return second.MainLog().find(line) != std::wstring::npos; }, 10000))
        << second.MainLog();
    // The same line in the torrent's own log; the sender logs nothing.
    EXPECT_NE(Utf16File(second.dataDir + second.torrent->GetInfoHashHex() + ".log.txt").find(line),
              std::wstring::npos);
    EXPECT_EQ(first.MainLog().find(L"hello"), std::wstring::npos);

    second.window->DestroyWindow();
    first.window->DestroyWindow();
}
