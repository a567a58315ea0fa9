// What the DHT node does with each datagram: answers to its queries,
// queries of other nodes, error messages and the flood guard.
#include <algorithm>
#include <cstring>
#include <iterator>

#include <libtorrent/bencode.hpp>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "dht/DHTCore.h"
#include "platform/NumberText.h"

namespace lt = libtorrent;

namespace TrelvanixDHT {

namespace {

// High byte first, as in the node list file.
CStringW DottedIp(const sockaddr_in& a) {
    DWORD ip = GetSockAddrIp(a);
    CStringW s;
    s.Format(L"%u.%u.%u.%u", (ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    return s;
}

} // namespace

// Writes m_version into the caller's entry. The counters grow only when m_env.send reports
// success.
void CDHTCore::SendMessage(lt::entry& message, const sockaddr_in& to) {
    // The send buffer keeps its room from one message to the next.
    message["v"] = m_version;
    m_sendBuffer.clear();
    lt::bencode(std::back_inserter(m_sendBuffer), message);
    if (m_env.send(to, m_sendBuffer)) {
        m_bytesSent += DWORD(m_sendBuffer.size());
        ++m_messagesSent;
    }
}

void CDHTCore::SendErrorReply(const lt::bdecode_node& t, const sockaddr_in& to) {
    lt::entry reply = MakeErrorReply(t, m_lastError);
    SendMessage(reply, to);
}

void CDHTCore::ReceiveDatagram(const char* data, size_t length, const sockaddr_in& from) {
    if (length == 0) return;
    m_bytesReceived += DWORD(length);
    ++m_messagesReceived;
    // m_sender is the shared state every handler below reads as the remote endpoint; it is set
    // before any parsing.
    m_sender = from;
    // A datagram from our own bind address comes from this machine: it is
    // known by our external address (when we know it).
    if (m_externalAddress.sin_addr.s_addr != 0 && !SameIp(m_externalAddress, m_bindAddress) &&
        SameIp(from, m_bindAddress))
        m_sender.sin_addr = m_externalAddress.sin_addr;
    // Datagrams of 4 bytes or fewer, or starting with a zero byte, are still counted in the
    // statistics but never parsed.
    if (length > 4 && data[0] != 0) ProcessMessage(data, length);
}

void CDHTCore::ProcessMessage(const char* data, size_t length) {
    // Both are cleared per datagram, so an error reply or log line never carries text from an
    // earlier message.
    m_lastError.clear();
    m_clientName.Empty();
    try {
        // The decoded message replaces the last one, reusing its room: no
        // allocation per datagram once the node has seen a few.
        lt::error_code ec;
        int errorPos = 0;
        // m_message holds tokens that point into data, so data must stay valid while the handlers
        // below run.
        lt::bdecode(data, data + length, m_message, ec, &errorPos, kDecodeDepthLimit, kDecodeTokenLimit);
        const lt::bdecode_node& message = m_message;
        if (ec || message.type() != lt::bdecode_node::dict_t) {
            m_lastError = "CDHTService::ProcessMessage: bdecode error";
            return;
        }
        lt::bdecode_node v = message.dict_find_string("v");
        if (v) m_clientName = ClientNameFromVersion(ToStd(v.string_value()), m_version);
        // A missing or non-string "y" gives an empty value, which matches no branch: the message
        // is dropped with no error set.
        lt::string_view y = message.dict_find_string_value("y");
        if (y == "r")
            OnAnswer(message);
        else if (y == "q")
            OnQuery(message);
        else if (y == "e")
            OnError(message);
    } catch (...) {
        m_lastError = "CDHTService::ProcessMessage: Exception";
    }
}

// Answers.

SDHTNode* CDHTCore::FindNodeByTransaction(const lt::bdecode_node& t, SDHTNodeTable& table, const NodeId& id) {
    // Lists 0 to kUnconfirmedList-1 are searched, never the unconfirmed list itself;
    // FindPendingInUnconfirmed covers that one.
    DWORD tid = 0;
    TransactionKind kind = ReadTransaction(t, tid);
    if (kind == TransactionKind::FormatError) {
        m_lastError = "transaction ID format error";
        return nullptr;
    }
    for (int i = 0; i < kUnconfirmedList; ++i)
        for (auto& n : table[size_t(i)]) {
            // Only the address the query went to may answer it, and only while it waits.
            if (!n.pending || !SameEndpoint(n.address, m_sender)) continue;
            // With a transaction id, the id must match and the node id must match too unless it is
            // all zeros, as when an error message carries no id. Without "t", only the node id can
            // match.
            if (kind == TransactionKind::Value) {
                if (n.transaction_id == tid && (id.is_all_zeros() || n.id == id)) return &n;
            } else if (n.id == id) {
                return &n;
            }
        }
    return nullptr;
}

// Matches by endpoint alone, for a node we queried before learning its id.
SDHTNode* CDHTCore::FindPendingInUnconfirmed(SDHTNodeTable& table) {
    for (auto& n : table[kUnconfirmedList])
        if (n.pending && SameEndpoint(n.address, m_sender)) return &n;
    return nullptr;
}

// The master table is searched before our own info hashes; record is set only when the match is in
// one of those hashes' tables.
SDHTNode* CDHTCore::FindNodeAnywhere(const lt::bdecode_node& t, const NodeId& id, SDHTInfoHash** record) {
    *record = nullptr;
    if (SDHTNode* n = FindNodeByTransaction(t, m_master, id)) return n;
    for (auto& r : m_infoHashes)
        if (r.is_own && r.tables)
            if (SDHTNode* n = FindNodeByTransaction(t, *r.tables, id)) {
                *record = &r;
                return n;
            }
    return nullptr;
}

// Unlike FindNodeAnywhere, this also searches the tables of info hashes that are not our own.
SDHTNode* CDHTCore::FindNodeById(const NodeId& id, SDHTNodeTable** table) {
    auto search = [&](SDHTNodeTable& tb) -> SDHTNode* {
        for (int i = 0; i < kUnconfirmedList; ++i)
            for (auto& n : tb[size_t(i)])
                if (n.id == id) return &n;
        return nullptr;
    };
    if (SDHTNode* n = search(m_master)) {
        *table = &m_master;
        return n;
    }
    for (auto& r : m_infoHashes)
        if (r.tables)
            if (SDHTNode* n = search(*r.tables)) {
                *table = r.tables.get();
                return n;
            }
    return nullptr;
}

SDHTNode* CDHTCore::Promote(SDHTNodeTable& table, SDHTNode* node, const NodeId& id) {
    auto& unconfirmed = table[kUnconfirmedList];
    // The offset is taken before anything is erased, since erasing invalidates node.
    size_t at = size_t(node - unconfirmed.data());
    int index = BucketIndex(m_ownId, id);
    auto& list = table[size_t(index)];
    // Refused when the id falls in bucket 0, is all zeros, its bucket is full, or the bucket
    // already holds that id; a refused node is removed from the unconfirmed list, not left
    // waiting.
    bool refused = index == 0 || id.is_all_zeros() || list.size() >= kListCapacity;
    for (const auto& n : list)
        if (n.id == id) refused = true;
    if (refused) {
        unconfirmed.erase(unconfirmed.begin() + std::ptrdiff_t(at));
        return nullptr;
    }
    // The record is moved out before the erase because the erase invalidates node.
    SDHTNode moved = std::move(*node);
    moved.id = id;
    unconfirmed.erase(unconfirmed.begin() + std::ptrdiff_t(at));
    CDHTRoutingTable::ReserveList(list);
    list.push_back(std::move(moved));
    // The pointer stays valid only until that list changes again.
    return &list.back();
}

void CDHTCore::OnAnswer(const lt::bdecode_node& message) {
    lt::bdecode_node r = message.dict_find_dict("r");
    lt::bdecode_node t = message.dict_find("t");
    NodeId id;
    if (!ReadNodeId(r, "id", id)) {
        m_lastError = "answer: 'id' entry not found";
        return;
    }
    SDHTInfoHash* record = nullptr;
    SDHTNodeTable* table = &m_master;
    // A match by transaction comes first; failing that, a pending node at the sender's endpoint in
    // the unconfirmed lists is promoted into a bucket by the id it just gave.
    SDHTNode* node = FindNodeAnywhere(t, id, &record);
    if (node) {
        if (record) table = record->tables.get();
    } else {
        if ((node = FindPendingInUnconfirmed(m_master)) == nullptr) {
            for (auto& rec : m_infoHashes)
                if (rec.is_own && rec.tables)
                    if ((node = FindPendingInUnconfirmed(*rec.tables)) != nullptr) {
                        record = &rec;
                        table = rec.tables.get();
                        break;
                    }
        }
        if (!node) return;
        node = Promote(*table, node, id);
        if (!node) return;
    }

    node->confirmed = 1;
    node->pending = 0;
    // last_activity is the time recorded for the state-specific fields below.
    node->last_activity += Jitter();
    lt::bdecode_node token = r.dict_find_string("token");
    if (token) {
        // The token is stored with its time for a later announce to this node.
        node->token = std::string(token.string_value());
        node->token_time = Now();
    }
    lt::bdecode_node nodes = r.dict_find_string("nodes");
    lt::bdecode_node nodes2 = r.dict_find_string("nodes2");
    lt::bdecode_node values = r.dict_find("values");
    // The nodes it returns inherit its target; it keeps none. (Inserting may
    // move records, so node is not used after the first insertion.)
    const NodeId target = node->target;
    // Target and state are copied now because OnGotNodes inserts into the tables and may move the
    // record node points to.
    const ENodeState state = node->state;
    if ((state == ENodeState::FindNode || state == ENodeState::GetPeers) && (nodes || nodes2))
        node->target.clear();
    switch (state) {
    case ENodeState::Announce:
        node->last_announce = node->last_activity;
        break;
    case ENodeState::FindNode:
        node->last_find_node = node->last_activity;
        if (nodes) OnGotNodes(target, *table, nodes);
        if (nodes2) OnGotNodes(target, *table, nodes2);
        break;
    case ENodeState::GetPeers: {
        node->last_get_peers = node->last_activity;
        // A get_peers answered from the master table is redirected to the info hash's own tables
        // when the target is one of our hashes.
        if (table == &m_master) {
            record = FindInfoHash(target);
            if (record && !record->is_own) record = nullptr; // only our own hashes have tables
            if (record) table = &record->Tables();
        }
        // When "nodes" is present, "values" is used alongside it; with only "nodes2", "values" is
        // ignored.
        if (nodes) {
            OnGotNodes(target, *table, nodes);
            if (record && values) OnGotPeers(values, *record);
        } else if (nodes2) {
            OnGotNodes(target, *table, nodes2);
        } else if (record && values) {
            OnGotPeers(values, *record);
        }
        break;
    }
    default:
        break;
    }
}

void CDHTCore::OnGotNodes(const NodeId& target, SDHTNodeTable& table, const lt::bdecode_node& value) {
    std::vector<SDHTNode> nodes;
    // On failure DecodeNodes may set m_lastError, which is left for the caller.
    if (!DecodeNodes(ToStd(value.string_value()), nodes, m_lastError)) return;
    for (auto& n : nodes) {
        // Our own id coming back from another node is never inserted.
        if (n.id == m_ownId) continue;
        n.target = target;
        m_routing.Insert(std::move(n), table, m_lastError);
    }
}

void CDHTCore::OnGotPeers(const lt::bdecode_node& values, SDHTInfoHash& record) {
    try {
        std::vector<sockaddr_in> peers;
        DecodeValues(values, peers, m_lastError);
        // The answering node must not make us dial the local host or network.
        const boost::asio::ip::address sender = boost::asio::ip::address_v4(GetSockAddrIp(m_sender));
        for (const auto& p : peers)
            if (IsDialablePeer(boost::asio::ip::address_v4(GetSockAddrIp(p)), GetSockAddrPort(p), sender))
                AddPeer(record, p);
    } catch (...) {
        m_lastError = "CDHTService::OnGotPeers: Exception";
    }
}

// Queries.

void CDHTCore::OnQuery(const lt::bdecode_node& message) {
    m_statistics.query_seen = 1;
    lt::bdecode_node t = message.dict_find("t");
    // The flood guard runs before the rate limits and before the query is even looked at.
    if (CheckAntiHammer(m_sender, t)) return;
    // Over either limit, queries are dropped without an error reply.
    if (m_statistics.upload_rate > m_uploadLimit.load() ||
        m_statistics.download_rate > m_downloadLimit.load())
        return;
    lt::bdecode_node a = message.dict_find_dict("a");
    lt::string_view q = message.dict_find_string_value("q");
    // Each query the node answers, with the text its error reply carries
    // when answering it fails inside (a full memory, for instance).
    struct SQuery {
        const char* name;
        bool (CDHTCore::*answer)(const lt::bdecode_node&, const lt::bdecode_node&);
        const char* fatal;
    };
    static constexpr SQuery kQueries[] = {
        {"ping", &CDHTCore::AnswerPing, "ping: fatal internal error"},
        {"find_node", &CDHTCore::AnswerFindNode, "find_node:\tfatal internal error"},
        {"get_peers", &CDHTCore::AnswerGetPeers, "get_peers:\tfatal internal error"},
        {"announce_peer", &CDHTCore::AnswerAnnouncePeer, "announce_peer: fatal internal error"},
    };
    // A handler returning false gets an error reply with m_lastError; one that throws gets its
    // fatal text instead.
    for (const SQuery& query : kQueries) {
        if (q != query.name) continue;
        bool ok;
        try {
            ok = (this->*query.answer)(a, t);
        } catch (...) {
            m_lastError = query.fatal;
            ok = false;
        }
        if (!ok) SendErrorReply(t, m_sender);
        return;
    }
    // Any other query goes unanswered.
}

// Concatenated 26-byte compact nodes of the entries Closest returns, in its order; empty when it
// returns none.
std::string CDHTCore::CompactNodes(const SDHTNodeTable& table, const NodeId& target) const {
    std::string out;
    for (const SDHTNode* n : m_routing.Closest(table, target))
        out += CompactNode(n->id, n->address);
    return out;
}

bool CDHTCore::AnswerPing(const lt::bdecode_node& a, const lt::bdecode_node& t) {
    NodeId id;
    if (!ReadNodeId(a, "id", id)) {
        m_lastError = "ping: 'id' entry not found";
        return false;
    }
    SDHTNodeTable* table = nullptr;
    SDHTNode* node = FindNodeById(id, &table);
    // The first entry of master list 0 is our own node. A ping carrying its id from our bind IP
    // gets neither answer nor error reply; from an IP other than our known external one it gets an
    // error reply.
    if (node && table == &m_master && !m_master[0].empty() && node == &m_master[0][0]) {
        if (SameIp(m_sender, m_bindAddress)) return true;
        if (m_externalAddress.sin_addr.s_addr != 0 && !SameIp(m_sender, m_externalAddress)) {
            m_lastError = "ping: own id received from peer";
            return false;
        }
    }
    if (node) {
        // A node that has answered us keeps its address: a ping proves nothing.
        if (!node->confirmed) node->address = m_sender;
    } else {
        // An unknown sender is handed to the routing table; the answer is sent whatever that call
        // does.
        m_routing.AddQuerying(id, m_master, m_sender, m_lastError);
    }
    lt::entry answer = MakeAnswer(t, m_ownId);
    SendMessage(answer, m_sender);
    return true;
}

bool CDHTCore::AnswerFindNode(const lt::bdecode_node& a, const lt::bdecode_node& t) {
    NodeId target;
    if (!ReadNodeId(a, "target", target)) {
        m_lastError = "find_node: 'target' entry not found";
        return false;
    }
    lt::entry answer = MakeAnswer(t, m_ownId);
    // Only the master table is consulted, whatever the target.
    answer["r"]["nodes"] = CompactNodes(m_master, target);
    SendMessage(answer, m_sender);
    return true;
}

bool CDHTCore::AnswerGetPeers(const lt::bdecode_node& a, const lt::bdecode_node& t) {
    NodeId hash;
    if (!ReadNodeId(a, "info_hash", hash)) {
        m_lastError = "get_peers: 'info_hash' entry not found";
        return false;
    }
    lt::entry answer = MakeAnswer(t, m_ownId);
    lt::entry& r = answer["r"];
    bool given = false;
    if (SDHTInfoHash* record = FindInfoHash(hash)) {
        size_t n = record->peers.size();
        // With no peers, or for a private hash, nodes from the hash's own tables are offered; if
        // those are empty the master table is used below.
        if (n == 0 || record->is_private) {
            if (record->tables) {
                std::string nodes = CompactNodes(*record->tables, hash);
                if (!nodes.empty()) {
                    r["nodes"] = std::move(nodes);
                    given = true;
                }
            }
        } else {
            // More than 32 peers are handed out in turns: with 70 peers, calls start at 0, then
            // 32, then 64, which is moved back to 38 so 32 values still go out, and values_start
            // wraps to 0.
            size_t start = 0, count = n;
            if (n <= kMaxValuesInAnswer) {
                record->values_start = 0;
            } else {
                start = record->values_start;
                if (start + kMaxValuesInAnswer > n) start = n - kMaxValuesInAnswer;
                count = kMaxValuesInAnswer;
                record->values_start += DWORD(kMaxValuesInAnswer);
                if (record->values_start >= n) record->values_start = 0;
            }
            lt::entry::list_type values;
            for (size_t i = start; i < start + count; ++i)
                values.emplace_back(CompactPeer(record->peers[i].address));
            r["values"] = std::move(values);
            given = true;
        }
    }
    if (!given) r["nodes"] = CompactNodes(m_master, hash);
    // Every get_peers answer carries a token for the sender's IP, which a later announce_peer must
    // return.
    r["token"] = m_tokens.MakeToken(m_sender, Now());
    SendMessage(answer, m_sender);
    return true;
}

bool CDHTCore::AnswerAnnouncePeer(const lt::bdecode_node& a, const lt::bdecode_node& t) {
    // A non-dictionary "a" is reported as a bad token, since no token can be read from it.
    if (a.type() != lt::bdecode_node::dict_t) {
        m_lastError = "Invalid write token";
        return false;
    }
    lt::bdecode_node token = a.dict_find_string("token");
    // The token is checked before any other field, so a bad token is reported even when the other
    // fields are also missing.
    if (!token || !m_tokens.CheckToken(ToStd(token.string_value()), m_sender, Now())) {
        m_lastError = "Invalid write token";
        return false;
    }
    lt::bdecode_node port = a.dict_find_int("port");
    if (!port) {
        m_lastError = "announce_peer: 'port' entry not found";
        return false;
    }
    NodeId id, hash;
    if (!ReadNodeId(a, "id", id)) {
        m_lastError = "announce_peer: 'id' entry not found";
        return false;
    }
    if (!ReadNodeId(a, "info_hash", hash)) {
        m_lastError = "announce_peer: 'info_hash' entry not found";
        return false;
    }
    std::int64_t p = port.int_value();
    // A nonzero "implied_port" replaces the announced port with the UDP source port.
    if (a.dict_find_int_value("implied_port", 0) != 0) p = GetSockAddrPort(m_sender);
    if (p < 1 || p > 65535) {
        m_lastError = "announce_peer: invalid port";
        return false;
    }
    SDHTInfoHash* record = FindInfoHash(hash);
    // An unknown hash is added on the first valid announce; failure to add gets an error reply.
    if (!record) record = AddInfoHash(hash, false, false);
    if (!record) {
        m_lastError = "announce_peer: no more free resources";
        return false;
    }
    // The sender's IP with the announced port; the peer's address is never taken from the message.
    sockaddr_in peer = m_sender;
    peer.sin_port = htons(WORD(p));
    AddPeer(*record, peer);
    lt::entry answer = MakeAnswer(t, m_ownId);
    SendMessage(answer, m_sender);
    return true;
}

// Error messages.

void CDHTCore::LogSuppressedLines() {
    // Each counter is reported before the next allowed line of its kind.
    if (unsigned n = m_logLimit.TakeSuppressed(Now(), CDHTLogLimit::Error)) {
        CStringW line;
        line.Format(L"DHT.Error: %u more suppressed", n);
        Log(line);
    }
    if (unsigned n = m_logLimit.TakeSuppressed(Now(), CDHTLogLimit::Hammer)) {
        CStringW line;
        line.Format(L"DHT.AntiHammer: %u more suppressed", n);
        Log(line);
    }
}

void CDHTCore::OnError(const lt::bdecode_node& message) {
    lt::bdecode_node e = message.dict_find("e");
    lt::bdecode_node t = message.dict_find("t");
    NodeId id;
    // An "e" given as a dictionary is read for an "id"; otherwise id stays cleared and only the
    // transaction can match below.
    if (e.type() == lt::bdecode_node::dict_t) ReadNodeId(e, "id", id);
    std::string text;
    if (e.type() == lt::bdecode_node::list_t) {
        if (e.list_size() == 0)
            text = "no error description found";
        else if (e.list_size() < 2 || e.list_at(1).type() != lt::bdecode_node::string_t)
            text = "failed to decode error message";
        else
            text = std::string(e.list_at(1).string_value());
    } else if (e.type() == lt::bdecode_node::string_t) {
        text = std::string(e.string_value());
    } else {
        text = "unknown error message";
    }
    m_lastError = text;
    CStringW lower = CleanRemoteText(text);
    lower.MakeLower();
    // Errors mentioning the write token are not logged but still reset the node below.
    if (lower.Find(L"write token") < 0) {
        LogSuppressedLines();
        if (m_logLimit.Allow(Now(), CDHTLogLimit::Error)) {
            CStringW line = L"DHT.Error from " + DottedIp(m_sender);
            if (!m_clientName.IsEmpty()) line += L" (" + m_clientName + L")";
            line += L": " + lower;
            Log(line);
        }
    }
    SDHTInfoHash* record = nullptr;
    // The node answered, so it counts as confirmed, but its job is dropped: state goes back to New
    // and target and token are cleared.
    if (SDHTNode* node = FindNodeAnywhere(t, id, &record)) {
        node->pending = 0;
        node->confirmed = 1;
        node->last_activity += Jitter();
        node->state = ENodeState::New;
        node->target.clear();
        node->token.clear();
        node->token_time = 0;
    }
}

// Flood guard.

bool CDHTCore::CheckAntiHammer(const sockaddr_in& sender, const lt::bdecode_node& t) {
    const CDHTFloodGuard::SResult result = m_floodGuard.Incoming(sender, Now());
    // Pass lets the query go on, Drop discards it silently, and any other verdict sends an error
    // reply and logs once the log budget allows.
    if (result.verdict == CDHTFloodGuard::EVerdict::Pass) return false;
    if (result.verdict == CDHTFloodGuard::EVerdict::Drop) return true;
    m_lastError = "Zarvellia says: DO NOT HAMMER!!";
    SendErrorReply(t, sender);
    // Forged senders make any number of these: they share the node's
    // budget of log lines.
    LogSuppressedLines();
    if (m_logLimit.Allow(Now(), CDHTLogLimit::Hammer)) {
        CStringW line = L"DHT.AntiHammer: ";
        // result.rate is multiplied by 1000 and printed with one decimal as the
        // messages-per-second figure.
        line += CStringW(FormatDoubleC(double(result.rate) * 1000.0, 1).c_str());
        line += L" msgs/s - error reply sent to " + DottedIp(sender);
        Log(line);
    }
    return true;
}

} // namespace TrelvanixDHT
