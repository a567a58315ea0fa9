/*
 * Keeps node tables as lists indexed by BucketIndex: the master table it owns, or any table a
 * caller passes. Insert and AddQuerying place nodes learned from answers or pings, Closest picks
 * nodes for an answer, and Age expires tokens and stale queries. Clock and jitter come from the
 * shared environment.
 */
#include "dht/DHTRoutingTable.h"

#include <algorithm>

#include "dht/DHTCore.h"

namespace TrelvanixDHT {

CDHTRoutingTable::CDHTRoutingTable(const NodeId& ownId, const SDHTEnvironment& env)
    : m_ownId(ownId), m_env(env) {
    for (auto& list : m_master)
        list.reserve(kListCapacity);
}

DWORD CDHTRoutingTable::Jitter() const {
    // The mask keeps the low 18 bits, 0 to 262143; with the millisecond clock that Age's 90000 and
    // 500000 limits imply, a new node's first stamp lies up to about 262 s ahead.
    return m_env.random() & 0x3FFFF;
}

SDHTNode CDHTRoutingTable::NewNode(const NodeId& id, const sockaddr_in& address, DWORD lastActivity) {
    SDHTNode n;
    n.id = id;
    n.address = address;
    n.address.sin_family = AF_INET;
    n.last_activity = lastActivity;
    return n;
}

void CDHTRoutingTable::ReserveList(SDHTNodeList& list) {
    // A list never moves its records while it holds fewer than
    // kListCapacity, so pointers to them stay valid while others are added.
    if (list.capacity() < kListCapacity) list.reserve(kListCapacity);
}

bool CDHTRoutingTable::AddWithReplacement(SDHTNodeList& list, SDHTNode node) {
    // Below capacity the node is appended. A full list reuses its first TimedOut slot, or the node
    // is dropped and false is returned; Insert and AddQuerying ignore that result.
    if (list.size() < kListCapacity) {
        ReserveList(list);
        list.push_back(std::move(node));
        return true;
    }
    for (auto& n : list)
        if (n.state == ENodeState::TimedOut) {
            n = std::move(node);
            return true;
        }
    return false;
}

void CDHTRoutingTable::Insert(SDHTNode node, SDHTNodeTable& table, std::string& note) {
    if (node.id.is_all_zeros()) {
        note = "Zero ID Warning B";
        return;
    }
    // A node already in any list below kUnconfirmedList is silently ignored, with no note.
    for (int i = 0; i < kUnconfirmedList; ++i)
        for (const auto& n : table[size_t(i)])
            if (n.id == node.id) return;
    int index;
    // A zero target means the node belongs to our own routing, so it is bucketed by distance from
    // our id; otherwise it is bucketed by the target it was found for.
    if (node.target.is_all_zeros()) {
        index = BucketIndex(m_ownId, node.id);
        if (IsMaster(table)) {
            if (index == 0) note = "Impersonation Warning B";
        } else {
            note = "Adding Node into info hash table";
        }
    } else {
        index = BucketIndex(node.target, node.id);
        node.target.clear();
    }
    // (A node with this id in lists 0-160 was ruled out above, so the list
    // cannot hold it: a confirmed node is never re-pointed from here.)
    SDHTNode fresh = NewNode(node.id, node.address, m_env.now() + Jitter());
    AddWithReplacement(table[size_t(index)], std::move(fresh));
}

void CDHTRoutingTable::AddQuerying(const NodeId& id, SDHTNodeTable& table, const sockaddr_in& address,
                                   std::string& note) {
    if (id.is_all_zeros()) {
        note = "Zero ID Warning A";
        return;
    }
    int index = BucketIndex(m_ownId, id);
    if (index == 0) note = "Impersonation Warning A";
    auto& list = table[size_t(index)];
    for (auto& n : list)
        if (n.id == id) {
            // An unverified datagram never moves a node that has answered us.
            if (!n.confirmed) n.address = address;
            return;
        }
    AddWithReplacement(list, NewNode(id, address, m_env.now() + Jitter()));
}

std::vector<const SDHTNode*> CDHTRoutingTable::Closest(const SDHTNodeTable& table,
                                                       const NodeId& target) const {
    std::vector<const SDHTNode*> good;
    for (int i = 0; i < kUnconfirmedList; ++i)
        for (const auto& n : table[size_t(i)])
            if (n.confirmed && n.state != ENodeState::TimedOut && !n.id.is_all_zeros() && n.id != m_ownId)
                good.push_back(&n);
    // Ordering is by XOR distance to the target, so with more than kMaxNodesInAnswer candidates
    // only the closest few are sorted and the rest are cut off.
    auto closer = [&](const SDHTNode* a, const SDHTNode* b) { return (a->id ^ target) < (b->id ^ target); };
    if (good.size() > kMaxNodesInAnswer) {
        std::partial_sort(good.begin(), good.begin() + kMaxNodesInAnswer, good.end(), closer);
        good.resize(kMaxNodesInAnswer);
    } else {
        std::sort(good.begin(), good.end(), closer);
    }
    return good;
}

bool CDHTRoutingTable::AgeNode(SDHTNodeList& list, int index, size_t k, bool remove, DWORD now) {
    SDHTNode& n = list[k];
    if (n.token_time != 0 && OlderThan(now, n.token_time, 500000)) {
        n.token.clear();
        n.token_time = 0;
    }
    // A query pending over 90000 with removal asked, or in the unconfirmed list, erases the node;
    // otherwise it stays as TimedOut with its query stamps reset, free for AddWithReplacement to
    // reuse.
    if (n.pending && OlderThan(now, n.last_activity, 90000)) {
        if (remove || index == kUnconfirmedList) {
            list.erase(list.begin() + std::ptrdiff_t(k));
            return true;
        }
        n.confirmed = 0;
        n.pending = 0;
        n.last_announce = n.last_get_peers = n.last_find_node = 0;
        n.state = ENodeState::TimedOut;
    }
    return false;
}

void CDHTRoutingTable::Age(SDHTNodeTable& table, bool remove, DWORD now) const {
    for (int i = 0; i < kListCount; ++i) {
        auto& list = table[size_t(i)];
        // k advances only when nothing was erased, because erase shifts the next node into slot k.
        for (size_t k = 0; k < list.size();)
            if (!NeedsAgeing(list[k], now) || !AgeNode(list, i, k, remove, now)) ++k;
    }
}

} // namespace TrelvanixDHT
