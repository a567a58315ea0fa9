// Routing table, info-hash records and their ageing, with a test clock.
#include <gtest/gtest.h>

#include "tests/dht/DHTTestSupport.h"

using namespace DHTTest;

namespace {

// Each test gets a fresh core whose own id is 80 00..00 on the fake clock. It also gets a note
// string that Insert and AddQuerying fill with their warnings, and the tests compare note right
// after the call that should set it.
class DHTTables : public CCoreTest {
protected:
    std::string note; // what the table noted of an odd node
};

// An id at a given list of the own id 0x80 00..00: flip bit (160 - list).
NodeId IdInList(const NodeId& own, int list, BYTE tail = 0) {
    // Starts from the own id and flips exactly one bit, so the id's first difference from own, and
    // so its list, is fixed by that bit.
    NodeId id = own;
    int bit = 160 - list; // 0 = most significant bit of byte 0
    // Example: list 150 gives bit 10, so byte 1 is XORed with 0x80 >> 2 = 0x20, and the id becomes
    // 80 20 00 .. tail.
    id[bit / 8] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
    // For list > 8 the flipped bit lies in bytes 0..18, so changes to byte 19 sit below the first
    // differing bit; for list <= 8 the flipped bit is in byte 19 itself and the tail would disturb
    // it.
    if (list > 8) id[19] ^= tail; // vary the id without changing its list
    return id;
}

} // namespace

// The cases show BucketIndex as 160 minus the position of the first differing bit (0 = top bit of
// byte 0), and 0 for equal ids. Example: 0x12 and 0x13 first differ at bit 7, giving 153.
TEST(DHTBucketIndex, CountsSharedLeadingBits) {
    struct {
        NodeId a, b;
        int expected;
    } cases[] = {
        {IdFromByte(0x12, 0x34), IdFromByte(0x12, 0x34), 0},
        {IdFromByte(0x12, 0x34), IdFromByte(0x12, 0x35), 1},   // last bit differs
        {IdFromByte(0x12, 0x34), IdFromByte(0x92, 0x34), 160}, // first bit differs
        {IdFromByte(0x12, 0x34), IdFromByte(0x13, 0x34), 153}, // 8th bit
        {IdFromByte(0x00, 0x00), IdFromByte(0x00, 0x80), 8},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BucketIndex(c.a, c.b), c.expected);
        // Each pair is also checked reversed, since the result depends only on the XOR of the two
        // ids.
        EXPECT_EQ(BucketIndex(c.b, c.a), c.expected);
    }
}

// Eight inserts fill list 150. A ninth node with no timed-out slot is dropped; once slots 2 and 5
// are timed out, it takes the first of them.
TEST_F(DHTTables, NinthNodeReplacesFirstTimedOutNodeOrIsDropped) {
    const int list = 150;
    for (BYTE i = 1; i <= 8; ++i) {
        SDHTNode n;
        n.id = IdInList(own, list, i);
        n.address = Addr("10.0.0.1", WORD(1000 + i));
        core.Routing().Insert(n, core.Master(), note);
    }
    ASSERT_EQ(core.Master()[list].size(), 8u);
    SDHTNode ninth;
    ninth.id = IdInList(own, list, 9);
    ninth.address = Addr("10.0.0.9", 9);
    // The first attempt, made while all eight are live, must leave the list unchanged.
    core.Routing().Insert(ninth, core.Master(), note);
    EXPECT_EQ(core.Master()[list].size(), 8u);
    for (const auto& n : core.Master()[list])
        EXPECT_NE(n.id, ninth.id);

    core.Master()[list][2].state = ENodeState::TimedOut;
    core.Master()[list][5].state = ENodeState::TimedOut;
    core.Routing().Insert(ninth, core.Master(), note);
    ASSERT_EQ(core.Master()[list].size(), 8u);
    // The replacement happens in place at index 2, so the other seven keep their order, and slot 5
    // stays timed out.
    EXPECT_EQ(core.Master()[list][2].id, ninth.id);
    EXPECT_EQ(core.Master()[list][2].state, ENodeState::New);
    EXPECT_EQ(core.Master()[list][5].state, ENodeState::TimedOut);
}

// Insert resets the caller's start values, refuses a zero id and the own id with the "B" warnings,
// keeps an existing record, and notes inserts into an info hash's table.
TEST_F(DHTTables, InsertNodeRulesAndStartValues) {
    // With this jitter the new node's last_activity becomes now + 262143.
    env.jitter = 0xFFFFFFFF; // masked to 0x3FFFF
    SDHTNode zero;
    core.Routing().Insert(zero, core.Master(), note);
    EXPECT_EQ(note, "Zero ID Warning B");

    SDHTNode n;
    n.id = IdInList(own, 100, 1);
    n.address = Addr("10.1.2.3", 4000);
    // These fields are set on purpose: Insert must not carry any of them into the stored node.
    n.confirmed = 1;
    n.state = ENodeState::GetPeers;
    n.token = "junk";
    core.Routing().Insert(n, core.Master(), note);
    ASSERT_EQ(core.Master()[100].size(), 1u);
    const SDHTNode& in = core.Master()[100][0];
    EXPECT_EQ(in.last_activity, env.now + 0x3FFFF);
    EXPECT_EQ(in.state, ENodeState::New);
    EXPECT_FALSE(in.confirmed);
    EXPECT_TRUE(in.token.empty());
    EXPECT_TRUE(in.target.is_all_zeros());

    // A known id keeps its record and address.
    n.address = Addr("10.9.9.9", 1);
    // The same id at a new address finds its record, so the port stays 4000 and no second entry
    // appears.
    core.Routing().Insert(n, core.Master(), note);
    ASSERT_EQ(core.Master()[100].size(), 1u);
    EXPECT_EQ(GetSockAddrPort(core.Master()[100][0].address), 4000);

    // With a target the list is the distance to the target, and the target is not kept.
    SDHTNode t;
    t.target = IdFromByte(0x01);
    t.id = IdFromByte(0x01, 0x01);
    t.address = Addr("10.0.0.7", 7);
    // Worked example: target 01 00..00 and id 01 00..01 differ first at bit 159, giving list 1.
    // Against the own id 80.. the list would be 160.
    core.Routing().Insert(t, core.Master(), note);
    ASSERT_EQ(core.Master()[1].size(), 1u);
    EXPECT_TRUE(core.Master()[1][0].target.is_all_zeros());

    SDHTNode same;
    same.id = own;
    same.address = Addr("10.0.0.8", 8);
    core.Routing().Insert(same, core.Master(), note);
    EXPECT_EQ(note, "Impersonation Warning B");

    SDHTInfoHash* r = core.AddInfoHash(IdFromByte(0x33), false, true);
    SDHTNode other;
    other.id = IdFromByte(0x44);
    other.address = Addr("10.0.0.9", 9);
    // The same Insert call used on a record's Tables() instead of Master() reports that table kind
    // in note.
    core.Routing().Insert(other, r->Tables(), note);
    EXPECT_EQ(note, "Adding Node into info hash table");
}

// AddQuerying lets an unconfirmed node's address follow the sender, but once confirmed the address
// is fixed. Neither case makes a second record. Zero and own ids give the "A" warnings, distinct
// from Insert's "B".
TEST_F(DHTTables, QueryingNodeNeverMovesAConfirmedNode) {
    NodeId id = IdInList(own, 120, 1);
    core.Routing().AddQuerying(id, core.Master(), Addr("10.0.0.1", 1000), note);
    ASSERT_EQ(core.Master()[120].size(), 1u);
    core.Routing().AddQuerying(id, core.Master(), Addr("10.0.0.2", 2000), note);
    EXPECT_EQ(GetSockAddrPort(core.Master()[120][0].address), 2000); // unconfirmed: follows
    core.Master()[120][0].confirmed = 1;
    core.Routing().AddQuerying(id, core.Master(), Addr("10.6.6.6", 666), note);
    EXPECT_EQ(GetSockAddrPort(core.Master()[120][0].address), 2000);
    EXPECT_EQ(core.Master()[120].size(), 1u);

    core.Routing().AddQuerying(NodeId(), core.Master(), Addr("10.0.0.3", 3), note);
    EXPECT_EQ(note, "Zero ID Warning A");
    core.Routing().AddQuerying(own, core.Master(), Addr("10.0.0.3", 3), note);
    EXPECT_EQ(note, "Impersonation Warning A");
}

// Closest returns good, confirmed nodes other than the own id, sorted by XOR distance to the
// target, from all lists but kUnconfirmedList.
TEST_F(DHTTables, ClosestNodesAreTheNearestGoodOnesByXor) {
    NodeId target = IdFromHex("7000000000000000000000000000000000000000");
    // 12 good nodes at increasing distances, spread over lists in a shuffled order.
    std::vector<NodeId> ids;
    for (int i = 0; i < 12; ++i) {
        NodeId id = target;
        // 1 + (i*7) % 12 for i = 0..11 gives 1,8,3,10,5,12,7,2,9,4,11,6, a permutation of 1..12
        // because 7 and 12 share no factor.
        id[0] ^= static_cast<std::uint8_t>(1 + (i * 7) % 12); // distances 1..12 in byte 0
        ids.push_back(id);
        // Bytes 0x71..0x7C all differ from own's 0x80 in the top bit, so each of these twelve
        // lands in list 160. The direct push_back bypasses Insert's limit of eight.
        core.Master()[size_t(BucketIndex(own, id))].push_back(GoodNode(id, Addr("10.0.0.1", WORD(100 + i))));
    }
    // Closer ones that must not be returned: timed out, unconfirmed, our own id.
    NodeId bad1 = target, bad2 = target;
    // bad1 and bad2 match the target in byte 0, so their distance is smaller than any good node's
    // and only their state can exclude them.
    bad1[19] ^= 1;
    bad2[19] ^= 2;
    core.Master()[size_t(BucketIndex(own, bad1))].push_back(
        GoodNode(bad1, Addr("10.0.0.2", 1), ENodeState::TimedOut));
    core.Master()[size_t(BucketIndex(own, bad2))].push_back(
        GoodNode(bad2, Addr("10.0.0.2", 2), ENodeState::New, false));
    // BucketIndex(own, own) is 0, so the own entry goes into list 0, where SetExternalIp also puts
    // it.
    core.Master()[0].push_back(GoodNode(own, Addr("10.0.0.2", 3)));
    // A node in the unconfirmed list is never returned.
    core.Master()[kUnconfirmedList].push_back(GoodNode(target, Addr("10.0.0.2", 4)));

    auto got = core.Routing().Closest(core.Master(), target);
    // Twelve good candidates yield eight, nearest first: byte-0 distances 1 through 8.
    ASSERT_EQ(got.size(), 8u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(int(static_cast<BYTE>(got[i]->id[0] ^ target[0])), int(i + 1)) << i;
        EXPECT_NE(got[i]->id, own);
    }
    // Exactly the target id is a distance of 0: returned first.
    core.Master()[size_t(BucketIndex(own, target))].push_back(GoodNode(target, Addr("10.0.0.3", 5)));
    got = core.Routing().Closest(core.Master(), target);
    EXPECT_EQ(got[0]->id, target);
    // An empty table gives an empty result.
    EXPECT_TRUE(core.Routing().Closest(SDHTNodeTable(), target).empty());
}

// Peers are keyed by IP alone, and a repeat IP takes the newer port. first_peer_delay is the time
// from AddInfoHash to the first peer (12500 ms here). Each record kind has its own peer cap. The
// external address is never stored.
TEST_F(DHTTables, PeersOneEntryPerAddressWithCaps) {
    SDHTInfoHash* foreign = core.AddInfoHash(IdFromByte(1), false, false);
    ASSERT_NE(foreign, nullptr);
    env.now += 12500;
    core.AddPeer(*foreign, Addr("10.0.0.1", 1000));
    core.AddPeer(*foreign, Addr("10.0.0.1", 2000));
    ASSERT_EQ(foreign->peers.size(), 1u);
    EXPECT_EQ(GetSockAddrPort(foreign->peers[0].address), 2000);
    EXPECT_EQ(foreign->first_peer_delay, 12500u);
    for (int i = 2; i <= 60; ++i)
        core.AddPeer(*foreign, Addr(("10.0.1." + std::to_string(i)).c_str(), 1));
    EXPECT_EQ(foreign->peers.size(), kForeignPeerCap);

    SDHTInfoHash* own_ = core.AddInfoHash(IdFromByte(2), false, true);
    for (DWORD i = 0; i < kOwnPeerCap + 50; ++i)
        core.AddPeer(*own_, MakeSockAddr(0x0A000000 + i, 1));
    EXPECT_EQ(own_->peers.size(), kOwnPeerCap);

    // Our own external address is never a peer.
    sockaddr_in ext = Addr("192.0.2.1", 1505);
    core.SetAddresses(Addr("0.0.0.0", 1505), ext);
    SDHTInfoHash* third = core.AddInfoHash(IdFromByte(3), false, false);
    // The external address has port 1505 and this one 6881, so the refusal goes by IP.
    // first_peer_delay stays 0 because no peer was added.
    core.AddPeer(*third, Addr("192.0.2.1", 6881));
    EXPECT_TRUE(third->peers.empty());
    EXPECT_EQ(third->first_peer_delay, 0u);
}

TEST_F(DHTTables, ForeignRecordIsRefusedOnlyWhileMoreThan5000Exist) {
    // Byte 19 = 1 keeps these ids apart from the IdFromByte ids below, whose byte 19 is 0.
    for (DWORD i = 0; i < kInfoHashCap; ++i) {
        NodeId h;
        std::memcpy(h.data(), &i, 4);
        h[19] = 1;
        ASSERT_NE(core.AddInfoHash(h, false, false), nullptr);
    }
    EXPECT_EQ(core.InfoHashes().size(), 5000u);
    // The refusal checks for more than 5000 existing records: at 5000 one more is accepted, at
    // 5001 the next is refused, while AddInfoHash(h, true, true) is still accepted.
    EXPECT_NE(core.AddInfoHash(IdFromByte(0xAA), false, false), nullptr); // 5000 exist: accepted
    EXPECT_EQ(core.AddInfoHash(IdFromByte(0xAB), false, false), nullptr); // 5001 exist: refused
    EXPECT_NE(core.AddInfoHash(IdFromByte(0xAC), true, true), nullptr);   // own: always
    EXPECT_EQ(core.InfoHashes().size(), 5002u);
}

// After RemoveInfoHash the record stays as a non-own record without tables until ageing drops its
// last peer. A peer goes only when its age exceeds 3600000 ms.
TEST_F(DHTTables, ReleasedRecordLivesUntilItsLastPeerExpires) {
    NodeId h = IdFromByte(0x42);
    SDHTInfoHash* r = core.AddInfoHash(h, false, true);
    core.AddPeer(*r, Addr("10.0.0.1", 1));
    env.now += 1000000;
    core.AddPeer(*r, Addr("10.0.0.2", 2));
    core.RemoveInfoHash(h);
    r = core.FindInfoHash(h);
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->is_own);
    EXPECT_EQ(r->tables, nullptr);

    // Trace: the first peer came at 1000000 and now is 4600000, an age of exactly 3600000. One
    // more ms removes it, and 1000000 more takes the second peer and then the record.
    env.now += 3600000 - 1000000; // first peer exactly 3600000 old: stays
    core.AgeTables();
    ASSERT_NE(core.FindInfoHash(h), nullptr);
    EXPECT_EQ(core.FindInfoHash(h)->peers.size(), 2u);
    env.now += 1;
    core.AgeTables();
    ASSERT_NE(core.FindInfoHash(h), nullptr);
    EXPECT_EQ(core.FindInfoHash(h)->peers.size(), 1u);
    env.now += 1000000;
    core.AgeTables();
    EXPECT_EQ(core.FindInfoHash(h), nullptr);
}

// Ages are unsigned differences of 32-bit stamps, so a wrap in between still counts correctly. A
// pending node times out past 90000 ms. The master table marks it TimedOut, while the unconfirmed
// list and an info hash's table drop it. Tokens clear past 500000 ms.
TEST_F(DHTTables, AgeingTimesOutAcrossTheClockWrapAndSparesFutureStamps) {
    env.now = 0xFFFFFFFFu - 50000; // 50 s before the 32-bit wrap
    SDHTInfoHash* r = core.AddInfoHash(IdFromByte(0x42), false, true);
    auto pendingNode = [&](BYTE tail, DWORD lastActivity) {
        SDHTNode n = GoodNode(IdInList(own, 140, tail), Addr("10.0.0.1", tail), ENodeState::FindNode);
        n.pending = 1;
        n.last_activity = lastActivity;
        n.last_find_node = lastActivity;
        return n;
    };
    core.Master()[140].push_back(pendingNode(1, env.now));          // will time out after the wrap
    // After 90001 ms this stamp is still 109999 ms ahead, and ageing leaves the node pending.
    core.Master()[140].push_back(pendingNode(2, env.now + 200000)); // stamped in the future
    core.Master()[kUnconfirmedList].push_back(pendingNode(3, env.now));
    r->Tables()[140].push_back(pendingNode(4, env.now));
    SDHTNode withToken = GoodNode(IdInList(own, 141, 5), Addr("10.0.0.1", 5));
    withToken.token = "abcd";
    withToken.token_time = env.now;
    core.Master()[141].push_back(withToken);

    // now becomes 39999 after the wrap, yet the age computes to 90000.
    env.now += 90000; // wraps; ages exactly 90000: nothing yet
    core.AgeTables();
    EXPECT_EQ(core.Master()[140][0].state, ENodeState::FindNode);
    EXPECT_EQ(core.Master()[kUnconfirmedList].size(), 1u);
    EXPECT_EQ(r->Tables()[140].size(), 1u);

    env.now += 1;
    core.AgeTables();
    const SDHTNode& timedOut = core.Master()[140][0];
    // A timed-out node also loses its pending flag, its confirmation and its last_find_node stamp.
    EXPECT_EQ(timedOut.state, ENodeState::TimedOut);
    EXPECT_FALSE(timedOut.pending);
    EXPECT_FALSE(timedOut.confirmed);
    EXPECT_EQ(timedOut.last_find_node, 0u);
    EXPECT_EQ(core.Master()[140][1].state, ENodeState::FindNode); // its stamp is still ahead
    EXPECT_TRUE(core.Master()[kUnconfirmedList].empty());
    EXPECT_TRUE(r->Tables()[140].empty());
    EXPECT_EQ(core.Master()[141][0].token, "abcd");

    // The token was stamped at the start: 90001 + 409999 + 1 = 500001 ms have passed. At 90001 ms
    // it was kept.
    env.now += 500000 - 90001 + 1; // token 500001 ms old
    core.AgeTables();
    EXPECT_TRUE(core.Master()[141][0].token.empty());
    EXPECT_EQ(core.Master()[141][0].token_time, 0u);
}

TEST_F(DHTTables, ExternalAddressMakesOrMovesOurOwnEntry) {
    // The own id appears in list 0 with this IP. A second call moves that one entry instead of
    // adding another.
    core.SetExternalIp(htonl(0xC0000201));
    ASSERT_EQ(core.Master()[0].size(), 1u);
    EXPECT_EQ(core.Master()[0][0].id, own);
    EXPECT_EQ(GetSockAddrIp(core.Master()[0][0].address), 0xC0000201u);
    core.SetExternalIp(htonl(0xC0000202));
    ASSERT_EQ(core.Master()[0].size(), 1u);
    EXPECT_EQ(GetSockAddrIp(core.Master()[0][0].address), 0xC0000202u);
}

// QueueHost stops at kHostQueueCap and returns false when full. It also refuses a port of 0 even
// with an empty queue.
TEST_F(DHTTables, HostQueueIsCapped) {
    for (size_t i = 0; i < kHostQueueCap + 10; ++i)
        core.QueueHost({"host" + std::to_string(i), 6881, NodeId()});
    EXPECT_EQ(core.HostQueue().size(), kHostQueueCap);
    EXPECT_FALSE(core.QueueHost({"late", 6881, NodeId()}));
    core.HostQueue().clear();
    EXPECT_FALSE(core.QueueHost({"host", 0, NodeId()})); // no port
}
