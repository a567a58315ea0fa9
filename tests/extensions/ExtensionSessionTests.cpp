// The program's plugins in real libtorrent sessions on loopback: against each
// other, against a stock libtorrent peer (Debian's python3-libtorrent) and
// against a raw-socket peer that sends what it likes.
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/entry.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_status.hpp>

#include "extensions/ChatMessageAlert.h"
#include "extensions/DBQueryMessages.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "extensions/TrelvanixPexPeerPlugin.h"
#include "app/ErrorCategory.h"
#include "extensions/ExtensionMessages.h"
#include "tests/extensions/ExtensionTestSupport.h"
#include "tests/support/LoopbackSession.h"
#include "tests/support/TestSupport.h"
#include "tests/support/V2Torrent.h"

using namespace ExtensionTest;
using namespace TrelvanixExtension;

namespace {

lt::tcp::endpoint Loopback(int port) {
    return {lt::make_address("127.0.0.1"), std::uint16_t(port)};
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Any connected peer of the torrent whose extension names contain `name`.
bool AnyPeerAnnounced(TestSession& s, const lt::torrent_handle& h, const std::string& name) {
    for (const auto& [endpoint, names] : s.names->get_extension_names(h))
        if (Contains(names, name)) return true;
    return false;
}

std::vector<std::unique_ptr<extension_alert>> Drain(TestSession& s) {
    std::vector<std::unique_ptr<extension_alert>> alerts;
    s.alerts->pop_alerts(alerts);
    return alerts;
}

// Collects chat alerts of a session while waiting.
struct ChatLog {
    std::vector<chat_message_alert> alerts;
    void Take(TestSession& s) {
        for (auto& a : Drain(s))
            if (auto* chat = dynamic_cast<chat_message_alert*>(a.get())) alerts.push_back(*chat);
    }
    // Waits until `s` has delivered `count` chat alerts in all.
    bool WaitFor(TestSession& s, std::size_t count, const std::function<void()>& pump = {}) {
        return WaitUntil(
            [&] {
                Take(s);
                return alerts.size() >= count;
            },
            pump);
    }
};

std::optional<Disconnect> DisconnectOf(TestSession& s, int localPort) {
    for (const auto& d : s.Disconnects())
        if (d.endpoint.port() == localPort && d.error) return d;
    return std::nullopt;
}

bool IsProgramError(const lt::error_code& e, TrelvanixErrors::error_code_enum value) {
    return e.category() == TrelvanixErrors::trelvanix_category && e.value() == int(value);
}

std::string ChatBody(const std::string& text) {
    return "d3:msg" + std::to_string(text.size()) + ":" + text + "e";
}

// The bodies of the "TX_peer_exchange" messages a raw peer got (id 3).
std::vector<std::string> TxBodies(const RawResult& r) {
    std::vector<std::string> bodies;
    for (const auto& m : r.received)
        if (m.id == 3) bodies.push_back(m.body);
    return bodies;
}

bool Has(const std::vector<std::string>& all, const std::string& one) {
    return std::find(all.begin(), all.end(), one) != all.end();
}

const std::string kAskFor1000("\0\0\0\x03\xE8", 5);

// An extended message for the receiver's id `id`, whole.
std::string ExtendedFrame(int id, const std::string& body) {
    const std::uint32_t length = std::uint32_t(body.size() + 2);
    return std::string{char(length >> 24),
                       char((length >> 16) & 0xFF),
                       char((length >> 8) & 0xFF),
                       char(length & 0xFF),
                       20,
                       char(id)} +
           body;
}

} // namespace

class ExtensionSessions : public ::testing::Test {
protected:
    void SetUp() override {
        folder = TestSupport::MakeTempDir("ext");
        torrent = MakeTestTorrent(folder);
    }
    std::string folder;
    TestTorrent torrent;
};

// ---- between sessions of the program ------------------------------------------------

TEST_F(ExtensionSessions, ChatMessageArrivesAsEventOnTheOtherSide) {
    TestSession a(folder), b(folder);
    const auto ha = a.AddTorrent(torrent), hb = b.AddTorrent(torrent);
    a.Connect(ha, b.Endpoint());
    auto pump = [&] {
        a.Pump();
        b.Pump();
    };
    ASSERT_TRUE(
        WaitUntil([&] { return Contains(a.names->get_extension_names(ha, b.Endpoint()), "LT_chat"); }, pump));

    a.chat->send_chat_message("to nobody", ha, Loopback(1));
    a.chat->send_chat_message("hello\x07 world", ha, b.Endpoint());
    ChatLog log;
    ASSERT_TRUE(log.WaitFor(b, 1, pump));
    ASSERT_EQ(log.alerts.size(), 1u);
    const chat_message_alert& got = log.alerts[0];
    EXPECT_EQ(got.msg, "hello world");
    EXPECT_EQ(got.handle, hb);
    const auto peers = b.Peers(hb);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(got.endpoint, peers[0].ip);
    EXPECT_TRUE(Contains(got.message(), " peer chat: hello world"));

    // And back the other way.
    b.chat->send_chat_message("and back", hb, peers[0].ip);
    ASSERT_TRUE(log.WaitFor(a, 2, pump));
    EXPECT_EQ(log.alerts[1].msg, "and back");
    EXPECT_EQ(log.alerts[1].handle, ha);
}

TEST_F(ExtensionSessions, ChatGoesOnlyToTheTorrentWhoseHandleIsGiven) {
    const TestTorrent second = MakeTestTorrent(folder);
    TestSession a(folder), b(folder);
    const auto a1 = a.AddTorrent(torrent), a2 = a.AddTorrent(second);
    const auto b1 = b.AddTorrent(torrent), b2 = b.AddTorrent(second);
    a.Connect(a1, b.Endpoint());
    a.Connect(a2, b.Endpoint());
    auto pump = [&] {
        a.Pump();
        b.Pump();
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Contains(a.names->get_extension_names(a1, b.Endpoint()), "LT_chat") &&
                   Contains(a.names->get_extension_names(a2, b.Endpoint()), "LT_chat");
        },
        pump));

    a.chat->send_chat_message("second only", a2, b.Endpoint());
    ChatLog log;
    ASSERT_TRUE(log.WaitFor(b, 1, pump));
    ASSERT_EQ(log.alerts.size(), 1u);
    EXPECT_EQ(log.alerts[0].handle, b2);
    EXPECT_NE(log.alerts[0].handle, b1);
}

TEST_F(ExtensionSessions, PeerExchangeListsTravelBothWays) {
    // A reaches C and B reaches D; then A connects to B. B learns C from A,
    // A learns D from B, and each connects to what it learned. C and D run
    // no peer exchange: otherwise C could learn B from A before B learns C,
    // and dial B first (which comes first depends on the phases of the
    // sessions' one-second ticks), so that B would never dial C itself.
    SessionOptions noExchange;
    noExchange.ourUtPex = false;
    noExchange.txPex = false;
    TestSession a(folder), b(folder), c(folder, noExchange), d(folder, noExchange);
    const auto ha = a.AddTorrent(torrent), hb = b.AddTorrent(torrent);
    c.AddTorrent(torrent);
    d.AddTorrent(torrent);
    auto pump = [&] {
        a.Pump();
        b.Pump();
        c.Pump();
        d.Pump();
    };
    a.Connect(ha, c.Endpoint());
    b.Connect(hb, d.Endpoint());
    ASSERT_TRUE(WaitUntil(
        [&] {
            return Contains(a.names->get_extension_names(ha, c.Endpoint()), "LT_chat") &&
                   Contains(b.names->get_extension_names(hb, d.Endpoint()), "LT_chat");
        },
        pump));
    a.Connect(ha, b.Endpoint());

    auto connectedFromPex = [](TestSession& s, const lt::torrent_handle& h, const lt::tcp::endpoint& target) {
        for (const auto& p : s.Peers(h))
            if (p.ip == target && (p.source & lt::peer_info::pex) && !(p.flags & lt::peer_info::connecting))
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return connectedFromPex(b, hb, c.Endpoint()); }, pump));
    EXPECT_TRUE(WaitUntil([&] { return connectedFromPex(a, ha, d.Endpoint()); }, pump));
    // The peers that speak the program's peer exchange exchange no ut_pex.
    EXPECT_TRUE(a.spy->Messages(ut_pex_receive_id).empty());
    EXPECT_TRUE(b.spy->Messages(ut_pex_receive_id).empty());
}

TEST_F(ExtensionSessions, ExtensionNamesOfAPeerOfTheProgram) {
    TestSession a(folder), b(folder);
    const auto ha = a.AddTorrent(torrent);
    b.AddTorrent(torrent);
    a.Connect(ha, b.Endpoint());
    std::string names;
    ASSERT_TRUE(WaitUntil(
        [&] {
            names = a.names->get_extension_names(ha, b.Endpoint());
            return !names.empty();
        },
        [&] {
            a.Pump();
            b.Pump();
        }));
    // libtorrent writes "m" sorted by key.
    EXPECT_TRUE(Contains(names, "LT_chat/TX_peer_exchange/")) << names;
    EXPECT_TRUE(Contains(names, "/ut_pex")) << names;
    EXPECT_NE(names.front(), '/');
    EXPECT_NE(names.back(), '/');
    const auto peers = a.Peers(ha);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_TRUE(supports_extensions(peers[0], names));
}

TEST_F(ExtensionSessions, PrivateTorrentRunsNoPeerExchange) {
    const TestTorrent priv = MakeTestTorrent(folder, true);
    TestSession a(folder), b(folder);
    const auto ha = a.AddTorrent(priv);
    b.AddTorrent(priv);
    a.Connect(ha, b.Endpoint());
    std::string names;
    ASSERT_TRUE(WaitUntil(
        [&] {
            names = a.names->get_extension_names(ha, b.Endpoint());
            return Contains(names, "LT_chat");
        },
        [&] {
            a.Pump();
            b.Pump();
        }));
    EXPECT_FALSE(Contains(names, "TX_peer_exchange")) << names;
    EXPECT_FALSE(Contains(names, "ut_pex")) << names;
}

// A private torrent added by its info hash (a magnet link) has its plugins
// before its metadata says that it is private. Once the metadata is there it
// exchanges no peers: peers that connected before send their extension
// handshakes and get neither a ut_pex list nor a request or answer of the
// program's exchange, and their lists are not taken; a peer connecting
// later is not offered either exchange. (The seed, added the same way, gets
// its metadata by hand.)
TEST_F(ExtensionSessions, PrivateTorrentFromAMagnetLinkExchangesNoPeersOnceItsMetadataIsThere) {
    const TestTorrent priv = MakeTestTorrent(folder, true);
    SessionOptions withMetadata;
    withMetadata.metadata = true;
    TestSession seed(folder, withMetadata), ours(folder, withMetadata);
    auto pump = [&] {
        seed.Pump();
        ours.Pump();
    };
    const auto seeded = seed.AddMagnet(priv);
    ASSERT_TRUE(seeded.set_metadata(priv.info->info_section()));
    const auto handle = ours.AddMagnet(priv);
    // A public torrent beside it: its ut_pex list to a peer that spoke
    // later shows that the private one's list would have gone out.
    ours.AddTorrent(torrent);

    lt::entry list;
    list["added"] = std::string("\x7F\x00\x03\x01\x1B\x58", 6); // 127.0.3.1:7000
    list["added.f"] = std::string(1, '\0');
    std::string listBody;
    lt::bencode(std::back_inserter(listBody), list);
    // A raw peer that speaks the exchange `name` once its input says so:
    // its message `body`, then a chat; it waits for a chat.
    auto startPeer = [&](const std::string& m, const std::string& name, const std::string& body) {
        return StartRawPeer(RawScenario()
                                .Handshake(m)
                                .HandshakeOnInput()
                                .Send(name, body)
                                .Send("LT_chat", ChatBody(name))
                                .UntilExtension("LT_chat")
                                .Wait(60),
                            ours.Endpoint(), priv.hashHex, folder);
    };
    auto utPex = startPeer(R"({"ut_pex": 7, "LT_chat": 5})", "ut_pex", listBody);
    auto txPex = startPeer(R"({"TX_peer_exchange": 3, "LT_chat": 5})", "TX_peer_exchange", kAskFor1000);
    ASSERT_TRUE(utPex->WaitForLine("attached", 60000)) << utPex->Output();
    ASSERT_TRUE(txPex->WaitForLine("attached", 60000)) << txPex->Output();

    ours.Connect(handle, seed.Endpoint());
    ASSERT_TRUE(WaitUntil([&] { return handle.torrent_file() != nullptr; }, pump));
    ASSERT_TRUE(handle.torrent_file()->priv());
    utPex->WriteLine("");
    txPex->WriteLine("");

    // The peer connected after the metadata was offered no exchange.
    const std::string seedNames = ours.names->get_extension_names(handle, seed.Endpoint());
    EXPECT_TRUE(Contains(seedNames, "LT_chat")) << seedNames;
    EXPECT_FALSE(Contains(seedNames, "ut_pex")) << seedNames;
    EXPECT_FALSE(Contains(seedNames, "TX_peer_exchange")) << seedNames;

    // Where the raw peers are, once their handshakes are in.
    lt::tcp::endpoint utPeer, txPeer;
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& [endpoint, names] : ours.names->get_extension_names(handle)) {
                if (endpoint.address() == seed.Endpoint().address()) continue;
                if (Contains(names, "ut_pex")) utPeer = endpoint;
                if (Contains(names, "TX_peer_exchange")) txPeer = endpoint;
            }
            return utPeer.port() != 0 && txPeer.port() != 0;
        },
        pump));

    // The public torrent's peer speaks after ours: when its list has come,
    // the private torrent's would have gone out as well.
    auto control = StartRawPeer(RawScenario().Handshake(R"({"ut_pex": 7})").UntilExtension("ut_pex").Wait(60),
                                ours.Endpoint(), torrent.hashHex, folder);
    const RawResult controlResult = FinishRawPeer(*control, pump);
    ASSERT_TRUE(std::any_of(controlResult.received.begin(), controlResult.received.end(),
                            [](const RawResult::Message& m) { return m.id == 7; }))
        << controlResult.output;
    // Each raw peer's chat follows its list or request: once the chats are
    // in, those were handled.
    ChatLog chats;
    ASSERT_TRUE(chats.WaitFor(ours, 2, pump));

    // A chat to each closes what the session sent them before.
    ours.chat->send_chat_message("last", handle, utPeer);
    ours.chat->send_chat_message("last", handle, txPeer);
    const RawResult utResult = FinishRawPeer(*utPex, pump);
    const RawResult txResult = FinishRawPeer(*txPex, pump);
    for (const RawResult* r : {&utResult, &txResult}) {
        EXPECT_FALSE(r->closed) << r->output;
        std::vector<int> ids;
        for (const auto& m : r->received)
            ids.push_back(m.id);
        EXPECT_EQ(ids, std::vector<int>{5}) << r->output;
    }
    // A call that runs on the network thread after the list was handled.
    handle.status();
    EXPECT_TRUE(ours.spy->AddedFromPex().empty());
}

// The program's exchange messages of a peer that connected while the torrent
// waited for its metadata, which then said the torrent is private, change
// nothing: a stream of them is a flood.
TEST_F(ExtensionSessions, ExchangeMessagesOnATorrentThatTurnedPrivateAreAFlood) {
    const TestTorrent priv = MakeTestTorrent(folder, true);
    TestSession ours(folder);
    const auto handle = ours.AddMagnet(priv);
    const std::string noPeers = std::string("\0\0\0\x03\x14", 5) + char(tx_pex_receive_id) + "\x02";
    auto peer = StartRawPeer(RawScenario()
                                 .Handshake(R"({"TX_peer_exchange": 3})")
                                 .HandshakeOnInput()
                                 .SendRaw(ExtendedFrame(tx_pex_receive_id, kAskFor1000) + noPeers, 500, 60)
                                 .Wait(1),
                             ours.Endpoint(), priv.hashHex, folder);
    ASSERT_TRUE(peer->WaitForLine("attached", 60000)) << peer->Output();
    ASSERT_TRUE(handle.set_metadata(priv.info->info_section()));
    auto pump = [&] { ours.Pump(); };
    ASSERT_TRUE(WaitUntil([&] { return handle.torrent_file() != nullptr; }, pump));
    peer->WriteLine("");
    const RawResult r = FinishRawPeer(*peer, pump);
    EXPECT_TRUE(r.closed) << r.output;
    const auto d = DisconnectOf(ours, r.localPort);
    ASSERT_TRUE(d) << r.output;
    EXPECT_TRUE(IsProgramError(d->error, TrelvanixErrors::idle_message_flood)) << d->error.message();
}

// ---- against libtorrent's own ut_pex ---------------------------------------------------

TEST_F(ExtensionSessions, StockUtPexListOfThirtyPeersGivesEveryThirdPeer) {
    auto stock = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/usr/bin/python3", ScriptPath("stock_peer.py"), torrent.path, folder, "30"});
    const auto ready = stock->ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(ready && ready->rfind("ready ", 0) == 0) << ready.value_or("(no output)");
    const int stockPort = std::stoi(ready->substr(6));

    // Not listening: the stock peer then does not list this session itself.
    SessionOptions options;
    options.listen = false;
    TestSession ours(folder, options);
    const auto h = ours.AddTorrent(torrent);
    ours.Connect(h, Loopback(stockPort));

    std::vector<SpyPlugin::Message> lists;
    ASSERT_TRUE(WaitUntil(
        [&] {
            lists = ours.spy->Messages(ut_pex_receive_id);
            return !lists.empty();
        },
        [&] { ours.Pump(); }));
    lt::error_code ec;
    const lt::bdecode_node list =
        lt::bdecode(lt::span<const char>(lists[0].body.data(), long(lists[0].body.size())), ec);
    ASSERT_FALSE(ec);
    const std::string added(list.dict_find_string_value("added"));
    ASSERT_EQ(added.size(), 30u * 6);
    std::vector<lt::tcp::endpoint> expected;
    for (std::size_t i = 0; i < 30; i += 3) {
        const auto* b = reinterpret_cast<const unsigned char*>(added.data() + 6 * i);
        expected.emplace_back(lt::address_v4((std::uint32_t(b[0]) << 24) | (b[1] << 16) | (b[2] << 8) | b[3]),
                              std::uint16_t((b[4] << 8) | b[5]));
    }
    std::vector<lt::tcp::endpoint> taken;
    EXPECT_TRUE(WaitUntil(
        [&] {
            taken = ours.spy->AddedFromPex();
            return taken.size() >= expected.size();
        },
        [&] { ours.Pump(); }));
    EXPECT_EQ(taken, expected);
    stock->Finish({});
}

TEST_F(ExtensionSessions, StockUtPexOfAPeerThatSpeaksTxPeerExchangeIsIgnored) {
    // B runs libtorrent's own ut_pex next to the program's peer exchange; C
    // gives B a second peer so that B's ut_pex has something to send.
    SessionOptions stockWithTx;
    stockWithTx.ourUtPex = false;
    stockWithTx.libraryUtPex = true;
    TestSession a(folder), b(folder, stockWithTx), c(folder);
    const auto ha = a.AddTorrent(torrent), hb = b.AddTorrent(torrent), hc = c.AddTorrent(torrent);
    auto pump = [&] {
        a.Pump();
        b.Pump();
        c.Pump();
    };
    c.Connect(hc, b.Endpoint());
    ASSERT_TRUE(WaitUntil([&] { return AnyPeerAnnounced(b, hb, "ut_pex"); }, pump));
    a.Connect(ha, b.Endpoint());

    // B's ut_pex list reaches A (it names C) ...
    ASSERT_TRUE(WaitUntil([&] { return !a.spy->Messages(ut_pex_receive_id).empty(); }, pump));
    // ... and A adds nothing from it, keeps the connection, and sends B no
    // ut_pex even after the time its first one would have gone out.
    const auto start = std::chrono::steady_clock::now();
    WaitUntil([&] { return std::chrono::steady_clock::now() - start > std::chrono::seconds(9); }, pump);
    EXPECT_TRUE(a.spy->AddedFromPex().empty());
    EXPECT_TRUE(b.spy->Messages(ut_pex_receive_id).empty());
    EXPECT_EQ(a.Peers(ha).size(), 1u);
    EXPECT_TRUE(a.Disconnects().empty());
}

// A v2 torrent of 40,000 pieces of 16 KiB, added by a magnet link, from one
// outside seed (python3-libtorrent): a session with the guard, real storage,
// the metadata exchange and the engine's peer log on (as the program runs
// it: every block makes a dozen alerts) fetches the torrent's 1.3 MB of
// piece hashes and its 625 MiB. The seed's connection is never closed, and
// the download completes.
// The seed starts on a slow link, as a busy machine makes it: the engine
// asks for each part of 512 hashes again every three seconds, so the seed
// answers parts this side has already. Once this side has received as many
// bytes as the hashes take, the limit goes and the rest comes as fast as
// loopback goes.
// The torrent is v2 only: of a hybrid torrent, the engine (libtorrent 2.0.8)
// takes such a second answer, come before it has all hashes, for v1 and v2
// hashes that disagree on each piece of the part not yet on disk ("v1 and v2
// hashes do not describe the same data") and stops the torrent; resumed, it
// asks for its first parts again and stops again. None of the guard's doing.
// Not in the thread-checking build: there the 625 MiB take many minutes.
#if !defined(__SANITIZE_THREAD__)
TEST_F(ExtensionSessions, TheSeedOfALargeV2TorrentIsNeverCut) {
    constexpr int pieces = 40000;
    constexpr std::int64_t hashBytes = std::int64_t(pieces) * 32;
    // The hashes alone take ten seconds on it.
    constexpr int slowLink = 128 * 1024;
    const std::string seedFolder = TestSupport::MakeTempDir("seed");
    const std::string large = seedFolder + "large.torrent";
    ASSERT_TRUE(TestSupport::MakeV2Torrent(large, pieces, seedFolder, TestSupport::V2Kind::v2Only));
    const std::string seedAddress = NextLoopbackAddress();
    ChildProcess seed;
    ASSERT_TRUE(seed.Start({"/usr/bin/python3", ScriptPath("testpeer.py"), large, seedFolder, "--address",
                            seedAddress, "--upload-limit", std::to_string(slowLink)}));
    std::string portLine;
    ASSERT_TRUE(seed.WaitForLine("PORT", 60000, &portLine));
    const auto seedPort = std::uint16_t(std::stoi(portLine.substr(5)));

    const std::string address = NextLoopbackAddress();
    lt::settings_pack pack = TestSupport::LoopbackSettings(false);
    pack.set_str(lt::settings_pack::outgoing_interfaces, address);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::peer |
                                                     lt::alert_category::peer_log | lt::alert_category::status);
    lt::session session(TestSupport::LoopbackSessionParams(std::move(pack), false));
    session.add_extension(std::make_shared<TrelvanixExtension::peer_guard_plugin>());
    session.add_extension(&lt::create_ut_metadata_plugin);
    const auto closures = std::make_shared<TestSupport::ClosureRecord>(
        TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood));
    session.add_extension(closures);
    lt::add_torrent_params atp = lt::parse_magnet_uri(TestSupport::MagnetOf(large));
    atp.save_path = TestSupport::MakeTempDir("down");
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    const lt::torrent_handle h = session.add_torrent(std::move(atp));
    h.connect_peer({lt::make_address(seedAddress), seedPort});
    auto pump = [&] {
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
    };
    lt::torrent_status st;
    auto stopped = [&] { return st.is_seeding || st.errc; };
    ASSERT_TRUE(WaitUntil(
        [&] {
            st = h.status({});
            return st.total_download >= hashBytes || stopped();
        },
        pump, std::chrono::minutes(3)))
        << st.total_download << " bytes received on the slow link";
    ASSERT_TRUE(seed.WriteLine("limit 0"));
    ASSERT_TRUE(seed.WaitForLine("LIMIT 0", 60000));
    EXPECT_TRUE(WaitUntil(
        [&] {
            st = h.status({});
            return stopped();
        },
        pump, std::chrono::minutes(8)));
    EXPECT_TRUE(st.is_seeding) << st.total_done << " bytes done, " << st.errc.message();
    const std::vector<lt::address> closed = closures->Closed();
    EXPECT_TRUE(closed.empty()) << "the seed " << closed.front().to_string() << " was closed as a flood";
}
#endif

// One peer with two torrents: this side connects to its listen port for
// each, so two connections share one remote end. The guard watches both: the
// first, flooded with keep-alives once the second is there, is closed as a
// flood, and the quiet second stays open.
TEST_F(ExtensionSessions, TwoConnectionsToOneListenPortAreEachWatched) {
    const TestTorrent second = MakeTestTorrent(folder);
    TestSession session(folder);
    lt::settings_pack plain; // the listener below speaks the plain handshake only
    plain.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_disabled);
    session.session.apply_settings(std::move(plain));
    const lt::torrent_handle first = session.AddTorrent(torrent), other = session.AddTorrent(second);
    boost::asio::io_context io;
    lt::tcp::acceptor listener(io, lt::tcp::endpoint(lt::make_address(NextLoopbackAddress()), 0));
    const lt::tcp::endpoint peer = listener.local_endpoint();
    // Accepts this side's connection for a torrent and answers its handshake.
    auto attach = [&](const lt::torrent_handle& h, const TestTorrent& t) {
        session.Connect(h, peer);
        lt::tcp::socket s(io);
        listener.accept(s);
        std::string handshake(68, '\0');
        boost::asio::read(s, boost::asio::buffer(handshake));
        EXPECT_EQ(Hex(handshake.substr(28, 20)), t.hashHex);
        const std::string answer = std::string("\x13"
                                               "BitTorrent protocol") +
                                   std::string(8, '\0') + handshake.substr(28, 20) + "-RW0001-" +
                                   std::string(12, 'x');
        boost::asio::write(s, boost::asio::buffer(answer));
        EXPECT_TRUE(WaitUntil([&] { return session.Peers(h).size() == 1; }, [&] { session.Pump(); }));
        s.non_blocking(true);
        return s;
    };
    lt::tcp::socket flooded = attach(first, torrent);
    lt::tcp::socket quiet = attach(other, second);
    ASSERT_EQ(session.Peers(first).at(0).ip, session.Peers(other).at(0).ip);

    // Reads what came; false once the session closed the connection.
    auto open = [](lt::tcp::socket& s) {
        char buffer[4096];
        for (;;) {
            lt::error_code ec;
            s.read_some(boost::asio::buffer(buffer), ec);
            if (ec == boost::asio::error::would_block) return true;
            if (ec) return false;
        }
    };
    const std::string keepAlives(64 * 1024, '\0');
    EXPECT_TRUE(WaitUntil(
        [&] {
            lt::error_code ec;
            flooded.write_some(boost::asio::buffer(keepAlives), ec);
            return (ec && ec != boost::asio::error::would_block) || !open(flooded);
        },
        [&] { session.Pump(); }))
        << "the first connection to the peer was not closed";
    bool closedAsFlood = false;
    for (const Disconnect& d : session.Disconnects())
        closedAsFlood = closedAsFlood || IsProgramError(d.error, TrelvanixErrors::idle_message_flood);
    EXPECT_TRUE(closedAsFlood);
    EXPECT_TRUE(open(quiet)) << "the quiet connection was closed";
    EXPECT_EQ(session.Peers(other).size(), 1u);
}

// ---- against a raw-socket peer -------------------------------------------------------------

class RawPeerTests : public ExtensionSessions {
protected:
    void SetUp() override {
        ExtensionSessions::SetUp();
        // With the library's metadata exchange and the database query
        // extension ("TX DB"), as the program runs by default.
        SessionOptions options;
        options.metadata = true;
        session = std::make_unique<TestSession>(folder, options);
        dbQuery = std::make_shared<STXDBAbfrageSessionPlugin>(session->session, session->alerts, nullptr);
        session->session.add_extension(dbQuery->factory());
        // The alerts of a flood can crowd out the alerts of its closure.
        floodClosures = std::make_shared<TestSupport::ClosureRecord>(
            TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood));
        session->session.add_extension(floodClosures);
        handle = session->AddTorrent(torrent);
    }
    RawResult Run(const RawScenario& scenario) { return RunRawPeer(scenario, *session, torrent); }
    std::unique_ptr<ChildProcess> Start(const RawScenario& scenario) {
        return StartRawPeer(scenario, session->Endpoint(), torrent.hashHex, folder);
    }
    RawResult Finish(ChildProcess& child) {
        return FinishRawPeer(child, [&] { session->Pump(); });
    }
    // Waits until a peer whose extension handshake announced exactly `names`
    // and that is not in `seen` is connected: its endpoint (added to
    // `seen`), or none after the wait.
    lt::tcp::endpoint ConnectedRawPeer(const std::string& names, std::set<lt::tcp::endpoint>& seen) {
        lt::tcp::endpoint raw;
        WaitUntil(
            [&] {
                for (const auto& [endpoint, text] : session->names->get_extension_names(handle))
                    if (text == names && !seen.count(endpoint)) raw = endpoint;
                return raw.port() != 0;
            },
            [&] { session->Pump(); });
        seen.insert(raw);
        return raw;
    }

    std::unique_ptr<TestSession> session;
    std::shared_ptr<STXDBAbfrageSessionPlugin> dbQuery;
    std::shared_ptr<TestSupport::ClosureRecord> floodClosures;
    lt::torrent_handle handle;
    ChatLog chats;
};

// Peers that send messages serving no transfer, far beyond what a client
// sends, are closed with the program's code; a peer that sends a few is not.
TEST_F(RawPeerTests, PeersFloodingMessagesThatServeNoTransferAreClosed) {
    const std::string keepAlive("\0\0\0\0", 4);
    const std::string haveFirstPiece("\0\0\0\x05\x04\0\0\0\0", 9);
    const std::string interestToggled = std::string("\0\0\0\x01\x02", 5) + std::string("\0\0\0\x01\x03", 5);
    // Block 0 of piece 0, which nobody requested.
    const std::string block("\0\0\0\0\0\0\0\0\0\0\x40\0", 12);
    const std::string cancel = std::string("\0\0\0\x0d\x08", 5) + block;
    const std::string reject = std::string("\0\0\0\x0d\x10", 5) + block;
    // "No peers" in the program's exchange, though nobody asked for peers.
    const std::string noPeers = std::string("\0\0\0\x03\x14", 5) + char(tx_pex_receive_id) + "\x02";
    const std::string txPex = R"({"TX_peer_exchange": 3})";
    // The torrent has 8 pieces, its metadata fits into one piece of the
    // metadata exchange (the library's, which takes our id 2).
    const std::string interested("\0\0\0\x01\x02", 5);
    const std::string pastTheLastPiece("\0\0\0\x0d\x06\0\0\0\x08\0\0\0\0\0\0\x40\0", 17);
    const std::string metadata = R"({"ut_metadata": 3})";
    const std::string metadataRequestPastTheEnd = ExtendedFrame(2, "d8:msg_typei0e5:piecei1ee");
    const std::string metadataUnasked =
        ExtendedFrame(2, "d8:msg_typei1e5:piecei0e10:total_sizei100ee" + std::string(100, 'x')) +
        ExtendedFrame(2, "d8:msg_typei2e5:piecei0ee");
    const std::string unaskedAnswer =
        ExtendedFrame(db_query_receive_id, encode_db_query_answer_body("hello", {}));
    struct Case {
        const char* what;
        std::string bytes;
        int times; // per write; the writes go on for up to a minute
        std::string m = "{}";
        bool fast = false;      // rejects are messages of the fast extension
        std::string first = {}; // sent once before
        // Between writes: a peer that reads all we answer (a reject or a
        // don't-have for each), so that its backlog stays small, even on
        // a busy machine.
        double pause = 0;
    } cases[] = {
        {"keep-alives", keepAlive, 65536},
        {"the same have again and again", haveFirstPiece, 1000},
        {"interest toggled", interestToggled, 1000},
        {"cancels of nothing", cancel, 1000},
        {"rejects of nothing", reject, 1000, "{}", true},
        {"exchange messages with no peers, unasked", noPeers, 1000, txPex},
        {"requests past the last piece, interested, fast extension", pastTheLastPiece, 100, "{}", true,
         interested, 0.05},
        {"ut_metadata requests past the metadata", metadataRequestPastTheEnd, 100, metadata, false, {}, 0.1},
        {"ut_metadata pieces and don't-haves, unasked", metadataUnasked, 500, metadata},
        {"unasked database answers", unaskedAnswer, 1000, R"({"tx_db_query": 4})"},
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const Case& c : cases) {
        RawScenario scenario = RawScenario().Handshake(c.m);
        if (!c.first.empty()) scenario.SendRaw(c.first, 1);
        scenario.SendRaw(c.bytes, c.times, 60, c.pause).Wait(1);
        children.push_back(Start(c.fast ? scenario.FastBit() : scenario));
    }
    // A few keep-alives, haves and exchange messages, as a client sends them.
    auto quiet =
        Start(RawScenario().Handshake(txPex).SendRaw(keepAlive + haveFirstPiece + noPeers, 3).Wait(3));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const RawResult r = Finish(*children[i]);
        EXPECT_TRUE(r.closed) << cases[i].what << r.output.substr(0, 2000);
        const std::vector<lt::address> closed = floodClosures->Closed();
        EXPECT_NE(std::find(closed.begin(), closed.end(), r.local.address()), closed.end())
            << cases[i].what << ": not closed as a flood";
    }
    const RawResult q = Finish(*quiet);
    EXPECT_FALSE(q.closed) << q.output;
}

// While the torrent waits for its metadata, nothing is asked of a peer's
// pieces and no request can be served, nor one for the metadata: a stream of
// first haves or of requests is a flood as well. A peer that announces a few
// pieces stays.
TEST_F(ExtensionSessions, BeforeTheMetadataHavesAndRequestsServeNoTransfer) {
    using namespace TrelvanixErrors;
    SessionOptions withMetadata;
    withMetadata.metadata = true;
    TestSession session(folder, withMetadata);
    lt::add_torrent_params atp;
    atp.info_hashes = torrent.info->info_hashes();
    atp.save_path = folder;
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    const lt::torrent_handle handle = session.session.add_torrent(std::move(atp));
    ASSERT_FALSE(handle.status().has_metadata);
    auto have = [](std::uint32_t piece) {
        std::string m("\0\0\0\x05\x04", 5);
        for (int shift = 24; shift >= 0; shift -= 8)
            m.push_back(char((piece >> shift) & 0xFF));
        return m;
    };
    std::string distinctHaves;
    for (std::uint32_t piece = 0; piece < 300000; ++piece)
        distinctHaves += have(piece);
    const std::string request("\0\0\0\x0d\x06\0\0\0\0\0\0\0\0\0\0\x40\0", 17);
    struct Case {
        const char* what;
        RawScenario scenario;
    } cases[] = {
        {"300,000 first haves", RawScenario().Handshake("{}").SendRaw(distinctHaves, 1).Wait(20)},
        {"requests", RawScenario().Handshake("{}").SendRaw(request, 1000, 60).Wait(1)},
        // A peer that reads the don't-have answering each.
        {"requests for the metadata",
         RawScenario()
             .Handshake(R"({"ut_metadata": 3})")
             .SendRaw(ExtendedFrame(2, "d8:msg_typei0e5:piecei0ee"), 100, 60, 0.1)
             .Wait(1)},
    };
    auto start = [&](const RawScenario& scenario) {
        return StartRawPeer(scenario, session.Endpoint(), torrent.hashHex, folder);
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const Case& c : cases)
        children.push_back(start(c.scenario));
    auto quiet = start(RawScenario().Handshake("{}").SendRaw(have(1) + have(2) + have(7), 1).Wait(3));
    auto pump = [&] { session.Pump(); };
    for (std::size_t i = 0; i < children.size(); ++i) {
        const RawResult r = FinishRawPeer(*children[i], pump);
        EXPECT_TRUE(r.closed) << cases[i].what << r.output;
        const auto d = DisconnectOf(session, r.localPort);
        ASSERT_TRUE(d) << cases[i].what;
        EXPECT_TRUE(IsProgramError(d->error, idle_message_flood))
            << cases[i].what << ": " << d->error.message();
    }
    EXPECT_FALSE(FinishRawPeer(*quiet, pump).closed);
}

// Large messages over a slow link. The engine counts a message's bytes as
// each read brings them; the guard judges a message once it is whole. Peers
// whose extension handshakes are large (1,500 bytes: many extensions) join
// torrents that wait for their metadata and send: the metadata (16 KiB, one
// piece of the exchange) at 2 KB/s in writes of 100 bytes; the metadata in
// one write but its last byte after the link stalled for three seconds; a
// bitfield of 25 KB (200,000 pieces) at 20 KB/s. None is closed, and the
// metadata arrives.
TEST_F(ExtensionSessions, LargeMessagesOnASlowLinkAreJudgedWhenWhole) {
    SessionOptions options;
    options.metadata = true;
    TestSession session(folder, options);
    // Metadata of one full piece of the exchange: 812 piece hashes and a few
    // keys.
    const TestTorrent trickled = MakeTestTorrent(folder, false, 812),
                      stalled = MakeTestTorrent(folder, false, 812);
    std::vector<lt::torrent_handle> fetching;
    for (const TestTorrent* t : {&trickled, &stalled}) {
        ASSERT_GT(t->info->info_section().size(), 16200);
        ASSERT_LE(t->info->info_section().size(), 16384);
        fetching.push_back(session.AddMagnet(*t));
    }
    session.AddMagnet(torrent);

    std::string m = R"({"ut_metadata": 3)";
    for (int i = 0; m.size() < 1520; ++i)
        m += ", \"x_extension_number_" + std::to_string(i) + "\": " + std::to_string(10 + i);
    m += "}";
    auto metadataPiece = [](const TestTorrent& t) {
        const lt::span<const char> info = t.info->info_section();
        return "d8:msg_typei1e5:piecei0e10:total_sizei" + std::to_string(info.size()) + "ee" +
               std::string(info.begin(), info.end());
    };
    const std::string lastByteStalled = metadataPiece(stalled);
    const std::uint32_t bitfieldBytes = 25000;
    std::string bitfield = {char(0), char(0), char((bitfieldBytes + 1) >> 8),
                            char((bitfieldBytes + 1) & 0xFF), 5};
    bitfield += std::string(bitfieldBytes, '\xFF');
    struct Case {
        const char* what;
        const TestTorrent& torrent;
        RawScenario scenario;
    } cases[] = {
        {"the metadata at 2 KB/s", trickled,
         RawScenario()
             .Handshake(m)
             .Await("ut_metadata")
             .Send("ut_metadata", metadataPiece(trickled))
             .InWritesOf(100, 0.05)},
        {"the metadata, its last byte after a stall", stalled,
         RawScenario()
             .Handshake(m)
             .Await("ut_metadata")
             .Send("ut_metadata", lastByteStalled, -1, int(lastByteStalled.size()) + 6 - 1, 3)},
        {"a bitfield of 25 KB at 20 KB/s", torrent,
         RawScenario().Handshake(m).SendRaw(bitfield, 1).InWritesOf(1000, 0.05)},
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const Case& c : cases)
        children.push_back(StartRawPeer(c.scenario, session.Endpoint(), c.torrent.hashHex, folder));
    auto pump = [&] { session.Pump(); };
    for (std::size_t i = 0; i < children.size(); ++i) {
        const RawResult r = FinishRawPeer(*children[i], pump);
        EXPECT_FALSE(r.closed) << cases[i].what << r.output;
        const auto d = DisconnectOf(session, r.localPort);
        EXPECT_FALSE(d && d->error != boost::asio::error::eof) << cases[i].what << ": " << d->error.message();
    }
    for (const lt::torrent_handle& h : fetching)
        EXPECT_TRUE(h.status({}).has_metadata);
}

// A magnet link whose only peer (python3-libtorrent) sends at most 20 KB/s,
// over an encrypted TCP connection or over uTP: the metadata (160 KB, ten
// pieces of the exchange) arrives, and the peer is never closed as a flood.
TEST_F(ExtensionSessions, AMagnetOverASlowLinkGetsItsMetadata) {
    struct Case {
        const char* what;
        bool utp;
    } cases[] = {{"encrypted TCP", false}, {"uTP", true}};
    struct Run {
        ChildProcess peer;
        lt::tcp::endpoint peerEndpoint;
        std::unique_ptr<lt::session> session;
        std::shared_ptr<TestSupport::ClosureRecord> closures;
        lt::torrent_handle handle;
        lt::peer_flags_t flags;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Case& c : cases) {
        auto run = std::make_unique<Run>();
        const TestTorrent t = MakeTestTorrent(folder, false, 8000);
        const std::string peerAddress = NextLoopbackAddress();
        std::vector<std::string> command = {"/usr/bin/python3", ScriptPath("testpeer.py"), t.path, folder};
        for (const char* option :
             {"--leech", "--upload-limit", "20000", "--encryption", "enabled", "--address"})
            command.push_back(option);
        command.push_back(peerAddress);
        if (c.utp) command.push_back("--utp");
        ASSERT_TRUE(run->peer.Start(command)) << c.what;
        std::string portLine;
        ASSERT_TRUE(run->peer.WaitForLine("PORT", 60000, &portLine)) << c.what;
        run->peerEndpoint = {lt::make_address(peerAddress), std::uint16_t(std::stoi(portLine.substr(5)))};

        const std::string address = NextLoopbackAddress();
        lt::settings_pack pack = TestSupport::LoopbackSettings(true);
        pack.set_str(lt::settings_pack::listen_interfaces, address + ":0");
        pack.set_str(lt::settings_pack::outgoing_interfaces, address);
        pack.set_bool(lt::settings_pack::enable_outgoing_utp, c.utp);
        pack.set_bool(lt::settings_pack::enable_outgoing_tcp, !c.utp);
        pack.set_int(lt::settings_pack::out_enc_policy, lt::settings_pack::pe_forced);
        pack.set_int(lt::settings_pack::allowed_enc_level, lt::settings_pack::pe_rc4);
        lt::session_params params = TestSupport::LoopbackSessionParams(std::move(pack), false);
        params.disk_io_constructor = lt::disabled_disk_io_constructor; // the metadata alone
        run->session = std::make_unique<lt::session>(std::move(params));
        run->session->add_extension(std::make_shared<TrelvanixExtension::peer_guard_plugin>());
        run->session->add_extension(&lt::create_ut_metadata_plugin);
        run->closures = std::make_shared<TestSupport::ClosureRecord>(
            TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood));
        run->session->add_extension(run->closures);
        lt::add_torrent_params atp;
        atp.info_hashes = t.info->info_hashes();
        atp.save_path = folder;
        atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        run->handle = run->session->add_torrent(std::move(atp));
        run->handle.connect_peer(run->peerEndpoint);
        runs.push_back(std::move(run));
    }
    auto pump = [&] {
        for (auto& run : runs) {
            std::vector<lt::alert*> alerts;
            run->session->pop_alerts(&alerts);
            std::vector<lt::peer_info> peers;
            run->handle.get_peer_info(peers);
            for (const lt::peer_info& p : peers)
                if (p.ip == run->peerEndpoint && !(p.flags & lt::peer_info::handshake)) run->flags = p.flags;
        }
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        Run& run = *runs[i];
        EXPECT_TRUE(WaitUntil([&] { return run.handle.status({}).has_metadata; }, pump)) << cases[i].what;
        EXPECT_TRUE(run.flags & lt::peer_info::rc4_encrypted) << cases[i].what;
        EXPECT_EQ(bool(run.flags & lt::peer_info::utp_socket), cases[i].utp) << cases[i].what;
        const std::vector<lt::address> closed = run.closures->Closed();
        EXPECT_TRUE(closed.empty()) << cases[i].what << ": the peer was closed as a flood";
    }
    for (auto& run : runs)
        run->peer.Finish({});
}

TEST_F(RawPeerTests, ChatBodyOf1024BytesIsAcceptedAndOf1025ClosesWithCode1) {
    const std::string fits = ChatBody(std::string(1012, 'a'));
    const std::string over = ChatBody(std::string(1013, 'a'));
    ASSERT_EQ(fits.size(), 1024u);
    const RawResult ok = Run(RawScenario().Handshake(R"({"LT_chat": 5})").Send("LT_chat", fits).Wait(1));
    EXPECT_FALSE(ok.closed);
    ASSERT_TRUE(chats.WaitFor(*session, 1));
    EXPECT_EQ(chats.alerts[0].msg, std::string(1012, 'a'));
    EXPECT_EQ(chats.alerts[0].endpoint, ok.local);

    const RawResult closed = Run(RawScenario().Handshake(R"({"LT_chat": 5})").Send("LT_chat", over).Wait(5));
    EXPECT_TRUE(closed.closed) << closed.output;
    const auto d = DisconnectOf(*session, closed.localPort);
    ASSERT_TRUE(d);
    EXPECT_TRUE(IsProgramError(d->error, TrelvanixErrors::chat_message_too_large)) << d->error.message();
    EXPECT_EQ(d->error.message(), "trelvanix chat message larger than 1024 bytes");
    chats.Take(*session);
    EXPECT_EQ(chats.alerts.size(), 1u);
}

TEST_F(RawPeerTests, ChatInPiecesIsHandledOnceMalformedOnesAreDropped) {
    const RawResult r = Run(RawScenario()
                                .Handshake(R"({"LT_chat": 5})")
                                .Send("LT_chat", ChatBody("in two pieces"), -1, 12)
                                .Send("LT_chat", "l3:msge")
                                .Send("LT_chat", "i42e")
                                .Send("LT_chat", "d3:msgi5ee")
                                .Send("LT_chat", "d3:msg9:cut")
                                .Send("LT_chat", "")
                                .Send("LT_chat", "de")
                                .Send("LT_chat", ChatBody("line\r\nfeed\x1b"))
                                .Wait(1.5));
    EXPECT_FALSE(r.closed) << r.output;
    // Once the session saw the raw peer's connection end, it has handled
    // every message that came before.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& d : session->Disconnects())
            if (d.endpoint.port() == r.localPort) return true;
        return false;
    }));
    chats.Take(*session);
    ASSERT_EQ(chats.alerts.size(), 3u);
    EXPECT_EQ(chats.alerts[0].msg, "in two pieces");
    EXPECT_EQ(chats.alerts[1].msg, ""); // a dictionary without "msg"
    EXPECT_EQ(chats.alerts[2].msg, "linefeed");
}

TEST_F(RawPeerTests, ChatToARawPeerUsesItsIdAndTheFrameOfTheProtocol) {
    auto child = Start(RawScenario().Handshake(R"({"LT_chat": 42})").UntilExtension("LT_chat").Wait(20));
    std::set<lt::tcp::endpoint> seen;
    const lt::tcp::endpoint raw = ConnectedRawPeer("LT_chat", seen);
    ASSERT_NE(raw.port(), 0);
    session->chat->send_chat_message("hi there", handle, raw);
    const RawResult r = Finish(*child);
    ASSERT_EQ(r.received.size(), 1u) << r.output;
    EXPECT_EQ(r.received[0].id, 42);
    EXPECT_EQ(r.received[0].body, "d3:msg8:hi theree");
}

// The listen port a peer announces in its extension handshake ("p") is kept
// for its connection only when a peer can listen there.
TEST_F(RawPeerTests, ListenPortsAnnouncedInTheExtensionHandshakeAreKeptInRange) {
    struct Case {
        std::optional<long> announced;
        std::uint16_t kept; // 0: none
    } cases[] = {
        {7000, 7000}, {65535, 65535}, {1, 1}, {0, 0}, {65536, 0}, {70000, 0}, {-1, 0}, {std::nullopt, 0},
    };
    std::set<lt::tcp::endpoint> seen;
    for (const Case& c : cases) {
        RawScenario scenario = RawScenario().Handshake(R"({"ut_pex": 1})").Hold();
        if (c.announced) scenario.ListenPort(*c.announced);
        auto child = Start(scenario);
        // Its extension handshake is taken.
        const lt::tcp::endpoint raw = ConnectedRawPeer("ut_pex", seen);
        ASSERT_NE(raw.port(), 0);
        const auto ports = session->names->get_listen_ports(handle);
        Finish(*child);
        const auto found = ports.find(raw);
        EXPECT_EQ(found == ports.end() ? 0 : found->second, c.kept) << c.announced.value_or(-2);
    }
}

TEST_F(RawPeerTests, ChatFromAPeerWithoutChatIsNotClaimed) {
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const char* m : {R"({"LT_chat": "x"})", R"({"LT_chat": 0})", R"({"ut_pex": 1})", "null"})
        children.push_back(
            Start(RawScenario().Handshake(m).Send(std::to_string(chat_receive_id), ChatBody("hi")).Wait(5)));
    for (auto& child : children) {
        const RawResult r = Finish(*child);
        EXPECT_TRUE(r.closed) << r.output;
        const auto d = DisconnectOf(*session, r.localPort);
        ASSERT_TRUE(d) << r.output;
        EXPECT_EQ(d->error, lt::errors::make_error_code(lt::errors::invalid_message)) << d->error.message();
    }
    chats.Take(*session);
    EXPECT_TRUE(chats.alerts.empty());
}

TEST_F(RawPeerTests, MalformedPeerExchangeMessagesCloseWithTheProgramsCodes) {
    using namespace TrelvanixErrors;
    struct Case {
        std::string body;
        long declared;
        error_code_enum error;
    } cases[] = {
        {std::string("\0\0\0\0\0", 5), -1, invalid_pex_request},     // count 0
        {std::string("\0\0\0\x14", 4), -1, invalid_pex_request},     // 4 bytes
        {std::string("\0\0\0\0\x14\0", 6), -1, invalid_pex_request}, // 6 bytes
        {"\x07", -1, unknown_pex_message},
        {"", -1, unknown_pex_message},                             // no type byte
        {std::string(100, '\x01'), 512001, pex_message_too_large}, // announced length over the limit
    };
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (const auto& c : cases)
        children.push_back(Start(RawScenario()
                                     .Handshake(R"({"TX_peer_exchange": 3})")
                                     .Send("TX_peer_exchange", c.body, c.declared)
                                     .Wait(5)));
    for (std::size_t i = 0; i < children.size(); ++i) {
        const RawResult r = Finish(*children[i]);
        EXPECT_TRUE(r.closed) << i << r.output;
        const auto d = DisconnectOf(*session, r.localPort);
        ASSERT_TRUE(d) << i;
        EXPECT_TRUE(IsProgramError(d->error, cases[i].error)) << i << ": " << d->error.message();
    }
}

TEST_F(RawPeerTests, PeerExchangeBodyAtTheLimitIsProcessedAndRequestsAreAnswered) {
    // 512000 bytes: type 1 and a bencoded string (no list: ignored).
    const std::string atLimit = "\x01"
                                "511992:" +
                                std::string(511992, 'x');
    ASSERT_EQ(atLimit.size(), 512000u);
    const RawResult r = Run(RawScenario()
                                .Handshake(R"({"TX_peer_exchange": 3})")
                                .Send("TX_peer_exchange", atLimit)
                                .Send("TX_peer_exchange", std::string("\0\0\0\x03\xE8", 5))
                                .Wait(2));
    EXPECT_FALSE(r.closed) << r.output;
    // Only the asker is connected: "no peers".
    EXPECT_TRUE(Has(TxBodies(r), "\x02")) << r.output;
}

TEST_F(RawPeerTests, PeerExchangeAnswerListsTheConnectionsThisSideMade) {
    // Three connections this side made; the raw peer asks for 1000 peers.
    std::vector<std::unique_ptr<TestSession>> others;
    for (int i = 0; i < 3; ++i) {
        others.push_back(std::make_unique<TestSession>(folder));
        others.back()->AddTorrent(torrent);
        session->Connect(handle, others.back()->Endpoint());
    }
    auto pump = [&] {
        session->Pump();
        for (auto& o : others)
            o->Pump();
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (auto& o : others)
                if (!Contains(session->names->get_extension_names(handle, o->Endpoint()), "LT_chat"))
                    return false;
            return true;
        },
        pump));
    auto child = Start(
        RawScenario().Handshake(R"({"TX_peer_exchange": 3})").Send("TX_peer_exchange", kAskFor1000).Wait(3));
    const RawResult r = FinishRawPeer(*child, pump);
    std::vector<std::string> answers;
    for (const auto& body : TxBodies(r))
        if (!body.empty() && body[0] == 1) answers.push_back(body);
    ASSERT_EQ(answers.size(), 1u) << r.output;
    const tx_pex_message list =
        decode_tx_pex_message(lt::span<const char>(answers[0].data(), long(answers[0].size())));
    std::vector<lt::tcp::endpoint> expected, got = list.peers;
    for (auto& o : others)
        expected.push_back(o->Endpoint());
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
}

TEST_F(RawPeerTests, PeerExchangeAnswerIsEmptyWhenNoConnectionWasMadeByThisSide) {
    // Two incoming connections: a list, but an empty one. Alone: "no peers".
    auto first = Start(
        RawScenario().Handshake(R"({"TX_peer_exchange": 3})").Send("TX_peer_exchange", kAskFor1000).Wait(4));
    // The session answers a request as it reads it (right after the spy saw
    // it, on the same thread): the second peer comes after the answer.
    ASSERT_TRUE(
        WaitUntil([&] { return session->spy->Count(tx_pex_receive_id) == 1; }, [&] { session->Pump(); }));
    auto second = Start(RawScenario()
                            .Handshake(R"({"TX_peer_exchange": 3})")
                            .Sleep(0.5)
                            .Send("TX_peer_exchange", kAskFor1000)
                            .Wait(2));
    const RawResult rSecond = Finish(*second);
    const RawResult rFirst = Finish(*first);
    EXPECT_TRUE(Has(TxBodies(rFirst), "\x02")) << rFirst.output;
    EXPECT_TRUE(Has(TxBodies(rSecond), "\x01le")) << rSecond.output;
}

TEST_F(RawPeerTests, PeerExchangeListAddsTheFirstTwentyPeers) {
    std::vector<lt::tcp::endpoint> peers;
    for (int i = 0; i < 25; ++i)
        peers.emplace_back(lt::make_address("127.0.1." + std::to_string(i + 1)), 7000 + i);
    const frame list = encode_tx_pex_list(0, peers);
    const std::string body(frame_body(list).begin(), frame_body(list).end());
    // Another peer's list whose third entry has no port adds its first two only.
    const std::string broken = "\x01ld2:ip9:127.0.2.14:porti1eed2:ip9:127.0.2.24:porti2eed2:ip9:127.0.2.3ee";
    // Each answers this side's request.
    auto first = Start(RawScenario()
                           .Handshake(R"({"TX_peer_exchange": 3})")
                           .Await("TX_peer_exchange")
                           .Send("TX_peer_exchange", body)
                           .Hold());
    std::vector<lt::tcp::endpoint> added;
    auto addedAtLeast = [&](std::size_t n) {
        return WaitUntil(
            [&] {
                added = session->spy->AddedFromPex();
                return added.size() >= n;
            },
            [&] { session->Pump(); });
    };
    EXPECT_TRUE(addedAtLeast(20));
    auto second = Start(RawScenario()
                            .Handshake(R"({"TX_peer_exchange": 3})")
                            .Await("TX_peer_exchange")
                            .Send("TX_peer_exchange", broken)
                            .Hold());
    EXPECT_TRUE(addedAtLeast(22));
    std::vector<lt::tcp::endpoint> expected(peers.begin(), peers.begin() + 20);
    expected.push_back({lt::make_address("127.0.2.1"), 1});
    expected.push_back({lt::make_address("127.0.2.2"), 2});
    EXPECT_EQ(added, expected);
    for (auto* child : {first.get(), second.get()}) {
        const RawResult r = Finish(*child);
        EXPECT_FALSE(r.closed) << r.output;
    }
}

// Lists are taken only as the answer to this side's request, one list for
// one request: a peer that sends a thousand more adds nothing with them.
TEST_F(RawPeerTests, PeerExchangeListsNobodyAskedForAreDropped) {
    // Public endpoints, never dialled here: the filter lets only loopback through.
    lt::ip_filter loopbackOnly;
    loopbackOnly.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                          lt::ip_filter::blocked);
    loopbackOnly.add_rule(lt::make_address("127.0.0.0"), lt::make_address("127.255.255.255"), 0);
    loopbackOnly.add_rule(lt::make_address("::"), lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                          lt::ip_filter::blocked);
    session->session.set_ip_filter(loopbackOnly);
    std::vector<lt::tcp::endpoint> peers;
    for (int i = 0; i < 20; ++i)
        peers.emplace_back(lt::make_address("198.51.100." + std::to_string(i + 1)), 6881);
    const frame list = encode_tx_pex_list(0, peers);
    const std::string body(frame_body(list).begin(), frame_body(list).end());
    auto child = Start(RawScenario()
                           .Handshake(R"({"TX_peer_exchange": 3})")
                           .Await("TX_peer_exchange")
                           .SendRepeated("TX_peer_exchange", body, 1000)
                           .Hold());
    auto rawPeer = [&]() -> std::optional<lt::address> {
        for (const lt::peer_info& p : session->Peers(handle))
            if (!(p.flags & lt::peer_info::local_connection)) return p.ip.address();
        return std::nullopt;
    };
    ASSERT_TRUE(WaitUntil([&] { return rawPeer().has_value(); }, [&] { session->Pump(); }));
    const lt::address from = *rawPeer();
    ASSERT_TRUE(WaitUntil([&] { return session->spy->Count(tx_pex_receive_id, from) == 1000; },
                          [&] { session->Pump(); }))
        << session->spy->Count(tx_pex_receive_id, from);
    // A call that runs on the network thread after the last list was handled.
    handle.status();
    EXPECT_EQ(session->spy->AddedFromPex(), peers);
    const RawResult r = Finish(*child);
    EXPECT_FALSE(r.closed) << r.output;
}

TEST_F(RawPeerTests, UtPexTowardsPeersWithAndWithoutTheProgramsPeerExchange) {
    TestSession other(folder);
    other.AddTorrent(torrent);
    session->Connect(handle, other.Endpoint());
    auto pump = [&] {
        session->Pump();
        other.Pump();
    };
    ASSERT_TRUE(WaitUntil(
        [&] { return Contains(session->names->get_extension_names(handle, other.Endpoint()), "ut_pex"); },
        pump));

    auto v4 = [](int third, int n) {
        std::string added, flags;
        for (int i = 0; i < n; ++i) {
            added += {127, 0, char(third), char(i + 1), char(0x1B), char(0x58 + i)};
            flags.push_back(0);
        }
        return std::make_pair(added, flags);
    };
    const auto [added25, flags25] = v4(3, 25);
    lt::entry plain;
    plain["added"] = added25;
    plain["added.f"] = flags25;
    plain["added6"] = std::string(15, '\0') + "\x01" + "\x1F\x90"; // [::1]:8080
    plain["added6.f"] = std::string(1, '\0');
    std::string plainBody;
    lt::bencode(std::back_inserter(plainBody), plain);

    const auto [added30, flags30] = v4(4, 30);
    lt::entry fromTx;
    fromTx["added"] = added30;
    fromTx["added.f"] = flags30;
    std::string txBody;
    lt::bencode(std::back_inserter(txBody), fromTx);

    // Only ut_pex: it gets this side's list and its list is used. With the
    // program's peer exchange as well: nothing is sent to it and its ut_pex
    // messages, of any size, are ignored without closing the connection.
    auto utOnly = Start(RawScenario()
                            .Handshake(R"({"ut_pex": 7})")
                            .Send("ut_pex", plainBody)
                            .UntilExtension("ut_pex")
                            .Wait(20));
    auto both = Start(RawScenario()
                          .Handshake(R"({"ut_pex": 7, "TX_peer_exchange": 3})")
                          .Send("ut_pex", txBody)
                          .Send("ut_pex", std::string(600000, 'z'))
                          .Send("ut_pex", "d5:added")
                          .Wait(9));
    const RawResult rUt = FinishRawPeer(*utOnly, pump);
    const RawResult rBoth = FinishRawPeer(*both, pump);

    EXPECT_FALSE(rUt.closed) << rUt.output;
    std::string sent;
    for (const auto& m : rUt.received)
        if (m.id == 7) sent = m.body;
    ASSERT_FALSE(sent.empty()) << rUt.output;
    const ut_pex_message list =
        decode_ut_pex_message(lt::span<const char>(sent.data(), long(sent.size())), session->Endpoint().address());
    ASSERT_TRUE(list.valid);
    ASSERT_EQ(list.peers.size(), 1u); // the one connection this side made
    EXPECT_EQ(list.peers[0].endpoint, other.Endpoint());

    EXPECT_FALSE(rBoth.closed) << rBoth.output;
    for (const auto& m : rBoth.received)
        EXPECT_NE(m.id, 7) << rBoth.output;

    std::vector<lt::tcp::endpoint> expected;
    for (int i = 0; i < 20; i += 2)
        expected.emplace_back(lt::make_address("127.0.3." + std::to_string(i + 1)),
                              std::uint16_t(0x1B58 + i));
    expected.emplace_back(lt::make_address("::1"), 8080);
    EXPECT_EQ(session->spy->AddedFromPex(), expected);
}

TEST_F(RawPeerTests, OversizedOrInvalidUtPexClosesWithTheLibrarysErrors) {
    auto big = Start(
        RawScenario().Handshake(R"({"ut_pex": 7})").Send("ut_pex", std::string(100, 'd'), 512001).Wait(5));
    auto bad = Start(RawScenario().Handshake(R"({"ut_pex": 7})").Send("ut_pex", "d5:added").Wait(5));
    const RawResult rBig = Finish(*big);
    const RawResult rBad = Finish(*bad);
    const auto dBig = DisconnectOf(*session, rBig.localPort);
    const auto dBad = DisconnectOf(*session, rBad.localPort);
    ASSERT_TRUE(dBig && dBad) << rBig.output << rBad.output;
    EXPECT_EQ(dBig->error, lt::errors::make_error_code(lt::errors::pex_message_too_large));
    EXPECT_EQ(dBad->error, lt::errors::make_error_code(lt::errors::invalid_pex_message));
}

TEST_F(RawPeerTests, ExtensionNamesOfRawPeers) {
    struct Case {
        RawScenario scenario;
        std::string names;
        bool supports;
    };
    std::vector<Case> cases;
    cases.push_back({RawScenario().Handshake(R"({"LT_chat": 1, "TX_peer_exchange": 2, "ut_pex": 3})"),
                     "LT_chat/TX_peer_exchange/ut_pex", true});
    cases.push_back({RawScenario().Handshake(R"({"LT_chat": 1})").SecondHandshake(R"({"a_second": 5})"),
                     "LT_chat/a_second", true});
    cases.push_back({RawScenario().Handshake("{}"), "", false});
    cases.push_back({RawScenario().Handshake("null"), "", false});
    for (auto& c : cases) {
        auto child = Start(c.scenario.Wait(20).UntilExtension("none"));
        // The raw peer is the only connection; wait for its names to settle.
        std::map<lt::tcp::endpoint, std::string> names;
        std::vector<lt::peer_info> peers;
        const bool seen = WaitUntil(
            [&] {
                names = session->names->get_extension_names(handle);
                peers = session->Peers(handle);
                return peers.size() == 1 && names.size() == 1 && names.begin()->second == c.names &&
                       !(peers[0].flags & lt::peer_info::handshake);
            },
            [&] { session->Pump(); });
        EXPECT_TRUE(seen) << c.names << " got " << (names.empty() ? "(none)" : names.begin()->second);
        if (seen) {
            EXPECT_EQ(supports_extensions(peers[0], names.begin()->second), c.supports) << c.names;
        }
        child.reset(); // kills the raw peer
        WaitUntil([&] { return session->Peers(handle).empty(); }, [&] { session->Pump(); });
    }
}

// A peer that sends requests and never reads the answers: each connection
// gets at most one answer per interval, so nothing piles up in its send
// buffer. The requests dropped in between change nothing, and a flood of
// them closes the connection.
TEST_F(ExtensionSessions, RequestsOfAPeerThatNeverReadsGetOneAnswer) {
    struct Case {
        const char* name;
        std::string m;
        std::string body;
        int times;
        std::string answer;                 // how an answer's body begins
        std::chrono::milliseconds interval; // one answer per interval
    };
    const Case cases[] = {
        // Three connections this side made: each answer lists them.
        {"TX_peer_exchange", R"({"TX_peer_exchange": 3})", kAskFor1000, 100000, "\x01l",
         trelvanix_pex_peer_plugin::answer_interval},
        // No database: each query is refused at once.
        {"tx_db_query", R"({"tx_db_query": 3})", "d4:name1:ae", 200000, "d6:result",
         STXDBAbfrageSessionPlugin::kQueryInterval},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession session(folder);
        auto query = std::make_shared<STXDBAbfrageSessionPlugin>(session.session, session.alerts, nullptr);
        session.session.add_extension(query->factory());
        const lt::torrent_handle handle = session.AddTorrent(torrent);
        std::vector<std::unique_ptr<TestSession>> others;
        for (int i = 0; i < 3; ++i) {
            others.push_back(std::make_unique<TestSession>(folder));
            others.back()->AddTorrent(torrent);
            session.Connect(handle, others.back()->Endpoint());
        }
        auto pump = [&] {
            session.Pump();
            for (auto& o : others)
                o->Pump();
        };
        ASSERT_TRUE(WaitUntil([&] { return session.Peers(handle).size() == 3; }, pump));

        const auto floodStart = std::chrono::steady_clock::now();
        auto child = StartRawPeer(RawScenario().Handshake(c.m).Unread().SendRepeated(c.name, c.body, c.times).Hold(),
                                  session.Endpoint(), torrent.hashHex, folder);
        // The raw peer is the one connection this side did not make. What
        // waits for it stays small as long as it is connected, and it is
        // closed for its flood.
        std::int64_t mostQueued = 0;
        std::optional<Disconnect> closed;
        ASSERT_TRUE(WaitUntil(
            [&] {
                for (const lt::peer_info& p : session.Peers(handle))
                    if (!(p.flags & lt::peer_info::local_connection))
                        mostQueued = std::max<std::int64_t>(mostQueued, p.used_send_buffer);
                for (const auto& d : session.Disconnects())
                    if (d.error && std::none_of(others.begin(), others.end(), [&](const auto& o) {
                            return o->Endpoint().address() == d.endpoint.address();
                        }))
                        closed = d;
                return closed.has_value();
            },
            pump));
        const auto flood = std::chrono::steady_clock::now() - floodStart;
        EXPECT_TRUE(IsProgramError(closed->error, TrelvanixErrors::idle_message_flood))
            << closed->error.message();
        EXPECT_LT(mostQueued, 16 << 10);
        const RawResult r = FinishRawPeer(*child, pump);
        EXPECT_TRUE(r.closed);
        // A slow machine can take longer than an interval before the close:
        // one more answer then is the rule, not a fault.
        const int allowed = 1 + int(flood / c.interval);
        int answers = 0;
        for (const auto& m : r.received)
            if (m.id == 3 && m.body.rfind(c.answer, 0) == 0) ++answers;
        EXPECT_GE(answers, 1);
        EXPECT_LE(answers, allowed) << std::chrono::duration<double>(flood).count() << " s of requests";
    }
}

// ut_pex messages are taken at most once a minute per connection; the
// others are ignored.
TEST_F(RawPeerTests, UtPexMessagesMoreOftenThanOnceAMinuteAreIgnored) {
    auto list = [](const char* address) {
        const auto bytes = lt::make_address_v4(address).to_bytes();
        lt::entry e;
        e["added"] = std::string(reinterpret_cast<const char*>(bytes.data()), 4) + std::string("\x1B\x58", 2);
        e["added.f"] = std::string(1, '\0');
        std::string body;
        lt::bencode(std::back_inserter(body), e);
        return body;
    };
    auto child = Start(RawScenario()
                           .Handshake(R"({"ut_pex": 7})")
                           .Send("ut_pex", list("127.0.4.1"))
                           .Send("ut_pex", list("127.0.4.2"))
                           .Hold());
    ASSERT_TRUE(WaitUntil([&] { return session->spy->Count(ut_pex_receive_id) == 2; }, [&] { session->Pump(); }));
    // A call that runs on the network thread after the peers the messages
    // added were handed to the torrent.
    handle.status();
    EXPECT_EQ(session->spy->AddedFromPex(), (std::vector<lt::tcp::endpoint>{{lt::make_address("127.0.4.1"), 7000}}));
    const RawResult r = Finish(*child);
    EXPECT_FALSE(r.closed) << r.output;
}
