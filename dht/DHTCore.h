// The state and rules of the program's own DHT node, without threads or
// sockets: the master table, the info-hash records and the node list file.
// The clock, the random sources, the datagram sender and the log are
// injected, so every rule runs under a test's control. Not thread-safe:
// CDHTService guards it with its mutex.
#pragma once

#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CStringW.h"
#include "DHTMessages.h"
#include "DHTTypes.h"

namespace TrelvanixDHT {

struct SDHTEnvironment {
    std::function<DWORD()> now;                      // millisecond tick (timeGetTime)
    std::function<DWORD()> random;                   // jitter (rand())
    std::function<void(void*, size_t)> secureRandom; // secrets (getrandom)
    // Sends one datagram; true when the whole datagram went out.
    std::function<bool(const sockaddr_in&, const std::string&)> send;
    // A finished log line for the main window.
    std::function<void(const CStringW&)> log;

    // The system clock and random sources; nothing is sent or logged.
    static SDHTEnvironment System();
};

class CDHTCore {
public:
    CDHTCore(const NodeId& ownId, SDHTEnvironment env);
    virtual ~CDHTCore() = default;
    CDHTCore(const CDHTCore&) = delete;
    CDHTCore& operator=(const CDHTCore&) = delete;

    const NodeId& OwnId() const { return m_ownId; }
    DWORD Now() const { return m_env.now(); }
    const std::string& LastError() const { return m_lastError; }
    SDHTEnvironment& Environment() { return m_env; }

    // Tables and records.
    SDHTNodeTable& Master() { return m_master; }
    const SDHTNodeTable& Master() const { return m_master; }
    std::vector<SDHTInfoHash>& InfoHashes() { return m_infoHashes; }
    const std::vector<SDHTInfoHash>& InfoHashes() const { return m_infoHashes; }
    SDHTInfoHash* FindInfoHash(const NodeId& hash);

    // A node learned from another node's answer.
    void InsertNode(SDHTNode node, SDHTNodeTable& table);
    // A node that sent us a ping.
    void AddQueryingNode(const NodeId& id, SDHTNodeTable& table, const sockaddr_in& address);
    // The closest good nodes (answered, not timed out) to the target by XOR
    // distance, at most 8, closest first. Pointers stay valid until the table changes.
    std::vector<const SDHTNode*> CollectClosestNodes(const SDHTNodeTable& table, const NodeId& target) const;
    void AddPeer(SDHTInfoHash& record, const sockaddr_in& address);
    // Finds or makes the record; null when a foreign record is refused.
    SDHTInfoHash* AddInfoHash(const NodeId& hash, bool isPrivate, bool isOwn);
    void RemoveInfoHash(const NodeId& hash);
    void AgeTables();
    void AgeTable(SDHTNodeTable& table, bool remove);

    // A list of 8 or more overwrites its first timed-out node, else the node is dropped.
    static bool AddWithReplacement(SDHTNodeList& list, SDHTNode node);
    // A record with every stamp 0 but last_activity, state '*', nothing pending.
    static SDHTNode NewNode(const NodeId& id, const sockaddr_in& address, DWORD lastActivity);

    // Addresses: both carry the DHT port; the external one is what others see.
    void SetAddresses(const sockaddr_in& bind, const sockaddr_in& external);
    const sockaddr_in& BindAddress() const { return m_bindAddress; }
    const sockaddr_in& ExternalAddress() const { return m_externalAddress; }
    // A new external IPv4 address (network order): fills in or updates our own entry in list 0.
    void SetExternalIp(in_addr_t address);

    // "NodeList.txt" in the data folder (ending in '/').
    bool SaveNodeList(const CStringW& folder);
    bool LoadNodeList(const CStringW& folder);

    // The host queue (capped; entries beyond the cap are dropped).
    bool QueueHost(SDHTHostEntry entry);
    std::deque<SDHTHostEntry>& HostQueue() { return m_hosts; }

protected:
    DWORD Jitter() { return m_env.random() & 0x3FFFF; }
    bool IsMaster(const SDHTNodeTable& table) const { return &table == &m_master; }

    SDHTEnvironment m_env;
    NodeId m_ownId;
    SDHTNodeTable m_master;
    std::vector<SDHTInfoHash> m_infoHashes;
    std::deque<SDHTHostEntry> m_hosts;
    std::string m_lastError;
    sockaddr_in m_bindAddress{};
    sockaddr_in m_externalAddress{};
    bool m_nodeListLoaded = false;
};

// The text form of one node in the node list: 40 hex digits, a tab, the
// port right-aligned in five places, a tab, the dotted address.
CStringW FormatNodeListValue(const SDHTNode& node);
// Reads one value; false when it has no tab or gives no usable address or port.
bool ParseNodeListValue(const CStringW& value, SDHTNode& node);

} // namespace TrelvanixDHT
