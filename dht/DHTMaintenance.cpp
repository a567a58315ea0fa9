// The DHT node's periodic work: whom to query, host entries, rates, and
// the operations the rest of the program calls.
#include <cstdlib>
#include <cstring>

#include <arpa/inet.h>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "dht/DHTCore.h"

namespace lt = libtorrent;

namespace TrelvanixDHT {

void CDHTCore::MarkQueried(SDHTNode& node, ENodeState state, DWORD now) {
    node.last_activity = now;
    node.pending = 1;
    node.state = state;
    node.transaction_id = m_transactions.Take();
}

// A pass looks at every node of a table once: the four queries choose from
// what this finds, and the ageing changes only the nodes it noted. The
// choices are those of looking through the lists for each query in turn.
void CDHTCore::ScanTable(SDHTNodeTable& table, DWORD now, STableScan& scan) {
    scan.ping = nullptr;
    scan.pingAge = 0;
    scan.pingList = 0;
    scan.answered.clear();
    scan.ageing.clear();
    for (int i = 0; i < kListCount; ++i) {
        auto& list = table[size_t(i)];
        for (size_t k = 0; k < list.size(); ++k) {
            SDHTNode& n = list[k];
            if (!n.confirmed && !n.pending) {
                // The ping goes to the oldest; on a tie to the one found
                // first going from list 161 down to list 0.
                const DWORD age = StampAge(now, n.last_activity);
                if (!scan.ping || age > scan.pingAge || (age == scan.pingAge && i > scan.pingList)) {
                    scan.ping = &n;
                    scan.pingAge = age;
                    scan.pingList = i;
                }
            }
            if (i >= 1 && i < kUnconfirmedList && n.confirmed && !n.pending) scan.answered.push_back(&n);
            if (CDHTRoutingTable::NeedsAgeing(n, now)) scan.ageing.emplace_back(i, k);
        }
    }
}

void CDHTCore::SendPing(STableScan& scan, DWORD now) {
    // Among the nodes that are neither answered nor waiting: the one idle
    // longest, once it has been idle for 300 s.
    if (!scan.ping || scan.pingAge < 300000) return;
    SDHTNode* chosen = scan.ping;
    MarkQueried(*chosen, ENodeState::Ping, now);
    chosen->confirmed = 0;
    lt::entry q = MakePingQuery(chosen->transaction_id, m_ownId);
    SendMessage(q, chosen->address);
}

// Among the answered, idle nodes of lists 1 to 160: one never asked (stamp
// 0) at once, else the one asked longest ago; at most 17 are looked at.
// (A node a query of this pass went to waits for its answer now.)
SDHTNode* CDHTCore::ChooseForQuery(const STableScan& scan, DWORD SDHTNode::*stamp, DWORD now) {
    SDHTNode* chosen = nullptr;
    DWORD chosenAge = 0;
    int seen = 0;
    for (SDHTNode* n : scan.answered) {
        if (n->pending) continue;
        if (n->*stamp == 0) return n;
        DWORD age = StampAge(now, n->*stamp);
        if (!chosen || age > chosenAge) {
            chosen = n;
            chosenAge = age;
        }
        if (++seen >= 17) return chosen;
    }
    return chosen;
}

void CDHTCore::SendFindNode(SDHTInfoHash* record, SDHTNodeTable& table, const STableScan& scan, DWORD now) {
    SDHTNode* node = ChooseForQuery(scan, &SDHTNode::last_find_node, now);
    if (!node) return;
    bool never = node->last_find_node == 0;
    if (!never && StampAge(now, node->last_find_node) < 600000) return;
    NodeId target = m_ownId;
    if (!m_routing.IsMaster(table) && !never) {
        target = node->id;
        bool found = false;
        for (int i = 1; i < kUnconfirmedList && !found; ++i)
            for (const auto& n : table[size_t(i)])
                if (&n != node) {
                    target = n.id;
                    found = true;
                    break;
                }
    }
    MarkQueried(*node, ENodeState::FindNode, now);
    node->last_find_node = now;
    node->target = record ? record->info_hash : NodeId();
    lt::entry q = MakeFindNodeQuery(node->transaction_id, m_ownId, target);
    SendMessage(q, node->address);
}

void CDHTCore::SendGetPeers(SDHTInfoHash* record, const STableScan& scan, DWORD now) {
    SDHTNode* node = ChooseForQuery(scan, &SDHTNode::last_get_peers, now);
    if (!node) return;
    bool never = node->last_get_peers == 0;
    DWORD age = StampAge(now, node->last_get_peers);
    if (record && !never && age < 1800000 && record->peers.size() >= kForeignPeerCap) return;
    if (!never && age < 900000) return;
    NodeId hash;
    if (record) {
        hash = record->info_hash;
    } else {
        if (m_infoHashes.empty()) return;
        if (m_getPeersIndex >= m_infoHashes.size()) m_getPeersIndex = 0;
        const SDHTInfoHash* pick = nullptr;
        while (m_getPeersIndex < m_infoHashes.size()) {
            const SDHTInfoHash& r = m_infoHashes[m_getPeersIndex++];
            if (r.is_own && r.peers.size() < kForeignPeerCap) {
                pick = &r;
                break;
            }
        }
        if (!pick) return;
        hash = pick->info_hash;
    }
    MarkQueried(*node, ENodeState::GetPeers, now);
    node->last_get_peers = now;
    node->target = hash;
    lt::entry q = MakeGetPeersQuery(node->transaction_id, m_ownId, hash);
    SendMessage(q, node->address);
}

void CDHTCore::SendAnnouncePeer(SDHTInfoHash& record, const STableScan& scan, DWORD now) {
    SDHTNode* chosen = nullptr;
    DWORD chosenAge = 0;
    int changes = 10;
    for (SDHTNode* n : scan.answered) {
        if (n->pending || n->token.empty() || n->state == ENodeState::Announce) continue;
        if (n->last_announce == 0) {
            chosen = n;
            break;
        }
        DWORD age = StampAge(now, n->last_announce);
        if (!chosen || age > chosenAge) {
            chosen = n;
            chosenAge = age;
            if (--changes == 0 && age < 3600000) return;
        }
    }
    if (!chosen) return;
    if (chosen->last_announce != 0 && chosenAge < 3600000) return;
    MarkQueried(*chosen, ENodeState::Announce, now);
    chosen->last_announce = now;
    lt::entry q =
        MakeAnnouncePeerQuery(chosen->transaction_id, m_ownId, record.info_hash, m_listenPort, chosen->token);
    SendMessage(q, chosen->address);
}

void CDHTCore::MaintainTable(SDHTInfoHash* record, SDHTNodeTable& table, DWORD now) {
    ScanTable(table, now, m_scan);
    SendPing(m_scan, now);
    SendFindNode(record, table, m_scan, now);
    SendGetPeers(record, m_scan, now);
    if (record && !record->is_private) SendAnnouncePeer(*record, m_scan, now);
    // The ageing (after the queries, as the pass's last step): the master
    // table's nodes time out, an own record's go. Last noted first, so that
    // a removal leaves the places of the others.
    for (auto it = m_scan.ageing.rbegin(); it != m_scan.ageing.rend(); ++it)
        CDHTRoutingTable::AgeNode(table[size_t(it->first)], it->first, it->second, record != nullptr, now);
}

void CDHTCore::Maintain() {
    const DWORD now = Now();
    m_tokens.Rotate(now);
    MaintainTable(nullptr, m_master, now);
    for (auto& r : m_infoHashes)
        if (r.is_own && r.tables) MaintainTable(&r, *r.tables, now);
    AgeRecords(false, now);
    CleanAntiHammer();
    LogSuppressedLines();
    UpdateRates();
}

void CDHTCore::UpdateRates() {
    DWORD now = Now();
    DWORD elapsed = now - m_lastRateUpdate;
    if (elapsed <= 1000 || elapsed > 0x80000000u) return;
    m_lastRateUpdate = now;
    float f = 1.0f / (float(elapsed) * 0.001f);
    m_statistics.upload_rate = float(m_bytesSent) * f * 0.1f + m_statistics.upload_rate * 0.9f;
    m_statistics.download_rate = float(m_bytesReceived) * f * 0.1f + m_statistics.download_rate * 0.9f;
    m_statistics.messages_sent_per_second = float(m_messagesSent) * f;
    m_statistics.messages_received_per_second = float(m_messagesReceived) * f;
    m_statistics.total_bytes_sent += m_bytesSent;
    m_statistics.total_bytes_received += m_bytesReceived;
    m_bytesSent = m_bytesReceived = m_messagesSent = m_messagesReceived = 0;
    m_statistics.query_seen = 0;
}

void CDHTCore::SetRateLimits(float upload, float download) {
    m_uploadLimit = upload;
    m_downloadLimit = download;
}

void CDHTCore::GetStatistics(SDHTStatistics& statistics) const {
    statistics = m_statistics;
    statistics.upload_limit = m_uploadLimit.load();
    statistics.download_limit = m_downloadLimit.load();
    statistics.info_hash_count = std::uint32_t(m_infoHashes.size());
    statistics.info_hash_cap = std::uint32_t(kInfoHashCap);
}

std::vector<sockaddr_in> CDHTCore::GetPeers(const NodeId& infoHash) {
    std::vector<sockaddr_in> out;
    if (SDHTInfoHash* r = FindInfoHash(infoHash))
        for (const auto& p : r->peers)
            out.push_back(p.address);
    return out;
}

bool CDHTCore::GetInfoHashTables(const NodeId& infoHash, SDHTTableCopy& copy) {
    SDHTInfoHash* r = FindInfoHash(infoHash);
    if (!r) return false;
    if (r->tables)
        copy.tables = *r->tables;
    else
        for (auto& list : copy.tables)
            list.clear();
    copy.peers = r->peers;
    copy.first_peer_delay = r->first_peer_delay;
    return true;
}

// Host entries.

bool CDHTCore::PopHost(SDHTHostEntry& entry) {
    if (m_hosts.empty()) return false;
    entry = std::move(m_hosts.front());
    m_hosts.pop_front();
    return true;
}

void CDHTCore::AddResolvedHost(const SDHTHostEntry& entry, const sockaddr_in& address, DWORD passNow) {
    // Checked on the address the name resolved to: a name of the file's
    // choosing may stand for this host as well as a number.
    if (entry.outside &&
        !IsDialableOutsidePeer(boost::asio::ip::address_v4(GetSockAddrIp(address)), entry.port))
        return;
    SDHTNodeTable* table = &m_master;
    if (!entry.info_hash.is_all_zeros())
        if (SDHTInfoHash* r = FindInfoHash(entry.info_hash); r && r->is_own) table = &r->Tables();
    sockaddr_in a = address;
    a.sin_family = AF_INET;
    a.sin_port = htons(entry.port);
    auto& list = (*table)[kUnconfirmedList];
    for (const auto& n : list)
        if (SameIp(n.address, a)) return;
    CDHTRoutingTable::AddWithReplacement(list, CDHTRoutingTable::NewNode(NodeId(), a, passNow - 290000));
}

namespace {

// A port text as atoi reads it; 0 when it is no port (outside 1..65535).
WORD PortFromText(const char* text) {
    long v = std::atol(text);
    return v >= 1 && v <= 65535 ? WORD(v) : 0;
}

} // namespace

bool CDHTCore::AddBootstrapNode(const CStringW& text) {
    std::string narrow = WideToUtf8(text);
    SDHTHostEntry e;
    size_t colon = narrow.find(':');
    if (colon == std::string::npos) {
        e.host = narrow;
        e.port = 6881;
    } else {
        e.host = narrow.substr(0, colon);
        e.port = PortFromText(narrow.c_str() + colon + 1);
    }
    return QueueHost(std::move(e));
}

void CDHTCore::AddTorrentNodes(const lt::bdecode_node& nodes, const NodeId& infoHash) {
    if (nodes.type() != lt::bdecode_node::list_t) return;
    for (int i = 0; i < nodes.list_size(); ++i) {
        lt::bdecode_node item = nodes.list_at(i);
        if (item.type() != lt::bdecode_node::list_t || item.list_size() < 1) continue;
        SDHTHostEntry e;
        e.info_hash = infoHash;
        std::string host(item.list_string_value_at(0));
        size_t colon = host.find(':');
        if (colon != std::string::npos) {
            e.port = PortFromText(host.c_str() + colon + 1);
            host.resize(colon);
        }
        std::int64_t port = item.list_int_value_at(1, 0);
        if (port != 0) e.port = port >= 1 && port <= 65535 ? WORD(port) : 0;
        e.host = std::move(host);
        e.outside = true;
        QueueHost(std::move(e)); // no usable port, no host: not queued
    }
}

} // namespace TrelvanixDHT
