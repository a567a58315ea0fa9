// The extension messages as plain functions: decoders, frames, the choice of
// peers, the request timer, plain text and the alert queue.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include <libtorrent/bencode.hpp>
#include <libtorrent/entry.hpp>

#include "extensions/ChatMessageAlert.h"
#include "extensions/ExtensionAlertQueue.h"
#include "extensions/ExtensionMessages.h"
#include "extensions/PeerGuard.h"
#include "extensions/PlainText.h"
#include "tests/support/TestSupport.h"
#include "extensions/TxPexRequestTimer.h"

using namespace TrelvanixExtension;

namespace {

std::string S(const char* bytes, std::size_t n) {
    return std::string(bytes, n);
}

lt::span<const char> Span(const std::string& s) {
    return {s.data(), long(s.size())};
}

lt::bdecode_node Decode(const std::string& s, std::string& keep) {
    keep = s;
    lt::error_code ec;
    return lt::bdecode(Span(keep), ec);
}

std::string Bencode(const lt::entry& e) {
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

lt::tcp::endpoint Ep(const char* address, int port) {
    return {lt::make_address(address), std::uint16_t(port)};
}

// "added" and "added.f" of n peers 11.0.0.i:1000+i with flag byte i; the
// entry `local` has the local address 10.0.0.i instead.
std::pair<std::string, std::string> V4List(int n, int local = -1) {
    std::string added, flags;
    for (int i = 0; i < n; ++i) {
        const int port = 1000 + i;
        added += {char(i == local ? 10 : 11), 0, 0, char(i), char(port >> 8), char(port & 0xFF)};
        flags.push_back(char(i));
    }
    return {added, flags};
}

// Senders of ut_pex messages: a peer far away, one on the local network.
lt::address FarSender() {
    return lt::make_address("5.6.7.8");
}
lt::address LocalSender() {
    return lt::make_address("192.168.1.9");
}

std::vector<int> Indices(const std::vector<ut_pex_peer>& peers) {
    std::vector<int> out;
    for (const auto& p : peers)
        out.push_back(int(p.endpoint.port()) - 1000);
    return out;
}

} // namespace

// ---- extension handshake ------------------------------------------------------

TEST(ExtensionHandshake, FindsTheIdTheSenderAssigned) {
    struct Case {
        std::string handshake;
        int id;
    } cases[] = {
        {"d1:md7:LT_chati10eee", 10},
        {"d1:md7:LT_chati255eee", 255},
        {"d1:md7:LT_chati0eee", 0},
        {"d1:md7:LT_chati256eee", -1}, // does not fit the id byte
        {"d1:md7:LT_chati-1eee", -1},  // negative
        {"d1:md7:LT_chat1:xee", -1},   // not an integer
        {"d1:md6:ut_pexi1eee", -1},    // missing
        {"d1:mi5ee", -1},              // "m" not a dictionary
        {"d1:vi5ee", -1},              // no "m"
        {"li1ee", -1},                 // not a dictionary
        {"", -1},                      // nothing at all
    };
    for (const auto& c : cases) {
        std::string keep;
        EXPECT_EQ(find_extension_id(Decode(c.handshake, keep), "LT_chat"), c.id) << c.handshake;
    }
}

TEST(ExtensionHandshake, AnyValueAnnouncesAnExtension) {
    std::string keep;
    EXPECT_TRUE(has_extension_key(Decode("d1:md16:TX_peer_exchange1:xee", keep), "TX_peer_exchange"));
    EXPECT_TRUE(has_extension_key(Decode("d1:md16:TX_peer_exchangei0eee", keep), "TX_peer_exchange"));
    EXPECT_FALSE(has_extension_key(Decode("d1:md6:ut_pexi1eee", keep), "TX_peer_exchange"));
    EXPECT_FALSE(has_extension_key(Decode("d16:TX_peer_exchangei1ee", keep), "TX_peer_exchange"));
}

TEST(ExtensionNames, KeysInMessageOrderJoinedBySlashes) {
    std::string keep, names;
    append_extension_names(Decode("d1:md7:LT_chati10e16:TX_peer_exchangei11e6:ut_pexi1eee", keep), names);
    EXPECT_EQ(names, "LT_chat/TX_peer_exchange/ut_pex");
    // A second handshake appends behind the first.
    append_extension_names(Decode("d1:md8:a_secondi5eee", keep), names);
    EXPECT_EQ(names, "LT_chat/TX_peer_exchange/ut_pex/a_second");
}

TEST(ExtensionNames, EmptyOrMissingDictionaryAddsNothing) {
    for (const char* h : {"d1:mdee", "d1:vi1ee", "d1:mi1ee", "le"}) {
        std::string keep, names;
        append_extension_names(Decode(h, keep), names);
        EXPECT_EQ(names, "") << h;
    }
}

TEST(ExtensionNames, ControlCharactersRemovedAndTextCapped) {
    std::string keep, names;
    append_extension_names(Decode(std::string("d1:md5:a\nb\0ci1e1:zi2eee", 23), keep), names);
    EXPECT_EQ(names, "abc/z");

    lt::entry big;
    for (int i = 0; i < 200; ++i)
        big["m"]["extension_" + std::to_string(1000 + i)] = i;
    names.clear();
    append_extension_names(Decode(Bencode(big), keep), names);
    EXPECT_LE(names.size(), max_extension_names_text);
    EXPECT_EQ(names.substr(0, 29), "extension_1000/extension_1001");
    EXPECT_NE(names.back(), '/');
}

// ---- LT_chat -----------------------------------------------------------------------

TEST(ChatMessage, DecodesTheTextOrRefuses) {
    struct Case {
        std::string body;
        std::optional<std::string> text;
    } cases[] = {
        {"d3:msg5:hellae", "hella"},
        {"de", ""}, // no "msg": an empty text
        {"d3:msg0:e", ""},
        {"d3:msgi5ee", std::nullopt}, // not a string
        {"d3:msgl1:aee", std::nullopt},
        {"l3:msge", std::nullopt},     // a list
        {"i42e", std::nullopt},        // an integer
        {"d3:msg5:hel", std::nullopt}, // cut off
        {"", std::nullopt},            // empty body
        {"d3:msg2:hieTRAILING", "hi"}, // bytes behind the dictionary are not read
        {"3:abc", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_chat_message(Span(c.body)), c.text) << c.body;
}

TEST(ChatMessage, FrameCarriesThePeersIdAndTheBody) {
    const frame f = encode_chat_message(7, "hi");
    EXPECT_EQ(std::string(f.begin(), f.end()), S("\0\0\0\x0D\x14\x07", 6) + "d3:msg2:hie");
    const std::string body(frame_body(f).begin(), frame_body(f).end());
    EXPECT_EQ(decode_chat_message(Span(body)), std::optional<std::string>("hi"));
}

TEST(ChatMessage, LongTextIsCutToFitOneMessageAtACharacterBoundary) {
    const std::string euros(600, 'x');
    std::string text;
    for (int i = 0; i < 400; ++i)
        text += "\xE2\x82\xAC"; // 1200 bytes
    const std::string_view fitted = fit_chat_text(text);
    EXPECT_EQ(fitted.size() % 3, 0u);
    const frame f = encode_chat_message(1, fitted);
    EXPECT_LE(frame_body(f).size(), max_chat_body);
    EXPECT_GT(frame_body(f).size(), max_chat_body - 4);
    EXPECT_EQ(fit_chat_text(euros), euros); // short texts stay whole
    // The longest text that fits gives a body of exactly 1024 bytes.
    const std::string longest(1012, 'a');
    EXPECT_EQ(fit_chat_text(longest).size(), 1012u);
    EXPECT_EQ(frame_body(encode_chat_message(1, longest)).size(), max_chat_body);
    EXPECT_EQ(fit_chat_text(longest + "a").size(), 1012u);
}

// ---- TX_peer_exchange ----------------------------------------------------------------

TEST(TxPexMessage, RequestsAndErrors) {
    using TrelvanixErrors::invalid_pex_request;
    using TrelvanixErrors::unknown_pex_message;
    struct Case {
        std::string body;
        tx_pex_kind kind;
        std::uint32_t count;
        TrelvanixErrors::error_code_enum error;
    } cases[] = {
        {S("\0\0\0\0\x14", 5), tx_pex_kind::request, 20, TrelvanixErrors::no_error},
        {S("\0\0\0\x03\xE8", 5), tx_pex_kind::request, 1000, TrelvanixErrors::no_error},
        {S("\0\xFF\xFF\xFF\xFF", 5), tx_pex_kind::request, 0xFFFFFFFFu, TrelvanixErrors::no_error},
        {S("\0\0\0\0\0", 5), tx_pex_kind::invalid, 0, invalid_pex_request},     // count 0
        {S("\0\0\0\x14", 4), tx_pex_kind::invalid, 0, invalid_pex_request},     // 4 bytes
        {S("\0\0\0\0\x14\0", 6), tx_pex_kind::invalid, 0, invalid_pex_request}, // 6 bytes
        {S("\0", 1), tx_pex_kind::invalid, 0, invalid_pex_request},
        {S("\x02", 1), tx_pex_kind::no_peers, 0, TrelvanixErrors::no_error},
        {S("\x02xyz", 4), tx_pex_kind::no_peers, 0, TrelvanixErrors::no_error},
        {S("\x03", 1), tx_pex_kind::invalid, 0, unknown_pex_message},
        {S("\xFF", 1), tx_pex_kind::invalid, 0, unknown_pex_message},
        {"", tx_pex_kind::invalid, 0, unknown_pex_message}, // no type byte at all
    };
    for (const auto& c : cases) {
        const tx_pex_message m = decode_tx_pex_message(Span(c.body));
        EXPECT_EQ(m.kind, c.kind) << Span(c.body).size();
        EXPECT_EQ(m.count, c.count);
        EXPECT_EQ(m.error, c.error);
    }
}

TEST(TxPexMessage, ListTakesTheFirstTwentyEntries) {
    std::vector<lt::tcp::endpoint> peers;
    for (int i = 0; i < 25; ++i)
        peers.push_back(Ep(("10.0.0." + std::to_string(i)).c_str(), 2000 + i));
    peers.push_back(Ep("2001:db8::1", 7));
    const frame f = encode_tx_pex_list(3, peers);
    const tx_pex_message m = decode_tx_pex_message(frame_body(f));
    ASSERT_EQ(m.kind, tx_pex_kind::peer_list);
    ASSERT_EQ(m.peers.size(), 20u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(m.peers[std::size_t(i)], peers[std::size_t(i)]);
    EXPECT_FALSE(m.ignored);
    EXPECT_FALSE(m.stopped_at_bad_entry);

    const tx_pex_message six = decode_tx_pex_message(frame_body(encode_tx_pex_list(3, {Ep("::1", 6881)})));
    ASSERT_EQ(six.peers.size(), 1u);
    EXPECT_EQ(six.peers[0], Ep("::1", 6881));
}

TEST(TxPexMessage, BadEntryEndsTheListAndKeepsThoseBefore) {
    struct Case {
        std::string list;
        std::size_t peers;
        bool stopped;
        bool ignored;
    } cases[] = {
        {"ld2:ip7:1.2.3.44:porti80eed2:ip7:1.2.3.54:porti81eee", 2, false, false},
        {"ld2:ip7:1.2.3.44:porti80eed2:ip7:1.2.3.54:port2:81ee", 1, true, false}, // port not an integer
        {"ld2:ip7:1.2.3.44:porti80eed2:ipi5e4:porti81eee", 1, true, false},       // ip not a string
        {"ld2:ip7:1.2.3.44:porti80eed2:ip5:nohst4:porti81eee", 1, true, false},   // not an address
        {"ld4:porti80eee", 0, true, false},                                       // no ip
        {"li5ee", 0, true, false},                                                // entry not a dictionary
        {"le", 0, false, false},                                                  // empty list
        {"d2:ip7:1.2.3.4e", 0, false, true},                                      // no list: ignored
        {"l", 0, false, true},                                                    // cut off: ignored
        {"", 0, false, true},
    };
    for (const auto& c : cases) {
        const tx_pex_message m = decode_tx_pex_message(Span("\x01" + c.list));
        EXPECT_EQ(m.kind, tx_pex_kind::peer_list) << c.list;
        EXPECT_EQ(m.peers.size(), c.peers) << c.list;
        EXPECT_EQ(m.stopped_at_bad_entry, c.stopped) << c.list;
        EXPECT_EQ(m.ignored, c.ignored) << c.list;
    }
}

// A port no connection can use is left out, never masked to its low 16
// bits; the entries before and after it stay.
TEST(TxPexMessage, EntriesWithAnUnusablePortAreLeftOut) {
    struct Case {
        const char* port;
        bool kept;
    } cases[] = {{"i65616e", false}, {"i65536e", false}, {"i0e", false},
                 {"i-80e", false},   {"i65535e", true},  {"i1e", true}};
    for (const Case& c : cases) {
        const tx_pex_message m =
            decode_tx_pex_message(Span(std::string("\x01ld2:ip7:1.2.3.44:porti81eed2:ip7:1.2.3.44:port") +
                                       c.port + "ed2:ip7:1.2.3.64:porti82eee"));
        SCOPED_TRACE(c.port);
        ASSERT_EQ(m.peers.size(), c.kept ? 3u : 2u);
        EXPECT_EQ(m.peers.front(), Ep("1.2.3.4", 81));
        EXPECT_EQ(m.peers.back(), Ep("1.2.3.6", 82));
        EXPECT_FALSE(m.stopped_at_bad_entry);
    }
}

TEST(TxPexMessage, FramesAsSent) {
    const frame request = encode_tx_pex_request(0x0B, 20);
    EXPECT_EQ(std::string(request.begin(), request.end()), S("\0\0\0\x07\x14\x0B\0\0\0\0\x14", 11));
    const frame none = encode_tx_pex_no_peers(0x0B);
    EXPECT_EQ(std::string(none.begin(), none.end()), S("\0\0\0\x03\x14\x0B\x02", 7));
    const frame list = encode_tx_pex_list(9, {Ep("1.2.3.4", 80)});
    const std::string body = "ld2:ip7:1.2.3.44:porti80eee";
    EXPECT_EQ(std::string(list.begin(), list.end()), S("\0\0\0\x1E\x14\x09\x01", 7) + body);
    const frame empty = encode_tx_pex_list(9, {});
    EXPECT_EQ(std::string(empty.begin(), empty.end()), S("\0\0\0\x05\x14\x09\x01", 7) + "le");
}

TEST(WireForms, StayTheSameUnderADecimalCommaLocale) {
    const auto build = [] {
        std::string all;
        for (const frame& f :
             {encode_chat_message(10, std::string(1500, 'x')), encode_tx_pex_request(11, 123456),
              encode_tx_pex_list(11, {Ep("1.2.3.4", 6881), Ep("::1", 80)})})
            all.append(f.begin(), f.end());
        all += encode_ut_pex_body({{Ep("1.2.3.4", 6881), lt::pex_seed}}, {Ep("5.6.7.8", 1)});
        return all;
    };
    const std::string plain = build();
    TestSupport::CScopedCommaLocale comma;
    TRELVANIX_REQUIRE_COMMA_LOCALE(comma);
    EXPECT_EQ(build(), plain);
    EXPECT_NE(plain.find("ld2:ip7:1.2.3.44:porti6881eed2:ip3:::14:porti80eee"), std::string::npos);
}

TEST(TxPexRequestTimer, AsksAtOnceThenEveryFiveMinutes) {
    using namespace std::chrono_literals;
    const tx_pex_request_timer::time_point t0{std::chrono::seconds(100000)};
    tx_pex_request_timer timer(t0);
    EXPECT_EQ(timer.on_tick(t0 + 1s), 20u); // the first tick after the handshake
    EXPECT_TRUE(timer.waiting());
    EXPECT_EQ(timer.on_tick(t0 + 2s), 0u);

    // An empty answer: the next request waits for more than 300 s.
    timer.on_answer();
    EXPECT_EQ(timer.on_tick(t0 + 3s), 0u);
    EXPECT_EQ(timer.on_tick(t0 + 301s), 0u);
    EXPECT_EQ(timer.on_tick(t0 + 302s), 20u);

    // No answer: waiting clears after more than 20 s, the interval still holds.
    EXPECT_EQ(timer.on_tick(t0 + 322s), 0u);
    EXPECT_TRUE(timer.waiting());
    EXPECT_EQ(timer.on_tick(t0 + 323s), 0u);
    EXPECT_FALSE(timer.waiting());
    EXPECT_EQ(timer.on_tick(t0 + 500s), 0u);
    EXPECT_EQ(timer.on_tick(t0 + 603s), 20u);
}

// ---- ut_pex ------------------------------------------------------------------------------

TEST(UtPexChoice, TakesTenSpreadOverTheList) {
    struct Case {
        int n;
        std::vector<int> taken;
    } cases[] = {
        {100, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
        {30, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27}},
        {25, {0, 2, 4, 6, 8, 10, 12, 14, 16, 18}},
        {19, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {7, {0, 1, 2, 3, 4, 5, 6}},
        {1, {0}},
        {0, {}},
    };
    for (const auto& c : cases) {
        const auto [added, flags] = V4List(c.n);
        EXPECT_EQ(Indices(choose_ut_pex_v4_peers(added, flags, FarSender())), c.taken) << c.n;
    }
}

TEST(UtPexChoice, FlagsTravelWithTheirPeer) {
    const auto [added, flags] = V4List(30);
    const auto chosen = choose_ut_pex_v4_peers(added, flags, FarSender());
    ASSERT_EQ(chosen.size(), 10u);
    EXPECT_EQ(chosen[3].endpoint, Ep("11.0.0.9", 1009));
    EXPECT_EQ(static_cast<std::uint8_t>(chosen[3].flags), 9);
}

TEST(UtPexChoice, LocalAddressFromAFarPeerIsPassedOverWithoutSkipping) {
    const auto [added, flags] = V4List(30, 0);
    // Entry 0 is 10.0.0.0 (local): passed over, then 1, 4, 7, ... 25.
    EXPECT_EQ(Indices(choose_ut_pex_v4_peers(added, flags, FarSender())),
              (std::vector<int>{1, 4, 7, 10, 13, 16, 19, 22, 25}));
    // From a local peer the local entry counts like any other.
    EXPECT_EQ(Indices(choose_ut_pex_v4_peers(added, flags, LocalSender())),
              (std::vector<int>{0, 3, 6, 9, 12, 15, 18, 21, 24, 27}));
}

TEST(UtPexChoice, FlagLengthMustMatch) {
    const auto [added, flags] = V4List(30);
    EXPECT_TRUE(choose_ut_pex_v4_peers(added, flags.substr(1), FarSender()).empty());
    EXPECT_TRUE(choose_ut_pex_v4_peers(added.substr(0, 6 * 29), flags, FarSender()).empty());
    // An address list with a few bytes left over still matches.
    EXPECT_EQ(choose_ut_pex_v4_peers(added + "xyz", flags, FarSender()).size(), 10u);
}

TEST(UtPexMessage, DecodesIPv4ChoiceAndAllIPv6Peers) {
    const auto [added, flags] = V4List(30);
    std::string added6, flags6;
    for (int i = 0; i < 3; ++i) {
        const auto bytes = lt::make_address_v6("2001:db8::" + std::to_string(i + 1)).to_bytes();
        added6.append(reinterpret_cast<const char*>(bytes.data()), 16);
        added6 += S("\x1F\x90", 2); // 8080
        flags6.push_back(2);
    }
    lt::entry e;
    e["added"] = added;
    e["added.f"] = flags;
    e["added6"] = added6;
    e["added6.f"] = flags6;
    e["dropped"] = std::string();
    const ut_pex_message m = decode_ut_pex_message(Span(Bencode(e)), FarSender());
    ASSERT_TRUE(m.valid);
    ASSERT_EQ(m.peers.size(), 13u);
    EXPECT_EQ(m.peers[9].endpoint, Ep("11.0.0.27", 1027));
    EXPECT_EQ(m.peers[10].endpoint, Ep("2001:db8::1", 8080));
    EXPECT_EQ(static_cast<std::uint8_t>(m.peers[12].flags), 2);

    // A flag list of the wrong length loses the IPv4 peers only.
    e["added.f"] = flags.substr(2);
    EXPECT_EQ(decode_ut_pex_message(Span(Bencode(e)), FarSender()).peers.size(), 3u);
}

// Endpoints that reach no single remote host, or the local host, give no
// peer, whichever of the message's lists holds them.
TEST(UtPexMessage, PeersThatReachNoRemoteHostAreLeftOut) {
    struct Case {
        const char* address;
        int port;
        bool taken;
    } cases[] = {
        {"::", 22, false},
        {"::ffff:0.0.0.0", 22, false},
        {"ff02::1", 22, false},
        {"224.0.0.1", 80, false},
        {"255.255.255.255", 80, false},
        {"0.1.2.3", 80, false},
        {"::ffff:127.0.0.1", 80, false},
        {"11.0.0.1", 0, false},
        {"11.0.0.1", 80, true},
        {"2001:db8::1", 22, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const lt::address a = lt::make_address(c.address);
        std::string endpoint;
        if (a.is_v4()) {
            const auto bytes = a.to_v4().to_bytes();
            endpoint.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        } else {
            const auto bytes = a.to_v6().to_bytes();
            endpoint.assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        endpoint += {char(c.port >> 8), char(c.port & 0xFF)};
        lt::entry e;
        e[a.is_v4() ? "added" : "added6"] = endpoint;
        e[a.is_v4() ? "added.f" : "added6.f"] = std::string(1, '\0');
        const ut_pex_message m = decode_ut_pex_message(Span(Bencode(e)), FarSender());
        ASSERT_TRUE(m.valid);
        ASSERT_EQ(m.peers.size(), c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(m.peers[0].endpoint, lt::tcp::endpoint(a, std::uint16_t(c.port)));
        }
    }
}

TEST(UtPexMessage, IPv6ListIsCapped) {
    std::string added6, flags6;
    for (int i = 0; i < 300; ++i) {
        added6 += std::string(15, '\x20') + char(i & 0xFF) + S("\0\x50", 2);
        flags6.push_back(0);
    }
    lt::entry e;
    e["added6"] = added6;
    e["added6.f"] = flags6;
    EXPECT_EQ(decode_ut_pex_message(Span(Bencode(e)), FarSender()).peers.size(), max_ut_pex_v6_peers);
}

TEST(UtPexMessage, InvalidBodies) {
    for (const std::string& body :
         {std::string(), std::string("le"), std::string("i1e"), std::string("d5:added")}) {
        EXPECT_FALSE(decode_ut_pex_message(Span(body), FarSender()).valid) << body;
    }
    EXPECT_TRUE(decode_ut_pex_message(Span("de"), FarSender()).valid);
    // Strings of the wrong type are simply absent.
    EXPECT_TRUE(decode_ut_pex_message(Span("d5:addedi5e7:added.fi1ee"), FarSender()).peers.empty());
}

TEST(UtPexMessage, FullListAndDifferences) {
    std::vector<ut_pex_peer> peers;
    for (int i = 0; i < 3; ++i)
        peers.push_back({Ep("11.0.0.1", 1000 + i), lt::pex_flags_t(std::uint8_t(i))});
    const std::string full = build_ut_pex_full_body(peers);
    const ut_pex_message m = decode_ut_pex_message(Span(full), FarSender());
    EXPECT_EQ(m.peers, peers);

    std::set<lt::tcp::endpoint> previous;
    ut_pex_diff d = build_ut_pex_diff(peers, previous);
    EXPECT_EQ(d.peers_in_message, 3);
    EXPECT_EQ(decode_ut_pex_message(Span(d.body), FarSender()).peers, peers);
    EXPECT_EQ(build_ut_pex_diff(peers, previous).peers_in_message, 0);

    // Peer 1 went, peer 9 came.
    std::vector<ut_pex_peer> now = {peers[0], peers[2], {Ep("11.0.0.1", 1009), {}}};
    d = build_ut_pex_diff(now, previous);
    EXPECT_EQ(d.peers_in_message, 2);
    std::string keep;
    const lt::bdecode_node n = Decode(d.body, keep);
    EXPECT_EQ(n.dict_find_string_value("dropped"), std::string(S("\x0B\0\0\x01\x03\xE9", 6)));
    EXPECT_EQ(decode_ut_pex_message(Span(d.body), FarSender()).peers, (std::vector<ut_pex_peer>{now[2]}));
}

TEST(UtPexMessage, AtMostOneHundredAddedAndTheRestNextTime) {
    std::vector<ut_pex_peer> peers;
    for (int i = 0; i < 150; ++i)
        peers.push_back({Ep("11.0.1.1", 2000 + i), {}});
    std::string keep;
    EXPECT_EQ(Decode(build_ut_pex_full_body(peers), keep).dict_find_string_value("added").size(), 600u);
    std::set<lt::tcp::endpoint> previous;
    const ut_pex_diff first = build_ut_pex_diff(peers, previous);
    EXPECT_EQ(first.peers_in_message, 100);
    const ut_pex_diff second = build_ut_pex_diff(peers, previous);
    EXPECT_EQ(second.peers_in_message, 50); // the rest, and nothing reported as dropped
    EXPECT_TRUE(Decode(second.body, keep).dict_find_string_value("dropped").empty());
    EXPECT_EQ(build_ut_pex_diff(peers, previous).peers_in_message, 0);
}

// ---- plain text, alerts and their queue --------------------------------------------------

TEST(PlainText, RemovesControlCharacters) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"hello", "hello"},
        {"line\r\nbreak\ttab", "linebreaktab"},
        {S("nul\0byte", 8), "nulbyte"},
        {"del\x7F", "del"},
        {"c1\xC2\x85next", "c1next"},   // U+0085 in UTF-8
        {"caf\xC3\xA9", "caf\xC3\xA9"}, // UTF-8 stays
        {"caf\xE9", "caf\xC3\xA9"},     // Windows-1252 e-acute
        {"\x80\x81", "\xE2\x82\xAC"},   // euro sign; 0x81 is a C1 control there
        {"\x1B[31mred", "[31mred"},     // no escape sequences
        // Bidirectional formatting, which would show "exe.txt" for "txt.exe":
        // overrides, embeddings, isolates and marks; line and paragraph
        // separators.
        {"\xE2\x80\xAE"
         "txt.exe",
         "txt.exe"},
        {"a\xE2\x80\xAA"
         "b\xE2\x80\xAB"
         "c\xE2\x80\xAC"
         "d\xE2\x80\xAD"
         "e",
         "abcde"},
        {"\xE2\x81\xA6"
         "x\xE2\x81\xA7"
         "y\xE2\x81\xA8"
         "z\xE2\x81\xA9",
         "xyz"},
        {"l\xE2\x80\x8E"
         "r\xE2\x80\x8F"
         "a\xD8\x9C",
         "lra"},
        {"one\xE2\x80\xA8two\xE2\x80\xA9", "onetwo"},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}, // Hebrew letters stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_text(c.in), c.out) << c.in;
}

TEST(ChatMessageAlert, KindAndText) {
    chat_message_alert a({}, Ep("10.0.0.5", 6881), lt::peer_id(), "Trelvanix 2.1", "hello");
    EXPECT_STREQ(a.what(), "peer chat");
    EXPECT_EQ(a.category(), lt::alert_category::peer);
    EXPECT_EQ(a.message(), " -  peer [ 10.0.0.5:6881 client: Trelvanix 2.1 ] peer chat: hello");
    const auto copy = a.clone();
    EXPECT_EQ(dynamic_cast<chat_message_alert&>(*copy).msg, "hello");
    EXPECT_EQ(endpoint_text(Ep("::1", 80)), "[::1]:80");
}

namespace {

std::unique_ptr<extension_alert> Chat(const std::string& text) {
    return std::make_unique<chat_message_alert>(lt::torrent_handle(), Ep("10.0.0.5", 1), lt::peer_id(), "",
                                                text);
}

} // namespace

TEST(ExtensionAlertQueue, BoundedWithDropCounter) {
    extension_alert_queue queue(3);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(queue.post_alert(Chat(std::to_string(i))), i < 3);
    EXPECT_EQ(queue.dropped_alerts(), 2u);
    std::vector<std::unique_ptr<extension_alert>> alerts;
    queue.pop_alerts(alerts);
    ASSERT_EQ(alerts.size(), 3u);
    EXPECT_EQ(dynamic_cast<chat_message_alert&>(*alerts[0]).msg, "0");
    EXPECT_EQ(dynamic_cast<chat_message_alert&>(*alerts[2]).msg, "2");
    queue.pop_alerts(alerts);
    EXPECT_TRUE(alerts.empty());
    EXPECT_TRUE(queue.post_alert(Chat("again")));
}

TEST(ExtensionAlertQueue, MaskedCategoryIsNotPosted) {
    extension_alert_queue queue;
    EXPECT_TRUE(queue.should_post(lt::alert_category::peer));
    queue.set_alert_mask(lt::alert_category::error);
    EXPECT_FALSE(queue.should_post(lt::alert_category::peer));
    EXPECT_FALSE(queue.post_alert(Chat("x")));
    EXPECT_EQ(queue.dropped_alerts(), 0u);
}

// A peer's chat and query lines: a few per window, then one line that
// counts the rest once the window has passed; each peer has its own window.
TEST(ExtensionAlertQueue, PeerLinesAreLimitedPerWindowAndTheRestCounted) {
    auto base = std::chrono::steady_clock::now();
    int seconds = 0;
    extension_alert_queue queue(extension_alert_queue::default_limit,
                                [&] { return base + std::chrono::seconds(seconds); });
    const lt::tcp::endpoint flooder = Ep("10.0.0.5", 6881), other = Ep("10.0.0.6", 6881);
    const int limit = extension_alert_queue::peer_lines_per_window;
    auto admitted = [&](const lt::tcp::endpoint& from, int n) {
        int count = 0;
        for (int i = 0; i < n; ++i)
            count += queue.admit_peer_line(lt::torrent_handle(), from) ? 1 : 0;
        return count;
    };
    auto summaries = [&] {
        std::vector<std::unique_ptr<extension_alert>> alerts;
        queue.pop_alerts(alerts);
        std::vector<std::string> texts;
        for (const auto& a : alerts)
            if (dynamic_cast<const peer_lines_dropped_alert*>(a.get())) texts.push_back(a->message());
        return texts;
    };

    EXPECT_EQ(admitted(flooder, 5000), limit);
    seconds = 3;
    EXPECT_EQ(admitted(other, 2), 2); // another peer is not held back
    EXPECT_TRUE(summaries().empty()); // the window has not passed yet
    seconds = 10;
    EXPECT_EQ(summaries(), (std::vector<std::string>{std::to_string(5000 - limit) + " messages from 10.0.0.5 dropped"}));
    EXPECT_TRUE(summaries().empty());

    // A new window: the first message that comes after it passes, and the
    // drops of the window before are reported ahead of its line.
    EXPECT_EQ(admitted(flooder, limit + 3), limit);
    seconds = 20;
    EXPECT_EQ(admitted(flooder, 1), 1);
    EXPECT_EQ(summaries(), (std::vector<std::string>{"3 messages from 10.0.0.5 dropped"}));
}

// Senders that take a new address every few messages: all peers together
// make a bounded number of lines, their summaries included, and one line
// counts what none of them could say.
TEST(ExtensionAlertQueue, AllPeersTogetherMakeABoundedNumberOfLines) {
    auto base = std::chrono::steady_clock::now();
    int seconds = 0;
    extension_alert_queue queue(extension_alert_queue::default_limit,
                                [&] { return base + std::chrono::seconds(seconds); });
    const int all = extension_alert_queue::all_peer_lines_per_window;
    constexpr int kPeers = 200, kEach = 20;
    int admitted = 0;
    for (int p = 0; p < kPeers; ++p)
        for (int i = 0; i < kEach; ++i)
            admitted +=
                queue.admit_peer_line(
                    lt::torrent_handle(),
                    Ep(("10.1." + std::to_string(p / 100) + "." + std::to_string(p % 100)).c_str(), 6881))
                    ? 1
                    : 0;
    EXPECT_EQ(admitted, all);

    seconds = 10;
    std::vector<std::unique_ptr<extension_alert>> alerts;
    queue.pop_alerts(alerts);
    std::uint64_t counted = 0;
    int overall = 0;
    for (const auto& a : alerts) {
        if (const auto* peer = dynamic_cast<const peer_lines_dropped_alert*>(a.get())) counted += peer->count;
        if (const auto* any = dynamic_cast<const lines_dropped_alert*>(a.get())) {
            counted += any->count;
            ++overall;
            EXPECT_EQ(any->message(), std::to_string(any->count) + " messages dropped");
        }
    }
    EXPECT_EQ(overall, 1);
    EXPECT_LE(alerts.size(), std::size_t(all + 1));
    EXPECT_EQ(counted, std::uint64_t(kPeers * kEach - all)); // every message is said or counted

    // The next window has its lines again.
    EXPECT_TRUE(queue.admit_peer_line(lt::torrent_handle(), Ep("10.2.0.1", 6881)));
}

// An IPv6 host holds a whole /64: its lines count by that; a v4-mapped
// address counts as the IPv4 address.
TEST(ExtensionAlertQueue, IPv6SendersCountByTheirSlash64) {
    auto base = std::chrono::steady_clock::now();
    int seconds = 0;
    extension_alert_queue queue(extension_alert_queue::default_limit,
                                [&] { return base + std::chrono::seconds(seconds); });
    const int limit = extension_alert_queue::peer_lines_per_window;
    struct Case {
        const char* what;
        std::function<std::string(int)> from; // the address of message i
        int admitted;                         // of 16 messages
    } cases[] = {
        {"one /64", [](int i) { return "2001:db8:0:1:" + std::to_string(i + 1) + "::" + std::to_string(i); },
         limit},
        {"another /64 has its own", [](int i) { return "2001:db8:0:2::" + std::to_string(i + 1); }, limit},
        {"v4-mapped is the IPv4 address",
         [](int i) { return i % 2 ? std::string("::ffff:10.0.0.7") : std::string("10.0.0.7"); }, limit},
        {"a /64 each", [](int i) { return "2001:db8:0:" + std::to_string(100 + i) + "::1"; }, 16},
    };
    for (const Case& c : cases) {
        int admitted = 0;
        for (int i = 0; i < 16; ++i)
            admitted += queue.admit_peer_line(lt::torrent_handle(), Ep(c.from(i).c_str(), 1)) ? 1 : 0;
        EXPECT_EQ(admitted, c.admitted) << c.what;
    }
    seconds = 10;
    std::vector<std::unique_ptr<extension_alert>> alerts;
    queue.pop_alerts(alerts);
    std::vector<std::string> texts;
    for (const auto& a : alerts)
        texts.push_back(a->message());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "6 messages from 2001:db8:0:1::/64 dropped"), texts.end())
        << ::testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "6 messages from 10.0.0.7 dropped"), texts.end())
        << ::testing::PrintToString(texts);
}

TEST(ExtensionAlertQueue, ProducersAndConsumerOnDifferentThreads) {
    extension_alert_queue queue(100000);
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            for (int i = 0; i < 500; ++i)
                queue.post_alert(Chat("m"));
        });
    std::size_t total = 0;
    std::vector<std::unique_ptr<extension_alert>> alerts;
    while (total < 2000) {
        queue.pop_alerts(alerts);
        total += alerts.size();
    }
    for (auto& p : producers)
        p.join();
    EXPECT_EQ(total, 2000u);
}

// ---- the peer guard's alert budget -----------------------------------------------------

namespace {
// Feeds a connection's alerts of one second to a budget, one by one, its
// bytes and our sent haves coming evenly with them: whether it was over.
bool AlertsOver(TrelvanixExtension::alert_budget& b, TrelvanixExtension::alert_budget::clock::time_point start,
                std::int64_t alerts, std::int64_t bytes, std::int64_t sentHaves) {
    bool over = false;
    for (std::int64_t i = 1; i <= alerts && !over; ++i)
        if (b.count())
            over = b.over(bytes * i / alerts, sentHaves * i / alerts, start + std::chrono::milliseconds(999 * i / alerts));
    return over;
}
} // namespace

// The alerts one connection makes the engine post in a second, against what
// its traffic explains: honest traffic as measured with the engine's peer
// log on, and floods.
TEST(PeerGuardAlertBudget, AlertsAgainstTheTrafficThatExplainsThem) {
    using budget = TrelvanixExtension::alert_budget;
    struct Case {
        const char* what;
        std::int64_t alerts, bytes, sentHaves;
        bool over;
    } cases[] = {
        {"a transfer at loopback speed", 142000, 180000000, 0, false},
        {"a transfer at 7 KB/s", 13, 7168, 0, false},
        {"haves we send completing 16 KiB pieces at 100 MB/s", 6400, 6400 * 9, 6400, false},
        {"haves of a peer completing 16 KiB pieces at 40 MB/s", 2500, 2500 * 9, 0, false},
        {"state changes and the engine's own lines", budget::alerts_per_window, 0, 0, false},
        {"one line more", budget::alerts_per_window + 1, 0, 0, true},
        {"25,000 keep-alives", 25000, 25000 * 4, 0, true},
        {"20,000 hash requests of a peer that does not read", 40000, 20000 * 53, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto t0 = budget::clock::time_point{};
        budget b(t0);
        EXPECT_EQ(AlertsOver(b, t0, c.alerts, c.bytes, c.sentHaves), c.over);
    }
}

// The budget is one of a window: lines below it second after second are
// never over, and a window's flood is over whatever came before.
TEST(PeerGuardAlertBudget, EachWindowHasItsOwn) {
    using budget = TrelvanixExtension::alert_budget;
    const auto t0 = budget::clock::time_point{};
    budget b(t0);
    for (int second = 0; second < 10; ++second)
        EXPECT_FALSE(AlertsOver(b, t0 + second * budget::window, budget::alerts_per_window - 10, 0, 0)) << second;
    EXPECT_TRUE(AlertsOver(b, t0 + 10 * budget::window, 25000, 25000 * 4, 0));
}

// ---- the peer guard's meter ------------------------------------------------------------

// What a connection's window allows besides the messages the callbacks see:
// a client's handshakes and keep-alives; the hash answers to requests this
// side sent since the connection began, also when the answer comes in the
// window after; and hash requests of a peer whose answers were large.
TEST(PeerGuardMeter, UnexplainedBytesAgainstTheirAllowances) {
    using meter = TrelvanixExtension::idle_traffic_meter;
    constexpr std::int64_t base = meter::unexplained_bytes_per_window;
    constexpr std::int64_t answer = 18485; // the largest answer on a torrent of 16 KiB pieces
    struct Case {
        const char* what;
        meter::totals first, second; // the engine's figures at two looks, 5 s apart
        std::int64_t hashAnswerBytes;
        bool over;
    } cases[] = {
        {"handshakes and keep-alives", {}, {base, 0, 0}, answer, false},
        {"keep-alives beyond a client's", {}, {base + 1, 0, 0}, answer, true},
        {"answers to 80 hash requests of ours", {}, {base + 80 * answer, 80 * 53, 80}, answer, false},
        {"one answer more than we asked for", {}, {base + 81 * answer, 80 * 53, 80}, answer, true},
        {"hashes on a torrent without v2", {}, {base + 80 * answer, 80 * 53, 80}, 0, true},
        {"hash requests whose answers were large", {}, {base + 1000 * 53, 1000 * 16500, 0}, answer, false},
        {"hash requests for a few hashes each", {}, {base + 1000 * 53, 1000 * 150, 0}, answer, true},
        {"keep-alives after 10,000 hash requests to other peers before",
         {0, 0, 10000},
         {1 << 20, 0, 10000},
         answer,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        meter m;
        const auto t0 = meter::clock::time_point{};
        EXPECT_FALSE(m.over_limit(c.first, c.hashAnswerBytes, t0));
        EXPECT_EQ(m.over_limit(c.second, c.hashAnswerBytes, t0 + std::chrono::seconds(5)), c.over);
    }
}

// The answers to the requests of one window may arrive in the next.
TEST(PeerGuardMeter, HashRequestsOfTheWindowBeforeExplainTheirAnswers) {
    using meter = TrelvanixExtension::idle_traffic_meter;
    constexpr std::int64_t answer = 18485;
    const auto t0 = meter::clock::time_point{};
    meter m;
    EXPECT_FALSE(m.over_limit({}, answer, t0));
    // 80 requests sent late in the first window, their answers not yet in.
    EXPECT_FALSE(m.over_limit({0, 80 * 53, 80}, answer, t0 + meter::window));
    // All of them in the next one; the window after that allows none.
    EXPECT_FALSE(m.over_limit({80 * answer, 80 * 53, 80}, answer, t0 + meter::window + std::chrono::seconds(1)));
    meter later;
    EXPECT_FALSE(later.over_limit({}, answer, t0));
    EXPECT_FALSE(later.over_limit({0, 80 * 53, 80}, answer, t0 + meter::window));
    EXPECT_FALSE(later.over_limit({0, 80 * 53, 80}, answer, t0 + 2 * meter::window));
    EXPECT_TRUE(later.over_limit({80 * answer, 80 * 53, 80}, answer, t0 + 2 * meter::window + std::chrono::seconds(1)));
}

// The hash answers a connection may bring in a window, whatever the
// session's requests (a peer that rejects them is asked again at once): up
// to the cap in every window, however long the connection lasts (a slow
// seed answers the engine's repeated requests for many windows), and not
// beyond it in any.
TEST(PeerGuardMeter, HashAnswersHaveACapPerWindow) {
    using meter = TrelvanixExtension::idle_traffic_meter;
    constexpr std::int64_t base = meter::unexplained_bytes_per_window;
    constexpr std::int64_t answer = 18485;
    const auto t0 = meter::clock::time_point{};
    for (const int lastAnswers : {10, 11}) {
        SCOPED_TRACE(lastAnswers);
        meter m;
        m.set_hash_answer_cap(10 * answer);
        EXPECT_FALSE(m.over_limit({}, answer, t0));
        // The session asks for hashes 1,000 times a window; this peer
        // answers 10 times in each of five windows, then `lastAnswers`.
        meter::totals now{};
        for (int w = 1; w <= 5; ++w) {
            now = {now.protocolReceived + base + 10 * answer, 0, now.hashRequestsSent + 1000};
            EXPECT_FALSE(m.over_limit(now, answer, t0 + w * meter::window)) << "window " << w;
        }
        now = {now.protocolReceived + base + lastAnswers * answer, 0, now.hashRequestsSent + 1000};
        EXPECT_EQ(m.over_limit(now, answer, t0 + 5 * meter::window + std::chrono::seconds(5)), lastAnswers > 10);
    }
}

// A window counts at most idle_messages_per_window messages that change nothing.
TEST(PeerGuardMeter, MessagesThatChangeNothing) {
    using meter = TrelvanixExtension::idle_traffic_meter;
    const auto t0 = meter::clock::time_point{};
    meter m;
    EXPECT_FALSE(m.over_limit({}, 0, t0));
    std::int64_t bytes = 0;
    for (std::uint32_t i = 0; i < meter::idle_messages_per_window; ++i) {
        m.count(7, false);
        m.recount_as_idle();
        bytes += 7;
    }
    EXPECT_FALSE(m.over_limit({bytes, 0, 0}, 0, t0 + std::chrono::seconds(1)));
    m.count(17, true);
    EXPECT_TRUE(m.over_limit({bytes + 17, 0, 0}, 0, t0 + std::chrono::seconds(2)));
}
