/*
 * Tests the database-query extension's pure helpers and its answering session plugin. The helpers
 * cover name-to-LIKE translation, info-hash checks, result comments, UTF-8 cutting, and encoding
 * and decoding of bencoded bodies and frames. The plugin tests inject a search function, a clock
 * and, in the last test, an interrupt hook. Each test builds its own session and plugin, so no
 * state is shared between tests. A query that starts a search returns no body at once; the search
 * runs elsewhere, so the tests wait on idle() or a condition variable before checking counts.
 */
#include <gtest/gtest.h>

#include <libtorrent/session.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "extensions/DBQueryMessages.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixExtension;

// '*' becomes '%' and '?' becomes '_'. A literal '%' or '_' is escaped with a backslash so it
// cannot act as a wildcard. Spaces, '-', parentheses, quotes, backticks, non-ASCII bytes and NUL
// make the whole name refused (nullopt), while an empty name maps to an empty pattern.
TEST(DBQueryMessages, NamePatterns) {
    struct {
        std::string name;
        std::optional<std::string> like;
    } cases[] = {
        {"a*b?c", "a%b_c"},
        {"50%", "50\\%"},
        {"a_b", "a\\_b"},
        {"Ubuntu.iso", "Ubuntu.iso"},
        {"", ""},
        {"two words", std::nullopt},
        {"a-b", std::nullopt},
        {"(x)", std::nullopt},
        {"quote'", std::nullopt},
        {"back\\slash", "back\\slash"}, // 0x5C is above '0': kept, and escaped by the statement
        {"grave`", std::nullopt},
        {"caf\xC3\xA9", std::nullopt},
        {std::string("nul\0", 4), std::nullopt},
    };
    // The name is streamed into the failure message so a failing case can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(db_query_like_pattern(c.name), c.like) << c.name;
}

TEST(DBQueryMessages, InfoHashesAndComments) {
    // An empty hash means no hash was given and is no problem; 40 hex digits pass in either case.
    EXPECT_EQ(db_query_hash_problem(""), "");
    EXPECT_EQ(db_query_hash_problem(std::string(40, 'a')), "");
    EXPECT_EQ(db_query_hash_problem("0123456789ABCDEFabcdef0123456789abcdef01"), "");
    EXPECT_EQ(db_query_hash_problem(std::string(39, 'A')), "info hash length missmatch");
    EXPECT_EQ(db_query_hash_problem(std::string(41, 'A')), "info hash length missmatch");
    // Length is checked first: 39 'A's plus 'G' is 40 characters, so only the character check can
    // report it.
    EXPECT_EQ(db_query_hash_problem(std::string(39, 'A') + "G"), "illegal character in info hash");
    EXPECT_EQ(db_query_result_comment(0), "no matching torrent(s) found");
    EXPECT_EQ(db_query_result_comment(3), "3 matching torrent(s) found");
    EXPECT_EQ(db_query_result_comment(49), "49 matching torrent(s) found");
    // At 50 results the comment switches to "limited", so 49 is the largest count reported
    // plainly.
    EXPECT_EQ(db_query_result_comment(50), "result limited to 50 matching torrents");
    EXPECT_EQ(cut_utf8("abc", 2), "ab");
    EXPECT_EQ(cut_utf8("a\xC3\xA9", 2), "a"); // never half a character
    // With 3 bytes allowed, the two-byte character after 'a' fits whole.
    EXPECT_EQ(cut_utf8("a\xC3\xA9", 3), "a\xC3\xA9");
}

TEST(DBQueryMessages, Bodies) {
    auto decode = [](const std::string& body) {
        // The decoder takes a pointer and a length rather than a std::string.
        return decode_db_query_body({body.data(), std::ptrdiff_t(body.size())});
    };
    db_query_message q = decode(encode_db_query_body("", "ubu*"));
    EXPECT_EQ(q.kind, db_query_kind::query);
    EXPECT_EQ(q.name, "ubu*");
    // The body is the bencoded dictionary {name: "abc"}, a query with no hash key.
    EXPECT_EQ(decode("d4:name3:abce").kind, db_query_kind::query);
    // "result" beside query keys: an answer.
    db_query_message both = decode("d4:name1:x6:resultd7:comment2:hiee");
    EXPECT_EQ(both.kind, db_query_kind::answer);
    EXPECT_EQ(both.comment, "hi");
    // A dictionary with no known key is told apart from one whose known key has the wrong type, or
    // from a body that is no dictionary at all.
    EXPECT_EQ(decode("d3:fooi1ee").kind, db_query_kind::no_keywords);
    EXPECT_EQ(decode("d4:namei5ee").kind, db_query_kind::invalid);
    EXPECT_EQ(decode("garbage").kind, db_query_kind::invalid);
    EXPECT_EQ(decode("li1ee").kind, db_query_kind::invalid);

    std::vector<db_query_torrent> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.emplace_back(std::string(40, 'A'), "name " + std::to_string(i));
    // The 2000-byte first name checks that decoding cuts a name to max_db_query_text.
    sixty[0].second = std::string(2000, 'n');
    db_query_message a = decode(encode_db_query_answer_body("found", sixty));
    EXPECT_EQ(a.kind, db_query_kind::answer);
    // Of the 60 encoded pairs, only max_db_query_torrents survive decoding.
    EXPECT_EQ(a.torrents.size(), max_db_query_torrents);
    EXPECT_EQ(a.torrents[0].second.size(), max_db_query_text);
    EXPECT_EQ(a.torrents[1].second, "name 1");
    // An answer whose result or comment cannot be read is dropped whole.
    for (const char* wrong : {
             "d6:resulti1ee",                                              // "result" no dictionary
             "d6:resultd7:commenti1eee",                                   // a comment that is no text
             "d6:resultd7:commentl2:okee10:info hashsl1:ae5:namesl1:xeee", // a comment that is a list
         }) {
        SCOPED_TRACE(wrong);
        EXPECT_EQ(decode(wrong).kind, db_query_kind::invalid);
    }
    // A list entry of the wrong type is an answer: its comment, the pairs
    // before the entry, and what was wrong. An entry past the shorter list
    // is not read.
    struct {
        const char* body;
        std::vector<db_query_torrent> torrents;
        const char* fault;
    } lists[] = {
        {"d6:resultd7:comment2:ok10:info hashsl1:ai7e1:ce5:namesl1:x1:y1:zeee",
         {{"a", "x"}},
         "the answer's info hash 2 is no text"},
        {"d6:resultd7:comment2:ok10:info hashsl1:a1:be5:namesl1:xi2eeee",
         {{"a", "x"}},
         "the answer's name 2 is no text"},
        {"d6:resultd7:comment2:ok10:info hashsli0ee5:namesl1:xeee",
         {},
         "the answer's info hash 1 is no text"},
        {"d6:resultd7:comment2:ok10:info hashsi1e5:namesleee", {}, "the answer's info hashs are no list"},
        {"d6:resultd7:comment2:ok10:info hashsl1:ae5:names1:bee", {}, "the answer's names are no list"},
        {"d6:resultd7:comment2:ok10:info hashsl1:ai7ee5:namesl1:xeee", {{"a", "x"}}, ""},
    };
    // Each body carries the comment "ok". A fault names the bad entry by its 1-based position: the
    // 'i7e' second in "info hashs" is "info hash 2".
    for (const auto& c : lists) {
        SCOPED_TRACE(c.body);
        db_query_message m = decode(c.body);
        EXPECT_EQ(m.kind, db_query_kind::answer);
        EXPECT_EQ(m.comment, "ok");
        EXPECT_EQ(m.torrents, c.torrents);
        EXPECT_EQ(m.fault, c.fault);
    }
    // Lists of different lengths give their complete pairs; a list without
    // its partner, and a missing comment, are no fault.
    db_query_message shorter = decode("d6:resultd7:comment2:ok10:info hashsl1:a1:be5:namesl1:xeee");
    EXPECT_EQ(shorter.kind, db_query_kind::answer);
    EXPECT_EQ(shorter.comment, "ok");
    EXPECT_EQ(shorter.torrents, (std::vector<db_query_torrent>{{"a", "x"}}));
    // Here "info hashs" is an integer and "names" is absent; with no partner list, the wrong type
    // is not reported.
    db_query_message alone = decode("d6:resultd10:info hashsi1eee");
    EXPECT_EQ(alone.kind, db_query_kind::answer);
    EXPECT_EQ(alone.comment, "");
    EXPECT_TRUE(alone.torrents.empty());

    frame f = encode_db_query_frame(7, "de");
    // The first 4 bytes are the big-endian length 4, counting the 0x14 id byte, the extension id 7
    // and the two body bytes.
    EXPECT_EQ(std::string(f.begin(), f.end()), std::string("\0\0\0\4\x14\x07"
                                                           "de",
                                                           8));
}

// The 30-second spacing holds for all peers together, and every query moves
// it, refusals included: a query 20 s after a refused one is refused too.
TEST(DBQueryMessages, QueryIntervalAndRefusals) {
    lt::session session(lt::session_params{});
    std::atomic<int> searches{0};
    auto base = std::chrono::steady_clock::now();
    std::atomic<int> seconds{0};
    // The clock returns base plus the seconds counter, so the test sets time by storing to
    // seconds.
    auto plugin = std::make_shared<STXDBAbfrageSessionPlugin>(
        session, std::make_shared<extension_alert_queue>(),
        [&](const std::string&, const std::string&, unsigned) {
            ++searches;
            return std::optional<std::vector<db_query_torrent>>(std::vector<db_query_torrent>{});
        },
        [&] { return base + std::chrono::seconds(seconds.load()); });
    auto comment = [](const std::optional<std::string>& body) {
        // No body means the query was accepted and a search was started.
        if (!body) return std::string("searching");
        return decode_db_query_body({body->data(), std::ptrdiff_t(body->size())}).comment;
    };
    auto waitForSearches = [&](int n) {
        // The later check of exactly n makes sure no extra search ran after the wait.
        return TestSupport::WaitUntil([&] { return searches.load() >= n && plugin->idle(); },
                                      std::chrono::seconds(30)) &&
               searches.load() == n;
    };
    EXPECT_EQ(comment(plugin->answer_query({}, "", "a*")), "searching");
    ASSERT_TRUE(waitForSearches(1));
    // The spacing is measured from the last query, refused or not. At 10 the query is refused and
    // marks 10; at 30 only 20 s have passed; at 59 only 29. At 89 a full 30 s has passed, so the
    // query is accepted.
    seconds = 10;
    EXPECT_EQ(comment(plugin->answer_query({}, "", "a*")), "query interval to short, please wait");
    seconds = 30;
    EXPECT_EQ(comment(plugin->answer_query({}, "", "a*")), "query interval to short, please wait");
    seconds = 59;
    EXPECT_EQ(comment(plugin->answer_query({}, "", "a*")), "query interval to short, please wait");
    seconds = 89;
    EXPECT_EQ(comment(plugin->answer_query({}, "", "b*")), "searching");
    ASSERT_TRUE(waitForSearches(2));
    seconds = 119;
    // At 119, 30 s after 89, the spacing passes but the 39-character hash is refused.
    EXPECT_EQ(comment(plugin->answer_query({}, std::string(39, 'A'), "")), "info hash length missmatch");
    // That refusal moved the clock as well.
    seconds = 148;
    EXPECT_EQ(comment(plugin->answer_query({}, "", "a*")), "query interval to short, please wait");
    seconds = 178;
    // 178 is 30 s after 148, so the interval passes and the name's space causes the refusal;
    // neither refusal reached the search function.
    EXPECT_EQ(comment(plugin->answer_query({}, "", "a b")), "illegal character in name");
    EXPECT_EQ(searches.load(), 2);

    auto none = std::make_shared<STXDBAbfrageSessionPlugin>(
        session, std::make_shared<extension_alert_queue>(), nullptr);
    EXPECT_EQ(comment(none->answer_query({}, "", "a*")), "no local database");

    // An answer of a peer that was not asked is dropped.
    int delivered = 0;
    plugin->set_answer_sink([&](std::unique_ptr<SDBQueryAnswer>) { ++delivered; });
    auto stray = std::make_unique<SDBQueryAnswer>();
    // Serial 12345 belongs to no peer this plugin asked, so take_answer reports false and the sink
    // is not called.
    stray->serial = 12345;
    EXPECT_FALSE(plugin->take_answer(std::move(stray)));
    EXPECT_EQ(delivered, 0);
}

// stop() ends a search that waits for the database: it is interrupted and
// the worker joined; afterwards nothing is answered.
TEST(DBQueryMessages, StopInterruptsARunningSearch) {
    lt::session session(lt::session_params{});
    std::mutex mutex;
    std::condition_variable changed;
    bool searching = false, interrupted = false;
    auto plugin = std::make_shared<STXDBAbfrageSessionPlugin>(
        session, std::make_shared<extension_alert_queue>(),
        [&](const std::string&, const std::string&, unsigned) {
            std::unique_lock<std::mutex> lock(mutex);
            searching = true;
            changed.notify_all();
            // A stalled database: only the interruption ends the wait.
            changed.wait(lock, [&] { return interrupted; });
            return std::optional<std::vector<db_query_torrent>>();
        },
        std::chrono::steady_clock::now,
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            interrupted = true;
            changed.notify_all();
        });
    EXPECT_FALSE(plugin->answer_query({}, "", "a*").has_value()); // searching
    {
        std::unique_lock<std::mutex> lock(mutex);
        // This waits until the worker is inside the search, so stop() meets a running search
        // rather than one that has not yet begun.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return searching; }));
    }
    plugin->stop();
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(plugin->idle());
    // Once stopped, the plugin gives no body even for a new, valid query.
    EXPECT_FALSE(plugin->answer_query({}, "", "b*").has_value());
}
