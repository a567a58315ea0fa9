// The state and rules of the program's own DHT node, without threads or
// sockets: the master table, the info-hash records and the node list file.
// The clock, the random sources, the datagram sender and the log are
// injected, so every rule runs under a test's control. Not thread-safe:
// CDHTService guards it with its mutex.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/CStringW.h"
#include "dht/DHTFloodGuard.h"
#include "dht/DHTLogLimit.h"
#include "dht/DHTMessages.h"
#include "dht/DHTRoutingTable.h"
#include "dht/DHTTypes.h"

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
    // The rules of the master table and the info hashes' tables.
    CDHTRoutingTable& Routing() { return m_routing; }
    std::vector<SDHTInfoHash>& InfoHashes() { return m_infoHashes; }
    const std::vector<SDHTInfoHash>& InfoHashes() const { return m_infoHashes; }
    SDHTInfoHash* FindInfoHash(const NodeId& hash);

    void AddPeer(SDHTInfoHash& record, const sockaddr_in& address);
    // Finds or makes the record; null when a foreign record is refused. A
    // torrent of ours that turns out private (a magnet link's metadata, or a
    // hash others announced before we had it) makes its record private; a
    // private record stays private.
    SDHTInfoHash* AddInfoHash(const NodeId& hash, bool isPrivate, bool isOwn);
    void RemoveInfoHash(const NodeId& hash);
    // Ages the master table, the own records' tables and every record's peers.
    void AgeTables();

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
    bool PopHost(SDHTHostEntry& entry);
    // A resolved host goes into list 161 of its table (passNow: the time the
    // resolution pass started).
    void AddResolvedHost(const SDHTHostEntry& entry, const sockaddr_in& address, DWORD passNow);
    // "host" or "host:port" (6881 without a port).
    bool AddBootstrapNode(const CStringW& text);
    // A torrent's "nodes" list: [[host, port], ...].
    void AddTorrentNodes(const libtorrent::bdecode_node& nodes, const NodeId& infoHash);

    // Settings of the running node.
    void SetVersion(const std::string& tag) { m_version = tag; }
    const std::string& Version() const { return m_version; }
    void SetListenPort(WORD port) { m_listenPort = port; }
    void SetRateLimits(float upload, float download);
    void GetStatistics(SDHTStatistics& statistics) const;
    std::vector<sockaddr_in> GetPeers(const NodeId& infoHash);
    bool GetInfoHashTables(const NodeId& infoHash, SDHTTableCopy& copy);
    CTransactionCounter& Transactions() { return m_transactions; }

    // One received datagram from an address (counted; processed when it can be a message).
    void ReceiveDatagram(const char* data, size_t length, const sockaddr_in& from);
    // A datagram that the sender had taken and counted as sent did not go out after all.
    void UncountSent(size_t bytes) {
        m_bytesSent -= DWORD(bytes);
        --m_messagesSent;
    }
    void ProcessMessage(const char* data, size_t length);
    const sockaddr_in& CurrentSender() const { return m_sender; }
    const CStringW& ClientName() const { return m_clientName; }

    // Flood guard: true when the message is to be dropped (the first time a
    // sender is over the rate, it gets the error reply).
    bool CheckAntiHammer(const sockaddr_in& sender, const libtorrent::bdecode_node& t);
    void CleanAntiHammer() { m_floodGuard.Clean(Now()); }
    const CDHTFloodGuard& FloodGuard() const { return m_floodGuard; }

    // One maintenance pass: the queries of the master table and of each own
    // record, ageing, flood-guard cleanup, the count of error lines left out,
    // and rates.
    void Maintain();
    void UpdateRates();

protected:
    DWORD Jitter() { return m_env.random() & 0x3FFFF; }
    SDHTNodeTable* TableOf(SDHTInfoHash* record) { return record ? &record->Tables() : &m_master; }

    void SendMessage(libtorrent::entry& message, const sockaddr_in& to);
    void SendErrorReply(const libtorrent::bdecode_node& t, const sockaddr_in& to);
    void Log(const CStringW& line) { m_env.log(line); }

    void OnAnswer(const libtorrent::bdecode_node& message);
    void OnQuery(const libtorrent::bdecode_node& message);
    void OnError(const libtorrent::bdecode_node& message);
    bool AnswerPing(const libtorrent::bdecode_node& a, const libtorrent::bdecode_node& t);
    bool AnswerFindNode(const libtorrent::bdecode_node& a, const libtorrent::bdecode_node& t);
    bool AnswerGetPeers(const libtorrent::bdecode_node& a, const libtorrent::bdecode_node& t);
    bool AnswerAnnouncePeer(const libtorrent::bdecode_node& a, const libtorrent::bdecode_node& t);
    void OnGotNodes(const NodeId& target, SDHTNodeTable& table, const libtorrent::bdecode_node& nodes);
    void OnGotPeers(const libtorrent::bdecode_node& values, SDHTInfoHash& record);
    std::string CompactNodes(const SDHTNodeTable& table, const NodeId& target) const;

    // The node a query went to: same transaction (or id), same address, still waiting.
    SDHTNode* FindNodeByTransaction(const libtorrent::bdecode_node& t, SDHTNodeTable& table,
                                    const NodeId& id);
    SDHTNode* FindNodeAnywhere(const libtorrent::bdecode_node& t, const NodeId& id, SDHTInfoHash** record);
    // Any node with this id, in the master table and the records' tables.
    SDHTNode* FindNodeById(const NodeId& id, SDHTNodeTable** table);
    SDHTNode* FindPendingInUnconfirmed(SDHTNodeTable& table);
    // Moves an answering node out of list 161; null when it cannot go anywhere.
    SDHTNode* Promote(SDHTNodeTable& table, SDHTNode* node, const NodeId& id);

    // What one look at every node of a table found (see ScanTable).
    struct STableScan {
        SDHTNode* ping = nullptr; // the node the ping would go to
        DWORD pingAge = 0;
        int pingList = 0;
        std::vector<SDHTNode*> answered;            // answered, idle nodes of lists 1 to 160, in order
        std::vector<std::pair<int, size_t>> ageing; // (list, place) of the nodes the ageing changes
    };
    void ScanTable(SDHTNodeTable& table, DWORD now, STableScan& scan);
    // A table's queries and ageing in one pass (record: null for the master table).
    void MaintainTable(SDHTInfoHash* record, SDHTNodeTable& table, DWORD now);
    // The records' peers and the foreign records age; with ownTables the
    // own records' tables too.
    void AgeRecords(bool ownTables, DWORD now);
    void SendPing(STableScan& scan, DWORD now);
    void SendFindNode(SDHTInfoHash* record, SDHTNodeTable& table, const STableScan& scan, DWORD now);
    void SendGetPeers(SDHTInfoHash* record, const STableScan& scan, DWORD now);
    void SendAnnouncePeer(SDHTInfoHash& record, const STableScan& scan, DWORD now);
    SDHTNode* ChooseForQuery(const STableScan& scan, DWORD SDHTNode::*stamp, DWORD now);
    void MarkQueried(SDHTNode& node, ENodeState state, DWORD now);
    // Logs how many error and flood-guard lines the budget left out, once
    // their second has ended.
    void LogSuppressedLines();

    SDHTEnvironment m_env;
    NodeId m_ownId;
    CDHTRoutingTable m_routing;
    SDHTNodeTable& m_master; // the routing table's
    std::vector<SDHTInfoHash> m_infoHashes;
    std::unordered_map<NodeId, size_t> m_infoHashIndex; // hash -> position in m_infoHashes
    std::deque<SDHTHostEntry> m_hosts;
    std::string m_lastError;
    sockaddr_in m_bindAddress{};
    sockaddr_in m_externalAddress{};
    bool m_nodeListLoaded = false;

    std::string m_version = "TX00";
    std::string m_sendBuffer;           // the datagram being sent
    libtorrent::bdecode_node m_message; // the datagram being handled, decoded
    WORD m_listenPort = 0;
    CTransactionCounter m_transactions;
    CDHTTokens m_tokens;
    sockaddr_in m_sender{};
    CStringW m_clientName;
    CDHTFloodGuard m_floodGuard;
    // Error messages of other nodes and the flood guard's refusals are
    // logged at most 10 a second together, from all senders together.
    CDHTLogLimit m_logLimit{10};
    size_t m_getPeersIndex = 0;
    STableScan m_scan; // reused by every pass

    // Traffic of the current rate period and the statistics.
    DWORD m_bytesSent = 0, m_bytesReceived = 0, m_messagesSent = 0, m_messagesReceived = 0;
    SDHTStatistics m_statistics;
    std::atomic<float> m_uploadLimit{2000.0f}, m_downloadLimit{2000.0f};
    DWORD m_lastRateUpdate = 0;
};

// The text form of one node in the node list: 40 hex digits, a tab, the
// port right-aligned in five places, a tab, the dotted address.
CStringW FormatNodeListValue(const SDHTNode& node);
// Reads one value; false when it has no tab or gives no usable address or port.
bool ParseNodeListValue(const CStringW& value, SDHTNode& node);

} // namespace TrelvanixDHT
