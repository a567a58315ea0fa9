/*
 * Tests the HTML that the database page functions build: escaped text and LIKE patterns, the
 * search result as one page and in one-row parts, the details page for a row with its metadata and
 * peers, link parsing, the peer list and the start of a peer search, peer answers, and the
 * conversion of stored local times. Torrent builds a real bencoded torrent through libtorrent,
 * with markup in its tracker and comment, so the details page has text it must escape. The time
 * test changes the process's TZ variable and restores it at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <tuple>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include "database/DatenbankSeiten.h"
#include "database/LokaleSuche.h"
#include "database/TorrentDataTable.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixDatenbank;

namespace {

// Each file is 16384 bytes and the piece size is also 16384, so there is one piece per file. Every
// piece gets the same fixed 20-byte hash, which is enough for generate() because no data is
// checked.
std::string Torrent(int files) {
    lt::file_storage fs;
    for (int i = 0; i < files; ++i)
        fs.add_file("t/f" + std::to_string(i), 16384);
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
    for (lt::piece_index_t p(0); p < ct.end_piece(); ++p)
        ct.set_hash(p, lt::sha1_hash("0123456789abcdefghij"));
    ct.add_tracker("http://t/<announce>");
    ct.set_comment("<b>bold</b> & 'quoted'");
    std::string out;
    lt::bencode(std::back_inserter(out), ct.generate());
    return out;
}

} // namespace

// From the cases: <, >, &, " and ' become entities. NUL, newline, DEL and other control bytes
// become U+FFFD (EF BF BD). Valid UTF-8 passes through unchanged. A byte that is not valid UTF-8
// is read as Windows-1252 and re-encoded, except 0x81, which also becomes U+FFFD.
TEST(DatabasePages, TextNeverBecomesMarkup) {
    struct {
        std::string in, out;
    } cases[] = {
        {"plain", "plain"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"a&b \"c\" 'd'", "a&amp;b &quot;c&quot; &#39;d&#39;"},
        {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
        {"line\nbreak", "line\xEF\xBF\xBD"
                        "break"},
        {"caf\xE9", "caf\xC3\xA9"}, // Windows-1252
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"del\x7F", "del\xEF\xBF\xBD"},
        {"\xC3\x84<\x01>'", "\xC3\x84&lt;\xEF\xBF\xBD&gt;&#39;"}, // markup beside non-ASCII text
        {"\x81&\xE9", "\xEF\xBF\xBD&amp;\xC3\xA9"},               // a C1 control of Windows-1252
    };
    for (const auto& c : cases)
        EXPECT_EQ(HtmlText(c.in), c.out) << c.in;
    // '*' maps to '%' and '?' to '_', while a literal '_' or '%' in the input is escaped with a
    // backslash so LIKE matches it as itself.
    EXPECT_EQ(LikePattern("*.avi"), "%.avi");
    EXPECT_EQ(LikePattern("a_b%c?"), "a\\_b\\%c_");
}

TEST(DatabasePages, SearchResultRows) {
    std::string none = BuildSearchResult({});
    // 35 is the length of "Query returned no matching torrents", so the empty page ends with that
    // text.
    EXPECT_EQ(none.substr(none.size() - 35), "Query returned no matching torrents");
    std::vector<SSeitenZeile> rows(3);
    rows[0].id = 7;
    rows[0].name = "<i>x</i>";
    rows[1].finished = true;
    rows[2].destination = "/a/\"b\"/";
    std::string html = BuildSearchResult(rows);
    EXPECT_NE(html.find("<a href=\"?infoid=7\">&lt;i&gt;x&lt;/i&gt;</a>"), std::string::npos);
    // Three rows give two white and one grey background.
    EXPECT_EQ(TestSupport::Occurrences(html, "background-color:#ffffff"), 2u);
    EXPECT_EQ(TestSupport::Occurrences(html, "background-color:#e0e0e0"), 1u);
    EXPECT_NE(html.find("/a/&quot;b&quot;/"), std::string::npos);
    // Only the row marked finished shows Yes.
    EXPECT_EQ(TestSupport::Occurrences(html, ">Yes<"), 1u);
    EXPECT_NE(html.find("Query returned 3 matching torrents"), std::string::npos);
    // The rows' unset fields are shown as a centred dash, three in all across the three rows.
    EXPECT_EQ(TestSupport::Occurrences(
                  html, "<td align=\"center\" style=\"font-family:Tahoma; font-size: 11\">-</td>"),
              3u);
}

// The page in parts for the stepwise list: the head opens the table with
// its header row, each part is one whole row (a name that looks like a row
// stays text inside its own), the tail closes the table, and together they
// are the page.
TEST(DatabasePages, SearchResultInPartsOfOneRowEach) {
    std::vector<SSeitenZeile> rows(3);
    rows[0].id = 1;
    // A name made of row tags has to stay escaped text, or its part would contain a second <tr and
    // </tr>.
    rows[0].name = "</td></tr><tr><td>fake";
    rows[1].id = 2;
    rows[2].id = 3;
    const SSuchErgebnisSeite page = BuildSearchResultParts(rows);
    EXPECT_EQ(page.head.rfind("<table", 0), 0u);
    EXPECT_EQ(TestSupport::Occurrences(page.head, "<table"), 1u);
    EXPECT_EQ(TestSupport::Occurrences(page.head, "<tr>"), 1u);
    // The last five characters are "</tr>", so the head ends with its header row closed.
    EXPECT_EQ(page.head.substr(page.head.size() - 5), "</tr>");
    ASSERT_EQ(page.rows.size(), 3u);
    for (size_t i = 0; i < page.rows.size(); ++i) {
        const std::string& r = page.rows[i];
        EXPECT_EQ(r.rfind("<tr style=", 0), 0u) << r;
        EXPECT_EQ(TestSupport::Occurrences(r, "<tr"), 1u) << r;
        EXPECT_EQ(TestSupport::Occurrences(r, "</tr>"), 1u) << r;
        EXPECT_EQ(r.substr(r.size() - 5), "</tr>") << r;
        // The parts keep the order of the rows: part i links to id i + 1.
        EXPECT_NE(r.find("?infoid=" + std::to_string(i + 1) + "\""), std::string::npos) << r;
    }
    EXPECT_EQ(page.tail, "</table><br />Query returned 3 matching torrents");
    EXPECT_EQ(page.Joined(), page.head + page.rows[0] + page.rows[1] + page.rows[2] + page.tail);
    // The parts joined must equal the one-piece page byte for byte, so the stepwise list and the
    // whole page never differ.
    EXPECT_EQ(page.Joined(), BuildSearchResult(rows));
    // With no rows there are no parts, and the tail carries the "no matching" text.
    const SSuchErgebnisSeite none = BuildSearchResultParts({});
    EXPECT_TRUE(none.rows.empty());
    EXPECT_EQ(none.tail, "</table><br />Query returned no matching torrents");
}

TEST(DatabasePages, DetailsFromTheRowTheMetadataAndThePeers) {
    SSeitenZeile row;
    row.id = 42;
    row.name = "N";
    row.start = 1000000;
    // end minus start is 12340 s, that is 3 h 25 min 40 s, and the 40 seconds carry the minutes up
    // to 26 in the expected text.
    row.end = 1000000 + 3 * 3600 + 25 * 60 + 40; // 3:26 rounded
    // With twenty files every name is listed and no "..." line appears.
    std::string html = BuildTorrentDetails(row, Torrent(20), {{"10.0.0.1", 6881}});
    EXPECT_NE(html.find("<a href=\"?loadid=42\"><b>N</b></a>"), std::string::npos);
    EXPECT_NE(html.find("(3:26h)"), std::string::npos);
    EXPECT_NE(html.find("&lt;b&gt;bold&lt;/b&gt; &amp; &#39;quoted&#39;"), std::string::npos);
    EXPECT_NE(html.find("<li>http://t/&lt;announce&gt;</li>"), std::string::npos);
    EXPECT_EQ(TestSupport::Occurrences(html, "<li>t/f"), 20u);
    EXPECT_EQ(TestSupport::Occurrences(html, "<li>...</li>"), 0u);
    EXPECT_NE(html.find("<li>10.0.0.1:6881</li>"), std::string::npos);

    std::string many = BuildTorrentDetails(row, Torrent(30), {});
    // Thirty files are cut short: 21 entries start with "t/f" and one "..." stands for the rest.
    // With no peers the Peers heading is left out.
    EXPECT_EQ(TestSupport::Occurrences(many, "<li>t/f"), 21u);
    EXPECT_EQ(TestSupport::Occurrences(many, "<li>...</li>"), 1u);
    EXPECT_EQ(many.find("Peers"), std::string::npos);

    // No end time: a dash and no duration; broken metadata cuts the table short.
    row.end.reset();
    // Here info is an integer, not a dictionary, so the metadata cannot be read: no Comment row
    // appears and the page ends at "</table>".
    std::string cut = BuildTorrentDetails(row, "d4:infoi1ee", {{"10.0.0.1", 1}});
    // The missing end time shows as a dash after the start's dash.
    EXPECT_NE(cut.find(" - -</td>"), std::string::npos);
    EXPECT_EQ(cut.find("Comment"), std::string::npos);
    EXPECT_EQ(cut.substr(cut.size() - 8), "</table>");
}

// ParseLink takes the id after "infoid=" or "loadid=". The id must be all digits and fit in 32
// bits: 4294967295 passes, while 4294967296 and -1 do not. An empty value, trailing characters,
// another key or no query all give none. 0 is a valid load id, and when both keys appear the
// infoid one is returned.
TEST(DatabasePages, Links) {
    struct {
        const char* address;
        ELinkKind kind;
        std::uint32_t id;
    } cases[] = {
        {"about:blank?infoid=12", ELinkKind::info, 12},
        {"x?loadid=4294967295", ELinkKind::load, 4294967295u},
        {"x?loadid=4294967296", ELinkKind::none, 0},
        {"x?loadid=-1", ELinkKind::none, 0},
        {"x?infoid=", ELinkKind::none, 0},
        {"x?other=1", ELinkKind::none, 0},
        {"no-query", ELinkKind::none, 0},
        {"x?loadid=0", ELinkKind::load, 0},
        {"x?loadid=12x", ELinkKind::none, 0},
        {"x?loadid=12&infoid=3", ELinkKind::info, 3},
    };
    for (const auto& c : cases) {
        auto [kind, id] = ParseLink(c.address);
        EXPECT_EQ(kind, c.kind) << c.address;
        EXPECT_EQ(id, c.id) << c.address;
    }
}

TEST(DatabasePages, PeerQueryPage) {
    EXPECT_NE(BuildPeerList({}).find("No peers available for remote database queries."), std::string::npos);
    std::vector<SSeitenPeer> peers;
    for (int i = 0; i < 5; ++i)
        peers.push_back({std::uint64_t(i + 1), "Trelvanix <2>", "127.0.0." + std::to_string(i + 1)});
    std::string list = BuildPeerList(peers);
    EXPECT_EQ(TestSupport::Occurrences(list, "type=\"checkbox\" checked"), 5u);
    // The checkbox id is "PID" followed by the peer id padded to 16 digits, so id 3 gives
    // 0000000000000003.
    EXPECT_NE(list.find("id=\"PID0000000000000003\""), std::string::npos);
    EXPECT_NE(list.find("Trelvanix &lt;2&gt; : 127.0.0.1"), std::string::npos);

    // A search walks the list: a ticked peer is asked unless it left since
    // the list was made; three asked peers and a further entry end the walk
    // with the limit text.
    struct Case {
        const char* what;
        size_t listed;
        std::vector<bool> ticked;
        std::set<std::uint64_t> gone;
        std::vector<std::uint64_t> asked;
        bool limited;
    } cases[] = {
        {"all five ticked", 5, {true, true, true, true, true}, {}, {1, 2, 3}, true},
        {"an unticked peer takes no slot", 5, {true, false, true, true, true}, {}, {1, 3, 4}, true},
        {"a peer that left takes no slot", 5, {true, true, true, true, true}, {1}, {2, 3, 4}, true},
        {"the fourth live peer is asked", 4, {true, true, true, true}, {2}, {1, 3, 4}, false},
        {"only peers that left", 3, {true, true, true}, {1, 2, 3}, {}, false},
        {"three asked and unticked entries follow", 5, {true, true, true, false, false}, {}, {1, 2, 3}, true},
        {"three asked and a peer that left follows", 4, {true, true, true, true}, {4}, {1, 2, 3}, true},
        {"two ticked", 5, {false, false, false, true, true}, {}, {4, 5}, false},
        {"three listed, three asked", 3, {true, true, true}, {}, {1, 2, 3}, false},
        {"nobody listed", 0, {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        // Each case lists the first c.listed of the five peers.
        const std::vector<SSeitenPeer> listed(peers.begin(), peers.begin() + long(c.listed));
        std::vector<std::uint64_t> asked;
        // BuildSearchStart gets the listed peers, a callback asking whether list index i is
        // ticked, and a callback that asks a peer and returns false when it has left. Unticked and
        // departed peers take no slot. After the third asked peer, any further entry, ticked or
        // not, adds the limit line.
        const std::string start = BuildSearchStart(
            listed, [&](size_t i) { return bool(c.ticked.at(i)); },
            [&](const SSeitenPeer& p) {
                if (c.gone.count(p.id)) return false;
                asked.push_back(p.id);
                return true;
            });
        EXPECT_EQ(asked, c.asked) << c.what;
        EXPECT_EQ(start.find("<br /><b>Peer queries are limited to 3 at the same time</b><br />") !=
                      std::string::npos,
                  c.limited)
            << c.what << ": " << start;
        std::string named;
        for (std::uint64_t id : c.asked)
            named += "Sending query to 127.0.0." + std::to_string(id) + "<br />";
        // The text opens with one "Sending query to" line per asked peer, in list order, followed
        // by either the bold limit line or a bare "<br />".
        EXPECT_EQ(start.rfind(named + (c.limited ? "<br /><b>" : "<br />"), 0), 0u)
            << c.what << ": " << start;
        EXPECT_EQ(TestSupport::Occurrences(start, "Sending query to"), c.asked.size()) << c.what;
    }
    // With nobody listed, only "<br />" remains.
    EXPECT_EQ(BuildSearchStart(
                  {}, [](size_t) { return true; }, [](const SSeitenPeer&) { return true; }),
              "<br />");

    std::string answer =
        BuildPeerAnswer("c<", "1.2.3.4", "2 matching torrent(s) found", {{"AA", "one"}, {"BB", "<two>"}});
    EXPECT_NE(answer.find("Query results from <b>c&lt;</b> : 1.2.3.4"), std::string::npos);
    EXPECT_NE(answer.find("&lt;two&gt;"), std::string::npos);
    // 27 is the length of "2 matching torrent(s) found", so the comment text closes the answer.
    EXPECT_EQ(answer.substr(answer.size() - 27), "2 matching torrent(s) found");
    // With a fault: the pairs before it, then the fault (as text) on a line
    // of its own in place of the comment.
    const std::string head = BuildPeerAnswer("c", "1.2.3.4", "", {});
    answer = BuildPeerAnswer("c", "1.2.3.4", "1 matching torrent(s) found", {{"AA", "one"}}, "name <2> & no text");
    EXPECT_EQ(answer.substr(0, head.size()), head);
    EXPECT_EQ(answer.substr(head.size()),
              "<table border=\"0\" style=\"width:100%\"><tr style=\"width:100%;background-color:#e0e0e0\">"
              "<td style=\"font-family:Tahoma;font-size:10pt\">AA</td>"
              "<td style=\"font-family:Tahoma;font-size:10pt\">one</td></tr></table>"
              "<br />name &lt;2&gt; &amp; no text<br />");
    // With a fault and no pairs no table is written, and the fault line takes the comment's place.
    EXPECT_EQ(BuildPeerAnswer("c", "1.2.3.4", "comment", {}, "fault"), head + "<br />fault<br />");
}

// A stored local time comes back as the moment the C library's mktime
// gives, and shows the same wall clock, on both sides of the clock changes.
TEST(DatabasePages, StoredTimesKeepTheirWallClock) {
    const char* oldTz = std::getenv("TZ");
    // A copy is kept because the pointer from getenv may no longer be valid once setenv changes
    // TZ.
    const std::string keptTz = oldTz ? oldTz : "";
    for (const char* zone : {"Europe/Berlin", "America/New_York", "UTC"}) {
        setenv("TZ", zone, 1);
        // tzset makes mktime and localtime_r use the zone just set.
        tzset();
        struct {
            int y, mo, d, h, mi, s;
        } cases[] = {
            {2026, 3, 29, 1, 59, 59}, {2026, 3, 29, 3, 0, 0},   {2026, 3, 8, 1, 30, 0},
            {2026, 3, 8, 3, 30, 0},   {2026, 10, 25, 3, 30, 0}, {2026, 11, 1, 0, 59, 0},
            {2026, 7, 4, 12, 0, 0},   {2000, 1, 1, 0, 0, 0},    {2040, 2, 29, 23, 59, 59},
            {1970, 1, 2, 0, 0, 0},
        };
        for (const auto& c : cases) {
            STorrentDataRow row;
            row.start_time = COleDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s);
            const SSeitenZeile shown = SeitenZeileAus(row);
            ASSERT_TRUE(shown.start.has_value()) << zone << " " << c.y << "-" << c.mo << "-" << c.d;
            std::tm expected{};
            expected.tm_year = c.y - 1900;
            expected.tm_mon = c.mo - 1;
            expected.tm_mday = c.d;
            expected.tm_hour = c.h;
            expected.tm_min = c.mi;
            expected.tm_sec = c.s;
            // -1 lets mktime decide whether daylight saving applies, so the expected moment is
            // right on either side of a change.
            expected.tm_isdst = -1;
            EXPECT_EQ(*shown.start, std::mktime(&expected))
                << zone << " " << c.mo << "-" << c.d << " " << c.h;
            std::tm back{};
            ASSERT_NE(localtime_r(&*shown.start, &back), nullptr);
            // Converting the moment back to local time must give the same fields, so the wall
            // clock survives the round trip.
            EXPECT_EQ(std::make_tuple(back.tm_year + 1900, back.tm_mon + 1, back.tm_mday, back.tm_hour,
                                      back.tm_min, back.tm_sec),
                      std::make_tuple(c.y, c.mo, c.d, c.h, c.mi, c.s))
                << zone;
            EXPECT_FALSE(shown.end.has_value()); // a NULL end time stays unknown
        }
    }
    // Restores the original TZ, or removes it if there was none, so later tests run in the zone
    // they started with.
    if (oldTz)
        setenv("TZ", keptTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
