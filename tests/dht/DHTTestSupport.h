// A controllable environment for the DHT node's logic: a clock the test
// moves, a fixed jitter, deterministic secrets, captured datagrams and log lines.
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libtorrent/bdecode.hpp>

#include "dht/DHTCore.h"

namespace DHTTest {

using namespace TrelvanixDHT;

struct SSent {
    sockaddr_in to;
    std::string bytes;
};

struct CFakeEnvironment {
    DWORD now = 1000000;
    DWORD jitter = 0; // returned by random() (the node masks it with 0x3FFFF)
    BYTE secretSeed = 1;
    bool sendFails = false;
    int sendsThatThrow = 0; // the next sends throw, as a full memory would
    std::vector<SSent> sent;
    std::vector<CStringW> logs;

    SDHTEnvironment Make() {
        SDHTEnvironment e;
        e.now = [this] { return now; };
        e.random = [this] { return jitter; };
        e.secureRandom = [this](void* p, size_t n) {
            auto* b = static_cast<BYTE*>(p);
            for (size_t i = 0; i < n; ++i)
                b[i] = BYTE(secretSeed + i);
            ++secretSeed;
        };
        e.send = [this](const sockaddr_in& to, const std::string& bytes) {
            if (sendsThatThrow > 0) {
                --sendsThatThrow;
                throw std::bad_alloc();
            }
            sent.push_back({to, bytes});
            return !sendFails;
        };
        e.log = [this](const CStringW& line) { logs.push_back(line); };
        return e;
    }
};

inline NodeId IdFromByte(BYTE first, BYTE last = 0) {
    NodeId id;
    id[0] = first;
    id[19] = last;
    return id;
}

inline NodeId IdFromHex(const char* hex) {
    NodeId id;
    for (int i = 0; i < 20; ++i) {
        unsigned v = 0;
        std::sscanf(hex + 2 * i, "%2x", &v);
        id[i] = static_cast<std::uint8_t>(v);
    }
    return id;
}

inline std::string IdBytes(const NodeId& id) {
    return std::string(id.data(), 20);
}

inline sockaddr_in Addr(const char* dotted, WORD port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, dotted, &a.sin_addr);
    return a;
}

// A node with id and address, answered (good) unless told otherwise.
inline SDHTNode GoodNode(const NodeId& id, const sockaddr_in& a, ENodeState state = ENodeState::New,
                         bool confirmed = true) {
    SDHTNode n = CDHTRoutingTable::NewNode(id, a, 0);
    n.state = state;
    n.confirmed = confirmed ? 1 : 0;
    return n;
}

// Keeps the decoded bytes alive beside the node.
struct SDecoded {
    std::string bytes;
    libtorrent::bdecode_node root;
    explicit SDecoded(std::string b) : bytes(std::move(b)) {
        libtorrent::error_code ec;
        root = DecodeDatagram(bytes, ec);
    }
};

// A node's state with the test environment; its own id is 80 00 .. 00.
class CCoreTest : public ::testing::Test {
protected:
    CFakeEnvironment env;
    NodeId own = IdFromByte(0x80);
    CDHTCore core{own, env.Make()};
};

} // namespace DHTTest
