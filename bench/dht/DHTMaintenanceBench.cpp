// The DHT node's idle cost: one maintenance pass (the node runs one every
// 340 ms) with 1,000 and 3,000 own torrents, their tables empty (a node
// without a network) and full (the master table and every torrent's table
// filled as answers fill them, every node answered a moment ago, so that
// the pass finds nothing to send), beside a reference from the same run:
// one plain sweep that reads every node of every table once.
//
// Usage: dht_maintenance_bench [count ...]   (default 1000 3000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <arpa/inet.h>

#include "dht/DHTCore.h"

using namespace TrelvanixDHT;
using Clock = std::chrono::steady_clock;

namespace {

DWORD g_now = 10000000;

SDHTEnvironment Environment() {
    SDHTEnvironment e = SDHTEnvironment::System();
    e.now = [] { return g_now; };
    e.random = [] { return DWORD(std::rand()); };
    e.send = [](const sockaddr_in&, const std::string&) { return true; };
    e.log = [](const CStringW&) {};
    return e;
}

NodeId RandomId() {
    NodeId id;
    for (int i = 0; i < 20; ++i)
        id[i] = static_cast<std::uint8_t>(std::rand());
    return id;
}

// A node that answered a moment ago, with a token: nothing is due for it.
SDHTNode AnsweredNode(const NodeId& id, DWORD serial) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(6881);
    a.sin_addr.s_addr = htonl(0x0A000000u + serial);
    SDHTNode n = CDHTRoutingTable::NewNode(id, a, g_now - 1000);
    n.confirmed = 1;
    n.last_find_node = n.last_get_peers = n.last_announce = g_now - 1000;
    n.state = ENodeState::Announce;
    n.token = "token";
    n.token_time = g_now - 1000;
    return n;
}

// Fills a table as answers do: 8 nodes in each list that random ids reach
// (the far lists), fewer in the closer ones.
void Fill(SDHTNodeTable& table, const NodeId& reference, DWORD& serial) {
    for (int tries = 0; tries < 4000; ++tries) {
        const NodeId id = RandomId();
        auto& list = table[size_t(BucketIndex(reference, id))];
        if (list.size() < kListCapacity) list.push_back(AnsweredNode(id, ++serial));
    }
}

double Sweep(const CDHTCore& core) {
    DWORD sum = 0;
    auto visit = [&](const SDHTNodeTable& t) {
        for (const auto& list : t)
            for (const auto& n : list)
                sum += n.last_activity;
    };
    visit(core.Master());
    for (const auto& r : core.InfoHashes())
        if (r.tables) visit(*r.tables);
    return double(sum & 1);
}

template <class F> double MedianMicroseconds(F f, int runs) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        t.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void Measure(int count, bool full) {
    CDHTCore core(RandomId(), Environment());
    DWORD serial = 0;
    if (full) Fill(core.Master(), core.OwnId(), serial);
    for (int i = 0; i < count; ++i) {
        SDHTInfoHash* r = core.AddInfoHash(RandomId(), false, true);
        if (full) Fill(r->Tables(), r->info_hash, serial);
    }
    core.Maintain(); // first pass: what is due now is sent
    size_t nodes = 0;
    for (const auto& list : core.Master())
        nodes += list.size();
    for (const auto& r : core.InfoHashes())
        if (r.tables)
            for (const auto& list : *r.tables)
                nodes += list.size();
    double sink = 0;
    const double pass = MedianMicroseconds([&] { core.Maintain(); }, 101);
    const double sweep = MedianMicroseconds([&] { sink += Sweep(core); }, 101);
    std::printf(
        "%5d own torrents, tables %-5s (%7zu nodes): one pass %8.1f us (%.2f %% of one core at one pass "
        "per 340 ms); reading every node once %7.1f us; pass / reading %.1f x%s\n",
        count, full ? "full" : "empty", nodes, pass, pass / 3400.0, sweep, sweep > 0 ? pass / sweep : 0.0,
        sink > 1e300 ? "" : "");
}

} // namespace

int main(int argc, char** argv) {
    std::srand(7);
    std::vector<int> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(std::max(1, std::atoi(argv[i])));
    if (counts.empty()) counts = {1000, 3000};
    for (int count : counts) {
        Measure(count, false);
        Measure(count, true);
    }
    return 0;
}
