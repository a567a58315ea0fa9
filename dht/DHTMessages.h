// The KRPC wire format of the DHT node: transaction ids, compact forms,
// queries, answers, error replies, write tokens and the datagram decoder.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/entry.hpp>

#include "platform/CStringW.h"
#include "dht/DHTTypes.h"

namespace TrelvanixDHT {

// libtorrent's string_view as the standard one.
inline std::string_view ToStd(libtorrent::string_view s) {
    return std::string_view(s.data(), s.size());
}

constexpr size_t kMaxDatagram = 2048;   // longer datagrams are dropped
constexpr int kDecodeDepthLimit = 16;   // nesting a KRPC message never needs
constexpr int kDecodeTokenLimit = 1200; // a 2048-byte datagram holds fewer tokens than this
constexpr size_t kMaxValuesInAnswer = 32;
constexpr size_t kMaxNodesInAnswer = 8;

// Transaction ids of queries: a 32-bit counter from 1 that skips 0 when it
// wraps, sent as its 4 bytes in little-endian order.
class CTransactionCounter {
public:
    DWORD Take();
    DWORD Peek() const { return m_next; }
    void SetNextForTests(DWORD next) { m_next = next; }

private:
    DWORD m_next = 1;
};
std::string TransactionBytes(DWORD id);

// Reading of an answer's "t": absent or empty, a 1-3 byte format error, or
// the first 4 bytes as the number they were sent as.
enum class TransactionKind { Absent, FormatError, Value };
TransactionKind ReadTransaction(const libtorrent::bdecode_node& t, DWORD& id);

std::string CompactPeer(const sockaddr_in& address);
std::string CompactNode(const NodeId& id, const sockaddr_in& address);
// 6 bytes into an address; false when the port is 0.
bool ParseCompactPeer(const char* bytes, sockaddr_in& address);

// The four queries.
libtorrent::entry MakePingQuery(DWORD tid, const NodeId& own);
libtorrent::entry MakeFindNodeQuery(DWORD tid, const NodeId& own, const NodeId& target);
libtorrent::entry MakeGetPeersQuery(DWORD tid, const NodeId& own, const NodeId& infoHash);
libtorrent::entry MakeAnnouncePeerQuery(DWORD tid, const NodeId& own, const NodeId& infoHash, int port,
                                        const std::string& token);

// An answer with "r" holding "id"; the query's "t" is copied unchanged.
libtorrent::entry MakeAnswer(const libtorrent::bdecode_node& t, const NodeId& own);
// The node's error reply: "e" is ["203", text] (code as a string).
libtorrent::entry MakeErrorReply(const libtorrent::bdecode_node& t, const std::string& text);

// Sets "v" and bencodes the message.
std::string EncodeMessage(libtorrent::entry& message, const std::string& version);

// Decodes a datagram with depth and token limits; a null node when it is not
// valid bencoding.
libtorrent::bdecode_node DecodeDatagram(std::string_view bytes, libtorrent::error_code& ec);

// A 20-byte id, hash or target from a dictionary. Any other length or type
// counts as missing.
bool ReadNodeId(const libtorrent::bdecode_node& dict, const char* key, NodeId& id);

// "nodes"/"nodes2": 26-byte compact nodes. A length that is not a multiple of
// 26 gives none and sets error; entries with port 0 are skipped.
bool DecodeNodes(std::string_view bytes, std::vector<SDHTNode>& nodes, std::string& error);
// "values": a list of 6-byte strings (others skipped) or one string of
// concatenated compact peers (its length must be a multiple of 6).
bool DecodeValues(const libtorrent::bdecode_node& values, std::vector<sockaddr_in>& peers,
                  std::string& error);

// The remote client's name from the first two bytes of "v" (empty when "v"
// is shorter or unknown).
CStringW ClientNameFromVersion(std::string_view v, std::string_view ownTag);

// Write tokens: a keyed hash (SHA-1) of a secret and the requester's IPv4
// address. The secret is replaced every 5 minutes and the previous one is
// still accepted, so a token stays valid for 5 to 10 minutes and only for
// the address it was given to.
class CDHTTokens {
public:
    static constexpr DWORD kRotation = 300000;
    using RandomBytes = std::function<void(void*, size_t)>;
    CDHTTokens(RandomBytes random, DWORD now);
    std::string MakeToken(const sockaddr_in& address, DWORD now);
    bool CheckToken(std::string_view token, const sockaddr_in& address, DWORD now);
    // Replaces the secret when it is 5 minutes old (also done by the two calls above).
    void Rotate(DWORD now);

private:
    static std::string Hash(const std::array<BYTE, 20>& secret, const sockaddr_in& address);
    RandomBytes m_random;
    std::array<BYTE, 20> m_secret{};
    std::array<BYTE, 20> m_previous{};
    bool m_havePrevious = false;
    DWORD m_secretTime = 0;
};

} // namespace TrelvanixDHT
