// Routing table and info-hash records of the DHT node.
#include <algorithm>

#include "dht/DHTCore.h"
#include "dht/DHTRandom.h"
#include "platform/Sync.h"

namespace TrelvanixDHT {

sockaddr_in MakeSockAddr(DWORD hostOrderIp, WORD port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(hostOrderIp);
    a.sin_port = htons(port);
    return a;
}

SDHTInfoHash::SDHTInfoHash(const SDHTInfoHash& o)
    : info_hash(o.info_hash), peers(o.peers),
      tables(o.tables ? std::make_unique<SDHTNodeTable>(*o.tables) : nullptr), is_private(o.is_private),
      is_own(o.is_own), values_start(o.values_start), added_time(o.added_time),
      first_peer_delay(o.first_peer_delay) {}

SDHTInfoHash& SDHTInfoHash::operator=(const SDHTInfoHash& o) {
    if (this != &o) *this = SDHTInfoHash(o);
    return *this;
}

SDHTNodeTable& SDHTInfoHash::Tables() {
    // The lists get their room on their first record (ReserveList): most of
    // a torrent's 162 lists stay empty, and 500 torrents would otherwise
    // hold 80000 empty buffers.
    if (!tables) tables = std::make_unique<SDHTNodeTable>();
    return *tables;
}

SDHTEnvironment SDHTEnvironment::System() {
    SDHTEnvironment env;
    env.now = [] { return timeGetTime(); };
    auto jitter = std::make_shared<CJitterRandom>();
    env.random = [jitter] { return (*jitter)(); };
    env.secureRandom = &SecureRandomBytes;
    env.send = [](const sockaddr_in&, const std::string&) { return false; };
    env.log = [](const CStringW&) {};
    return env;
}

namespace {

SDHTEnvironment Completed(SDHTEnvironment env) {
    if (env.now && env.random && env.secureRandom && env.send && env.log) return env;
    SDHTEnvironment sys = SDHTEnvironment::System();
    if (!env.now) env.now = sys.now;
    if (!env.random) env.random = sys.random;
    if (!env.secureRandom) env.secureRandom = sys.secureRandom;
    if (!env.send) env.send = sys.send;
    if (!env.log) env.log = sys.log;
    return env;
}

} // namespace

CDHTCore::CDHTCore(const NodeId& ownId, SDHTEnvironment env)
    : m_env(Completed(std::move(env))), m_ownId(ownId), m_tokens(m_env.secureRandom, m_env.now()) {
    for (auto& list : m_master)
        list.reserve(kListCapacity);
    m_infoHashes.reserve(100);
    m_bindAddress.sin_family = AF_INET;
    m_externalAddress.sin_family = AF_INET;
    m_lastRateUpdate = Now();
}

SDHTInfoHash* CDHTCore::FindInfoHash(const NodeId& hash) {
    auto it = m_infoHashIndex.find(hash);
    return it == m_infoHashIndex.end() ? nullptr : &m_infoHashes[it->second];
}

SDHTNode CDHTCore::NewNode(const NodeId& id, const sockaddr_in& address, DWORD lastActivity) {
    SDHTNode n;
    n.id = id;
    n.address = address;
    n.address.sin_family = AF_INET;
    n.last_activity = lastActivity;
    return n;
}

void CDHTCore::ReserveList(SDHTNodeList& list) {
    // A list never moves its records while it holds fewer than
    // kListCapacity, so pointers to them stay valid while others are added.
    if (list.capacity() < kListCapacity) list.reserve(kListCapacity);
}

bool CDHTCore::AddWithReplacement(SDHTNodeList& list, SDHTNode node) {
    if (list.size() < kListCapacity) {
        ReserveList(list);
        list.push_back(std::move(node));
        return true;
    }
    for (auto& n : list)
        if (n.state == 't') {
            n = std::move(node);
            return true;
        }
    return false;
}

void CDHTCore::InsertNode(SDHTNode node, SDHTNodeTable& table) {
    if (node.id.is_all_zeros()) {
        m_lastError = "Zero ID Warning B";
        return;
    }
    for (int i = 0; i < kUnconfirmedList; ++i)
        for (const auto& n : table[size_t(i)])
            if (n.id == node.id) return;
    int index;
    if (node.target.is_all_zeros()) {
        index = BucketIndex(m_ownId, node.id);
        if (IsMaster(table)) {
            if (index == 0) m_lastError = "Impersonation Warning B";
        } else {
            m_lastError = "Adding Node into info hash table";
        }
    } else {
        index = BucketIndex(node.target, node.id);
        node.target.clear();
    }
    // (A node with this id in lists 0-160 was ruled out above, so the list
    // cannot hold it: a confirmed node is never re-pointed from here.)
    SDHTNode fresh = NewNode(node.id, node.address, Now() + Jitter());
    AddWithReplacement(table[size_t(index)], std::move(fresh));
}

void CDHTCore::AddQueryingNode(const NodeId& id, SDHTNodeTable& table, const sockaddr_in& address) {
    if (id.is_all_zeros()) {
        m_lastError = "Zero ID Warning A";
        return;
    }
    int index = BucketIndex(m_ownId, id);
    if (index == 0) m_lastError = "Impersonation Warning A";
    auto& list = table[size_t(index)];
    for (auto& n : list)
        if (n.id == id) {
            // An unverified datagram never moves a node that has answered us.
            if (!n.confirmed) n.address = address;
            return;
        }
    AddWithReplacement(list, NewNode(id, address, Now() + Jitter()));
}

std::vector<const SDHTNode*> CDHTCore::CollectClosestNodes(const SDHTNodeTable& table,
                                                           const NodeId& target) const {
    std::vector<const SDHTNode*> good;
    for (int i = 0; i < kUnconfirmedList; ++i)
        for (const auto& n : table[size_t(i)])
            if (n.confirmed && n.state != 't' && !n.id.is_all_zeros() && n.id != m_ownId) good.push_back(&n);
    auto closer = [&](const SDHTNode* a, const SDHTNode* b) { return (a->id ^ target) < (b->id ^ target); };
    if (good.size() > kMaxNodesInAnswer) {
        std::partial_sort(good.begin(), good.begin() + kMaxNodesInAnswer, good.end(), closer);
        good.resize(kMaxNodesInAnswer);
    } else {
        std::sort(good.begin(), good.end(), closer);
    }
    return good;
}

void CDHTCore::AddPeer(SDHTInfoHash& record, const sockaddr_in& address) {
    if (SameIp(address, m_externalAddress)) return;
    DWORD now = Now();
    bool found = false;
    for (auto& p : record.peers)
        if (SameIp(p.address, address)) {
            p.address.sin_port = address.sin_port;
            p.last_seen = now;
            found = true;
            break;
        }
    if (!found) {
        size_t cap = record.is_own ? kOwnPeerCap : kForeignPeerCap;
        if (record.peers.size() < cap) {
            SDHTPeer p;
            p.address = address;
            p.address.sin_family = AF_INET;
            p.last_seen = now;
            record.peers.push_back(p);
        }
    }
    if (record.first_peer_delay == 0) record.first_peer_delay = now - record.added_time;
}

SDHTInfoHash* CDHTCore::AddInfoHash(const NodeId& hash, bool isPrivate, bool isOwn) {
    if (!isOwn && m_infoHashes.size() > kInfoHashCap) return nullptr;
    if (SDHTInfoHash* r = FindInfoHash(hash)) {
        if (isOwn) {
            r->is_own = 1;
            r->Tables();
        }
        return r;
    }
    SDHTInfoHash r;
    r.info_hash = hash;
    r.peers.reserve(kForeignPeerCap);
    if (isOwn) r.Tables();
    r.is_private = isPrivate ? 1 : 0;
    r.is_own = isOwn ? 1 : 0;
    r.added_time = Now();
    m_infoHashIndex.emplace(hash, m_infoHashes.size());
    m_infoHashes.push_back(std::move(r));
    return &m_infoHashes.back();
}

void CDHTCore::RemoveInfoHash(const NodeId& hash) {
    if (SDHTInfoHash* r = FindInfoHash(hash)) {
        r->is_own = 0;
        r->tables.reset();
    }
}

void CDHTCore::AgeTables() {
    AgeTable(m_master, false);
    DWORD now = Now();
    bool removed = false;
    for (size_t i = 0; i < m_infoHashes.size();) {
        SDHTInfoHash& r = m_infoHashes[i];
        std::erase_if(r.peers, [&](const SDHTPeer& p) { return OlderThan(now, p.last_seen, 3600000); });
        if (r.is_own) {
            AgeTable(r.Tables(), true);
        } else if (r.peers.empty()) {
            m_infoHashes.erase(m_infoHashes.begin() + std::ptrdiff_t(i));
            removed = true;
            continue;
        }
        ++i;
    }
    if (removed) {
        m_infoHashIndex.clear();
        for (size_t i = 0; i < m_infoHashes.size(); ++i)
            m_infoHashIndex.emplace(m_infoHashes[i].info_hash, i);
    }
}

void CDHTCore::AgeTable(SDHTNodeTable& table, bool remove) {
    DWORD now = Now();
    for (int i = 0; i < kListCount; ++i) {
        auto& list = table[size_t(i)];
        for (size_t k = 0; k < list.size();) {
            SDHTNode& n = list[k];
            if (n.token_time != 0 && OlderThan(now, n.token_time, 500000)) {
                n.token.clear();
                n.token_time = 0;
            }
            if (n.pending && OlderThan(now, n.last_activity, 90000)) {
                if (remove || i == kUnconfirmedList) {
                    list.erase(list.begin() + std::ptrdiff_t(k));
                    continue;
                }
                n.confirmed = 0;
                n.pending = 0;
                n.last_announce = n.last_get_peers = n.last_find_node = 0;
                n.state = 't';
            }
            ++k;
        }
    }
}

void CDHTCore::SetAddresses(const sockaddr_in& bind, const sockaddr_in& external) {
    m_bindAddress = bind;
    m_externalAddress = external;
}

void CDHTCore::SetExternalIp(in_addr_t address) {
    m_externalAddress.sin_family = AF_INET;
    m_externalAddress.sin_addr.s_addr = address;
    auto& list0 = m_master[0];
    if (list0.empty()) {
        list0.push_back(NewNode(m_ownId, m_externalAddress, Now()));
        return;
    }
    for (auto& n : list0)
        if (n.id == m_ownId) {
            n.address = m_externalAddress;
            return;
        }
}

bool CDHTCore::QueueHost(SDHTHostEntry entry) {
    if (m_hosts.size() >= kHostQueueCap || entry.host.empty() || entry.port == 0) return false;
    m_hosts.push_back(std::move(entry));
    return true;
}

} // namespace TrelvanixDHT
