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

// The node table is deep-copied when present, so the copy owns its own 162 lists; a record without
// a table copies as one without.
SDHTInfoHash::SDHTInfoHash(const SDHTInfoHash& o)
    : info_hash(o.info_hash), peers(o.peers),
      tables(o.tables ? std::make_unique<SDHTNodeTable>(*o.tables) : nullptr), is_private(o.is_private),
      is_own(o.is_own), values_start(o.values_start), added_time(o.added_time),
      first_peer_delay(o.first_peer_delay) {}

SDHTInfoHash& SDHTInfoHash::operator=(const SDHTInfoHash& o) {
    // Builds a full copy first and then move-assigns it, so the old table is replaced as a whole.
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

// The random lambda captures a shared jitter generator, so copies of this environment draw from
// one sequence. Send always fails and log discards, so whoever uses it has to replace both.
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

// Only the empty members are filled from the system sources; when all five are set, the
// environment passes through and no system sources are made.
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

// The routing table and the token source get the completed environment, so a test's clock and
// random sources reach them too. m_master refers to the routing table's own master table.
CDHTCore::CDHTCore(const NodeId& ownId, SDHTEnvironment env)
    : m_env(Completed(std::move(env))), m_ownId(ownId), m_routing(ownId, m_env), m_master(m_routing.Master()),
      m_tokens(m_env.secureRandom, m_env.now()) {
    m_infoHashes.reserve(100);
    m_bindAddress.sin_family = AF_INET;
    m_externalAddress.sin_family = AF_INET;
    m_lastRateUpdate = Now();
}

// The pointer stays valid only until m_infoHashes grows or AgeRecords erases a record.
SDHTInfoHash* CDHTCore::FindInfoHash(const NodeId& hash) {
    auto it = m_infoHashIndex.find(hash);
    return it == m_infoHashIndex.end() ? nullptr : &m_infoHashes[it->second];
}

// A peer at our own external IP is ignored. A known IP only gets its port and last_seen refreshed.
// A new IP is added while below the cap (2000 for own hashes, 40 for foreign) and is otherwise
// dropped. first_peer_delay is set even when the peer was dropped.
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
    // Refusal is tested before the duplicate lookup, so an already known foreign hash is refused
    // too once more than kInfoHashCap records exist. Own hashes are always taken.
    if (!isOwn && m_infoHashes.size() > kInfoHashCap) return nullptr;
    if (SDHTInfoHash* r = FindInfoHash(hash)) {
        // Flags are only raised, never cleared; is_private is raised only together with isOwn.
        if (isOwn) r->is_own = 1;
        if (isOwn && isPrivate) r->is_private = 1;
        return r;
    }
    SDHTInfoHash r;
    r.info_hash = hash;
    r.peers.reserve(kForeignPeerCap);
    // The table is made with its first node (Tables()): until then the
    // maintenance passes have nothing to look at.
    r.is_private = isPrivate ? 1 : 0;
    r.is_own = isOwn ? 1 : 0;
    r.added_time = Now();
    m_infoHashIndex.emplace(hash, m_infoHashes.size());
    m_infoHashes.push_back(std::move(r));
    return &m_infoHashes.back();
}

// The record stays, with its peers, as a foreign hash; AgeRecords erases it once those peers have
// aged out.
void CDHTCore::RemoveInfoHash(const NodeId& hash) {
    if (SDHTInfoHash* r = FindInfoHash(hash)) {
        r->is_own = 0;
        r->tables.reset();
    }
}

void CDHTCore::AgeTables() {
    const DWORD now = Now();
    m_routing.Age(m_master, false, now);
    AgeRecords(true, now);
}

// Peers unseen for over an hour (3600000 ms) are dropped, and a foreign record left without peers
// is erased. Erasing shifts the later positions, so the index is rebuilt once at the end.
void CDHTCore::AgeRecords(bool ownTables, DWORD now) {
    bool removed = false;
    for (size_t i = 0; i < m_infoHashes.size();) {
        SDHTInfoHash& r = m_infoHashes[i];
        std::erase_if(r.peers, [&](const SDHTPeer& p) { return OlderThan(now, p.last_seen, 3600000); });
        if (r.is_own) {
            if (ownTables && r.tables) m_routing.Age(*r.tables, true, now);
        } else if (r.peers.empty()) {
            // i is not advanced because the next record has moved into slot i.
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

void CDHTCore::SetAddresses(const sockaddr_in& bind, const sockaddr_in& external) {
    m_bindAddress = bind;
    m_externalAddress = external;
}

// List 0 holds our own node. When the list is empty, one is created for our id; otherwise only an
// entry with our id gets the new address.
void CDHTCore::SetExternalIp(in_addr_t address) {
    m_externalAddress.sin_family = AF_INET;
    m_externalAddress.sin_addr.s_addr = address;
    auto& list0 = m_master[0];
    if (list0.empty()) {
        list0.push_back(CDHTRoutingTable::NewNode(m_ownId, m_externalAddress, Now()));
        return;
    }
    for (auto& n : list0)
        if (n.id == m_ownId) {
            n.address = m_externalAddress;
            return;
        }
}

// An empty host name or port 0 is refused, and so is any entry once 1000 hosts are waiting.
bool CDHTCore::QueueHost(SDHTHostEntry entry) {
    if (m_hosts.size() >= kHostQueueCap || entry.host.empty() || entry.port == 0) return false;
    m_hosts.push_back(std::move(entry));
    return true;
}

} // namespace TrelvanixDHT
