// Message processing, the flood guard, the rate gate and the maintenance
// rules, driven with a test clock and captured datagrams.
#include <gtest/gtest.h>

#include <iterator>

#include <libtorrent/bencode.hpp>

#include "tests/dht/DHTTestSupport.h"

using namespace DHTTest;
namespace lt = libtorrent;

namespace {

const std::string kOwnTag = "TX21";

std::string Bencode(const lt::entry& e) {
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

lt::entry QueryEntry(const char* q, const std::string& t, const NodeId& id) {
    lt::entry m(lt::entry::dictionary_t);
    m["t"] = t;
    m["y"] = "q";
    m["q"] = q;
    m["a"]["id"] = IdBytes(id);
    return m;
}

SDecoded PassUntilSent(CDHTCore& core, CFakeEnvironment& env);

class DHTProcessing : public ::testing::Test {
protected:
    CFakeEnvironment env;
    NodeId own = IdFromHex("8000000000000000000000000000000000000001");
    CDHTCore core{own, env.Make()};
    sockaddr_in peer = Addr("10.0.0.5", 7000);
    NodeId peerId = IdFromHex("1000000000000000000000000000000000000005");

    void SetUp() override {
        core.SetVersion(kOwnTag);
        core.SetRateLimits(1e9f, 1e9f);
        core.SetAddresses(Addr("0.0.0.0", 1505), Addr("0.0.0.0", 1505));
        core.SetListenPort(6881);
    }
    void Receive(const std::string& bytes, const sockaddr_in& from) {
        core.ReceiveDatagram(bytes.data(), bytes.size(), from);
    }
    void Receive(const lt::entry& e, const sockaddr_in& from) { Receive(Bencode(e), from); }
    // The last datagram sent, decoded.
    SDecoded Last() {
        EXPECT_FALSE(env.sent.empty());
        return SDecoded(env.sent.empty() ? std::string() : env.sent.back().bytes);
    }
    std::string ErrorText(const SDecoded& d) {
        lt::bdecode_node e = d.root.dict_find_list("e");
        if (!e) return "(no error reply: " + d.bytes + ")";
        return std::string(e.list_string_value_at(1));
    }
    // A good node in the master table.
    SDHTNode& AddGood(const NodeId& id, const sockaddr_in& a) {
        auto& list = core.Master()[size_t(BucketIndex(own, id))];
        list.push_back(GoodNode(id, a));
        return list.back();
    }
    std::string TokenFor(const sockaddr_in& from, const NodeId& hash) {
        lt::entry q = QueryEntry("get_peers", "gp", peerId);
        q["a"]["info_hash"] = IdBytes(hash);
        Receive(q, from);
        return std::string(Last().root.dict_find_dict("r").dict_find_string_value("token"));
    }
    // The good node `n` at `at` is asked find_node for our own id and
    // answers; the next pass asks it get_peers (for our own record). Returns
    // the answer to that query, to be filled.
    lt::entry AnswerUpToGetPeers(SDHTNode& n, const sockaddr_in& at) {
        SDecoded fn = PassUntilSent(core, env);
        EXPECT_EQ(fn.root.dict_find_string_value("q"), "find_node");
        NodeId target;
        EXPECT_TRUE(ReadNodeId(fn.root.dict_find_dict("a"), "target", target));
        EXPECT_EQ(target, own);
        DWORD tid = 0;
        EXPECT_EQ(ReadTransaction(fn.root.dict_find("t"), tid), TransactionKind::Value);
        EXPECT_EQ(n.transaction_id, tid);
        lt::entry answer(lt::entry::dictionary_t);
        answer["t"] = TransactionBytes(tid);
        answer["y"] = "r";
        answer["r"]["id"] = IdBytes(n.id);
        Receive(answer, at);
        EXPECT_FALSE(n.pending);

        // Then get_peers for our own hash (master table, rotating over own records).
        env.sent.clear();
        core.Maintain();
        EXPECT_EQ(env.sent.size(), 1u);
        SDecoded gp(env.sent.empty() ? std::string() : env.sent[0].bytes);
        EXPECT_EQ(gp.root.dict_find_string_value("q"), "get_peers");
        ReadTransaction(gp.root.dict_find("t"), tid);
        answer["t"] = TransactionBytes(tid);
        return answer;
    }
    lt::entry Announce(const NodeId& hash, std::int64_t port, const std::string& token) {
        lt::entry q = QueryEntry("announce_peer", "an", peerId);
        q["a"]["info_hash"] = IdBytes(hash);
        q["a"]["port"] = port;
        q["a"]["token"] = token;
        return q;
    }
};

} // namespace

TEST_F(DHTProcessing, ShortOrZeroLeadingDatagramsAreCountedOnly) {
    Receive(std::string("d1:y"), peer);
    Receive(std::string("\0d1:ad2:id20:", 13), peer);
    EXPECT_TRUE(env.sent.empty());
    env.now += 1250;
    core.UpdateRates();
    SDHTStatistics s;
    core.GetStatistics(s);
    EXPECT_EQ(s.total_bytes_received, 17u);
    EXPECT_FLOAT_EQ(s.messages_received_per_second, 1.6f);
}

TEST_F(DHTProcessing, PingAnswerByteForByteAndTheAskerIsRemembered) {
    Receive("d1:ad2:id20:" + IdBytes(peerId) + "e1:q4:ping1:t2:aa1:y1:qe", peer);
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(env.sent[0].bytes, "d1:rd2:id20:" + IdBytes(own) + "e1:t2:aa1:v4:TX211:y1:re");
    EXPECT_TRUE(SameEndpoint(env.sent[0].to, peer));
    auto& list = core.Master()[size_t(BucketIndex(own, peerId))];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(SameEndpoint(list[0].address, peer));
    EXPECT_FALSE(list[0].confirmed);
}

TEST_F(DHTProcessing, DatagramsTheDecoderRefusesAreDroppedRightAfterAGoodOne) {
    // The node decodes every datagram into the same message object: one that
    // fails to decode must not be answered as what was parsed of it, nor as
    // the message before it.
    auto ping = [&](const std::string& t, const std::string& extra) {
        return "d1:ad2:id20:" + IdBytes(peerId) + "1:x" + extra + "e1:q4:ping1:t2:" + t + "1:y1:qe";
    };
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const struct {
        const char* what;
        std::string datagram;
        bool answered;
    } cases[] = {
        {"cut by its last byte", ping("c1", "0:").substr(0, ping("c1", "0:").size() - 1), false},
        {"nested 20 deep", ping("c2", repeat("l", 20) + repeat("e", 20)), false},
        {"nested 10 deep", ping("c3", repeat("l", 10) + repeat("e", 10)), true},
        {"1300 integers", ping("c4", "l" + repeat("i1e", 1300) + "e"), false},
        {"500 integers", ping("c5", "l" + repeat("i1e", 500) + "e"), true},
    };
    for (const auto& c : cases) {
        env.sent.clear();
        Receive(ping("ok", "0:"), peer);
        ASSERT_EQ(env.sent.size(), 1u) << c.what;
        Receive(c.datagram, peer);
        if (c.answered) {
            ASSERT_EQ(env.sent.size(), 2u) << c.what;
            EXPECT_EQ(Last().root.dict_find_string_value("t"), c.datagram.substr(c.datagram.size() - 9, 2))
                << c.what;
        } else {
            EXPECT_EQ(env.sent.size(), 1u) << c.what;
            EXPECT_EQ(core.LastError(), "CDHTService::ProcessMessage: bdecode error") << c.what;
        }
    }
}

TEST_F(DHTProcessing, FindNodeAnswerHoldsTheClosestGoodNodes) {
    NodeId a = IdFromHex("1000000000000000000000000000000000000007");
    NodeId b = IdFromHex("3000000000000000000000000000000000000000");
    AddGood(b, Addr("10.0.0.2", 2));
    AddGood(a, Addr("10.0.0.1", 1));
    lt::entry q = QueryEntry("find_node", "fn", peerId);
    q["a"]["target"] = IdBytes(peerId);
    Receive(q, peer);
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(env.sent[0].bytes, "d1:rd2:id20:" + IdBytes(own) +
                                     "5:nodes52:" + CompactNode(a, Addr("10.0.0.1", 1)) +
                                     CompactNode(b, Addr("10.0.0.2", 2)) + "e1:t2:fn1:v4:TX211:y1:re");
    // The asker is not added anywhere.
    for (const auto& n : core.Master()[size_t(BucketIndex(own, peerId))])
        EXPECT_NE(n.id, peerId);
}

TEST_F(DHTProcessing, MissingOrMalformedArgumentsGetTheErrorReply) {
    struct {
        lt::entry query;
        const char* text;
    } cases[] = {
        {QueryEntry("ping", "e1", NodeId()), "ping: 'id' entry not found"},
        {QueryEntry("find_node", "e2", peerId), "find_node: 'target' entry not found"},
        {QueryEntry("get_peers", "e3", peerId), "get_peers: 'info_hash' entry not found"},
    };
    cases[0].query["a"]["id"] = std::string(19, 'x'); // a 19-byte id counts as missing
    cases[1].query["a"]["target"] = std::string(21, 't');
    for (auto& c : cases) {
        env.sent.clear();
        Receive(c.query, peer);
        ASSERT_EQ(env.sent.size(), 1u) << c.text;
        SDecoded d = Last();
        EXPECT_EQ(d.root.dict_find_string_value("y"), "e");
        EXPECT_EQ(d.root.dict_find_list("e").list_string_value_at(0), "203");
        EXPECT_EQ(ErrorText(d), c.text);
    }
}

TEST_F(DHTProcessing, UnknownQueriesAndMessagesGoUnanswered) {
    lt::entry q = QueryEntry("vote", "vv", peerId);
    Receive(q, peer);
    EXPECT_TRUE(env.sent.empty());
    Receive(std::string("d1:t2:vv1:y1:xe"), peer); // another kind of message
    EXPECT_TRUE(env.sent.empty());
    // The node still answers the sender.
    Receive(QueryEntry("ping", "pp", peerId), peer);
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(Last().root.dict_find_string_value("y"), "r");
}

// A query whose answer fails inside the node (here its datagram cannot be
// made) gets the error reply with the query's own text instead.
TEST_F(DHTProcessing, AFailureWhileAnsweringGetsTheFatalErrorReply) {
    const NodeId hash = IdFromByte(0x42);
    lt::entry announce = QueryEntry("announce_peer", "ap", peerId);
    announce["a"]["info_hash"] = IdBytes(hash);
    announce["a"]["port"] = 6881;
    announce["a"]["token"] = TokenFor(peer, hash);
    lt::entry findNode = QueryEntry("find_node", "fn", peerId);
    findNode["a"]["target"] = IdBytes(hash);
    lt::entry getPeers = QueryEntry("get_peers", "gp", peerId);
    getPeers["a"]["info_hash"] = IdBytes(hash);
    const struct {
        lt::entry query;
        std::string text;
    } cases[] = {
        {QueryEntry("ping", "pi", peerId), "ping: fatal internal error"},
        {findNode, "find_node:\tfatal internal error"},
        {getPeers, "get_peers:\tfatal internal error"},
        {announce, "announce_peer: fatal internal error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        env.sent.clear();
        env.sendsThatThrow = 1;
        Receive(c.query, peer);
        ASSERT_EQ(env.sent.size(), 1u);
        SDecoded d = Last();
        EXPECT_EQ(d.root.dict_find_string_value("y"), "e");
        EXPECT_EQ(d.root.dict_find_string_value("t"), c.query["t"].string());
        EXPECT_EQ(d.root.dict_find_list("e").list_string_value_at(0), "203");
        EXPECT_EQ(ErrorText(d), c.text);
    }
    // Without the failure the same query is answered.
    env.sent.clear();
    Receive(cases[0].query, peer);
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(Last().root.dict_find_string_value("y"), "r");
}

TEST_F(DHTProcessing, GetPeersRotatesThroughFortyPeers) {
    NodeId hash = IdFromByte(0x55);
    SDHTInfoHash* r = core.AddInfoHash(hash, false, true);
    for (DWORD i = 1; i <= 40; ++i)
        core.AddPeer(*r, MakeSockAddr(0x0A010000 + i, 6881));
    lt::entry q = QueryEntry("get_peers", "gp", peerId);
    q["a"]["info_hash"] = IdBytes(hash);
    std::vector<std::pair<DWORD, DWORD>> expected = {{1, 32}, {9, 40}, {1, 32}};
    for (auto [first, last] : expected) {
        Receive(q, peer);
        SDecoded d = Last();
        lt::bdecode_node r2 = d.root.dict_find_dict("r");
        EXPECT_FALSE(r2.dict_find("nodes")); // never both
        lt::bdecode_node values = r2.dict_find_list("values");
        ASSERT_EQ(values.list_size(), 32);
        sockaddr_in a;
        ParseCompactPeer(values.list_at(0).string_ptr(), a);
        EXPECT_EQ(GetSockAddrIp(a) - 0x0A010000, first);
        ParseCompactPeer(values.list_at(31).string_ptr(), a);
        EXPECT_EQ(GetSockAddrIp(a) - 0x0A010000, last);
        EXPECT_EQ(r2.dict_find_string_value("token").size(), 20u);
    }
}

TEST_F(DHTProcessing, PrivateOrEmptyRecordsAnswerWithNodes) {
    NodeId hash = IdFromByte(0x66);
    SDHTInfoHash* r = core.AddInfoHash(hash, true, true);
    core.AddPeer(*r, Addr("10.1.1.1", 1));
    NodeId near = hash;
    near[19] = 1;
    r->Tables()[1].push_back(GoodNode(near, Addr("10.2.2.2", 2)));
    lt::entry q = QueryEntry("get_peers", "gp", peerId);
    q["a"]["info_hash"] = IdBytes(hash);
    Receive(q, peer);
    SDecoded d = Last();
    EXPECT_FALSE(d.root.dict_find_dict("r").dict_find("values"));
    EXPECT_EQ(d.root.dict_find_dict("r").dict_find_string_value("nodes"),
              CompactNode(near, Addr("10.2.2.2", 2)));

    // A hash we know nothing of: the master table's nodes (none here: empty string).
    q["a"]["info_hash"] = IdBytes(IdFromByte(0x77));
    Receive(q, peer);
    SDecoded d2 = Last();
    lt::bdecode_node nodes = d2.root.dict_find_dict("r").dict_find_string("nodes");
    ASSERT_TRUE(nodes);
    EXPECT_EQ(nodes.string_length(), 0);
}

TEST_F(DHTProcessing, AnnounceNeedsTheTokenOfTheSameAddress) {
    NodeId hash = IdFromByte(0x42);
    std::string token = TokenFor(peer, hash);
    // Another address with that token is refused.
    env.sent.clear();
    Receive(Announce(hash, 6000, token), Addr("10.0.0.6", 7000));
    EXPECT_EQ(ErrorText(Last()), "Invalid write token");
    EXPECT_EQ(core.FindInfoHash(hash), nullptr);
    // The same address on another port is accepted.
    Receive(Announce(hash, 6000, token), Addr("10.0.0.5", 9999));
    SDecoded ok = Last();
    EXPECT_EQ(ok.root.dict_find_string_value("y"), "r");
    ASSERT_NE(core.FindInfoHash(hash), nullptr);
    ASSERT_EQ(core.GetPeers(hash).size(), 1u);
    EXPECT_EQ(GetSockAddrPort(core.GetPeers(hash)[0]), 6000);
    // implied_port: the port is the sender's.
    lt::entry implied = Announce(hash, 6000, token);
    implied["a"]["implied_port"] = 1;
    Receive(implied, Addr("10.0.0.5", 9999));
    EXPECT_EQ(GetSockAddrPort(core.GetPeers(hash)[0]), 9999);
    // A token is no longer good after two rotations of the secret.
    env.now += 600000;
    Receive(Announce(hash, 6000, token), peer);
    EXPECT_EQ(ErrorText(Last()), "Invalid write token");
}

TEST_F(DHTProcessing, AnnounceRefusals) {
    NodeId hash = IdFromByte(0x42);
    std::string token = TokenFor(peer, hash);
    struct {
        std::function<void(lt::entry&)> change;
        const char* text;
    } cases[] = {
        {[](lt::entry& q) { q["a"].dict().erase("port"); }, "announce_peer: 'port' entry not found"},
        {[](lt::entry& q) { q["a"].dict().erase("id"); }, "announce_peer: 'id' entry not found"},
        {[](lt::entry& q) { q["a"]["info_hash"] = "short"; }, "announce_peer: 'info_hash' entry not found"},
        {[](lt::entry& q) { q["a"]["port"] = 0; }, "announce_peer: invalid port"},
        {[](lt::entry& q) { q["a"]["port"] = 70000; }, "announce_peer: invalid port"},
        {[](lt::entry& q) { q["a"]["port"] = -1; }, "announce_peer: invalid port"},
        {[](lt::entry& q) { q["a"].dict().erase("token"); }, "Invalid write token"},
        // The token is checked first.
        {[](lt::entry& q) {
             q["a"]["token"] = "x";
             q["a"].dict().erase("port");
         },
         "Invalid write token"},
    };
    for (auto& c : cases) {
        lt::entry q = Announce(hash, 6000, token);
        c.change(q);
        env.sent.clear();
        Receive(q, peer);
        ASSERT_EQ(env.sent.size(), 1u) << c.text;
        EXPECT_EQ(ErrorText(Last()), c.text);
    }
    EXPECT_EQ(core.FindInfoHash(hash), nullptr);

    for (DWORD i = 0; i <= kInfoHashCap; ++i) {
        NodeId h;
        std::memcpy(h.data(), &i, 4);
        h[19] = 9;
        core.AddInfoHash(h, false, false);
    }
    Receive(Announce(hash, 6000, token), peer);
    EXPECT_EQ(ErrorText(Last()), "announce_peer: no more free resources");
}

TEST_F(DHTProcessing, PingWithOurOwnIdFromElsewhere) {
    core.SetExternalIp(htonl(0xC0000201));
    lt::entry q = QueryEntry("ping", "pp", own);
    Receive(q, peer);
    EXPECT_EQ(ErrorText(Last()), "ping: own id received from peer");
    env.sent.clear();
    Receive(q, Addr("192.0.2.1", 1505)); // from our own external address: answered
    EXPECT_EQ(Last().root.dict_find_string_value("y"), "r");
}

namespace {

// Runs maintenance passes until one datagram went out; returns it.
SDecoded PassUntilSent(CDHTCore& core, CFakeEnvironment& env) {
    env.sent.clear();
    for (int i = 0; i < 3 && env.sent.empty(); ++i)
        core.Maintain();
    return SDecoded(env.sent.empty() ? std::string() : env.sent.back().bytes);
}

} // namespace

TEST_F(DHTProcessing, BootstrapNodeIsPingedAndPromotedByItsAnswerFromTheRightAddress) {
    ASSERT_TRUE(core.AddBootstrapNode(L"10.0.0.5:7000"));
    SDHTHostEntry e;
    ASSERT_TRUE(core.PopHost(e));
    core.AddResolvedHost(e, Addr("10.0.0.5", 0), env.now);
    ASSERT_EQ(core.Master()[kUnconfirmedList].size(), 1u);

    env.now += 9999; // age 299999: not yet
    core.Maintain();
    EXPECT_TRUE(env.sent.empty());
    env.now += 1;
    core.Maintain();
    ASSERT_EQ(env.sent.size(), 1u);
    SDecoded ping(env.sent[0].bytes);
    EXPECT_EQ(ping.root.dict_find_string_value("q"), "ping");
    EXPECT_TRUE(SameEndpoint(env.sent[0].to, peer));
    std::string t(ping.root.dict_find_string_value("t"));

    lt::entry answer(lt::entry::dictionary_t);
    answer["t"] = t;
    answer["y"] = "r";
    answer["r"]["id"] = IdBytes(peerId);
    // The same answer from another address is not taken.
    Receive(answer, Addr("10.0.0.6", 7000));
    Receive(answer, Addr("10.0.0.5", 7001));
    EXPECT_EQ(core.Master()[kUnconfirmedList].size(), 1u);
    Receive(answer, peer);
    EXPECT_TRUE(core.Master()[kUnconfirmedList].empty());
    auto& list = core.Master()[size_t(BucketIndex(own, peerId))];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(list[0].confirmed);
    EXPECT_FALSE(list[0].pending);
    // A replay is not an answer any more.
    list[0].confirmed = 0;
    Receive(answer, peer);
    EXPECT_FALSE(list[0].confirmed);
}

TEST_F(DHTProcessing, QueryIntervalsAndTheTokenEchoedAsReceived) {
    SDHTNode& n = AddGood(peerId, peer);
    NodeId hash = IdFromByte(0x99);
    core.AddInfoHash(hash, false, true);

    // find_node at once (never asked), with our own id as target; then get_peers.
    lt::entry answer = AnswerUpToGetPeers(n, peer);
    ASSERT_FALSE(HasFailure());
    const std::string oddToken = std::string("\x00\x01odd-length token of 30 bytes", 30);
    answer["r"]["token"] = oddToken;
    answer["r"]["nodes"] = CompactNode(IdFromByte(0x98, 0x01), Addr("10.7.7.7", 77));
    answer["r"]["values"] = lt::entry::list_type{lt::entry(CompactPeer(Addr("10.8.8.8", 88)))};
    Receive(answer, peer);
    EXPECT_EQ(n.token, oddToken);
    ASSERT_EQ(core.GetPeers(hash).size(), 1u);
    // The node it returned went into the hash's own table.
    SDHTTableCopy copy;
    ASSERT_TRUE(core.GetInfoHashTables(hash, copy));
    size_t inTable = 0;
    for (const auto& l : copy.tables)
        inTable += l.size();
    EXPECT_EQ(inTable, 1u);

    // Nothing more to ask on the master table for now: no find_node before 600000 ms.
    env.sent.clear();
    env.now += 599999;
    core.Maintain();
    for (const auto& s : env.sent)
        EXPECT_NE(SDecoded(s.bytes).root.dict_find_string_value("q"), "find_node");
    env.now += 2;
    env.sent.clear();
    core.Maintain();
    bool findNode = false;
    for (const auto& s : env.sent)
        findNode |= SDecoded(s.bytes).root.dict_find_string_value("q") == "find_node";
    EXPECT_TRUE(findNode);

    // The announce uses the stored token exactly as it came (a node of the
    // hash's table that gave us a token).
    SDHTInfoHash* r = core.FindInfoHash(hash);
    SDHTNode& tn = r->Tables()[1].empty() ? r->Tables()[size_t(BucketIndex(hash, peerId))].emplace_back()
                                          : r->Tables()[1][0];
    tn = GoodNode(IdFromByte(0x97, 3), Addr("10.9.9.9", 99));
    tn.token = oddToken;
    tn.last_get_peers = tn.last_find_node = env.now;
    r->Tables()[1].push_back(tn);
    env.sent.clear();
    core.Maintain();
    bool announced = false;
    for (const auto& s : env.sent) {
        SDecoded d(s.bytes);
        if (d.root.dict_find_string_value("q") != "announce_peer") continue;
        announced = true;
        lt::bdecode_node a = d.root.dict_find_dict("a");
        EXPECT_EQ(a.dict_find_string_value("token"), oddToken);
        EXPECT_EQ(a.dict_find_int_value("port"), 6881);
    }
    EXPECT_TRUE(announced);
}

TEST_F(DHTProcessing, ErrorMessagesAreLoggedCleanedAndNotTrusted) {
    SDHTNode& n = AddGood(peerId, peer);
    n.pending = 1;
    n.state = ENodeState::GetPeers;
    n.transaction_id = 77;
    Receive("d1:eli201e26:Some\x01"
            "Error\nWith CTRL textse1:t4:" +
                TransactionBytes(77) + "1:v4:LT011:y1:ee",
            peer);
    ASSERT_EQ(env.logs.size(), 1u);
    EXPECT_EQ(env.logs[0], L"DHT.Error from 10.0.0.5 (libtorrent): someerrorwith ctrl texts");
    EXPECT_FALSE(n.pending);
    EXPECT_EQ(n.state, ENodeState::New);
    EXPECT_EQ(core.LastError(), "Some\x01"
                                "Error\nWith CTRL texts");

    Receive(std::string("d1:el3:20317:Bad WRITE Tokene1:y1:ee"), peer);
    EXPECT_EQ(env.logs.size(), 1u);
    Receive(std::string("d1:ele1:y1:ee"), peer);
    EXPECT_EQ(env.logs.back(), L"DHT.Error from 10.0.0.5: no error description found");
    Receive(std::string("d1:eli1ee1:y1:ee"), peer);
    EXPECT_EQ(env.logs.back(), L"DHT.Error from 10.0.0.5: failed to decode error message");
    Receive(std::string("d1:ei5e1:y1:ee"), peer);
    EXPECT_EQ(env.logs.back(), L"DHT.Error from 10.0.0.5: unknown error message");
    Receive("d1:e" + std::to_string(600) + ":" + std::string(600, 'A') + "1:y1:ee", peer);
    EXPECT_EQ(env.logs.back().GetLength(), int(std::string("DHT.Error from 10.0.0.5: ").size()) + 200);
}

TEST_F(DHTProcessing, FloodGuardBoundaryAtTheFiftyFirstMessage) {
    lt::entry q = QueryEntry("ping", "hh", peerId);
    DWORD first = env.now;
    for (int i = 0; i < 50; ++i) {
        env.now = first + DWORD(i) * 200; // 50 messages in 9800 ms
        Receive(q, peer);
    }
    EXPECT_EQ(env.sent.size(), 50u);
    env.now = first + 10000; // 51st: count 50 at exactly 0.005 messages per ms
    Receive(q, peer);
    ASSERT_EQ(env.sent.size(), 51u);
    EXPECT_EQ(ErrorText(Last()), "Zarvellia says: DO NOT HAMMER!!");
    ASSERT_EQ(env.logs.size(), 1u);
    EXPECT_EQ(env.logs[0], L"DHT.AntiHammer: 5.0 msgs/s - error reply sent to 10.0.0.5");
    // Every later message is dropped silently, also from another port.
    env.now += 60000;
    Receive(q, Addr("10.0.0.5", 1));
    EXPECT_EQ(env.sent.size(), 51u);

    // The entry goes 3600000 ms after its last message (cleanup on every third pass).
    env.now += 3600001;
    core.CleanAntiHammer();
    core.CleanAntiHammer();
    EXPECT_EQ(core.FloodGuard().Entries().size(), 1u);
    core.CleanAntiHammer();
    EXPECT_TRUE(core.FloodGuard().Entries().empty());
    Receive(q, peer);
    EXPECT_EQ(env.sent.size(), 52u);

    // A slower sender (51st message 10001 ms after the first) passes.
    sockaddr_in slow = Addr("10.0.0.8", 1);
    first = env.now;
    for (int i = 0; i < 50; ++i)
        Receive(q, slow);
    env.now = first + 10001;
    size_t before = env.sent.size();
    Receive(q, slow);
    EXPECT_EQ(env.sent.size(), before + 1);
    EXPECT_EQ(Last().root.dict_find_string_value("y"), "r");
}

TEST_F(DHTProcessing, ErrorLinesAreLoggedAtMostTenASecondFromAllSenders) {
    const std::string error = "d1:eli201e4:Boome1:y1:ee";
    auto errorLines = [&] {
        std::vector<CStringW> lines;
        for (const auto& l : env.logs)
            if (l.Find(L"DHT.Error") == 0) lines.push_back(l);
        return lines;
    };
    const DWORD start = env.now;
    for (DWORD i = 0; i < 25; ++i)
        Receive(error, MakeSockAddr(0x0A000100 + i, 1)); // 25 senders
    EXPECT_EQ(errorLines().size(), 10u);
    EXPECT_EQ(errorLines().back(), L"DHT.Error from 10.0.1.9: boom");
    Receive(std::string("d1:el3:20317:Bad WRITE Tokene1:y1:ee"), peer); // neither logged nor counted
    env.now = start + 999;
    core.Maintain();
    Receive(error, peer);
    EXPECT_EQ(errorLines().size(), 10u); // the second has not ended

    env.now = start + 1000;
    Receive(error, peer);
    auto lines = errorLines();
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[10], L"DHT.Error: 16 more suppressed");
    EXPECT_EQ(lines[11], L"DHT.Error from 10.0.0.5: boom");

    // When the errors stop, the maintenance pass tells the count.
    for (int i = 0; i < 12; ++i)
        Receive(error, peer); // 9 logged, 3 left out
    EXPECT_EQ(errorLines().size(), 21u);
    env.now = start + 2000;
    core.Maintain();
    lines = errorLines();
    ASSERT_EQ(lines.size(), 22u);
    EXPECT_EQ(lines.back(), L"DHT.Error: 3 more suppressed");
    core.Maintain();
    EXPECT_EQ(errorLines().size(), 22u); // told once
}

// Forged senders make a flood-guard refusal each: the refusals' lines share
// the node's budget with the error lines, and one line counts the rest.
TEST_F(DHTProcessing, FloodGuardLinesShareTheLogBudgetOfTheNode) {
    lt::entry q = QueryEntry("ping", "hh", peerId);
    auto linesOf = [&](const wchar_t* prefix) {
        std::vector<CStringW> lines;
        for (const auto& l : env.logs)
            if (l.Find(prefix) == 0) lines.push_back(l);
        return lines;
    };
    const DWORD start = env.now;
    Receive(std::string("d1:eli201e4:Boome1:y1:ee"), peer); // an error line takes one of the ten
    for (DWORD s = 0; s < 30; ++s) {
        env.now = start + 10 * s; // 30 senders, 51 pings each within 10 ms
        for (int i = 0; i < 51; ++i) {
            if (i == 50) env.now += 10;
            Receive(q, MakeSockAddr(0x0A000200 + s, 1));
        }
    }
    EXPECT_EQ(env.sent.size(), 30u * 51u); // every sender got its error reply
    EXPECT_EQ(linesOf(L"DHT.AntiHammer").size(), 9u);
    env.now = start + 1000;
    core.Maintain();
    const auto lines = linesOf(L"DHT.AntiHammer");
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines.back(), L"DHT.AntiHammer: 21 more suppressed");
    EXPECT_EQ(linesOf(L"DHT.Error").size(), 1u);
}

TEST(DHTFloodGuard, RemembersAtMostTheCapAndForgetsTheLeastRecentlySeen) {
    CDHTFloodGuard guard;
    auto sender = [](DWORD i) { return MakeSockAddr(0x0A000000 + i, 1); };
    auto countOf = [&](DWORD i) -> long {
        for (const auto& e : guard.Entries())
            if (SameIp(e.address, sender(i))) return long(e.count);
        return -1; // not remembered
    };
    const DWORD senders = DWORD(kHammerCap) + 100;
    for (DWORD i = 0; i < senders; ++i) {
        EXPECT_EQ(guard.Incoming(sender(i), 1000).verdict, CDHTFloodGuard::EVerdict::Pass);
        if (i == senders / 2) guard.Incoming(sender(0), 1000); // seen again: recent now
    }
    EXPECT_EQ(guard.Entries().size(), kHammerCap);
    EXPECT_EQ(countOf(0), 1);  // kept, with its count
    EXPECT_EQ(countOf(1), -1); // the 100 seen least recently are forgotten
    EXPECT_EQ(countOf(100), -1);
    EXPECT_EQ(countOf(101), 0);
    EXPECT_EQ(countOf(senders - 1), 0);
    EXPECT_TRUE(SameIp(guard.Entries().front().address, sender(101)));
}

TEST_F(DHTProcessing, QuietSendersAreForgottenAfterFifteenSeconds) {
    lt::entry q = QueryEntry("ping", "hh", peerId);
    Receive(q, peer);
    env.now += 15000;
    for (int i = 0; i < 3; ++i)
        core.CleanAntiHammer();
    EXPECT_EQ(core.FloodGuard().Entries().size(), 1u);
    env.now += 1;
    for (int i = 0; i < 3; ++i)
        core.CleanAntiHammer();
    EXPECT_TRUE(core.FloodGuard().Entries().empty());
}

TEST_F(DHTProcessing, RateGateSilencesQueriesAboveTheLimits) {
    core.SetRateLimits(2000.0f, 2000.0f);
    SDHTStatistics s;
    core.GetStatistics(s);
    EXPECT_FLOAT_EQ(s.upload_limit, 2000.0f);
    // 10000 bytes received in 1250 ms after a rate of 0: 800 bytes/s.
    std::string filler(9990, 'x');
    Receive(std::string(1, '\0') + filler, peer);
    Receive(std::string("\0\0\0\0\0\0\0\0\0", 9), peer);
    env.now += 1250;
    core.UpdateRates();
    core.GetStatistics(s);
    EXPECT_FLOAT_EQ(s.download_rate, 800.0f);
    lt::entry q = QueryEntry("ping", "rg", peerId);
    Receive(q, peer);
    EXPECT_EQ(env.sent.size(), 1u); // 800 < 2000: answered

    core.SetRateLimits(2000.0f, 700.0f);
    Receive(q, peer);
    EXPECT_EQ(env.sent.size(), 1u); // above the download limit: no answer, no error
    core.GetStatistics(s);
    EXPECT_TRUE(s.query_seen);
    core.SetRateLimits(1000.0f, 2000.0f); // the upload side: 1 answer of ~60 bytes is far below
    Receive(q, peer);
    EXPECT_EQ(env.sent.size(), 2u);
    // Rates move only after more than 1000 ms.
    env.now += 1000;
    core.UpdateRates();
    core.GetStatistics(s);
    EXPECT_TRUE(s.query_seen);
}

TEST_F(DHTProcessing, FloodFromManyAddressesKeepsMemoryBoundedAndAnswersOthers) {
    lt::entry q = QueryEntry("get_peers", "fl", peerId);
    q["a"]["info_hash"] = IdBytes(IdFromByte(0x12));
    for (DWORD i = 0; i < 40000; ++i) {
        Receive(q, MakeSockAddr(0x7F320000 + i, 1000)); // 127.50.x.y
        if (i % 1000 == 0) env.now += 100;
    }
    EXPECT_EQ(core.FloodGuard().Entries().size(), kHammerCap);
    env.sent.clear();
    lt::entry ping = QueryEntry("ping", "ok", peerId);
    Receive(ping, peer);
    ASSERT_EQ(env.sent.size(), 1u);
    EXPECT_EQ(Last().root.dict_find_string_value("y"), "r");
}

TEST_F(DHTProcessing, TorrentNodesAndBootstrapTextsAreQueuedWithValidPorts) {
    ASSERT_TRUE(core.AddBootstrapNode(L"router.example"));
    ASSERT_TRUE(core.AddBootstrapNode(L"router.example:7000"));
    EXPECT_FALSE(core.AddBootstrapNode(L"router.example:70000"));
    EXPECT_FALSE(core.AddBootstrapNode(L"router.example:0"));
    ASSERT_EQ(core.HostQueue().size(), 2u);
    EXPECT_EQ(core.HostQueue()[0].port, 6881);
    EXPECT_EQ(core.HostQueue()[1].port, 7000);
    core.HostQueue().clear();

    SDecoded nodes(
        "ll8:10.0.0.1i6881eel13:10.0.0.2:7000el13:10.0.0.3:7000i7001eel8:10.0.0.4el8:10.0.0.5i70000ee"
        "i5el8:10.0.0.6i6eee");
    NodeId hash = IdFromByte(0x31);
    core.AddTorrentNodes(nodes.root, hash);
    std::vector<std::pair<std::string, WORD>> expected = {
        {"10.0.0.1", 6881}, {"10.0.0.2", 7000}, {"10.0.0.3", 7001}, {"10.0.0.6", 6}};
    ASSERT_EQ(core.HostQueue().size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(core.HostQueue()[i].host, expected[i].first);
        EXPECT_EQ(core.HostQueue()[i].port, expected[i].second);
        EXPECT_EQ(core.HostQueue()[i].info_hash, hash);
    }
}

// A .torrent's nodes come from outside the program: an address on this
// host or its network, or of no single host, never reaches a table, also
// when a name resolves to it. The user's bootstrap nodes are the user's own.
TEST_F(DHTProcessing, TorrentNodesOnThisHostOrNetworkAreNotTaken) {
    const NodeId hash = IdFromByte(0x31);
    SDHTInfoHash* record = core.AddInfoHash(hash, false, true);
    ASSERT_NE(record, nullptr);
    SDecoded nodes("ll9:127.0.0.1i6881eel8:10.0.0.1i6881eel11:192.168.1.1i6881eel11:169.254.0.1i6881ee"
                   "l7:0.0.0.0i6881eel9:224.0.0.1i6881eel7:1.2.3.4i6881eel14:router.examplei6881eee");
    core.AddTorrentNodes(nodes.root, hash);
    ASSERT_TRUE(core.AddBootstrapNode(L"127.0.0.1:7000"));
    // As the service resolves them; the name stands for this host.
    SDHTHostEntry entry;
    while (core.PopHost(entry)) {
        const std::string resolved = entry.host == "router.example" ? "127.0.0.1" : entry.host;
        core.AddResolvedHost(entry, Addr(resolved.c_str(), entry.port), env.now);
    }
    std::vector<std::string> taken;
    for (const auto& list : record->Tables())
        for (const SDHTNode& n : list)
            taken.push_back(inet_ntoa(n.address.sin_addr));
    EXPECT_EQ(taken, std::vector<std::string>{"1.2.3.4"});
    bool bootstrapTaken = false;
    for (const auto& list : core.Master())
        for (const SDHTNode& n : list)
            bootstrapTaken = bootstrapTaken || SameEndpoint(n.address, Addr("127.0.0.1", 7000));
    EXPECT_TRUE(bootstrapTaken);
}

namespace {

std::vector<std::string> QueriesSent(const CFakeEnvironment& env) {
    std::vector<std::string> names;
    for (const auto& s : env.sent)
        names.emplace_back(SDecoded(s.bytes).root.dict_find_string_value("q"));
    return names;
}

} // namespace

TEST_F(DHTProcessing, MasterTableAloneSendsNoGetPeersAndAtMostThreeQueries) {
    for (BYTE i = 1; i <= 3; ++i)
        AddGood(IdFromByte(BYTE(0x10 * i), i), Addr("10.0.0.1", i));
    SDHTNode unconfirmed =
        CDHTRoutingTable::NewNode(IdFromByte(0x70, 9), Addr("10.0.0.9", 9), env.now - 300000);
    core.Master()[size_t(BucketIndex(own, unconfirmed.id))].push_back(unconfirmed);
    core.Maintain();
    EXPECT_EQ(QueriesSent(env), (std::vector<std::string>{"ping", "find_node"}));
    // With an own record: get_peers too, and per record its own three or four queries at most.
    env.sent.clear();
    core.AddInfoHash(IdFromByte(0x21), false, true);
    core.Maintain();
    EXPECT_EQ(QueriesSent(env), (std::vector<std::string>{"find_node", "get_peers"}));
}

TEST_F(DHTProcessing, GetPeersAndAnnounceIntervals) {
    NodeId hash = IdFromByte(0x21);
    SDHTInfoHash* r = core.AddInfoHash(hash, false, true);
    SDHTNodeTable& table = r->Tables();
    NodeId id = IdFromByte(0x22, 1);
    table[size_t(BucketIndex(own, id))].push_back(GoodNode(id, Addr("10.0.0.3", 3)));
    SDHTNode& n = table[size_t(BucketIndex(own, id))][0];
    n.last_find_node = env.now; // only get_peers and announce_peer are of interest here
    n.token = "tk";
    n.token_time = env.now;
    auto sentToNode = [&](const char* q) {
        for (const auto& s : env.sent)
            if (SameEndpoint(s.to, n.address) && SDecoded(s.bytes).root.dict_find_string_value("q") == q)
                return true;
        return false;
    };
    auto answer = [&] { n.pending = 0; }; // as an answer would

    env.sent.clear();
    core.Maintain(); // never asked: get_peers; announce waits (the node is busy)
    EXPECT_TRUE(sentToNode("get_peers"));
    answer();
    env.sent.clear();
    core.Maintain(); // now the announce with its token
    EXPECT_TRUE(sentToNode("announce_peer"));
    answer();
    DWORD announced = n.last_announce;
    DWORD asked = n.last_get_peers;

    env.now = asked + 899999;
    n.token_time = env.now;
    env.sent.clear();
    core.Maintain(); // (a find_node is due by now)
    answer();
    EXPECT_FALSE(sentToNode("get_peers"));
    env.now = asked + 900001;
    env.sent.clear();
    core.Maintain();
    EXPECT_TRUE(sentToNode("get_peers"));
    answer();
    n.state = ENodeState::GetPeers;

    // With 40 peers the hash is asked for only every 1800000 ms.
    for (DWORD i = 0; i < 40; ++i)
        core.AddPeer(*r, MakeSockAddr(0x0A050000 + i, 1));
    DWORD second = n.last_get_peers;
    env.now = second + 1000000;
    n.token_time = env.now;
    n.last_find_node = env.now;
    env.sent.clear();
    core.Maintain();
    answer();
    EXPECT_FALSE(sentToNode("get_peers"));
    // Announce again only after 3600000 ms.
    EXPECT_FALSE(sentToNode("announce_peer"));
    env.now = announced + 3600001;
    n.token_time = env.now;
    n.last_find_node = n.last_get_peers = env.now;
    n.state = ENodeState::GetPeers;
    for (auto& p : r->peers)
        p.last_seen = env.now;
    env.sent.clear();
    core.Maintain();
    EXPECT_TRUE(sentToNode("announce_peer"));
}

// A torrent of ours first known as public (a magnet link before its
// metadata, or a hash others announced to us before we added it) that turns
// out private is never announced and its peers are never given away; a later
// call that does not know yet changes nothing.
TEST_F(DHTProcessing, ATorrentFoundPrivateLaterIsNotAnnounced) {
    struct Case {
        const char* what;
        bool foreignFirst;
        bool foundPrivate;
    } cases[] = {
        {"magnet, public", false, false},
        {"magnet, private", false, true},
        {"announced by others first, then ours and private", true, true},
    };
    std::uint8_t next = 0x31;
    for (const Case& c : cases) {
        const NodeId hash = IdFromByte(next++);
        core.AddInfoHash(hash, false, !c.foreignFirst);
        core.AddPeer(*core.FindInfoHash(hash), Addr("10.1.1.1", 1));
        if (c.foundPrivate) core.AddInfoHash(hash, true, true);
        core.AddInfoHash(hash, false, true);
        SDHTInfoHash* r = core.FindInfoHash(hash);
        ASSERT_NE(r, nullptr) << c.what;
        EXPECT_EQ(bool(r->is_private), c.foundPrivate) << c.what;

        // A node of the hash's table that gave us a token: asked get_peers,
        // then announced to unless the torrent is private.
        const NodeId id = IdFromByte(0x22, next);
        const sockaddr_in at = Addr("10.0.0.3", next);
        SDHTNodeTable& table = r->Tables();
        table[size_t(BucketIndex(own, id))].push_back(GoodNode(id, at));
        SDHTNode& n = table[size_t(BucketIndex(own, id))].back();
        n.last_find_node = env.now;
        n.token = "tk";
        n.token_time = env.now;
        bool announced = false;
        for (int pass = 0; pass < 3; ++pass) {
            env.sent.clear();
            core.Maintain();
            n.pending = 0; // as an answer would
            for (const auto& s : env.sent)
                announced |= SameEndpoint(s.to, at) &&
                             SDecoded(s.bytes).root.dict_find_string_value("q") == "announce_peer";
        }
        EXPECT_EQ(announced, !c.foundPrivate) << c.what;

        lt::entry q = QueryEntry("get_peers", "gp", peerId);
        q["a"]["info_hash"] = IdBytes(hash);
        Receive(q, peer);
        EXPECT_EQ(bool(Last().root.dict_find_dict("r").dict_find("values")), !c.foundPrivate) << c.what;
        core.RemoveInfoHash(hash);
    }
}

// Values of a get_peers answer become peers the torrent dials: one from a
// node on the internet never names the local host or network, or an address
// that reaches no single host.
TEST_F(DHTProcessing, ValuesThatPointAtLocalServicesAreLeftOut) {
    const sockaddr_in far = Addr("5.6.7.8", 7000);
    SDHTNode& n = AddGood(peerId, far);
    NodeId hash = IdFromByte(0x99);
    core.AddInfoHash(hash, false, true);
    lt::entry answer = AnswerUpToGetPeers(n, far);
    ASSERT_FALSE(HasFailure());
    answer["r"]["token"] = "tk";
    lt::entry::list_type values;
    for (const sockaddr_in& v : {Addr("127.0.0.1", 22), Addr("0.0.0.0", 80), Addr("224.0.0.1", 80),
                                 Addr("255.255.255.255", 80), Addr("192.168.1.1", 80), Addr("8.8.4.4", 0),
                                 Addr("8.8.4.4", 6881)})
        values.emplace_back(CompactPeer(v));
    answer["r"]["values"] = values;
    Receive(answer, far);
    const std::vector<sockaddr_in> peers = core.GetPeers(hash);
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(GetSockAddrIp(peers[0]), GetSockAddrIp(Addr("8.8.4.4", 0)));
    EXPECT_EQ(GetSockAddrPort(peers[0]), 6881);
}
