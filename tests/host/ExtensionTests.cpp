// Two sessions of the program (two main windows in this process) with an
// outside peer (python3-libtorrent) on loopback: a chat message from one
// ends up as a log line of the other, and the program's own peer exchange
// runs between them. A raw peer's flood of chat messages makes a few lines.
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
#include "tests/support/RawPeer.h"
#include "host/TrelvanixMessages.h"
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

// A peer floods the program with chat messages: the logs get a few of its
// lines and one that counts the rest, and the window goes on answering.
TEST_F(ExtensionFixture, AChatFloodMakesAFewLinesAndOneCount) {
    SProgram p;
    Open(p, TestSupport::MakeTempDir("down"));
    const std::string hash = p.torrent->GetInfoHashHex();
    const lt::tcp::endpoint program = Endpoint("127.0.0.1", p.window->Session()->listen_port());
    constexpr int kMessages = 5000;
    auto raw = TestSupport::StartRawPeer(
        TestSupport::RawScenario().Handshake(R"({"LT_chat": 5})").SendRepeated("LT_chat", "d3:msg5:floode", kMessages).Hold(),
        program, hash, TestSupport::MakeTempDir("raw"));
    const std::string torrentLog = p.dataDir + hash + ".log.txt";
    auto count = [](const std::wstring& text, const std::wstring& part) {
        int n = 0;
        for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    // While the flood is handled, a message posted to the window is answered.
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return count(p.MainLog(), L": flood\r\n") > 0; }, 30000))
        << p.MainLog();
    ASSERT_TRUE(PostMessageOwningWParam(p.window->m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"posted meanwhile"), 0));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return p.MainLog().find(L"posted meanwhile") != std::wstring::npos; },
                                            30000));
    // Once the peer's window has passed, one line counts what was dropped.
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return p.MainLog().find(L" dropped\r\n") != std::wstring::npos; }, 30000))
        << p.MainLog().substr(0, 3000);
    const TestSupport::RawResult r = TestSupport::FinishRawPeer(*raw, [] { Platform::PumpMessages(10); });
    const std::wstring address = TestSupport::Wide(r.local.address().to_string()).str();
    for (const std::wstring& log : {p.MainLog(), Utf16File(torrentLog)}) {
        const int lines = count(log, address + L": flood\r\n");
        EXPECT_GE(lines, 1);
        EXPECT_LE(lines, 10);
        EXPECT_EQ(count(log, L" dropped\r\n"), 1);
        EXPECT_NE(log.find(std::to_wstring(kMessages - lines) + L" messages from " + address + L" dropped\r\n"),
                  std::wstring::npos)
            << log.substr(0, 3000);
    }
    p.window->DestroyWindow();
}
