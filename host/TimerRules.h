// The rules of the main window's timer and of each torrent window's step,
// as plain functions (no window, no session).
#pragma once

#include <bitset>
#include <cstdint>

#include <libtorrent/alert_types.hpp>

#include "platform/CStringW.h"

// "oo" above 240 hours, whole days above 24 hours, hours above 4 hours,
// else "h:mm:ss".
CStringW FormatDuration(std::uint32_t seconds);
// Progress in percent, rounded down to one decimal: "12.3%".
CStringW FormatPercent(double progress);
// A rate in KiB/s: whole numbers above 2048 bytes/s, else one decimal.
CStringW FormatRate(double bytesPerSecond);
// The smoothed time left: (t + 59 x estimate) / 60.
std::uint32_t NextEstimate(std::uint32_t estimate, std::uint64_t seconds);
// Seconds left at a rate (0 when the rate is not positive).
std::uint64_t SecondsLeft(double bytesLeft, double bytesPerSecond);

// The display state and text of a running torrent by the engine's state.
struct SEngineStateView {
    bool known;       // false: the engine state has no text (a fault)
    bool keepsText;   // finished and seeding: the goal check writes the text
    int displayState; // -1: unchanged
    CStringW text;
};
// Engine states: 1 checking files, 2 downloading metadata, 3 downloading,
// 4 finished, 5 seeding, 7 checking resume data (shown as checking).
SEngineStateView ViewOfEngineState(int engineState, double progress);

// The text shown instead of the name: size, upload/download totals, ratio,
// failed and redundant bytes.
CStringW MakeInfoLine(std::int64_t totalSize, std::uint64_t uploaded, std::uint64_t downloaded,
                      std::uint64_t failed, std::uint64_t redundant);

// Seeding goals. Result: true when the torrent must stop.
// By time, automatically managed (the engine's seeding seconds count).
bool TimeGoalReachedAutoManaged(std::uint32_t goalMs, std::uint64_t seedingSeconds, std::uint64_t& remainingMs);
// By time, started by the program (the wall clock since startMs counts).
bool TimeGoalReached(std::uint32_t goalMs, std::uint32_t startMs, std::uint32_t nowMs, std::uint64_t& remainingMs);
// By ratio: g = uploaded / (downloaded + 1); stops when the goal is below g.
// applies is false when the rule does not run (goal 0, not complete, no upload).
bool RatioGoalReached(double goal, int displayState, double uploadRate, std::uint64_t uploaded,
                      std::uint64_t downloaded, bool& applies, double& ratio);

// The session upload limit the timer gives the session every 6th run: it
// moves by a tenth of the room (or a third of the excess) and stays within
// a quarter of the limit and the limit. limit -1: unchanged.
int BalanceUploadLimit(int limit, int balanced, double uploadTotal);

// The schedule of the main window's timer. The counters belong to the
// main window and are never reset, so the blocks keep their phase.
struct STimerCounters {
    int listen = 0; // counts the runs down from 10 to 0
    int curve = 6;  // counts the runs down to 0, then starts again at 6
};
// Every 11th run, the first one included (runs 1, 12, 23, ...): the listen
// line and the external address.
bool TakeListenRun(STimerCounters& counters);
// Every 6th run (runs 6, 12, 18, ...): upload balancing, rate bars, lamps
// and a finished curve sample.
bool TakeSixthRun(STimerCounters& counters);

// The main window's title: "Trelvanix - 2/4 - 1024/37MB - DHT 120/5000 - NT4".
struct STitleParts {
    bool autoManaged = false;
    int running = 0;
    int maxActive = 0;
    bool hasSession = false;
    std::uint64_t totalPayloadDownload = 0;
    std::uint64_t totalPayloadUpload = 0;
    bool database = false;
    bool dhtNode = false;
    unsigned dhtInfoHashes = 0, dhtInfoHashCap = 0;
    bool libraryDht = false;
};
CStringW MakeTorrentsHead(const STitleParts& p);
CStringW MakeMainTitle(const STitleParts& p);

// Five curves of 200 samples: 0..198 finished means of six runs, 199 the
// running sum of the current period.
class CRateCurves {
public:
    enum { Peers, Upload, Download, DhtUpload, DhtDownload, Count };
    static constexpr int Samples = 200;
    CRateCurves();
    // Adds one run's values; closeSample first finishes the running sample.
    void AddRun(const float values[Count], bool closeSample);
    const float* Curve(int i) const { return m_Samples[i]; }

private:
    float m_Samples[Count][Samples];
};

// The engine's notices of dropped alerts in the main log: at most one line
// a minute. The first notice is logged at once; the ones that follow within
// the minute are counted, and once it is over one line names them all:
// "(<n> times in the last minute) dropped alerts: <names>".
class CDroppedAlertsLine {
public:
    static constexpr std::uint32_t kIntervalMs = 60000;
    using SDropped = std::bitset<libtorrent::abi_alert_count>;

    // A notice at `now` (ms) of the alert kinds dropped: true when `text`
    // (the engine's own line) is to be logged now; false when it is counted.
    bool Note(std::uint32_t now, const SDropped& kinds);
    // The line of the notices counted, once a minute has passed since the
    // last line; empty otherwise. The timer asks every run.
    CStringW Take(std::uint32_t now);

private:
    bool m_logged = false;
    std::uint32_t m_lastLine = 0;
    std::uint32_t m_count = 0;
    SDropped m_kinds;
};
