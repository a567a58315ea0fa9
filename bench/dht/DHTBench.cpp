// DHT node benchmark: one load generator asks our node and a libtorrent 2.0
// DHT node (python3-libtorrent) on loopback, in the same run, and counts the
// answers per second; then our node's memory with 5,000 info-hash records.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dht/DHTService.h"
#include "tests/dht/LibtorrentNodes.h"

using namespace TrelvanixDHT;

namespace {

// Every source address sends fewer queries than either node's flood guard
// lets pass, so the figures measure answering, not refusing.
constexpr int kSources = 1000;
constexpr int kQueriesPerSource = 40;
constexpr int kWindow = 256; // queries in flight

long RssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

std::string Query(int i) {
    std::string id(20, char(0x11 + i % 7)), hash(20, char(i % 251));
    std::string number = std::to_string(i % 10000);
    std::string t = std::to_string(number.size() + 1);
    t += ":b";
    t += number;
    switch (i % 3) {
    case 0:
        return "d1:ad2:id20:" + id + "e1:q4:ping1:t" + t + "1:y1:qe";
    case 1:
        return "d1:ad2:id20:" + id + "6:target20:" + hash + "e1:q9:find_node1:t" + t + "1:y1:qe";
    default:
        return "d1:ad2:id20:" + id + "9:info_hash20:" + hash + "e1:q9:get_peers1:t" + t + "1:y1:qe";
    }
}

struct SResult {
    long sent = 0, answered = 0;
    double seconds = 0;
};

SResult Load(const char* targetAddress, int targetPort, int sourceBlock) {
    std::vector<pollfd> fds;
    for (int s = 0; s < kSources; ++s) {
        int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl((127u << 24) | (unsigned(sourceBlock) << 16) | unsigned(1 + s / 250) << 8 |
                                  unsigned(1 + s % 250));
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("bind");
            if (fd >= 0) close(fd);
            continue;
        }
        fds.push_back({fd, POLLIN, 0});
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(WORD(targetPort));
    inet_pton(AF_INET, targetAddress, &to.sin_addr);
    std::vector<std::string> queries;
    for (int i = 0; i < 300; ++i)
        queries.push_back(Query(i));

    SResult r;
    const long total = long(fds.size()) * kQueriesPerSource;
    long lost = 0; // given up after 50 ms without any answer
    auto start = std::chrono::steady_clock::now();
    auto lastAnswer = start;
    char buf[4096];
    for (;;) {
        while (r.sent < total && r.sent - r.answered - lost < kWindow) {
            const std::string& q = queries[size_t(r.sent % long(queries.size()))];
            sendto(fds[size_t(r.sent % long(fds.size()))].fd, q.data(), q.size(), 0,
                   reinterpret_cast<sockaddr*>(&to), sizeof to);
            ++r.sent;
        }
        if (r.sent - r.answered - lost <= 0 && r.sent == total) break;
        int n = poll(fds.data(), fds.size(), 50);
        if (n > 0) {
            for (auto& p : fds) {
                if (!(p.revents & POLLIN)) continue;
                while (recv(p.fd, buf, sizeof buf, 0) > 0)
                    ++r.answered;
            }
            lastAnswer = std::chrono::steady_clock::now();
        } else {
            lost = r.sent - r.answered;
            if (r.sent == total) break;
        }
    }
    r.seconds = std::chrono::duration<double>(lastAnswer - start).count();
    for (auto& p : fds)
        close(p.fd);
    return r;
}

} // namespace

int main() {
    std::printf("DHT node benchmark (loopback, %d source addresses x %d queries, %d in flight)\n", kSources,
                kQueriesPerSource, kWindow);
    CLibtorrentNodes lt;
    if (!lt.Start(std::string(TRELVANIX_SOURCE_DIR) + "/tests/support/peers/lt_dht_nodes.py", {"127.72.0.1"})) {
        std::printf("could not start the libtorrent node (python3-libtorrent)\n");
        return 1;
    }
    SDHTServiceOptions o;
    NodeId id;
    id[0] = 0x42;
    o.id = id;
    CDHTService node(std::move(o));
    node.SetVersion("TX21");
    node.SetRateLimits(1e12f, 1e12f);
    node.Start(L"127.0.0.1", L"0.0.0.0", 0, 6881);
    int ourPort = GetSockAddrPort(node.GetBindAddress());

    SResult ours = Load("127.0.0.1", ourPort, 73);
    SResult theirs = Load(lt.Nodes()[0].first.c_str(), lt.Nodes()[0].second, 74);
    auto report = [](const char* name, const SResult& r) {
        std::printf("%-22s %8ld sent %8ld answered in %6.2f s: %9.0f answers/s\n", name, r.sent, r.answered,
                    r.seconds, r.seconds > 0 ? double(r.answered) / r.seconds : 0.0);
    };
    report("our node", ours);
    report("libtorrent 2.0.8 node", theirs);
    double ourRate = ours.answered / ours.seconds, theirRate = theirs.answered / theirs.seconds;
    std::printf("ratio ours/libtorrent: %.2f (goal: at least 1.00)\n",
                theirRate > 0 ? ourRate / theirRate : 0.0);

    // Memory: 5,000 info-hash records of foreign hashes, each with the 40
    // peers such a record can hold.
    long before = RssKb();
    CDHTService store(SDHTServiceOptions{SDHTEnvironment(), id, nullptr, 340, 10000});
    long empty = RssKb();
    store.WithCore([](CDHTCore& c) {
        for (DWORD i = 0; i < 5000; ++i) {
            NodeId h;
            std::memcpy(h.data(), &i, 4);
            h[19] = 1;
            SDHTInfoHash* r = c.AddInfoHash(h, false, false);
            for (DWORD p = 0; p < 40; ++p)
                c.AddPeer(*r, MakeSockAddr(0x0A000000u + i * 64 + p, 6881));
        }
        return 0;
    });
    long filled = RssKb();
    SDHTStatistics s;
    store.GetStatistics(s);
    std::printf(
        "memory: node %.1f MB, with %u records x 40 peers %.1f MB (records add %.1f MB; goal: under 20 MB)\n",
        (empty - before) / 1024.0, s.info_hash_count, (filled - before) / 1024.0, (filled - empty) / 1024.0);
    return 0;
}
