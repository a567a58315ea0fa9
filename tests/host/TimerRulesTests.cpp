// Table tests of the timer rules: texts, estimates, the state table,
// seeding goals, upload balancing, the title and the rate curves.
#include <vector>

#include <gtest/gtest.h>

#include "host/TimerRules.h"

TEST(TimerRules, FormatDuration) {
    struct Case {
        std::uint32_t s;
        const wchar_t* text;
    } cases[] = {{0, L"0:00:00"},      {59, L"0:00:59"},   {3661, L"1:01:01"}, {17999, L"4:59:59"},
                 {18000, L"5h"},       {89999, L"24h"},    {90000, L"1d"},     {241 * 3600, L"oo"},
                 {240 * 3600 + 3599, L"10d"}, {0xFFFFFFFFu, L"oo"}};
    for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.s), c.text) << c.s;
}

TEST(TimerRules, PercentAndRates) {
    EXPECT_EQ(FormatPercent(0.12345), L"12.3%");
    EXPECT_EQ(FormatPercent(0.99999), L"99.9%");
    EXPECT_EQ(FormatPercent(1.0), L"100.0%");
    EXPECT_EQ(FormatRate(2048), L"2.0");
    EXPECT_EQ(FormatRate(2049), L"2");
    EXPECT_EQ(FormatRate(0), L"0.0");
    EXPECT_EQ(FormatRate(1048576), L"1024");
}

TEST(TimerRules, Estimate) {
    EXPECT_EQ(NextEstimate(7200, 7200), 7200u);
    EXPECT_EQ(NextEstimate(7200, 60), (60 + 59 * 7200) / 60u);
    // No overflow: huge times saturate instead of wrapping.
    EXPECT_EQ(NextEstimate(0xFFFFFFFFu, ~0ull), 0xFFFFFFFFu);
    EXPECT_EQ(SecondsLeft(1000, 0), 0u);
    EXPECT_EQ(SecondsLeft(1000, 10), 100u);
    EXPECT_EQ(SecondsLeft(1e300, 1e-300), ~0ull);
}

TEST(TimerRules, EngineStates) {
    struct Case {
        int engine;
        double progress;
        bool known, keeps;
        int display;
        const wchar_t* text;
    } cases[] = {
        {0, 0.5, true, false, 0, L"Que 50.0%"},   {1, 0.25, true, false, 2, L"Chk 25.0%"},
        {2, 0, true, false, 2, L"Metadata"},      {3, 0.12345, true, false, 2, L"12.3%"},
        {4, 1, true, true, -1, L""},              {5, 1, true, true, -1, L""},
        {6, 0.5, true, false, 2, L"Alloc 50.0%"}, {7, 0.5, true, false, 2, L"Chk 50.0%"}, // checking resume data
        {8, 0.5, false, false, 4, L"GAU"},
    };
    for (const Case& c : cases) {
        SEngineStateView v = ViewOfEngineState(c.engine, c.progress);
        EXPECT_EQ(v.known, c.known) << c.engine;
        EXPECT_EQ(v.keepsText, c.keeps) << c.engine;
        EXPECT_EQ(v.displayState, c.display) << c.engine;
        EXPECT_EQ(v.text, c.text) << c.engine;
    }
}

TEST(TimerRules, InfoLine) {
    EXPECT_EQ(MakeInfoLine(10 << 20, 3000, 0, 0, 0), L"S:10MB U/D:2/0KB (0-0)");
    EXPECT_EQ(MakeInfoLine(1ll << 33, 6ull << 30, 3ull << 30, 1ull << 30, 0), L"S:8192MB U/D:6/3GB R:2.00 (1-0)");
    EXPECT_EQ(MakeInfoLine(0, 100, 50, 0, 0), L"S:0MB U/D:100/50B R:2.00 (0-0)");
}

TEST(TimerRules, SeedingGoals) {
    std::uint64_t left = 0;
    // By time, automatically managed: the engine's seconds count.
    EXPECT_FALSE(TimeGoalReachedAutoManaged(1800000, 600, left));
    EXPECT_EQ(left, 1200000u);
    EXPECT_FALSE(TimeGoalReachedAutoManaged(1800000, 1800, left));
    EXPECT_TRUE(TimeGoalReachedAutoManaged(1800000, 1801, left));
    // By time, started by the program: the clock, across its wrap.
    EXPECT_FALSE(TimeGoalReached(1800000, 1000, 1000 + 1800000, left));
    EXPECT_EQ(left, 0u);
    EXPECT_TRUE(TimeGoalReached(1800000, 1000, 1000 + 1800001, left));
    EXPECT_FALSE(TimeGoalReached(1800000, 0xFFFFFF00u, 0x100u, left));
    EXPECT_EQ(left, 1800000u - 0x200u);
    // By ratio: 2.0 with 5 MiB downloaded stops once more than 2 x (5 MiB + 1) went up.
    bool applies = false;
    double g = 0;
    const std::uint64_t down = 5242880;
    EXPECT_FALSE(RatioGoalReached(2.0, 3, 100, 10485760, down, applies, g));
    EXPECT_TRUE(applies);
    EXPECT_FALSE(RatioGoalReached(2.0, 3, 100, 2 * (down + 1), down, applies, g));
    EXPECT_TRUE(RatioGoalReached(2.0, 3, 100, 2 * (down + 1) + 1, down, applies, g));
    // No upload, another state or no goal: the rule does not run.
    EXPECT_FALSE(RatioGoalReached(2.0, 3, 0, 1ull << 40, down, applies, g));
    EXPECT_FALSE(applies);
    EXPECT_FALSE(RatioGoalReached(2.0, 2, 100, 1ull << 40, down, applies, g));
    EXPECT_FALSE(applies);
    EXPECT_FALSE(RatioGoalReached(0, 3, 100, 1ull << 40, down, applies, g));
    EXPECT_FALSE(applies);
    // Totals beyond 4 GiB stay exact.
    EXPECT_FALSE(RatioGoalReached(0.5, 3, 100, 3ull << 31, 6ull << 31, applies, g));
    EXPECT_TRUE(RatioGoalReached(0.5, 3, 100, (3ull << 31) + 1, 6ull << 31, applies, g));
}

// Over 24 runs: the listen line on runs 1, 12 and 23, the six-run block on
// runs 6, 12, 18 and 24; the counters go on where they stopped.
TEST(TimerRules, ScheduleKeepsItsPhase) {
    STimerCounters counters;
    std::vector<int> listen, sixth;
    for (int run = 1; run <= 24; ++run) {
        if (TakeListenRun(counters)) listen.push_back(run);
        if (TakeSixthRun(counters)) sixth.push_back(run);
    }
    EXPECT_EQ(listen, (std::vector<int>{1, 12, 23}));
    EXPECT_EQ(sixth, (std::vector<int>{6, 12, 18, 24}));
    int next = 0;
    for (int run = 25; run <= 36 && !next; ++run)
        if (TakeListenRun(counters)) next = run;
    EXPECT_EQ(next, 34);
}

TEST(TimerRules, UploadBalancing) {
    struct Case {
        int limit, balanced;
        double total;
        int expected;
    } cases[] = {
        {7168, 7168, 8168, 7168 - 333}, {7168, 5000, 2168, 5500}, {7168, 1900, 100000, 1792},
        {7168, 7100, 0, 7168},          {7168, 5000, 7168 - 9, 5000}, {7168, 5000, 7168 + 2, 5000},
        {7168, 5000, 7168 + 3, 4999},   {-1, 5000, 1e9, 5000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BalanceUploadLimit(c.limit, c.balanced, c.total), c.expected) << c.limit << " " << c.total;
}

TEST(TimerRules, Titles) {
    STitleParts a;
    a.running = 2;
    a.maxActive = 4;
    a.hasSession = true;
    a.totalPayloadDownload = 1024ull << 20;
    a.totalPayloadUpload = (37ull << 20) + 5;
    a.dhtNode = true;
    a.dhtInfoHashes = 120;
    a.dhtInfoHashCap = 5000;
    EXPECT_EQ(MakeMainTitle(a), L"Trelvanix - 2/4 - 1024/37MB - DHT 120/5000 - NT4");
    STitleParts b;
    b.autoManaged = true;
    b.hasSession = true;
    b.database = true;
    b.libraryDht = true;
    EXPECT_EQ(MakeMainTitle(b), L"Trelvanix - Auto - 0/0MB - DB - DHT.LT - NT4");
    STitleParts c;
    c.maxActive = 4;
    EXPECT_EQ(MakeMainTitle(c), L"Trelvanix - 0/4 - NT4");
    EXPECT_EQ(MakeTorrentsHead(b), L"Trelvanix - Auto");
}

TEST(TimerRules, RateCurvesAverageSixRuns) {
    CRateCurves curves;
    float values[CRateCurves::Count] = {6, 12, 18, 0, 0};
    for (int run = 1; run <= 12; ++run) curves.AddRun(values, run % 6 == 0);
    // Run 6 closes the sum of runs 1-5 (a sixth of it); run 12 closes the
    // full period of runs 6-11; run 12's value starts the next sum.
    const float* peers = curves.Curve(CRateCurves::Peers);
    EXPECT_FLOAT_EQ(peers[197], 6.0f * 5 / 6);
    EXPECT_FLOAT_EQ(peers[198], 6.0f);
    EXPECT_FLOAT_EQ(peers[199], 6.0f);
    EXPECT_FLOAT_EQ(peers[196], 0.0f);
    EXPECT_FLOAT_EQ(curves.Curve(CRateCurves::Download)[198], 18.0f);
}

// A flood that keeps the engine's alert queue full: its notices of dropped
// alerts make at most one line a minute, and the line counts them.
TEST(TimerRules, DroppedAlertsMakeOneLineAMinute) {
    using SDropped = CDroppedAlertsLine::SDropped;
    SDropped peerLog, metadata;
    peerLog.set(libtorrent::peer_log_alert::alert_type);
    metadata.set(libtorrent::metadata_received_alert::alert_type);
    CDroppedAlertsLine line;
    EXPECT_TRUE(line.Note(1000, peerLog)); // the first is logged at once
    EXPECT_TRUE(line.Take(1000).IsEmpty());
    for (std::uint32_t t = 1050; t < 61000; t += 50)
        EXPECT_FALSE(line.Note(t, t == 30000 ? metadata : peerLog));
    EXPECT_TRUE(line.Take(60999).IsEmpty()); // the minute is not over
    EXPECT_EQ(line.Take(61000),
              L"(1199 times in the last minute) dropped alerts: metadata_received peer_log");
    EXPECT_TRUE(line.Take(200000).IsEmpty()); // told once
    // The next notice within a minute of that line waits for its own.
    EXPECT_FALSE(line.Note(62000, peerLog));
    EXPECT_TRUE(line.Take(120999).IsEmpty());
    EXPECT_EQ(line.Take(121000), L"(1 times in the last minute) dropped alerts: peer_log");
    // A minute after the last line, with nothing counted, a notice is logged at once.
    EXPECT_TRUE(line.Note(181000, peerLog));
    // The millisecond clock wraps.
    CDroppedAlertsLine wrapped;
    EXPECT_TRUE(wrapped.Note(0xFFFFF000u, peerLog));
    EXPECT_FALSE(wrapped.Note(0xFFFFFF00u, peerLog));
    EXPECT_TRUE(wrapped.Take(1000).IsEmpty());
    EXPECT_FALSE(wrapped.Take(60000).IsEmpty());
}
