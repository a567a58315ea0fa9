// The rules of a node table (the master table it owns, or an info hash's
// table): how nodes go in, which are returned to a query, how they age.
#pragma once

#include <string>
#include <vector>

#include "dht/DHTTypes.h"

namespace TrelvanixDHT {

struct SDHTEnvironment;

class CDHTRoutingTable {
public:
    // The clock and jitter come from env, which must outlive the table.
    CDHTRoutingTable(const NodeId& ownId, const SDHTEnvironment& env);
    CDHTRoutingTable(const CDHTRoutingTable&) = delete;
    CDHTRoutingTable& operator=(const CDHTRoutingTable&) = delete;

    SDHTNodeTable& Master() { return m_master; }
    const SDHTNodeTable& Master() const { return m_master; }
    bool IsMaster(const SDHTNodeTable& table) const { return &table == &m_master; }

    // A node learned from another node's answer. An odd case (a zero id,
    // our own id, an info hash's table) is noted in note; the others leave
    // it as it is.
    void Insert(SDHTNode node, SDHTNodeTable& table, std::string& note);
    // A node that sent us a ping.
    void AddQuerying(const NodeId& id, SDHTNodeTable& table, const sockaddr_in& address, std::string& note);
    // The closest good nodes (answered, not timed out) to the target by XOR
    // distance, at most 8, closest first. Pointers stay valid until the table changes.
    std::vector<const SDHTNode*> Closest(const SDHTNodeTable& table, const NodeId& target) const;
    // Tokens older than 500 s are forgotten; a node whose query waits for
    // more than 90 s times out (state TimedOut), or goes with remove set or
    // in the unconfirmed list.
    void Age(SDHTNodeTable& table, bool remove, DWORD now) const;
    // Whether Age changes this node now.
    static bool NeedsAgeing(const SDHTNode& node, DWORD now) {
        return (node.token_time != 0 && OlderThan(now, node.token_time, 500000)) ||
               (node.pending && OlderThan(now, node.last_activity, 90000));
    }
    // Age for node k of list index of a table; true when it was removed.
    static bool AgeNode(SDHTNodeList& list, int index, size_t k, bool remove, DWORD now);

    // A list of 8 or more overwrites its first timed-out node, else the node is dropped.
    static bool AddWithReplacement(SDHTNodeList& list, SDHTNode node);
    static void ReserveList(SDHTNodeList& list);
    // A record with every stamp 0 but last_activity, state New, nothing pending.
    static SDHTNode NewNode(const NodeId& id, const sockaddr_in& address, DWORD lastActivity);

private:
    DWORD Jitter() const;

    NodeId m_ownId;
    const SDHTEnvironment& m_env;
    SDHTNodeTable m_master;
};

} // namespace TrelvanixDHT
