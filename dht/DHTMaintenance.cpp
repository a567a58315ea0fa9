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

void CDHTCore::MarkQueried(SDHTNode& node, ENodeState state) {
    node.last_activity = Now();
    node.pending = 1;
    node.state = state;
    node.transaction_id = m_transactions.Take();
}

void CDHTCore::SendPing(SDHTNodeTable& table) {
    DWORD now = Now();
    SDHTNode* chosen = nullptr;
    DWORD chosenAge = 0;
    for (int i = kUnconfirmedList; i >= 0; --i)
        for (auto& n : table[size_t(i)]) {
            if (n.confirmed || n.pending) continue;
            DWORD age = StampAge(now, n.last_activity);
            if (!chosen || age > chosenAge) {
                chosen = &n;
                chosenAge = age;
            }
        }
    if (!chosen || chosenAge < 300000) return;
    MarkQueried(*chosen, ENodeState::Ping);
    chosen->confirmed = 0;
    lt::entry q = MakePingQuery(chosen->transaction_id, m_ownId);
    SendMessage(q, chosen->address);
}

// Among the answered, idle nodes of lists 1 to 160: one never asked (stamp
// 0) at once, else the one asked longest ago; at most 17 are looked at.
SDHTNode* CDHTCore::ChooseForQuery(SDHTNodeTable& table, DWORD SDHTNode::*stamp) {
    DWORD now = Now();
    SDHTNode* chosen = nullptr;
    DWORD chosenAge = 0;
    int seen = 0;
    for (int i = 1; i < kUnconfirmedList; ++i)
        for (auto& n : table[size_t(i)]) {
            if (!n.confirmed || n.pending) continue;
            if (n.*stamp == 0) return &n;
            DWORD age = StampAge(now, n.*stamp);
            if (!chosen || age > chosenAge) {
                chosen = &n;
                chosenAge = age;
            }
            if (++seen >= 17) return chosen;
        }
    return chosen;
}

void CDHTCore::SendFindNode(SDHTInfoHash* record, SDHTNodeTable& table) {
    SDHTNode* node = ChooseForQuery(table, &SDHTNode::last_find_node);
    if (!node) return;
    DWORD now = Now();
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
    MarkQueried(*node, ENodeState::FindNode);
    node->last_find_node = now;
    node->target = record ? record->info_hash : NodeId();
    lt::entry q = MakeFindNodeQuery(node->transaction_id, m_ownId, target);
    SendMessage(q, node->address);
}

void CDHTCore::SendGetPeers(SDHTInfoHash* record, SDHTNodeTable& table) {
    SDHTNode* node = ChooseForQuery(table, &SDHTNode::last_get_peers);
    if (!node) return;
    DWORD now = Now();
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
    MarkQueried(*node, ENodeState::GetPeers);
    node->last_get_peers = now;
    node->target = hash;
    lt::entry q = MakeGetPeersQuery(node->transaction_id, m_ownId, hash);
    SendMessage(q, node->address);
}

void CDHTCore::SendAnnouncePeer(SDHTInfoHash& record, SDHTNodeTable& table) {
    DWORD now = Now();
    SDHTNode* chosen = nullptr;
    DWORD chosenAge = 0;
    int changes = 10;
    for (int i = 1; i < kUnconfirmedList && !(chosen && chosen->last_announce == 0); ++i)
        for (auto& n : table[size_t(i)]) {
            if (!n.confirmed || n.pending || n.token.empty() || n.state == ENodeState::Announce) continue;
            if (n.last_announce == 0) {
                chosen = &n;
                break;
            }
            DWORD age = StampAge(now, n.last_announce);
            if (!chosen || age > chosenAge) {
                chosen = &n;
                chosenAge = age;
                if (--changes == 0 && age < 3600000) return;
            }
        }
    if (!chosen) return;
    if (chosen->last_announce != 0 && chosenAge < 3600000) return;
    MarkQueried(*chosen, ENodeState::Announce);
    chosen->last_announce = now;
    lt::entry q =
        MakeAnnouncePeerQuery(chosen->transaction_id, m_ownId, record.info_hash, m_listenPort, chosen->token);
    SendMessage(q, chosen->address);
}

void CDHTCore::Maintain() {
    m_tokens.Rotate(Now());
    SendPing(m_master);
    SendFindNode(nullptr, m_master);
    SendGetPeers(nullptr, m_master);
    for (auto& r : m_infoHashes) {
        if (!r.is_own) continue;
        SDHTNodeTable& table = r.Tables();
        SendPing(table);
        SendFindNode(&r, table);
        SendGetPeers(&r, table);
        if (!r.is_private) SendAnnouncePeer(r, table);
    }
    AgeTables();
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
