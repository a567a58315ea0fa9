// libFuzzer target: one datagram through the node's decoder and readers,
// then through the whole message processing of a node that has nodes,
// records and pending queries; now and then a maintenance pass runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dht/DHTCore.h"

namespace lt = libtorrent;
using namespace TrelvanixDHT;

namespace {

// Shared by the environment lambdas, so the input loop can move the clock and the random sequence
// stays reproducible.
DWORD g_now = 1000000;
DWORD g_random = 12345;

// Builds the core once and keeps it for every input, so routing state, records and pending queries
// carry over between inputs.
CDHTCore& Node() {
    static CDHTCore* core = [] {
        SDHTEnvironment env;
        env.now = [] { return g_now; };
        // A linear congruential step, giving the same sequence on each run.
        env.random = [] { return g_random = g_random * 1103515245u + 12345u; };
        env.secureRandom = [](void* p, size_t n) { std::memset(p, 0x5A, n); };
        env.send = [](const sockaddr_in&, const std::string&) { return true; };
        env.log = [](const CStringW&) {};
        NodeId own;
        own[0] = 0x80;
        auto* c = new CDHTCore(own, env);
        c->SetVersion("TX21");
        c->SetRateLimits(1e30f, 1e30f);
        c->SetListenPort(6881);
        // Forty nodes at 10.0.0.i, port 1000+i, the same addresses used for senders with pick < 40
        // below, so some inputs arrive from known nodes.
        for (int i = 0; i < 40; ++i) {
            NodeId id;
            id[0] = std::uint8_t(i * 6);
            id[19] = std::uint8_t(i);
            std::string note;
            c->Routing().AddQuerying(id, c->Master(), MakeSockAddr(0x0A000000u + DWORD(i), WORD(1000 + i)),
                                     note);
        }
        NodeId h;
        h[0] = 0x42;
        SDHTInfoHash* r = c->AddInfoHash(h, false, true);
        c->AddPeer(*r, MakeSockAddr(0x0A0000FFu, 6881));
        c->AddBootstrapNode(L"10.0.0.200:6881");
        SDHTHostEntry e;
        // Completes the bootstrap entry queued above as resolved, so its host state is also
        // reachable.
        if (c->PopHost(e)) c->AddResolvedHost(e, MakeSockAddr(0x0A0000C8u, 0), g_now);
        return c;
    }();
    return *core;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    lt::error_code ec;
    lt::bdecode_node msg = DecodeDatagram(bytes, ec);
    // The standalone decoders run only on a dictionary, and their results are discarded.
    if (msg.type() == lt::bdecode_node::dict_t) {
        DWORD tid;
        ReadTransaction(msg.dict_find("t"), tid);
        std::string error;
        std::vector<SDHTNode> nodes;
        std::vector<sockaddr_in> peers;
        NodeId id;
        for (const char* part : {"a", "r"}) {
            lt::bdecode_node d = msg.dict_find_dict(part);
            for (const char* key : {"id", "target", "info_hash"})
                ReadNodeId(d, key, id);
            if (!d) continue;
            DecodeNodes(ToStd(d.dict_find_string_value("nodes")), nodes, error);
            DecodeValues(d.dict_find("values"), peers, error);
        }
    }
    // The sender: one of the table's nodes or a stranger, picked by the data.
    CDHTCore& node = Node();
    // The last byte chooses the sender: below 40 a node from the table, otherwise an address
    // derived from it.
    unsigned pick = size ? data[size - 1] : 0;
    sockaddr_in from = pick < 40 ? MakeSockAddr(0x0A000000u + pick, WORD(1000 + pick))
                                 : MakeSockAddr(0x0B000000u + pick * 7919u, WORD(pick + 1));
    node.ReceiveDatagram(bytes.data(), bytes.size(), from);
    static unsigned calls = 0;
    // Every 64th input moves the clock by 61000 ms before Maintain, so time-outs and ageing run
    // too.
    if (++calls % 64 == 0) {
        g_now += 61000;
        node.Maintain();
    }
    return 0;
}
