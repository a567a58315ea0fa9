// DHT node benchmark: one load generator asks our node and a libtorrent 2.0
// DHT node (python3-libtorrent) on loopback, in rounds that alternate between
// the two, and counts the answers per second and the CPU time each node
// spent per answer; then our node's memory with 5,000 info-hash records.
//
// The generator sends from 1,000 loopback source addresses through a few
// sockets (each datagram's source address set with IP_PKTINFO), in batches
// (sendmmsg, recvmmsg), so that it costs far less per query than either
// node: the figures measure the nodes, not the generator (its own CPU time
// is printed beside them). Every round uses fresh source addresses, and
// every source sends fewer queries than either node's flood guard lets
// pass, so the figures measure answering, not refusing.
//
// Usage: dht_bench [rounds]   (default 5 rounds per node)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "dht/DHTService.h"
#include "tests/dht/LibtorrentNodes.h"

using namespace TrelvanixDHT;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSources = 1000;
constexpr int kQueriesPerSource = 40;
constexpr int kWindow = 256;   // queries in flight
constexpr int kSockets = 8;    // generator sockets, each bound to 0.0.0.0 on a port of its own
constexpr int kChunk = 32;     // queries per sendmmsg
constexpr int kReceive = 64;   // datagrams per recvmmsg
constexpr double kGoal = 1.50; // ours / libtorrent, answers per second

long RssKb() {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// CPU seconds of all threads of a process, except one thread.
double ProcessCpu(pid_t pid, pid_t exceptTid) {
    std::string folder = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] < '0' || e->d_name[0] > '9' || std::atoi(e->d_name) == exceptTid) continue;
            std::ifstream f(folder + "/" + e->d_name + "/schedstat");
            unsigned long long ns = 0;
            if (f >> ns) total += double(ns) / 1e9;
        }
        closedir(d);
    }
    return total;
}

double ThreadCpu() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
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
    double seconds = 0;      // first query to last answer
    double nodeCpu = 0;      // CPU seconds of the node meanwhile
    double generatorCpu = 0; // CPU seconds of the generator
    double Rate() const { return seconds > 0 ? double(answered) / seconds : 0.0; }
    double CpuPerAnswerUs() const { return answered > 0 ? nodeCpu / double(answered) * 1e6 : 0.0; }
};

sockaddr_in Source(int block, int s) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr =
        htonl((127u << 24) | (unsigned(block) << 16) | unsigned(1 + s / 250) << 8 | unsigned(1 + s % 250));
    return a;
}

class CGenerator {
public:
    CGenerator() {
        for (int i = 0; i < 300; ++i)
            m_queries.push_back(Query(i));
        for (int i = 0; i < kSockets; ++i) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int size = 4 << 20;
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
                std::perror("generator socket");
                std::exit(1);
            }
            m_fds.push_back({fd, POLLIN, 0});
        }
        m_buffers.resize(size_t(kReceive) * 2048);
    }
    ~CGenerator() {
        for (auto& p : m_fds)
            close(p.fd);
    }

    // Sends every source's queries to the node at target, kWindow in flight.
    SResult Run(const sockaddr_in& target, int block, pid_t nodePid, pid_t exceptTid) {
        SResult r;
        const long total = long(kSources) * kQueriesPerSource;
        long lost = 0; // given up after 50 ms without any answer
        double cpu0 = ThreadCpu(), node0 = ProcessCpu(nodePid, exceptTid);
        auto start = Clock::now();
        auto lastAnswer = start;
        int nextSocket = 0;
        for (;;) {
            while (r.sent < total && r.sent - r.answered - lost < kWindow) {
                int n = int(std::min<long>({kChunk, kWindow - (r.sent - r.answered - lost), total - r.sent}));
                r.sent += Send(m_fds[size_t(nextSocket)].fd, target, block, r.sent, n);
                nextSocket = (nextSocket + 1) % kSockets;
            }
            if (r.sent - r.answered - lost <= 0 && r.sent == total) break;
            int ready = poll(m_fds.data(), m_fds.size(), 50);
            if (ready > 0) {
                long before = r.answered;
                for (auto& p : m_fds)
                    if (p.revents & POLLIN) r.answered += Receive(p.fd, target);
                if (r.answered != before) lastAnswer = Clock::now();
            } else {
                lost = r.sent - r.answered;
                if (r.sent == total) break;
            }
        }
        r.seconds = std::chrono::duration<double>(lastAnswer - start).count();
        r.generatorCpu = ThreadCpu() - cpu0;
        r.nodeCpu = ProcessCpu(nodePid, exceptTid) - node0;
        Drain(target);
        return r;
    }

private:
    // Queries first .. first+count-1; the number that went out.
    int Send(int fd, const sockaddr_in& target, int block, long first, int count) {
        mmsghdr msgs[kChunk]{};
        iovec iov[kChunk];
        alignas(cmsghdr) char control[kChunk][CMSG_SPACE(sizeof(in_pktinfo))]{};
        sockaddr_in to[kChunk];
        for (int i = 0; i < count; ++i) {
            long k = first + i;
            const std::string& q = m_queries[size_t(k % long(m_queries.size()))];
            iov[i] = {const_cast<char*>(q.data()), q.size()};
            to[i] = target;
            msghdr& h = msgs[i].msg_hdr;
            h.msg_name = &to[i];
            h.msg_namelen = sizeof to[i];
            h.msg_iov = &iov[i];
            h.msg_iovlen = 1;
            h.msg_control = control[i];
            h.msg_controllen = sizeof control[i];
            cmsghdr* c = CMSG_FIRSTHDR(&h);
            c->cmsg_level = IPPROTO_IP;
            c->cmsg_type = IP_PKTINFO;
            c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst = Source(block, int(k % kSources)).sin_addr;
            std::memcpy(CMSG_DATA(c), &info, sizeof info);
        }
        int done = 0;
        while (done < count) {
            int n = sendmmsg(fd, msgs + done, unsigned(count - done), 0);
            if (n <= 0) {
                std::perror("sendmmsg");
                break;
            }
            done += n;
        }
        // A query that did not go out counts as sent and lost.
        return count;
    }

    // Reads what waits on fd; the number of answers from target.
    long Receive(int fd, const sockaddr_in& target) {
        long answers = 0;
        for (;;) {
            mmsghdr msgs[kReceive]{};
            iovec iov[kReceive];
            sockaddr_in from[kReceive];
            for (int i = 0; i < kReceive; ++i) {
                iov[i] = {m_buffers.data() + size_t(i) * 2048, 2048};
                msgs[i].msg_hdr.msg_name = &from[i];
                msgs[i].msg_hdr.msg_namelen = sizeof from[i];
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
            }
            int n = recvmmsg(fd, msgs, kReceive, MSG_DONTWAIT, nullptr);
            if (n <= 0) break;
            for (int i = 0; i < n; ++i) {
                // Answers only (a node's own queries to the sources are not counted).
                std::string_view d(m_buffers.data() + size_t(i) * 2048, msgs[i].msg_len);
                if (from[i].sin_addr.s_addr == target.sin_addr.s_addr &&
                    from[i].sin_port == target.sin_port && d.size() > 7 &&
                    d.substr(d.size() - 7) == "1:y1:re")
                    ++answers;
            }
            if (n < kReceive) break;
        }
        return answers;
    }

    // Late answers of a round are not counted in the next one.
    void Drain(const sockaddr_in& target) {
        while (poll(m_fds.data(), m_fds.size(), 20) > 0)
            for (auto& p : m_fds)
                if (p.revents & POLLIN) Receive(p.fd, target);
    }

    std::vector<std::string> m_queries;
    std::vector<pollfd> m_fds;
    std::vector<char> m_buffers;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    cpu_set_t processors;
    CPU_ZERO(&processors);
    sched_getaffinity(0, sizeof processors, &processors);
    std::printf("DHT node benchmark (loopback, %d source addresses x %d queries, %d in flight, %d rounds "
                "per node, alternating, on %d processors)\n",
                kSources, kQueriesPerSource, kWindow, rounds, CPU_COUNT(&processors));
    CLibtorrentNodes lt;
    if (!lt.Start(std::string(TRELVANIX_SOURCE_DIR) + "/tests/support/peers/lt_dht_nodes.py",
                  {"127.72.0.1"})) {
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
    sockaddr_in ours = node.GetBindAddress();
    sockaddr_in theirs{};
    theirs.sin_family = AF_INET;
    theirs.sin_port = htons(WORD(lt.Nodes()[0].second));
    inet_pton(AF_INET, lt.Nodes()[0].first.c_str(), &theirs.sin_addr);

    CGenerator generator;
    const pid_t self = getpid(), generatorTid = gettid();
    std::vector<double> ourRate, theirRate, ourCpu, theirCpu;
    auto report = [](int round, const char* name, const SResult& r) {
        std::printf("round %d %-22s %6ld sent %6ld answered in %5.2f s: %7.0f answers/s, node %5.2f us CPU "
                    "per answer, generator %4.2f s CPU\n",
                    round, name, r.sent, r.answered, r.seconds, r.Rate(), r.CpuPerAnswerUs(), r.generatorCpu);
    };
    int block = 73;
    for (int round = 1; round <= rounds; ++round) {
        // Alternate the order so a drift of the machine hits both alike.
        for (int side = 0; side < 2; ++side) {
            bool our = (side == 0) == (round % 2 == 1);
            SResult r = our ? generator.Run(ours, block++, self, generatorTid)
                            : generator.Run(theirs, block++, lt.Pid(), 0);
            report(round, our ? "our node" : "libtorrent 2.0.8 node", r);
            (our ? ourRate : theirRate).push_back(r.Rate());
            (our ? ourCpu : theirCpu).push_back(r.CpuPerAnswerUs());
        }
    }
    double a = Median(ourRate), b = Median(theirRate);
    std::printf("median: our node %.0f answers/s, libtorrent %.0f answers/s\n", a, b);
    std::printf("median CPU per answer: our node %.2f us, libtorrent %.2f us (libtorrent/ours %.2f)\n",
                Median(ourCpu), Median(theirCpu),
                Median(ourCpu) > 0 ? Median(theirCpu) / Median(ourCpu) : 0.0);
    std::printf("ratio ours/libtorrent: %.2f (goal: at least %.2f)\n", b > 0 ? a / b : 0.0, kGoal);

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
