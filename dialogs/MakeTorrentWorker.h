// The work behind "Make": checks the listed files, hashes them in blocks,
// adds nodes, trackers and web seeds, and writes the .torrent file in one
// piece. Runs on a worker thread; it sees only a snapshot of the dialog and
// a job state that outlives the dialog, and reports through a sink.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "dialogs/MakeTorrentRules.h"
#include "platform/CStringW.h"

namespace MakeTorrent {

// What the dialog holds when "Make" is pressed.
struct SMakeTorrentInput {
    std::vector<SMakeTorrentFile> files;                 // in list order
    std::vector<std::pair<CStringW, CStringW>> trackers; // URL, tier text; in list order
    std::vector<CStringW> nodes;                         // "host:port"
    std::vector<CStringW> webSeeds;
    bool priv = false;
    CStringW comment;
    CStringW target;                       // the .torrent file to write
    unsigned pieceIndex = kAutoPieceIndex; // 13 automatic, else 2^index
    CStringW creator;                      // "Trelvanix <version>"
};

// Shared between the dialog and its worker.
struct SMakeTorrentJob {
    std::atomic<bool> abort{false};
    // Processors to hash on: 0 every processor the worker may run on; 1 the
    // worker alone, reading and hashing in turn.
    unsigned hashThreads = 0;
    // Tests only: called on the worker thread after each piece is read, in
    // piece order, before the next one is read.
    std::function<void(int piece)> afterPiece;
};

// The worker's reports; called on the worker thread.
class IMakeTorrentSink {
public:
    virtual ~IMakeTorrentSink() = default;
    virtual void PieceSizeChosen(unsigned pieceSize) = 0; // the automatic size
    virtual void Range(int pieces) = 0;
    virtual void Position(int piece) = 0;
};

struct SMakeTorrentOutcome {
    bool made = false;
    CStringW message; // for a message box; empty when there is nothing to say
    CStringW hash;    // 40 upper-case hexadecimal digits of the made torrent
    int pieces = 0;
    unsigned pieceSize = 0;
};

// Bytes read at once while hashing; abort is checked after each block.
constexpr std::size_t kHashBlock = 1 << 20;
// The most bytes read ahead for the hashing threads; pieces too large to
// keep several of them within it are read and hashed in turn.
constexpr std::size_t kHashMemory = std::size_t(128) << 20;
// The most pieces the program's add path reads.
constexpr std::int64_t kMostPieces = 0x200000;

SMakeTorrentOutcome MakeTorrentFile(const SMakeTorrentInput& input, SMakeTorrentJob& job,
                                    IMakeTorrentSink& sink);

} // namespace MakeTorrent
