/*
 * Runs MakeTorrentFile end to end on real files: each test fills an input with files relative to a
 * base folder, a target, trackers, nodes and seeds, plus a job carrying the hash thread count, an
 * abort flag and an afterPiece hook, and a sink that records progress. Made torrents are checked
 * against libtorrent's own create_torrent and set_piece_hashes, a python3 reader script and
 * transmission-show. The afterPiece hook changes or cancels work mid-hash, and each refusal must
 * leave the old target intact and no new file in the folder.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/Conversion.h"
#include "dialogs/MakeTorrentWorker.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

using namespace MakeTorrent;
using TestSupport::Wide;

namespace {

// Records what the worker reports: chosen stays 0 and range stays -1 until the matching call, last
// holds the latest position, and positions holds all of them in order.
class CRecordingSink : public IMakeTorrentSink {
public:
    void PieceSizeChosen(unsigned size) override { chosen = size; }
    void Range(int pieces) override { range = pieces; }
    void Position(int piece) override {
        last = piece;
        positions.push_back(piece);
    }
    unsigned chosen = 0;
    int range = -1;
    int last = -1;
    std::vector<int> positions;
};

// Byte i is seed + 7i + i/1000, cut to a char; the i/1000 term breaks the 256-byte cycle of 7i,
// e.g. bytes 16384 apart differ by 16 or 17, so 16 KiB pieces at different offsets hold different
// data.
void MakeFile(const std::string& path, size_t size, char seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = char(seed + i * 7 + i / 1000);
    TestSupport::WriteBytes(path, bytes);
}

// Once the worker has read piece `at`, the file shrinks to 100 bytes, or
// grows by four.
void TruncateAfterPiece(SMakeTorrentJob& job, int at, const std::string& path) {
    job.afterPiece = [at, path](int p) {
        // Only piece at triggers it, so the file changes exactly once, partway through the
        // hashing.
        if (p == at) truncate(path.c_str(), 100);
    };
}
void GrowAfterPiece(SMakeTorrentJob& job, int at, const std::string& path) {
    job.afterPiece = [at, path](int p) {
        if (p == at) {
            // Appending four bytes makes the file longer than the size given in the list.
            std::ofstream f(path, std::ios::app | std::ios::binary);
            f << "more";
        }
    };
}

// Names are sorted so a listing compares with a fixed vector; the tests use it to show that no
// temporary file was left.
std::vector<std::string> FilesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Three files of folder "set" below `dir`, listed as the dialog lists them.
SMakeTorrentInput ThreeFiles(const std::string& dir) {
    // A is 40000 bytes, B is empty and C is 70001, 110001 in all; automatic sizing gives 16 KiB
    // pieces and ceil(110001 / 16384) = 7 of them, the numbers the first test expects.
    std::filesystem::create_directories(dir + "set");
    MakeFile(dir + "set/A", 40000, 'a');
    MakeFile(dir + "set/B", 0, 'b');
    MakeFile(dir + "set/C", 70001, 'c');
    SMakeTorrentInput in;
    for (const char* n : {"A", "B", "C"}) {
        std::uint64_t size = std::filesystem::file_size(dir + "set/" + n);
        // Each entry is a name relative to dir, with dir itself as base and the size read from
        // disk.
        in.files.push_back({Wide(std::string("set/") + n), Wide(dir), size});
    }
    in.target = Wide(dir + "out.torrent");
    in.creator = L"Trelvanix 2.1.0";
    return in;
}

} // namespace

TEST(MakeTorrentWorker, MakesTheTorrentOtherClientsRead) {
    std::string dir = TestSupport::MakeTempDir("make");
    SMakeTorrentInput in = ThreeFiles(dir);
    in.trackers = {{L"http://127.0.0.1:6969/announce", L"0"}, {L"udp://127.0.0.1:6969", L"1"}};
    in.nodes = {L"127.0.0.1:6881", L"no-port", L"127.0.0.2:70000"};
    in.webSeeds = {L"http://127.0.0.1:8000/"};
    in.priv = true;
    in.comment = L"a comment, with \u00e4";
    SMakeTorrentJob job;
    CRecordingSink sink;
    SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
    ASSERT_TRUE(out.made) << out.message.GetString();
    EXPECT_TRUE(out.message.IsEmpty());
    // The automatic size is reported through the sink, and range and the last position both equal
    // the piece count, 7.
    EXPECT_EQ(sink.chosen, 16384u);
    EXPECT_EQ(sink.range, 7);
    EXPECT_EQ(sink.last, 7);

    // The same files hashed by the engine's own routine give the same info hash.
    lt::file_storage fs;
    // The reference lists the files C, B, A, the reverse of the input, because that is the order
    // the worker writes; the hashes only match in the same order.
    for (const char* n : {"C", "B", "A"})
        fs.add_file(std::string("set/") + n, std::int64_t(std::filesystem::file_size(dir + "set/" + n)));
    lt::create_torrent reference(fs, 16384, lt::create_torrent::v1_only);
    reference.set_priv(true);
    lt::set_piece_hashes(reference, dir);
    std::vector<char> refBytes;
    lt::bencode(std::back_inserter(refBytes), reference.generate());
    lt::torrent_info refInfo(refBytes, lt::from_span);
    CStringW refHash;
    // The v1 info hash is formatted as upper-case hex, two digits per byte, to compare with
    // out.hash.
    for (std::uint8_t b : refInfo.info_hashes().v1)
        refHash.AppendFormat(L"%02X", unsigned(b));
    EXPECT_EQ(out.hash, refHash);

    // What an outside reader sees: the order C, B, A, no pad files or v2 keys,
    // the trackers with their tiers, the node with a port, the fields.
    std::string seen = TestSupport::OutputOf(
        {"/usr/bin/python3", TRELVANIX_TESTS_DIALOGS_DIR "/read_torrent.py", dir + "out.torrent"});
    std::istringstream lines(seen);
    std::vector<std::string> got;
    for (std::string l; std::getline(lines, l);)
        got.push_back(l);
    // Expected lines; the ä of the comment appears as its two UTF-8 bytes.
    std::vector<std::string> want{
        "name set",
        "piece-length 16384",
        "pieces 7",
        "file set/C 70001 data",
        "file set/B 0 data",
        "file set/A 40000 data",
        "info-keys files name piece length pieces private",
        "private 1",
        "tracker 0 http://127.0.0.1:6969/announce",
        "tracker 1 udp://127.0.0.1:6969",
        "node 127.0.0.1 6881",
        "webseed http://127.0.0.1:8000/",
        "comment a comment, with \xC3\xA4",
        "creator Trelvanix 2.1.0",
    };
    ASSERT_FALSE(got.empty()) << "python3-libtorrent read nothing";
    // The reader's first line carries the hash after a 10-character prefix; the rest must match
    // line for line.
    EXPECT_EQ(got[0].substr(10), WideToUtf8(out.hash));
    std::vector<std::string> rest(got.begin() + 1, got.end());
    EXPECT_EQ(rest, want);

    // transmission-show reads it too.
    std::string shown = TestSupport::OutputOf({"transmission-show", dir + "out.torrent"}, true);
    EXPECT_NE(shown.find("set/C"), std::string::npos) << shown;
    std::string lower = WideToUtf8(out.hash);
    // transmission-show prints the hash in lower case, so out.hash is lowered before searching.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    EXPECT_NE(shown.find("Hash: " + lower), std::string::npos) << shown;
    // Only the target and the source folder remain, so no temporary file was left behind.
    EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.torrent", "set"}));
}

namespace {

// Files of folder "set" below dir with the given sizes, listed in that order.
SMakeTorrentInput FilesOfSizes(const std::string& dir, const std::vector<size_t>& sizes,
                               unsigned pieceIndex) {
    // File i is named f<i> and uses seed 'a' + i, so the bytes of different files differ.
    std::filesystem::create_directories(dir + "set");
    SMakeTorrentInput in;
    for (size_t i = 0; i < sizes.size(); ++i) {
        std::string name = "set/f" + std::to_string(i);
        MakeFile(dir + name, sizes[i], char('a' + i));
        in.files.push_back({Wide(name), Wide(dir), sizes[i]});
    }
    in.target = Wide(dir + "out.torrent");
    in.creator = L"Trelvanix 2.1.0";
    in.pieceIndex = pieceIndex;
    return in;
}

// A .torrent file's bytes with its creation date (the second it was made)
// left out; empty when it does not decode.
std::string WithoutCreationDate(const std::string& bytes) {
    // The result is empty unless the bytes decode to a dict with an integer creation date, which
    // the caller's non-empty check catches; re-encoding keeps bencode's sorted keys, so two files
    // that differ only in that date come out equal.
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode(bytes, ec);
    if (ec || root.type() != lt::bdecode_node::dict_t || !root.dict_find_int("creation date")) return {};
    lt::entry e(root);
    e.dict().erase("creation date");
    std::string out;
    lt::bencode(std::back_inserter(out), e);
    return out;
}

} // namespace

TEST(MakeTorrentWorker, HashingOnSeveralThreadsMakesTheSameBytesAsTheWorkerAlone) {
    // Piece sizes below, at and above the worker's read block (1 MiB); the
    // last piece short or full; files ending inside pieces; an empty file.
    const struct {
        const char* what;
        std::vector<size_t> sizes;
        unsigned pieceIndex;
    } cases[] = {
        {"16 KiB pieces, many per read", {1500000, 0, 2100001, 16384, 7}, 14},
        {"automatic size", {900001, 1200000}, kAutoPieceIndex},
        {"1 MiB pieces, the last one full", {3u << 20, 1u << 20}, 20},
        {"2 MiB pieces across files", {3000000, 1, 4500000, 1000000}, 21},
        {"one piece only", {5000}, 15},
    };
    // Index 14 is 16 KiB, 20 is 1 MiB, 21 is 2 MiB and 15 is 32 KiB; the automatic case totals
    // 2100001 bytes and so gets 16 KiB pieces; the 1 MiB case totals exactly 4 MiB, so its last
    // piece is full; 5000 bytes at 32 KiB is one piece.
    for (const auto& c : cases) {
        std::string dir = TestSupport::MakeTempDir("parallel");
        SMakeTorrentInput in = FilesOfSizes(dir, c.sizes, c.pieceIndex);
        in.trackers = {{L"http://127.0.0.1:6969/announce", L"0"}};
        std::string alone;
        // One thread runs first and its bytes become the baseline for 2 and 4 threads; 0 is passed
        // as it stands and must give the same bytes.
        for (unsigned processors : {1u, 2u, 4u, 0u}) {
            SMakeTorrentJob job;
            job.hashThreads = processors;
            CRecordingSink sink;
            SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
            ASSERT_TRUE(out.made) << c.what << ": " << out.message.GetString();
            // Progress only goes forward and ends at the last piece.
            EXPECT_TRUE(std::is_sorted(sink.positions.begin(), sink.positions.end())) << c.what;
            EXPECT_EQ(sink.range, out.pieces) << c.what;
            EXPECT_EQ(sink.last, out.pieces) << c.what;
            std::string bytes = WithoutCreationDate(TestSupport::ReadBytes(dir + "out.torrent"));
            ASSERT_FALSE(bytes.empty()) << c.what;
            if (processors == 1)
                alone = bytes;
            else
                EXPECT_TRUE(bytes == alone) << c.what << " on " << processors << " processors";
        }
        // The worker alone agrees with the engine's own hashing.
        lt::file_storage fs;
        // Indexes run from last to first, matching the reversed order the worker writes.
        for (size_t i = c.sizes.size(); i-- > 0;)
            fs.add_file("set/f" + std::to_string(i), std::int64_t(c.sizes[i]));
        lt::torrent_info made(dir + "out.torrent");
        // The piece length is taken from the made file, so the automatic case needs no separate
        // computation here.
        lt::create_torrent reference(fs, made.piece_length(), lt::create_torrent::v1_only);
        lt::set_piece_hashes(reference, dir);
        std::vector<char> referenceBytes;
        lt::bencode(std::back_inserter(referenceBytes), reference.generate());
        EXPECT_EQ(made.info_hashes().v1, lt::torrent_info(referenceBytes, lt::from_span).info_hashes().v1)
            << c.what;
    }
}

TEST(MakeTorrentWorker, ChangesAndCancelWhileHashingOnSeveralThreads) {
    // Enough pieces for several reads handed to the hashing threads; the
    // listed order is A, B, C, so A is read last.
    const struct {
        const char* what;
        std::function<void(const std::string& dir, SMakeTorrentJob& job)> arrange;
        const wchar_t* reason;
    } cases[] = {
        {"a file read later is truncated",
         [](const std::string& d, SMakeTorrentJob& job) { TruncateAfterPiece(job, 0, d + "set/f0"); },
         L"changed while it was being hashed"},
        {"the file being read grows",
         [](const std::string& d, SMakeTorrentJob& job) { GrowAfterPiece(job, 70, d + "set/f2"); },
         L"changed while it was being hashed"},
        {"cancelled in the second read",
         [](const std::string&, SMakeTorrentJob& job) {
             job.afterPiece = [&job](int p) {
                 if (p == 100) job.abort = true;
             };
         },
         L"aborted"},
    };
    for (const auto& c : cases) {
        std::string dir = TestSupport::MakeTempDir("parallel-hostile");
        // 3300000 bytes at 16 KiB make 202 pieces; piece 70 starts at byte 1146880, inside f2
        // (1600000 bytes), which is read first; piece 100 starts at 1638400, inside the second 1
        // MiB read.
        SMakeTorrentInput in = FilesOfSizes(dir, {1200000, 500000, 1600000}, 14);
        // A target that already exists must come through every failure unchanged.
        TestSupport::WriteBytes(dir + "out.torrent", "old target");
        SMakeTorrentJob job;
        job.hashThreads = 4;
        c.arrange(dir, job);
        CRecordingSink sink;
        SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
        EXPECT_FALSE(out.made) << c.what;
        EXPECT_GE(out.message.Find(c.reason), 0) << c.what << ": " << out.message.GetString();
        EXPECT_EQ(TestSupport::ReadBytes(dir + "out.torrent"), "old target") << c.what;
        EXPECT_EQ(FilesIn(dir), (std::vector<std::string>{"out.torrent", "set"})) << c.what;
    }
}

TEST(MakeTorrentWorker, ChosenPieceSizeAndSingleFile) {
    std::string dir = TestSupport::MakeTempDir("single");
    MakeFile(dir + "one.bin", 100000, 'o');
    SMakeTorrentInput in;
    in.files.push_back({L"one.bin", Wide(dir), 100000});
    in.target = Wide(dir + "one.torrent");
    in.pieceIndex = 15;
    SMakeTorrentJob job;
    CRecordingSink sink;
    SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
    ASSERT_TRUE(out.made) << out.message.GetString();
    EXPECT_EQ(sink.chosen, 0u); // a chosen size is not reported back
    // Index 15 gives 32768-byte pieces; 100000 bytes need four of them, the last holding 1696
    // bytes.
    EXPECT_EQ(out.pieceSize, 32768u);
    EXPECT_EQ(out.pieces, 4);
    lt::torrent_info ti(dir + "one.torrent");
    // A single file's torrent takes the file's own name, with no folder.
    EXPECT_EQ(ti.name(), "one.bin");
    EXPECT_EQ(ti.num_files(), 1);
}

// Each hostile case: a message naming the reason, no target written, no
// temporary file left, the sources unchanged.
TEST(MakeTorrentWorker, RefusesWithAMessageAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(const std::string& dir, SMakeTorrentInput& in, SMakeTorrentJob& job)> arrange;
        const wchar_t* reason;
    };
    std::vector<Case> cases{
        {"total of zero",
         [](const std::string&, SMakeTorrentInput& in, SMakeTorrentJob&) {
             // Emptying the files on disk keeps the list and the disk in agreement, so only the
             // zero total is wrong.
             for (auto& f : in.files) {
                 f.size = 0;
                 TestSupport::WriteBytes(WideToUtf8(f.FullPath()), "");
             }
         },
         L"hold no data"},
        {"shrunk before make",
         [](const std::string& d, SMakeTorrentInput&, SMakeTorrentJob&) {
             // C shrinks to 10 bytes while the list still says 70001.
             truncate((d + "set/C").c_str(), 10);
         },
         L"size has changed"},
        {"truncated while hashing",
         [](const std::string& d, SMakeTorrentInput&, SMakeTorrentJob& job) {
             // A is listed first, so it is read last, after piece 0 has already been hashed.
             TruncateAfterPiece(job, 0, d + "set/A");
         },
         L"changed while it was being hashed"},
        {"grown while hashing",
         [](const std::string& d, SMakeTorrentInput&, SMakeTorrentJob& job) {
             GrowAfterPiece(job, 0, d + "set/A");
         },
         L"changed while it was being hashed"},
        {"replaced by a pipe",
         [](const std::string& d, SMakeTorrentInput&, SMakeTorrentJob&) {
             unlink((d + "set/C").c_str());
             mkfifo((d + "set/C").c_str(), 0600);
         },
         L"Not a regular file"},
        {"target is a source",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) { in.target = Wide(d + "set/C"); },
         L"overwrite one of its own files"},
        {"target is a hard link of a source",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) {
             // A hard link reaches the source's data under another name, so the refusal cannot
             // rest on names alone.
             link((d + "set/C").c_str(), (d + "hard.torrent").c_str());
             in.target = Wide(d + "hard.torrent");
         },
         L"overwrite one of its own files"},
        {"target is a link to a source",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) {
             symlink((d + "set/A").c_str(), (d + "soft.torrent").c_str());
             in.target = Wide(d + "soft.torrent");
         },
         L"overwrite one of its own files"},
        {"missing target folder",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) {
             in.target = Wide(d + "nowhere/x.torrent");
         },
         L"does not exist"},
        {"target folder is a file",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) {
             // A is a file, so a folder path through it does not exist either.
             in.target = Wide(d + "set/A/x.torrent");
         },
         L"does not exist"},
        {"relative target",
         [](const std::string&, SMakeTorrentInput& in, SMakeTorrentJob&) { in.target = L"x.torrent"; },
         L"not an absolute path"},
        {"no target", [](const std::string&, SMakeTorrentInput& in, SMakeTorrentJob&) { in.target = L""; },
         L"No torrent file name"},
        {"two top folders",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) {
             std::filesystem::create_directories(d + "other");
             MakeFile(d + "other/D", 10, 'd');
             // other/D beside set/ leaves the names with no top folder in common.
             in.files.push_back({L"other/D", Wide(d), 10});
         },
         L"no common folder"},
        {"bad tracker",
         [](const std::string&, SMakeTorrentInput& in, SMakeTorrentJob&) {
             in.trackers = {{L"ftp://x", L"0"}};
         },
         L"tracker address"},
        {"too many pieces",
         [](const std::string& d, SMakeTorrentInput& in, SMakeTorrentJob&) {
             // A sparse file: 2^21 + 1 pieces of 16 KiB.
             std::string big = d + "set/A";
             std::uint64_t size = (std::uint64_t(1) << 35) + 1;
             truncate(big.c_str(), off_t(size));
             in.files[0].size = size;
             in.pieceIndex = 14;
         },
         L"Too many pieces"},
        {"cancelled",
         [](const std::string&, SMakeTorrentInput&, SMakeTorrentJob& job) {
             // Aborts after the very first piece.
             job.afterPiece = [&job](int) { job.abort = true; };
         },
         L"aborted"},
    };
    for (const auto& c : cases) {
        std::string dir = TestSupport::MakeTempDir("hostile");
        SMakeTorrentInput in = ThreeFiles(dir);
        TestSupport::WriteBytes(dir + "out.torrent", "old target");
        SMakeTorrentJob job;
        c.arrange(dir, in, job);
        // The listing is taken after arrange, so links it makes are counted and only files the
        // worker adds would differ.
        std::vector<std::string> before = FilesIn(dir);
        CRecordingSink sink;
        SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
        EXPECT_FALSE(out.made) << c.name;
        // Every refusal starts with the same 29-character line, "Could not make torrent file." and
        // a newline, before the reason.
        EXPECT_EQ(out.message.Left(29), L"Could not make torrent file.\n")
            << c.name << ": " << out.message.GetString();
        EXPECT_GE(out.message.Find(c.reason), 0) << c.name << ": " << out.message.GetString();
        EXPECT_EQ(TestSupport::ReadBytes(dir + "out.torrent"), "old target") << c.name;
        EXPECT_EQ(FilesIn(dir), before) << c.name;
    }
}

TEST(MakeTorrentWorker, AnEmptyListDoesNothing) {
    SMakeTorrentInput in;
    SMakeTorrentJob job;
    CRecordingSink sink;
    SMakeTorrentOutcome out = MakeTorrentFile(in, job, sink);
    EXPECT_FALSE(out.made);
    EXPECT_TRUE(out.message.IsEmpty());
    // An empty list is neither an error nor work: there is no message, and the sink is never told
    // a range.
    EXPECT_EQ(sink.range, -1);
}
