// Records and tables of the program's own DHT node.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <netinet/in.h>

#include <libtorrent/sha1_hash.hpp>

#include "platform/WinTypes.h"

namespace TrelvanixDHT {

using NodeId = libtorrent::sha1_hash;
constexpr size_t kIdSize = 20;

constexpr int kListCount = 162; // lists 0 to 160 by distance, 161 unconfirmed
constexpr int kUnconfirmedList = 161;
constexpr size_t kListCapacity = 8;    // a list with 8 or more records is full
constexpr size_t kForeignPeerCap = 40; // peers kept for a hash other nodes announced
constexpr size_t kOwnPeerCap = 2000;   // peers kept for a hash of our own torrents
constexpr size_t kInfoHashCap = 5000;  // records for foreign hashes beyond this are refused
constexpr size_t kHostQueueCap = 1000; // host names waiting for resolution
constexpr size_t kHammerCap = 16384;   // senders the flood guard remembers

// A node's last event. The value is the letter the node dialogs show.
enum class ENodeState : char {
    New = '*', // new, or answered with an error
    Ping = 'p',
    FindNode = 'f',
    GetPeers = 'g',
    Announce = 'a',
    TimedOut = 't',
};
inline char StateLetter(ENodeState state) {
    return static_cast<char>(state);
}

// One known node.
struct SDHTNode {
    NodeId id;                // all zero until its first answer
    sockaddr_in address{};    // AF_INET, network byte order
    DWORD last_find_node = 0; // 0 = never
    DWORD last_activity = 0;  // last query sent; moved on answers
    DWORD last_get_peers = 0; // 0 = never
    DWORD last_announce = 0;  // 0 = never
    ENodeState state = ENodeState::New;
    DWORD transaction_id = 0; // of the last query sent to it
    BYTE confirmed = 0;       // it has answered
    BYTE pending = 0;         // a query to it is unanswered
    std::string token;        // write token from its last get_peers answer, as received
    DWORD token_time = 0;     // 0 = none
    NodeId target;            // hash or target of the last find_node/get_peers sent to it

    SDHTNode() { address.sin_family = AF_INET; }
};

using SDHTNodeList = std::vector<SDHTNode>;
using SDHTNodeTable = std::array<SDHTNodeList, kListCount>;

// One peer of an info hash.
struct SDHTPeer {
    sockaddr_in address{};
    DWORD last_seen = 0;
};

// One tracked info hash. The node table exists only for hashes of our own
// torrents, so thousands of records of foreign hashes stay small.
struct SDHTInfoHash {
    NodeId info_hash;
    std::vector<SDHTPeer> peers;
    std::unique_ptr<SDHTNodeTable> tables; // while is_own (or once it was)
    BYTE is_private = 0;
    BYTE is_own = 0;
    DWORD values_start = 0; // where the next get_peers answer starts in peers
    DWORD added_time = 0;
    DWORD first_peer_delay = 0; // 0 until the first peer came

    SDHTInfoHash() = default;
    SDHTInfoHash(const SDHTInfoHash& other);
    SDHTInfoHash& operator=(const SDHTInfoHash& other);
    SDHTInfoHash(SDHTInfoHash&&) noexcept = default;
    SDHTInfoHash& operator=(SDHTInfoHash&&) noexcept = default;
    // The table, made (162 lists with room for 8 each) on first use.
    SDHTNodeTable& Tables();
};

// A host waiting for name resolution.
struct SDHTHostEntry {
    std::string host;
    WORD port = 0;    // host byte order
    NodeId info_hash; // all zero for a bootstrap node
    // Named by a .torrent file, from outside the program: taken only when
    // its address is a public host (IsDialableOutsidePeer).
    bool outside = false;
};

// A sender seen by the flood guard.
struct SDHTHammerEntry {
    sockaddr_in address{};
    BYTE replied = 0; // the error reply has been sent
    DWORD count = 0;  // messages after the first
    DWORD first_seen = 0;
    DWORD last_seen = 0;
};

// The snapshot the per-torrent status dialog shows.
struct SDHTTableCopy {
    SDHTNodeTable tables;
    std::vector<SDHTPeer> peers;
    DWORD first_peer_delay = 0;
};

// The statistics the main window copies every timer run.
struct SDHTStatistics {
    float upload_rate = 0;              // bytes/s, smoothed
    float download_rate = 0;            // bytes/s, smoothed
    float upload_limit = 2000.0f;       // bytes/s
    float download_limit = 2000.0f;     // bytes/s
    float messages_sent_per_second = 0; // over the last rate period
    float messages_received_per_second = 0;
    std::uint64_t total_bytes_sent = 0;
    std::uint64_t total_bytes_received = 0;
    std::uint32_t info_hash_count = 0;
    std::uint32_t info_hash_cap = kInfoHashCap;
    BYTE query_seen = 0; // a query arrived since the last rate update
};

// 160 minus the count of leading bits the two ids share; 0 for equal ids.
inline int BucketIndex(const NodeId& a, const NodeId& b) {
    for (int i = 0; i < 20; ++i) {
        unsigned x = unsigned(a[i] ^ b[i]);
        if (x) return 160 - (8 * i + __builtin_clz(x) - 24);
    }
    return 0;
}

// The address as a host-order number, the port in host order.
inline DWORD GetSockAddrIp(const sockaddr_in& a) {
    return ntohl(a.sin_addr.s_addr);
}
inline WORD GetSockAddrPort(const sockaddr_in& a) {
    return ntohs(a.sin_port);
}
inline bool SameIp(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr;
}
inline bool SameEndpoint(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}
sockaddr_in MakeSockAddr(DWORD hostOrderIp, WORD port);

// Millisecond stamps wrap at 2^32: an age above 2^31 is a stamp in the
// future and never counts as old.
inline DWORD StampAge(DWORD now, DWORD stamp) {
    DWORD age = now - stamp;
    return age > 0x80000000u ? 0 : age;
}
inline bool OlderThan(DWORD now, DWORD stamp, DWORD ms) {
    return StampAge(now, stamp) > ms;
}

} // namespace TrelvanixDHT
