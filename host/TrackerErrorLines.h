// Which of the engine's tracker errors become a log line. The engine
// announces a torrent to a tracker from every local address it listens on
// (and once per protocol version of a hybrid torrent), and reports the
// failure of each of those announces on its own; the log shows one line
// per round of announces to the tracker and failure, and none where another
// announce of the round had what this one lacked (see Others).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/info_hash.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

class CTrackerErrorLines {
public:
    // A tracker's failures kept apart at once; a tracker that words its
    // failure differently at every announce replaces the oldest.
    static constexpr size_t kMaxFailuresPerTracker = 8;

    // One local address's announce (of one protocol version) of torrent to
    // tracker failed with failure (what the tracker or the network said, as
    // one number: see FailureOf). True when this is the first report of
    // that failure in this round of the tracker's announces, and the line
    // is written; false for the same failure from the round's other
    // announces. A report from an announce that reported the failure before
    // begins the next round.
    bool Report(const libtorrent::torrent_handle& torrent, std::string_view tracker,
                const libtorrent::tcp::endpoint& local, libtorrent::protocol_version version,
                std::uint64_t failure);

    // The error the engine gave and the tracker's failure text, as one number.
    static std::uint64_t FailureOf(const libtorrent::error_code& error, std::string_view reason);

    // Whether a failure is the tracker's own answer (its failure reason, an
    // HTTP status): the tracker was reached.
    static bool IsAnswer(const libtorrent::error_code& error);

    // The engine announces a torrent to a tracker once per local address and
    // protocol version, where the program asked it once. What the engine's
    // account of the tracker's other announces of the torrent (trackers as
    // the engine lists them) says of a failure (answer: IsAnswer):
    enum class EOthers {
        // Another got what this one lacked: the tracker's answer, for a
        // failure of the network (this local address cannot reach the
        // tracker); peers, for the tracker's own failure (it refuses one
        // protocol version, or one address, of a torrent it serves). No line.
        Answered,
        Waiting, // none did yet, one is under way: judged once it has ended
        Silent,  // none did, none is under way: the tracker's failure
    };
    static EOthers Others(const std::vector<libtorrent::announce_entry>& trackers, std::string_view tracker,
                          const libtorrent::tcp::endpoint& local, libtorrent::protocol_version version,
                          bool answer);

    // The trackers with failures kept (their torrents' removal forgets them).
    size_t Trackers() const { return m_Trackers.size(); }

private:
    struct SReporter {
        libtorrent::tcp::endpoint local;
        libtorrent::protocol_version version;
        bool operator==(const SReporter&) const = default;
    };
    struct SFailure {
        std::uint64_t failure = 0;
        std::uint64_t lastUse = 0;
        std::vector<SReporter> reported; // in the current round
    };
    // By torrent and the tracker's address (as a number).
    std::map<std::pair<libtorrent::torrent_handle, std::uint64_t>, std::vector<SFailure>> m_Trackers;
    std::uint64_t m_nUses = 0;
    size_t m_nKeptAfterSweep = 0;
    // Forgets the trackers of torrents the engine no longer has.
    void Sweep();
};
