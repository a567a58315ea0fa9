/*
 * Builds and reads the KRPC messages of the DHT node: 4-byte little-endian transaction ids, 6-byte
 * compact peers and 26-byte compact nodes, the query dictionaries, answers and error replies that
 * copy a query's "t", bencoding with a "v" tag, depth- and token-limited decoding, and the readers
 * of ids, node lists and peer lists in decoded answers. CDHTTokens keeps a current and a previous
 * random secret. MakeToken and CheckToken both call Rotate before hashing, so which secrets a
 * token is checked against depends only on the times passed in.
 */
#include "dht/DHTMessages.h"

#include <cstring>
#include <iterator>

#include <libtorrent/bencode.hpp>
#include <libtorrent/hasher.hpp>

namespace lt = libtorrent;

namespace TrelvanixDHT {

// Returns the current value and advances, wrapping to 1 instead of 0: with m_next at 0xFFFFFFFF
// the call returns 0xFFFFFFFF and the next call returns 1.
DWORD CTransactionCounter::Take() {
    DWORD id = m_next;
    m_next = id == 0xFFFFFFFFu ? 1 : id + 1;
    return id;
}

// Lowest byte first: 0x01020304 becomes the bytes 04 03 02 01, the order ReadTransaction
// reassembles.
std::string TransactionBytes(DWORD id) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[size_t(i)] = char((id >> (8 * i)) & 0xFF);
    return s;
}

// id is zeroed first, so it reads 0 on every result but Value. A string longer than 4 bytes is
// accepted and only its first 4 bytes are used.
TransactionKind ReadTransaction(const lt::bdecode_node& t, DWORD& id) {
    id = 0;
    if (!t) return TransactionKind::Absent;
    if (t.type() != lt::bdecode_node::string_t) return TransactionKind::FormatError;
    lt::string_view s = t.string_value();
    if (s.empty()) return TransactionKind::Absent;
    if (s.size() < 4) return TransactionKind::FormatError;
    for (int i = 0; i < 4; ++i)
        id |= DWORD(static_cast<unsigned char>(s[size_t(i)])) << (8 * i);
    return TransactionKind::Value;
}

// Both fields are copied as stored in sockaddr_in, so address and port go out in network byte
// order with no conversion.
std::string CompactPeer(const sockaddr_in& address) {
    std::string s(6, '\0');
    std::memcpy(&s[0], &address.sin_addr.s_addr, 4);
    std::memcpy(&s[4], &address.sin_port, 2);
    return s;
}

// 20 id bytes followed by the 6 compact peer bytes, 26 bytes in all, the record size DecodeNodes
// splits on.
std::string CompactNode(const NodeId& id, const sockaddr_in& address) {
    std::string s(id.data(), id.size());
    s += CompactPeer(address);
    return s;
}

// Reads exactly 6 bytes from bytes with no length check; every caller must have checked that 6 are
// there.
bool ParseCompactPeer(const char* bytes, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    std::memcpy(&address.sin_addr.s_addr, bytes, 4);
    std::memcpy(&address.sin_port, bytes + 4, 2);
    return address.sin_port != 0;
}

namespace {

std::string IdBytes(const NodeId& id) {
    return std::string(id.data(), id.size());
}

// The part every query shares: "t", "y" = "q", the query name and "a" holding our own id; the Make
// functions below add their own arguments to "a".
lt::entry Query(DWORD tid, const char* name, const NodeId& own) {
    lt::entry msg(lt::entry::dictionary_t);
    msg["t"] = TransactionBytes(tid);
    msg["y"] = "q";
    msg["q"] = name;
    msg["a"]["id"] = IdBytes(own);
    return msg;
}

// When the query had no "t", the reply carries none either.
void CopyTransaction(lt::entry& msg, const lt::bdecode_node& t) {
    if (t) msg["t"] = lt::entry(t);
}

} // namespace

lt::entry MakePingQuery(DWORD tid, const NodeId& own) {
    return Query(tid, "ping", own);
}

lt::entry MakeFindNodeQuery(DWORD tid, const NodeId& own, const NodeId& target) {
    lt::entry msg = Query(tid, "find_node", own);
    msg["a"]["target"] = IdBytes(target);
    return msg;
}

lt::entry MakeGetPeersQuery(DWORD tid, const NodeId& own, const NodeId& infoHash) {
    lt::entry msg = Query(tid, "get_peers", own);
    msg["a"]["info_hash"] = IdBytes(infoHash);
    return msg;
}

lt::entry MakeAnnouncePeerQuery(DWORD tid, const NodeId& own, const NodeId& infoHash, int port,
                                const std::string& token) {
    lt::entry msg = Query(tid, "announce_peer", own);
    lt::entry& a = msg["a"];
    a["info_hash"] = IdBytes(infoHash);
    a["port"] = lt::entry::integer_type(port);
    a["token"] = token;
    return msg;
}

lt::entry MakeAnswer(const lt::bdecode_node& t, const NodeId& own) {
    lt::entry msg(lt::entry::dictionary_t);
    CopyTransaction(msg, t);
    msg["y"] = "r";
    msg["r"]["id"] = IdBytes(own);
    return msg;
}

lt::entry MakeErrorReply(const lt::bdecode_node& t, const std::string& text) {
    lt::entry msg(lt::entry::dictionary_t);
    CopyTransaction(msg, t);
    msg["y"] = "e";
    lt::entry::list_type e;
    // The error code goes out as the string "203", not as a bencoded integer.
    e.emplace_back("203");
    e.emplace_back(text);
    msg["e"] = std::move(e);
    return msg;
}

// Writes "v" into the caller's entry as well as into the output.
std::string EncodeMessage(lt::entry& message, const std::string& version) {
    message["v"] = version;
    std::string out;
    out.reserve(256);
    lt::bencode(std::back_inserter(out), message);
    return out;
}

lt::bdecode_node DecodeDatagram(std::string_view bytes, lt::error_code& ec) {
    int errorPos = 0;
    lt::bdecode_node n =
        lt::bdecode(lt::span<char const>(bytes.data(), lt::span<char const>::difference_type(bytes.size())),
                    ec, &errorPos, kDecodeDepthLimit, kDecodeTokenLimit);
    if (ec) return lt::bdecode_node(); // what was parsed before the error is not a message
    return n;
}

bool ReadNodeId(const lt::bdecode_node& dict, const char* key, NodeId& id) {
    id.clear();
    if (dict.type() != lt::bdecode_node::dict_t) return false;
    lt::bdecode_node v = dict.dict_find_string(key);
    // A missing key, a non-string value or any length but kIdSize all give false with id already
    // cleared.
    if (!v || v.string_length() != int(kIdSize)) return false;
    std::memcpy(id.data(), v.string_ptr(), kIdSize);
    return true;
}

// The length is checked before any record is read. An empty string passes that check but yields no
// nodes, so it returns false without setting error; the same happens when every record has port 0.
bool DecodeNodes(std::string_view bytes, std::vector<SDHTNode>& nodes, std::string& error) {
    nodes.clear();
    if (bytes.size() % 26 != 0) {
        error = "node list length does not match";
        return false;
    }
    for (size_t i = 0; i < bytes.size(); i += 26) {
        SDHTNode n;
        std::memcpy(n.id.data(), bytes.data() + i, 20);
        if (!ParseCompactPeer(bytes.data() + i + 20, n.address)) continue;
        nodes.push_back(std::move(n));
    }
    return !nodes.empty();
}

// A node that is neither a list nor a string, including a null one, returns false without setting
// error. List entries that are not 6-byte strings are skipped, not treated as errors.
bool DecodeValues(const lt::bdecode_node& values, std::vector<sockaddr_in>& peers, std::string& error) {
    peers.clear();
    sockaddr_in a;
    if (values.type() == lt::bdecode_node::list_t) {
        for (int i = 0; i < values.list_size(); ++i) {
            lt::bdecode_node e = values.list_at(i);
            if (e.type() != lt::bdecode_node::string_t || e.string_length() != 6) continue;
            if (ParseCompactPeer(e.string_ptr(), a)) peers.push_back(a);
        }
    } else if (values.type() == lt::bdecode_node::string_t) {
        lt::string_view s = values.string_value();
        if (s.size() % 6 != 0) {
            error = "peer list length does not match";
            return false;
        }
        for (size_t i = 0; i < s.size(); i += 6)
            if (ParseCompactPeer(s.data() + i, a)) peers.push_back(a);
    }
    return !peers.empty();
}

CStringW ClientNameFromVersion(std::string_view v, std::string_view ownTag) {
    if (v.size() < 2) return CStringW();
    std::string_view two = v.substr(0, 2);
    // Our own tag is tested first, so it wins even over a known prefix: "LT0100" names libtorrent
    // unless ownTag also begins with "LT".
    if (ownTag.size() >= 2 && two == ownTag.substr(0, 2)) return L"Trelvanix";
    if (two == "UT") return L"\u00B5Torrent";
    if (two == "LT") return L"libtorrent";
    if (two == "GR") return L"GetRight";
    return CStringW();
}

// The first secret is drawn at construction; m_havePrevious stays false, so until the first
// rotation only the current secret is accepted.
CDHTTokens::CDHTTokens(RandomBytes random, DWORD now) : m_random(std::move(random)), m_secretTime(now) {
    m_random(m_secret.data(), m_secret.size());
}

void CDHTTokens::Rotate(DWORD now) {
    // Example: age 400000 rotates and keeps the old secret (400000 < 600000); age 700000 rotates
    // and drops it, so tokens from before the gap fail at once.
    DWORD age = StampAge(now, m_secretTime);
    if (age < kRotation) return;
    // Unused for two periods or more: the current secret would have been
    // replaced twice by now, so it does not stay as the previous one.
    m_previous = m_secret;
    m_havePrevious = age < 2 * kRotation;
    m_random(m_secret.data(), m_secret.size());
    // The next period counts from this call, not from the old m_secretTime plus kRotation.
    m_secretTime = now;
}

std::string CDHTTokens::Hash(const std::array<BYTE, 20>& secret, const sockaddr_in& address) {
    lt::hasher h;
    h.update(reinterpret_cast<const char*>(secret.data()), int(secret.size()));
    // Only the 4 address bytes are hashed, not the port, so a token works from any port of the
    // same IP.
    h.update(reinterpret_cast<const char*>(&address.sin_addr.s_addr), 4);
    lt::sha1_hash d = h.final();
    return std::string(d.data(), d.size());
}

std::string CDHTTokens::MakeToken(const sockaddr_in& address, DWORD now) {
    Rotate(now);
    return Hash(m_secret, address);
}

bool CDHTTokens::CheckToken(std::string_view token, const sockaddr_in& address, DWORD now) {
    Rotate(now);
    // The length test skips both hashes for tokens that cannot match a 20-byte SHA-1 digest.
    if (token.size() != 20) return false;
    if (token == Hash(m_secret, address)) return true;
    return m_havePrevious && token == Hash(m_previous, address);
}

} // namespace TrelvanixDHT
