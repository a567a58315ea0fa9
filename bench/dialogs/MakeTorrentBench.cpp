// Hashing speed of the make-torrent worker beside plain single-thread SHA-1
// over the same files and beside transmission-create, on every processor the
// bench may use and then on one of them; and how fast a cancel stops it.
// Usage: make_torrent_bench [MiB of the big file] [small files]
// (default 1024 and 1024: 2 GiB, read once first so all runs hash from the
// page cache). Prints every round and the medians, and the processor count.
// Beside them, plain SHA-1 on as many threads as processors, each over its
// own share of the data, shows what the machine gave this run in parallel
// (a shared machine gives less than its processor count).
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <libtorrent/hasher.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/Conversion.h"
#include "dialogs/MakeTorrentWorker.h"

using namespace MakeTorrent;
using Clock = std::chrono::steady_clock;

namespace {

class CNullSink : public IMakeTorrentSink {
public:
    void PieceSizeChosen(unsigned) override {}
    void Range(int) override {}
    void Position(int) override {}
};

void WriteFile(const std::string& path, std::uint64_t size, unsigned seed) {
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = char(seed * 31 + i * 7);
    FILE* f = std::fopen(path.c_str(), "wb");
    for (std::uint64_t done = 0; done < size; done += block.size())
        std::fwrite(block.data(), 1, std::min<std::uint64_t>(block.size(), size - done), f);
    std::fclose(f);
}

double PlainSha1(const std::vector<std::string>& paths) {
    auto start = Clock::now();
    std::vector<char> block(1 << 20);
    lt::hasher h;
    for (const auto& p : paths) {
        int fd = open(p.c_str(), O_RDONLY);
        ssize_t n;
        while ((n = read(fd, block.data(), block.size())) > 0)
            h.update({block.data(), n});
        close(fd);
    }
    volatile auto digest = h.final()[0];
    (void)digest;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// User and system CPU seconds of this process's threads (RUSAGE_SELF) or
// of its waited-for children (RUSAGE_CHILDREN).
double CpuSeconds(int who) {
    rusage ru{};
    getrusage(who, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

unsigned Processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    return unsigned(CPU_COUNT(&set));
}

// Plain SHA-1 on `threads` threads, each taking the next 64 MiB of some
// file and hashing it on its own: no order, no result, the machine's
// parallel hashing speed.
double ParallelSha1(const std::vector<std::string>& paths, unsigned threads) {
    struct SChunk {
        std::string path;
        off_t offset;
        size_t length;
    };
    std::vector<SChunk> chunks;
    for (const auto& p : paths) {
        off_t size = off_t(std::filesystem::file_size(p));
        for (off_t o = 0; o < size; o += 64 << 20)
            chunks.push_back({p, o, size_t(std::min<off_t>(64 << 20, size - o))});
    }
    std::atomic<size_t> next{0};
    auto start = Clock::now();
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            std::vector<char> block(1 << 20);
            for (size_t c; (c = next++) < chunks.size();) {
                int fd = open(chunks[c].path.c_str(), O_RDONLY);
                lt::hasher h;
                for (size_t done = 0; done < chunks[c].length;) {
                    ssize_t n = pread(fd, block.data(), std::min(block.size(), chunks[c].length - done),
                                      chunks[c].offset + off_t(done));
                    if (n <= 0) break;
                    h.update({block.data(), n});
                    done += size_t(n);
                }
                volatile auto digest = h.final()[0];
                (void)digest;
                close(fd);
            }
        });
    for (auto& t : pool)
        t.join();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Worker(const SMakeTorrentInput& in) {
    SMakeTorrentJob job;
    CNullSink sink;
    auto start = Clock::now();
    SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (!out.made) std::fprintf(stderr, "worker failed: %s\n", WideToUtf8(out.message).c_str());
    return s;
}

double TransmissionCreate(const std::string& folder, const std::string& target, unsigned pieceKiB) {
    std::filesystem::remove(target);
    std::string cmd = "transmission-create -s " + std::to_string(pieceKiB) + " -o '" + target + "' '" +
                      folder + "' >/dev/null 2>&1";
    auto start = Clock::now();
    int rc = std::system(cmd.c_str());
    double s = std::chrono::duration<double>(Clock::now() - start).count();
    if (rc != 0) std::fprintf(stderr, "transmission-create failed (%d)\n", rc);
    return s;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t bigMiB = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    unsigned smallFiles = argc > 2 ? unsigned(std::strtoul(argv[2], nullptr, 10)) : 1024;
    std::string root =
        std::filesystem::temp_directory_path() / ("make-torrent-bench-" + std::to_string(getpid()));
    std::string folder = root + "/data";
    std::filesystem::create_directories(folder + "/small");
    SMakeTorrentInput in;
    std::vector<std::string> paths;
    auto add = [&](const std::string& name, std::uint64_t size) {
        WriteFile(folder + "/" + name, size, unsigned(paths.size()));
        paths.push_back(folder + "/" + name);
        in.files.push_back({Utf8ToWide("data/" + name), Utf8ToWide(root + "/"), size});
    };
    add("big.bin", bigMiB << 20);
    for (unsigned i = 0; i < smallFiles; ++i)
        add("small/" + std::to_string(i) + ".bin", 1 << 20);
    double totalMiB = double(bigMiB + smallFiles);
    in.target = Utf8ToWide(root + "/out.torrent");
    in.creator = L"Trelvanix bench";
    in.pieceIndex = 20; // 1 MiB pieces for all three
    PlainSha1(paths);   // into the page cache

    const unsigned processors = Processors();
    std::vector<double> plain, worker, transmission, parallel;
    // CPU seconds of all threads (transmission-create's as a child process).
    std::vector<double> plainCpu, workerCpu, transmissionCpu, parallelCpu;
    auto measure = [](std::vector<double>& wall, std::vector<double>& cpu, int who, auto fn) {
        double before = CpuSeconds(who);
        wall.push_back(fn());
        cpu.push_back(CpuSeconds(who) - before);
    };
    auto runPlain = [&] { measure(plain, plainCpu, RUSAGE_SELF, [&] { return PlainSha1(paths); }); };
    auto runWorker = [&] { measure(worker, workerCpu, RUSAGE_SELF, [&] { return Worker(in); }); };
    auto runTransmission = [&] {
        measure(transmission, transmissionCpu, RUSAGE_CHILDREN,
                [&] { return TransmissionCreate(folder, root + "/tr.torrent", 1024); });
    };
    auto runParallel = [&] {
        measure(parallel, parallelCpu, RUSAGE_SELF, [&] { return ParallelSha1(paths, processors); });
    };
    for (int round = 0; round < 5; ++round) {
        // Alternate the order so a drift of the machine hits all alike.
        if (round % 2 == 0) {
            runPlain();
            runWorker();
            runTransmission();
            runParallel();
        } else {
            runParallel();
            runTransmission();
            runWorker();
            runPlain();
        }
        std::printf("round %d: plain %.0f MiB/s, worker %.0f MiB/s, transmission-create %.0f MiB/s, "
                    "plain on %u threads %.0f MiB/s\n",
                    round + 1, totalMiB / plain.back(), totalMiB / worker.back(),
                    totalMiB / transmission.back(), processors, totalMiB / parallel.back());
    }
    double p = totalMiB / Median(plain), w = totalMiB / Median(worker), t = totalMiB / Median(transmission),
           par = totalMiB / Median(parallel);
    std::printf(
        "on %u processors, median: plain %.0f MiB/s, worker %.0f MiB/s, transmission-create %.0f MiB/s, "
        "plain on %u threads %.0f MiB/s (%.2f x plain)\n",
        processors, p, w, t, processors, par, par / p);
    std::printf("on %u processors: worker/transmission-create %.2f (goal >= 3.00 on 8 processors), "
                "worker/plain %.2f\n",
                processors, w / t, w / p);
    const double gib = totalMiB / 1024;
    std::printf(
        "CPU seconds per GiB, all threads, median: plain %.2f, worker %.2f, transmission-create %.2f, "
        "plain on %u threads %.2f\n",
        Median(plainCpu) / gib, Median(workerCpu) / gib, Median(transmissionCpu) / gib, processors,
        Median(parallelCpu) / gib);

    // One processor: the worker must not lose to a plain loop.
    cpu_set_t all, one;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    sched_setaffinity(0, sizeof one, &one);
    std::vector<double> plain1, worker1;
    for (int round = 0; round < 5; ++round) {
        if (round % 2 == 0) {
            plain1.push_back(PlainSha1(paths));
            worker1.push_back(Worker(in));
        } else {
            worker1.push_back(Worker(in));
            plain1.push_back(PlainSha1(paths));
        }
    }
    double p1 = totalMiB / Median(plain1), w1 = totalMiB / Median(worker1);
    std::printf("on 1 processor (of %u), median: plain %.0f MiB/s, worker %.0f MiB/s: worker/plain %.2f "
                "(goal >= 0.90)\n",
                processors, p1, w1, w1 / p1);
    sched_setaffinity(0, sizeof all, &all);

    // Cancel latency: abort set from another thread while hashing the big file.
    std::vector<double> latency;
    for (int round = 0; round < 5; ++round) {
        SMakeTorrentJob job;
        CNullSink sink;
        Clock::time_point abortAt;
        std::thread canceller([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50 + 20 * round));
            abortAt = Clock::now();
            job.abort = true;
        });
        MakeTorrentFile(in, job, sink);
        auto end = Clock::now();
        canceller.join();
        latency.push_back(std::chrono::duration<double, std::milli>(end - abortAt).count());
    }
    std::printf("cancel latency on %u processors: median %.1f ms, max %.1f ms (goal < 100 ms)\n", processors,
                Median(latency), *std::max_element(latency.begin(), latency.end()));
    std::filesystem::remove_all(root);
    return 0;
}
