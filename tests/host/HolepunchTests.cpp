// A raw peer's holepunch "connect" (the engine's ut_holepunch extension)
// against a main window on loopback: the engine dials the endpoint it names
// at once, over uTP and then TCP. An address on this host or its network is
// one no peer may make the program dial: such a connection is closed before
// a byte of the handshake is written, and the peer that named it is closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>

#include "app/ErrorCategory.h"
#include "app/PeerAddress.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/Messages.h"
#include "tests/host/LoopbackFixture.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/V2Torrent.h"

namespace lt = libtorrent;
using namespace TorrentTestKit;

namespace {

using HolepunchFixture = CLoopbackFixture;

// The body of a holepunch "connect" for an IPv4 endpoint: message type 1,
// address type 0, the address and the port, big-endian.
std::string HolepunchConnect(const lt::address_v4& address, int port) {
    const auto b = address.to_bytes();
    return std::string{'\x01',     '\x00',     char(b[0]),      char(b[1]),
                       char(b[2]), char(b[3]), char(port >> 8), char(port & 0xFF)};
}

bool StartsWith(const std::string& line, const std::string& prefix) {
    return line.compare(0, prefix.size(), prefix) == 0;
}

// An IPv4 address of this machine's other interfaces, one the address
// rule's ranges let an outside sender name where there is one; empty when
// the machine has loopback alone.
std::string OwnOutsideAddress() {
    std::string any;
    for (const SHostNetwork& n : ReadHostNetworks()) {
        if (!n.address.is_v4()) continue;
        if (IsDialableOutsidePeer(n.address, 1)) return n.address.to_string();
        if (any.empty()) any = n.address.to_string();
    }
    return any;
}

} // namespace

// Over TCP (the listener leaves the engine's uTP attempts unanswered) and
// over uTP (it answers them): the listener sees the connection come and go
// and reads no byte, and the peer that sent the "connect" is closed. With
// the library's DHT the engine's peer log is off: the dial is closed all
// the same. The same for this machine's address on another interface
// (a public one where it has one), which is this host as well.
TEST_F(HolepunchFixture, AConnectToAnAddressOfThisHostWritesNothingThere) {
    struct Case {
        const char* what;
        std::string target;
        bool answerUtp;
        bool libraryDht;
        const char* closed; // the listener's line for the connection's end
    };
    std::vector<Case> cases = {
        {"TCP", "127.0.0.9", false, false, "tcp closed"},
        {"uTP", "127.0.0.9", true, false, "utp closed"},
        {"uTP, the library's DHT", "127.0.0.9", true, true, "utp closed"},
    };
    if (const std::string own = OwnOutsideAddress(); !own.empty())
        cases.push_back({"TCP, this machine's outside address", own, false, false, "tcp closed"});
    else
        std::cout << "This machine has no address but loopback: its outside address is not tried.\n";
    torrentPath = seedDir + "payload.torrent";
    MakeFile(seedDir + "payload.bin", 256 << 10, 11);
    ASSERT_TRUE(MakeTorrent(seedDir + "payload.bin", torrentPath, "", 16));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " " + c.target);
        CChildProcess listener;
        std::vector<std::string> args{"/usr/bin/python3",
                                      TestSupport::SourceDir() + "/tests/support/peers/dial_listener.py",
                                      c.target};
        if (c.answerUtp) args.push_back("utp");
        ASSERT_TRUE(listener.Start(args));
        std::string portLine;
        ASSERT_TRUE(listener.WaitForLine("PORT ", 30000, &portLine));
        const int port = std::stoi(portLine.substr(5));

        SLoopbackProgram p;
        ASSERT_NO_FATAL_FAILURE(OpenProgram(p, seedDir, [&](CWinApp& a) {
            a.WriteProfileInt(L"DHT", L"Use LT DHT", c.libraryDht ? 1 : 0);
        }));
        const auto closures = std::make_shared<TestSupport::ClosureRecord>(
            TrelvanixErrors::make_error_code(TrelvanixErrors::refused_dial));
        p.window->Session()->add_extension(closures);
        ASSERT_NO_FATAL_FAILURE(AddTorrentTo(p));
        const lt::torrent_handle h = p.torrent->m_Handle;
        ASSERT_TRUE(Platform::PumpMessagesUntil(
            [&] { return h.status({}).state == lt::torrent_status::seeding; }, 30000));

        const lt::tcp::endpoint listen(lt::make_address("127.0.0.1"),
                                       std::uint16_t(p.window->Session()->listen_port()));
        const std::string senderAddress = TestSupport::NextLoopbackAddress();
        auto sender = TestSupport::StartRawPeer(
            TestSupport::RawScenario()
                .Handshake(R"({"ut_holepunch": 4})")
                .Send("ut_holepunch", HolepunchConnect(lt::make_address_v4(c.target), port))
                .Hold(),
            listen, InfoHashOf(torrentPath), TestSupport::MakeTempDir("raw"), senderAddress);

        // The dial came and ended, or wrote something.
        auto ended = [&] {
            for (const std::string& line : listener.Lines())
                if (line == c.closed || StartsWith(line, "tcp bytes") || StartsWith(line, "utp data"))
                    return true;
            return false;
        };
        EXPECT_TRUE(Platform::PumpMessagesUntil(ended, 60000)) << listener.Output();
        for (const std::string& line : listener.Lines())
            EXPECT_FALSE(StartsWith(line, "tcp bytes") || StartsWith(line, "utp data")) << listener.Output();
        auto closedWithTheCode = [&](const char* address) {
            const auto closed = closures->Closed();
            return std::count(closed.begin(), closed.end(), lt::make_address(address)) > 0;
        };
        EXPECT_TRUE(Platform::PumpMessagesUntil([&] { return closedWithTheCode(c.target.c_str()); }, 30000));
        if (!c.libraryDht) {
            EXPECT_TRUE(
                Platform::PumpMessagesUntil([&] { return closedWithTheCode(senderAddress.c_str()); }, 30000));
            EXPECT_TRUE(TestSupport::FinishRawPeer(*sender, [] { Platform::PumpMessages(10); }).closed);
        }
        p.window->DestroyWindow();
    }
}
