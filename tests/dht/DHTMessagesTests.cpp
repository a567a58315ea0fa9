// KRPC messages byte for byte, tokens, compact forms and the decoder,
// including datagrams captured from a real libtorrent DHT node.
#include <gtest/gtest.h>

#include "tests/dht/DHTTestSupport.h"
#include "tests/support/TestSupport.h"

using namespace DHTTest;
namespace lt = libtorrent;

namespace {

// Two letters followed by two ASCII digits, each made by OR-ing 0x30 onto a number. The tests use
// it as the version string of our own node.
const std::string kTag = std::string("TX") + char(0x30 | 2) + char(0x30 | 1);
const NodeId kOwn = IdFromHex("000102030405060708090a0b0c0d0e0f10111213");
const NodeId kHash = IdFromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3");

// The explicit length keeps embedded zero bytes, which a plain char pointer would stop at.
std::string S(const char* s, size_t n) {
    return std::string(s, n);
}
// Builds a bencoded string: for example, "ab" becomes "2:ab".
std::string Len(const std::string& s) {
    return std::to_string(s.size()) + ":" + s;
}

std::string Fixture(const char* name) {
    return TestSupport::ReadBytes(TestSupport::SourceDir() + "/tests/dht/data/" + name);
}

} // namespace

TEST(DHTTransactions, CounterStartsAtOneAndSkipsZeroOnWrap) {
    CTransactionCounter c;
    EXPECT_EQ(c.Take(), 1u);
    EXPECT_EQ(c.Take(), 2u);
    // After 0xFFFFFFFF the counter wraps to 1, not 0, so 0 is never handed out as a transaction
    // id.
    c.SetNextForTests(0xFFFFFFFFu);
    EXPECT_EQ(c.Take(), 0xFFFFFFFFu);
    EXPECT_EQ(c.Take(), 1u);
    // The bytes come out lowest first: 0x04030201 becomes 01 02 03 04.
    EXPECT_EQ(TransactionBytes(0x04030201), S("\x01\x02\x03\x04", 4));

    struct {
        std::string t;
        TransactionKind kind;
        DWORD id;
    } cases[] = {{"", TransactionKind::Absent, 0},
                 {"ab", TransactionKind::FormatError, 0},
                 {S("\x01\x02\x03\x04", 4), TransactionKind::Value, 0x04030201},
                 {S("\x01\x02\x03\x04\x05", 5), TransactionKind::Value, 0x04030201}};
    for (const auto& c2 : cases) {
        SDecoded d("d1:t" + Len(c2.t) + "e");
        // Starting from 99 shows that the id is set to 0 when no value is read.
        DWORD id = 99;
        EXPECT_EQ(ReadTransaction(d.root.dict_find("t"), id), c2.kind) << c2.t;
        EXPECT_EQ(id, c2.id);
    }
    SDecoded intT("d1:ti5ee");
    DWORD id;
    EXPECT_EQ(ReadTransaction(intT.root.dict_find("t"), id), TransactionKind::FormatError);
    EXPECT_EQ(ReadTransaction(intT.root.dict_find("x"), id), TransactionKind::Absent);
}

TEST(DHTMessages, QueriesByteForByte) {
    const std::string t = TransactionBytes(0x11223344);
    const std::string id = "2:id20:" + IdBytes(kOwn);
    lt::entry ping = MakePingQuery(0x11223344, kOwn);
    // Bencoded dictionary keys appear in sorted order: a, q, t, v, y.
    EXPECT_EQ(EncodeMessage(ping, kTag), "d1:ad" + id + "e1:q4:ping1:t4:" + t + "1:v4:" + kTag + "1:y1:qe");

    lt::entry fn = MakeFindNodeQuery(0x11223344, kOwn, kHash);
    EXPECT_EQ(EncodeMessage(fn, kTag), "d1:ad" + id + "6:target20:" + IdBytes(kHash) +
                                           "e1:q9:find_node1:t4:" + t + "1:v4:" + kTag + "1:y1:qe");

    lt::entry gp = MakeGetPeersQuery(0x11223344, kOwn, kHash);
    EXPECT_EQ(EncodeMessage(gp, kTag), "d1:ad" + id + "9:info_hash20:" + IdBytes(kHash) +
                                           "e1:q9:get_peers1:t4:" + t + "1:v4:" + kTag + "1:y1:qe");

    // A token is sent back exactly as it came, whatever its length.
    lt::entry ap = MakeAnnouncePeerQuery(0x11223344, kOwn, kHash, 6881, S("\x00\xff\x10", 3));
    // The token includes a zero byte and 0xff and is written with its own length, 3.
    EXPECT_EQ(EncodeMessage(ap, kTag), "d1:ad" + id + "9:info_hash20:" + IdBytes(kHash) +
                                           "4:porti6881e5:token3:" + S("\x00\xff\x10", 3) +
                                           "e1:q13:announce_peer1:t4:" + t + "1:v4:" + kTag + "1:y1:qe");
}

TEST(DHTMessages, AnswersAndErrorsByteForByte) {
    // The query's "t" is copied unchanged, whatever its type.
    SDecoded q("d1:t2:xy1:y1:qe");
    lt::bdecode_node t = q.root.dict_find("t");
    lt::entry ping = MakeAnswer(t, kOwn);
    EXPECT_EQ(EncodeMessage(ping, kTag), "d1:rd2:id20:" + IdBytes(kOwn) + "e1:t2:xy1:v4:" + kTag + "1:y1:re");

    // A list as "t" is copied back unchanged.
    SDecoded qi("d1:tli1ei2eee");
    lt::entry odd = MakeAnswer(qi.root.dict_find("t"), kOwn);
    EXPECT_EQ(EncodeMessage(odd, kTag),
              "d1:rd2:id20:" + IdBytes(kOwn) + "e1:tli1ei2ee1:v4:" + kTag + "1:y1:re");

    lt::entry err = MakeErrorReply(t, "Invalid write token");
    EXPECT_EQ(EncodeMessage(err, kTag), "d1:el3:20319:Invalid write tokene1:t2:xy1:v4:" + kTag + "1:y1:ee");
    lt::entry emptyErr = MakeErrorReply(t, "");
    // An empty message is still written, as a zero-length string.
    EXPECT_EQ(EncodeMessage(emptyErr, kTag), "d1:el3:2030:e1:t2:xy1:v4:" + kTag + "1:y1:ee");
}

TEST(DHTMessages, CompactForms) {
    // 0x1AE1 is port 6881. The compact peer is four address bytes followed by the port, high byte
    // first.
    sockaddr_in a = Addr("1.2.3.4", 0x1AE1);
    EXPECT_EQ(CompactPeer(a), S("\x01\x02\x03\x04\x1a\xe1", 6));
    EXPECT_EQ(CompactNode(kHash, a), IdBytes(kHash) + S("\x01\x02\x03\x04\x1a\xe1", 6));
    sockaddr_in back;
    EXPECT_TRUE(ParseCompactPeer("\x01\x02\x03\x04\x1a\xe1", back));
    EXPECT_TRUE(SameEndpoint(back, a));
    // Port 0 is rejected.
    EXPECT_FALSE(ParseCompactPeer(S("\x01\x02\x03\x04\x00\x00", 6).c_str(), back)); // port 0
}

TEST(DHTMessages, DecodeNodes) {
    std::string two = CompactNode(kHash, Addr("1.2.3.4", 1)) + CompactNode(kOwn, Addr("5.6.7.8", 2));
    std::vector<SDHTNode> nodes;
    std::string error;
    EXPECT_TRUE(DecodeNodes(two, nodes, error));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[1].id, kOwn);
    EXPECT_EQ(GetSockAddrPort(nodes[1].address), 2);
    EXPECT_EQ(nodes[1].state, ENodeState::New);
    EXPECT_TRUE(error.empty());

    // 53 bytes is not a multiple of the 26 bytes per node, so the decode fails, clears the list
    // and sets the error text.
    EXPECT_FALSE(DecodeNodes(two + "x", nodes, error));
    EXPECT_TRUE(nodes.empty());
    EXPECT_EQ(error, "node list length does not match");

    std::string withPortZero = two + CompactNode(kHash, Addr("9.9.9.9", 0));
    // A node with port 0 is skipped, but the decode still succeeds.
    EXPECT_TRUE(DecodeNodes(withPortZero, nodes, error));
    EXPECT_EQ(nodes.size(), 2u);
}

TEST(DHTMessages, DecodeValues) {
    std::vector<sockaddr_in> peers;
    std::string error;
    SDecoded list("l6:" + S("\x01\x02\x03\x04\x00\x50", 6) + "7:" + S("\x01\x02\x03\x04\x00\x50\x00", 7) +
                  "i5e6:" + S("\x05\x06\x07\x08\x00\x00", 6) + "e");
    EXPECT_TRUE(DecodeValues(list.root, peers, error));
    // Port 0x0050 is 80.
    ASSERT_EQ(peers.size(), 1u); // the 7-byte string, the integer and the port-0 peer are skipped
    EXPECT_EQ(GetSockAddrPort(peers[0]), 80);

    // A single string holding two 6-byte peers is also accepted. It gives 2 peers, not 3, so this
    // call does not add to the earlier result.
    SDecoded str("12:" + S("\x01\x02\x03\x04\x00\x50\x05\x06\x07\x08\x00\x51", 12));
    EXPECT_TRUE(DecodeValues(str.root, peers, error));
    EXPECT_EQ(peers.size(), 2u);
    SDecoded bad("7:" + S("\x01\x02\x03\x04\x00\x50\x00", 7));
    EXPECT_FALSE(DecodeValues(bad.root, peers, error));
    EXPECT_EQ(error, "peer list length does not match");
}

TEST(DHTMessages, IdsOfAnyOtherLengthCountAsMissing) {
    SDecoded d("d2:id20:" + IdBytes(kHash) + "5:shorti5e4:tidy19:" + std::string(19, 'x') +
               "3:w2121:" + std::string(21, 'y') + "e");
    NodeId id;
    // Only a string of exactly 20 bytes is read as an id.
    EXPECT_TRUE(ReadNodeId(d.root, "id", id));
    EXPECT_EQ(id, kHash);
    for (const char* key : {"short", "tidy", "w21", "none"}) {
        EXPECT_FALSE(ReadNodeId(d.root, key, id)) << key;
        // A failed read leaves the id all zero.
        EXPECT_TRUE(id.is_all_zeros());
    }
}

TEST(DHTMessages, ClientNames) {
    EXPECT_EQ(ClientNameFromVersion("LT\x02\x08", kTag), L"libtorrent");
    EXPECT_EQ(ClientNameFromVersion("UT12", kTag), L"\u00B5Torrent");
    EXPECT_EQ(ClientNameFromVersion("GR", kTag), L"GetRight");
    EXPECT_EQ(ClientNameFromVersion("TX99", kTag), L"Trelvanix");
    // Client names are matched from the version string, and one shorter than 2 bytes gives an
    // empty name.
    EXPECT_EQ(ClientNameFromVersion("L", kTag), L""); // shorter than 2 bytes: ignored
    EXPECT_EQ(ClientNameFromVersion("", kTag), L"");
    EXPECT_EQ(ClientNameFromVersion("XY", kTag), L"");
}

TEST(DHTTokens, ProveTheAddressAndRotate) {
    CFakeEnvironment env;
    auto e = env.Make();
    DWORD now = 5000;
    CDHTTokens tokens(e.secureRandom, now);
    sockaddr_in a = Addr("10.1.2.3", 1000);
    sockaddr_in samePortOther = Addr("10.1.2.3", 2000);
    sockaddr_in other = Addr("10.1.2.4", 1000);
    std::string t = tokens.MakeToken(a, now);
    ASSERT_EQ(t.size(), 20u);
    // The token depends on the address but not the port, so another port on the same address
    // passes and another address fails.
    EXPECT_TRUE(tokens.CheckToken(t, samePortOther, now)); // the port plays no part
    EXPECT_FALSE(tokens.CheckToken(t, other, now));
    // Not the old "secret with the address in four bytes": tokens of two
    // addresses differ in far more than four bytes.
    std::string t2 = tokens.MakeToken(other, now);
    int differing = 0;
    for (size_t i = 0; i < 20; ++i)
        differing += t[i] != t2[i];
    EXPECT_GT(differing, 8);
    // A token one byte short or one byte long is refused.
    EXPECT_FALSE(tokens.CheckToken(t.substr(0, 19), a, now));
    EXPECT_FALSE(tokens.CheckToken(t + "x", a, now));

    // 300000 ms is one rotation. The previous secret is still accepted for one period, then
    // refused after a second rotation.
    now += 300000; // rotated once: the previous secret still counts
    std::string fresh = tokens.MakeToken(a, now);
    EXPECT_NE(fresh, t);
    EXPECT_TRUE(tokens.CheckToken(t, a, now));
    EXPECT_TRUE(tokens.CheckToken(fresh, a, now));
    now += 300000; // rotated twice: the first token is gone
    EXPECT_FALSE(tokens.CheckToken(t, a, now));
    EXPECT_TRUE(tokens.CheckToken(fresh, a, now));
}

TEST(DHTDecoder, LimitsDepthAndTokens) {
    lt::error_code ec;
    std::string deep = std::string(40, 'l') + std::string(40, 'e');
    EXPECT_FALSE(DecodeDatagram(deep, ec));
    EXPECT_TRUE(ec);
    std::string many = "l";
    for (int i = 0; i < 1500; ++i)
        many += "i1e";
    many += "e";
    ec.clear();
    EXPECT_FALSE(DecodeDatagram(many, ec));
    EXPECT_TRUE(ec);
    ec.clear();
    // A minimal dictionary decodes, but the same bytes without the closing "e" do not.
    EXPECT_TRUE(DecodeDatagram("d1:y1:qe", ec));
    EXPECT_FALSE(DecodeDatagram("d1:y1:q", ec)); // truncated
}

// Datagrams a libtorrent 2.0 DHT node (python3-libtorrent) sent on loopback;
// tests/dht/make_fixtures.py made them.
TEST(DHTDecoder, ReadsRealLibtorrentAnswers) {
    for (const char* name : {"lt_answer_ping.bin", "lt_answer_find_node.bin", "lt_answer_get_peers.bin",
                             "lt_answer_get_peers_values.bin", "lt_answer_announce_peer.bin"}) {
        SDecoded d(Fixture(name));
        ASSERT_EQ(d.root.type(), lt::bdecode_node::dict_t) << name;
        EXPECT_EQ(d.root.dict_find_string_value("y"), "r");
        NodeId id;
        EXPECT_TRUE(ReadNodeId(d.root.dict_find_dict("r"), "id", id)) << name;
        DWORD tid;
        // Our queries carry 4-byte transaction ids, and the answers copy them back.
        EXPECT_EQ(ReadTransaction(d.root.dict_find("t"), tid), TransactionKind::Value);
        EXPECT_EQ(ClientNameFromVersion(std::string(d.root.dict_find_string_value("v")), kTag),
                  L"libtorrent");
    }
    SDecoded fn(Fixture("lt_answer_find_node.bin"));
    std::vector<SDHTNode> nodes;
    std::string error;
    EXPECT_TRUE(
        DecodeNodes(std::string(fn.root.dict_find_dict("r").dict_find_string_value("nodes")), nodes, error));
    // The find_node answer holds one node, at 127.0.0.1.
    ASSERT_EQ(nodes.size(), 1u); // the fixture's own fake node, which the libtorrent node had learned
    EXPECT_EQ(nodes[0].id, IdFromHex("404142434445464748494a4b4c4d4e4f50515253"));
    EXPECT_EQ(GetSockAddrIp(nodes[0].address), 0x7F000001u);

    SDecoded gp(Fixture("lt_answer_get_peers.bin"));
    // The libtorrent node's token is 4 bytes long.
    EXPECT_EQ(gp.root.dict_find_dict("r").dict_find_string_value("token").size(), 4u);
    SDecoded gv(Fixture("lt_answer_get_peers_values.bin"));
    std::vector<sockaddr_in> peers;
    ASSERT_TRUE(DecodeValues(gv.root.dict_find_dict("r").dict_find("values"), peers, error));
    ASSERT_EQ(peers.size(), 1u);
    EXPECT_EQ(GetSockAddrIp(peers[0]), 0x7F000001u);
    EXPECT_EQ(GetSockAddrPort(peers[0]), 6881);
}

TEST(DHTDecoder, ReadsRealLibtorrentErrorsAndQueries) {
    SDecoded e(Fixture("lt_error_bad_token.bin"));
    EXPECT_EQ(e.root.dict_find_string_value("y"), "e");
    lt::bdecode_node list = e.root.dict_find_list("e");
    ASSERT_TRUE(list);
    // Here the error code is a bencoded integer.
    EXPECT_EQ(list.list_int_value_at(0), 203);
    EXPECT_EQ(list.list_string_value_at(1), "invalid token");

    SDecoded ap(Fixture("lt_query_announce_peer.bin"));
    EXPECT_EQ(ap.root.dict_find_string_value("q"), "announce_peer");
    lt::bdecode_node a = ap.root.dict_find_dict("a");
    NodeId hash;
    EXPECT_TRUE(ReadNodeId(a, "info_hash", hash));
    EXPECT_EQ(hash, IdFromHex("0123456789abcdef0123456789abcdef01234567"));
    EXPECT_EQ(a.dict_find_int_value("implied_port"), 1);
    EXPECT_EQ(a.dict_find_string_value("token"), "tok-from-fixture"); // our 16-byte token, echoed
    DWORD tid;
    // libtorrent's own transaction ids are 2 bytes: answers copy them unchanged.
    EXPECT_EQ(ReadTransaction(ap.root.dict_find("t"), tid), TransactionKind::FormatError);

    SDecoded gp(Fixture("lt_query_get_peers.bin"));
    EXPECT_EQ(gp.root.dict_find_string_value("q"), "get_peers");
    EXPECT_TRUE(ReadNodeId(gp.root.dict_find_dict("a"), "info_hash", hash));
}
