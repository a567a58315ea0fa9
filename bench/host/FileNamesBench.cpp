// The names a torrent's files get on the disk (StorageFilePaths) for 50,000
// files whose names the rule makes one ("x" and seven of " * < > ? |, then
// ".bin": every file but the first gets a number) against 50,000 files whose
// names the rule renames just as well but keeps apart (their numbers spelt
// in those marks, each before its own digits: no file needs a number),
// measured in the same run, in alternating rounds. Prints every round, the
// median of each and the ratio. Goal: the colliding names within a small
// factor of the apart ones (the numbering looks up a few names per file).
//
// Then deep folders: one file 100,000 folders deep and 50 files 2,000 deep
// (half of them renamed, and the deepest one's folders too) against files
// two folders deep with as many bytes of paths, in alternating rounds.
// Goal: the deep paths within a small factor of the shallow ones (a folder
// is looked up by its own name in its parent, not with the path before it).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <libtorrent/file_storage.hpp>

#include "host/TorrentDiagramm.h"

namespace lt = libtorrent;

namespace {

constexpr int kFiles = 50000;
constexpr int kRounds = 11;

double ThreadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

lt::file_storage Files(bool colliding) {
    const char marks[] = {'"', '*', '<', '>', '?', '|'};
    lt::file_storage fs;
    for (int i = 0; i < kFiles; ++i) {
        std::string name = "t/x";
        for (int k = 0, v = i; k < 7; ++k, v /= 6)
            name += marks[v % 6];
        if (!colliding) name += std::to_string(i);
        fs.add_file(name + ".bin", 1);
    }
    return fs;
}

// The deep paths, or shallow ones with at least as many bytes of paths.
lt::file_storage PathFiles(bool deep) {
    lt::file_storage fs;
    size_t bytes = 0;
    auto add = [&](const std::string& path) {
        bytes += path.size();
        fs.add_file(path, 1);
    };
    std::string folders;
    for (int d = 0; d < 100000; ++d)
        folders += "a|/";
    add("t/" + folders + "f.bin");
    for (int i = 0; i < 50; ++i) {
        folders = "t/d" + std::to_string(i) + "/";
        for (int d = 1; d < 2000; ++d)
            folders += "d/";
        add(folders + "f" + (i % 2 ? "?" : "") + std::to_string(i) + ".bin");
    }
    if (deep) return fs;
    const size_t deepBytes = bytes;
    fs = lt::file_storage();
    bytes = 0;
    for (int i = 0; bytes < deepBytes; ++i)
        add("t/d" + std::to_string(i % 1000) + "/f" + (i % 2 ? "?" : "") + std::to_string(i) + ".bin");
    return fs;
}

size_t PathBytes(const lt::file_storage& fs) {
    size_t bytes = 0;
    for (int i = 0; i < fs.num_files(); ++i)
        bytes += fs.file_path(lt::file_index_t(i)).size();
    return bytes;
}

} // namespace

int main() {
    const lt::file_storage colliding = Files(true), apart = Files(false);
    std::vector<double> collidingMs, apartMs;
    size_t distinct = 0;
    auto measure = [](const std::function<void()>& f) {
        const double start = ThreadCpuMs();
        f();
        return ThreadCpuMs() - start;
    };
    std::printf("%d files, %d rounds (thread CPU time, ms)\n", kFiles, kRounds);
    for (int round = 0; round < kRounds; ++round) {
        collidingMs.push_back(measure([&] {
            std::vector<std::string> paths = StorageFilePaths(colliding, false);
            std::sort(paths.begin(), paths.end());
            distinct = size_t(std::unique(paths.begin(), paths.end()) - paths.begin());
        }));
        apartMs.push_back(measure([&] { StorageFilePaths(apart, false); }));
        std::printf("round %2d: colliding %8.1f  apart %8.1f\n", round, collidingMs.back(), apartMs.back());
    }
    const double c = Median(collidingMs), a = Median(apartMs);
    std::printf("colliding names: %zu distinct paths\n", distinct);
    std::printf(
        "median: colliding %.1f ms, apart %.1f ms, ratio %.2f (the colliding ones also sort their paths)\n",
        c, a, c / a);

    const lt::file_storage deep = PathFiles(true), shallow = PathFiles(false);
    std::vector<double> deepMs, shallowMs;
    std::printf("\ndeep: %d files, %zu bytes of paths; shallow: %d files, %zu bytes (thread CPU time, ms)\n",
                deep.num_files(), PathBytes(deep), shallow.num_files(), PathBytes(shallow));
    for (int round = 0; round < kRounds; ++round) {
        deepMs.push_back(measure([&] { StorageFilePaths(deep, false); }));
        shallowMs.push_back(measure([&] { StorageFilePaths(shallow, false); }));
        std::printf("round %2d: deep %8.1f  shallow %8.1f\n", round, deepMs.back(), shallowMs.back());
    }
    const double d = Median(deepMs), s = Median(shallowMs);
    std::printf("median: deep %.1f ms, shallow %.1f ms, ratio %.2f\n", d, s, d / s);
    return distinct == size_t(kFiles) ? 0 : 1;
}
