// The torrent detail dialog's texts, steps, tracker hosts and excluded files.
#include <cmath>

#include <gtest/gtest.h>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/torrent_status.hpp>

#include "dialogs/TorrentDetailRules.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using namespace TorrentDetail;

// Each limit is read from the number its text starts with, "%u" for the
// rates, the seeding time and the tier of a tracker row, "%lf" in the C
// locale for the ratios.
TEST(TorrentDetailRules, TextsOkTakesOver) {
    struct Case {
        const wchar_t* text;
        int rate;    // upload/download limit, bytes/s
        int seeding; // seeding time, ms
        double seedingRatio, peerRatio;
        int tier;
    };
    const Case cases[] = {
        {L"auto", -1, 0, 0, 0, 0},
        {L"1", 2048, 2000, 1, 1, 1},
        {L"10", 10240, 10000, 10, 10, 10},
        {L" 7 ", 7168, 7000, 7, 7, 7},
        {L"-5", -1, 0, 0, 0, 0},  // no number: a leading '-'
        {L" -5", -1, 0, 0, 0, 0}, // also after blanks
        {L"99999999999", 2097151 * 1024, 2147483000, 99999999999.0, 99999999999.0, 255},
        {L"nan", -1, 0, 0, 0, 0},
        {L"1e400", 2048, 2000, 0, 0, 1}, // a count of 1; as a ratio not finite
        {L"300", 300 * 1024, 300000, 300, 300, 255},
        {L"0.5", 2048, 2000, 0.5, 1.0, 0}, // a count of 0: the least rate and time
        {L"12 KB", 12288, 12000, 12, 12, 12},
        {L"1,5", 2048, 2000, 1.0, 1.0, 1}, // the decimal point is '.'
        {L"1.5", 2048, 2000, 1.5, 1.5, 1},
        {L"2.5e1x", 2048, 2000, 25, 25, 2},
        {L"+7", 7168, 7000, 7, 7, 7},
        {L".5", -1, 0, 0.5, 1.0, 0},
        {L"0", 2048, 2000, 0, 1.0, 0},
        {L"12abc", 12288, 12000, 12, 12, 12},
        {L"", -1, 0, 0, 0, 0},
        {L"default", -1, 0, 0, 0, 0},
        {L"\x0661", -1, 0, 0, 0, 0}, // an Arabic-Indic digit is no digit here
    };
    auto check = [&] {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "text '" << CStringW(c.text).GetString() << "'");
            EXPECT_EQ(RateFromText(c.text), c.rate);
            EXPECT_EQ(SeedingTimeFromText(c.text), c.seeding);
            EXPECT_DOUBLE_EQ(SeedingRatioFromText(c.text), c.seedingRatio);
            EXPECT_DOUBLE_EQ(PeerRatioFromText(c.text), c.peerRatio);
            EXPECT_EQ(TierFromText(c.text), c.tier);
        }
    };
    check();
    // The same under a locale whose decimal point is a comma.
    TestSupport::CScopedCommaLocale comma;
    TRELVANIX_REQUIRE_COMMA_LOCALE(comma);
    check();
}

TEST(TorrentDetailRules, ShownTexts) {
    EXPECT_EQ(RateText(-1), L"auto");
    EXPECT_EQ(RateText(10240), L"10");
    EXPECT_EQ(RateText(2047), L"1");
    EXPECT_EQ(SeedingTimeText(0), L"no limit");
    EXPECT_EQ(SeedingTimeText(-1), L"default");
    EXPECT_EQ(SeedingTimeText(7200000), L"7200");
    EXPECT_EQ(RatioText(0), L"off");
    EXPECT_EQ(RatioText(NAN), L"off");
    EXPECT_EQ(RatioText(1.5), L"1.50");
}

TEST(TorrentDetailRules, Steps) {
    // Rates: the step is a tenth of the dial's full scale, at least 1 KiB.
    struct RateCase {
        const wchar_t* text;
        int fullScale;
        bool up;
        int value;
    };
    const RateCase rates[] = {
        {L"auto", 102400, true, 10239}, // shown as 9
        {L"auto", -1, true, 1023},
        {L"auto", 102400, false, -1},
        {L"9", 102400, false, -1}, // 9216 is below the step
        {L"20", 102400, false, 20480 - 10240},
        {L"20", 102400, true, 20480 + 10240},
        {L"16384", 0, true, 16384 * 1024}, // at 0xFFFFFF and above: no more
        {L"99999999999", 0, true, 2097151 * 1024},
        {L"-5", 0, true, 1023},
        {L"12 KB", 102400, true, 12288 + 10240}, // the number the text starts with
        {L"0.5", 102400, true, 10240},
    };
    for (const RateCase& c : rates) {
        SCOPED_TRACE(testing::Message() << CStringW(c.text).GetString() << (c.up ? " +" : " -"));
        EXPECT_EQ(StepRate(c.text, c.fullScale, c.up), c.value);
    }
    EXPECT_EQ(RateText(StepRate(L"auto", 102400, true)), L"9");

    EXPECT_EQ(StepSeedingTime(L"no limit", true), 300000);
    EXPECT_EQ(StepSeedingTime(L"600", false), 300000);
    EXPECT_EQ(StepSeedingTime(L"200", false), 0);
    EXPECT_EQ(StepSeedingTime(L"2147483", true), 2147483000); // at the top: no more
    EXPECT_EQ(StepSeedingTime(L"99999999999", true), 2147483000);
    EXPECT_EQ(StepSeedingTime(L"600 s", false), 300000);

    EXPECT_DOUBLE_EQ(StepSeedingRatio(L"off", true), 0.5);
    EXPECT_DOUBLE_EQ(StepSeedingRatio(L"0.3", false), 0);
    EXPECT_DOUBLE_EQ(StepSeedingRatio(L"2.00", false), 1.5);
    EXPECT_DOUBLE_EQ(StepSeedingRatio(L"1e400", true), 0.5);
    EXPECT_DOUBLE_EQ(StepSeedingRatio(L"1000", true), 1000);
    EXPECT_DOUBLE_EQ(StepSeedingRatio(L"1,5", true), 1.5);

    EXPECT_DOUBLE_EQ(StepPeerRatio(L"off", true), 1.0);
    EXPECT_DOUBLE_EQ(StepPeerRatio(L"0.2", true), 1.0);
    EXPECT_DOUBLE_EQ(StepPeerRatio(L"1.00", false), 0); // never between 0 and 1
    EXPECT_DOUBLE_EQ(StepPeerRatio(L"2.00", false), 1.5);
    EXPECT_DOUBLE_EQ(StepPeerRatio(L"nan", false), 0);
    EXPECT_DOUBLE_EQ(StepPeerRatio(L"2.5x", true), 3.0);
    EXPECT_DOUBLE_EQ(StepPeerRatio(L"-2", true), 1.0); // no number: up from 0.5
}

TEST(TorrentDetailRules, TrackerHosts) {
    struct Case {
        std::string address;
        const char* host; // null: no lookup
        bool usable;
    };
    const Case cases[] = {
        {"http://tracker.example.org:6969/announce", "tracker.example.org", true},
        {"udp://tracker.example.org:1337/announce", "tracker.example.org", true},
        {"https://secure.example.org/announce?x=1", "secure.example.org", true},
        {"http://[2001:db8::1]:6969/announce", "2001:db8::1", true},
        {"http://[", nullptr, false},
        {"http://[::1", nullptr, false},
        {"DHT://0123456789", nullptr, true},
        {"dht:x", nullptr, true},
        {"http:", nullptr, true},
        {"http://", nullptr, true},
        {"http:///path", nullptr, true},
        {"abc", nullptr, true},
        {"tracker.example.org/announce", "tracker.example.org", true},
        {"http://a\\b", "a", true},
        {"http://host\x01x/", "host\x01x", false},
        {"http://" + std::string(10240, 'a') + "/announce", "", false},
        {"", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address.substr(0, 60));
        std::optional<std::string> host = TrackerHost(c.address);
        if (!c.host) {
            EXPECT_FALSE(host.has_value()) << *host;
        } else if (*c.host) {
            ASSERT_TRUE(host.has_value());
            EXPECT_EQ(*host, c.host);
        }
        EXPECT_EQ(IsUsableTrackerAddress(c.address), c.usable);
    }
}

TEST(TorrentDetailRules, ExcludedFilesAndProgress) {
    // Pieces of 16 KiB: a (20 KiB) covers 0-1, b (0 bytes) none, c (12 KiB)
    // covers 1 (shared with a), d (20 KiB) covers 2-3.
    lt::file_storage fs;
    fs.set_piece_length(16384);
    fs.add_file("t/a", 20480);
    fs.add_file("t/b", 0);
    fs.add_file("t/c", 12288);
    fs.add_file("t/d", 20480);
    fs.set_num_pieces(int((fs.total_size() + 16383) / 16384));
    ASSERT_EQ(fs.num_pieces(), 4);
    using P = std::vector<lt::download_priority_t>;
    const lt::download_priority_t x = lt::dont_download, o = lt::default_priority;
    EXPECT_EQ(ExcludedFiles(fs, P{o, o, o, o}), (std::vector<bool>{false, false, false, false}));
    EXPECT_EQ(ExcludedFiles(fs, P{o, x, o, o}), (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ(ExcludedFiles(fs, P{o, o, o, x}), (std::vector<bool>{false, false, false, true}));
    EXPECT_EQ(ExcludedFiles(fs, P{x, x}), (std::vector<bool>{false, false, false, false})) << "another count";

    double progress = -1;
    EXPECT_EQ(ProgressText(0, 0, progress), L"-   ");
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(ProgressText(1, 3, progress), L"33.33");
    EXPECT_EQ(ProgressText(5, 3, progress), L"100.00");
}

TEST(TorrentDetailRules, SwarmText) {
    lt::torrent_status st;
    st.num_peers = 3;
    st.num_seeds = 1;
    st.distributed_copies = 1.5f;
    st.num_complete = -1;
    st.num_incomplete = -1;
    EXPECT_EQ(SwarmText(st, false), L"Peers: 3  Seeds: 1\nCopies: 1.500000");
    st.num_complete = 4;
    st.num_incomplete = 2;
    EXPECT_EQ(SwarmText(st, true),
              L"Peers: 3  Seeds: 1\nCopies: 1.500000\nIncomplete: 2 Complete: 4\nDHT Peers");
    st.is_seeding = true;
    EXPECT_EQ(SwarmText(st, false), L"Peers: 3\nIncomplete: 2 Complete: 4");
    st.num_complete = st.num_incomplete = -1;
    EXPECT_EQ(SwarmText(st, false), L"Peers: 3");
}
