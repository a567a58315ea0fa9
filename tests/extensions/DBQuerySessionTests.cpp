#include <gtest/gtest.h>

#include <libtorrent/session.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "database/TorrentSuche.h"
#include "extensions/TXDBAbfrageAlert.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "tests/database/TestDatabase.h"
#include "tests/extensions/ExtensionTestSupport.h"

using namespace ExtensionTest;
using namespace TrelvanixExtension;

namespace {

class DBQuerySessions : public TestDatabase::DatabaseTest {
protected:
    void AddRows(const std::string& hashPrefix, const std::string& name, int count) {
        for (int i = 0; i < count; ++i) {
            char hash[41];
            std::snprintf(hash, sizeof(hash), "%s%038X", hashPrefix.c_str(), i);
            ASSERT_TRUE(raw->Exec("INSERT INTO torrent_data (info_hash, name) VALUES ('" + std::string(hash) +
                                  "', " + raw->Quote(name + " " + std::to_string(100 + i)) + ")"))
                << raw->Error();
        }
    }
};

struct SAnswers {
    std::mutex mutex;
    std::vector<SDBQueryAnswer> got;
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex);
        return got.size();
    }
};

} // namespace

// One session asks, the other answers from its database; only answers of
// the current search reach the dialog's sink, and the alert says who answered.
TEST_F(DBQuerySessions, APeerAnswersFromItsDatabase) {
    AddRows("AB", "Ubuntu", 3);
    AddRows("CD", "bulk", 60);
    raw->Exec("INSERT INTO torrent_data (info_hash, name) VALUES ('" + std::string(40, 'E') +
              "', 'Ubuntu100%'), ('" + std::string(40, 'F') + "', 'Ubuntu100x')");
    std::string dir = TestSupport::MakeTempDir("dbquery");
    TestTorrent torrent = MakeTestTorrent(dir);

    std::atomic<int> clockSeconds{0};
    auto base = std::chrono::steady_clock::now();
    auto search = std::make_shared<CTorrentSuche>(TestDatabase::Host(), TestDatabase::Port(),
                                                  TestDatabase::User(), TestDatabase::Password());
    TestSession answerer(dir + "b/");
    auto answering = std::make_shared<STXDBAbfrageSessionPlugin>(
        answerer.session, answerer.alerts,
        [search](const std::string& name, const std::string& hash, unsigned limit) {
            return search->Search(name, hash, limit);
        },
        [&] { return base + std::chrono::seconds(clockSeconds.load()); });
    answerer.session.add_extension(answering->factory());

    TestSession asker(dir + "a/");
    auto asking = std::make_shared<STXDBAbfrageSessionPlugin>(asker.session, asker.alerts, nullptr);
    asker.session.add_extension(asking->factory());

    answerer.AddTorrent(torrent);
    lt::torrent_handle mine = asker.AddTorrent(torrent);
    asker.Connect(mine, answerer.Endpoint());
    auto pump = [&] {
        asker.Pump();
        answerer.Pump();
    };
    ASSERT_TRUE(WaitUntil([&] { return asking->get_query_peers().size() == 1; }, pump));
    SDBQueryPeer peer = asking->get_query_peers().front();
    EXPECT_EQ(peer.endpoint.address(), answerer.Endpoint().address());

    SAnswers answers;
    asking->set_answer_sink([&](std::unique_ptr<SDBQueryAnswer> a) {
        std::lock_guard<std::mutex> lock(answers.mutex);
        answers.got.push_back(std::move(*a));
    });
    auto ask = [&](const std::string& hash, const std::string& name) {
        size_t before = answers.Count();
        asking->start_search();
        EXPECT_TRUE(asking->send_query(peer.serial, hash, name));
        EXPECT_TRUE(WaitUntil([&] { return answers.Count() == before + 1; }, pump)) << name;
        std::lock_guard<std::mutex> lock(answers.mutex);
        return answers.got.empty() ? SDBQueryAnswer{} : answers.got.back();
    };

    SDBQueryAnswer a = ask("", "Ubuntu*");
    EXPECT_EQ(a.comment, "5 matching torrent(s) found");
    ASSERT_EQ(a.torrents.size(), 5u);
    EXPECT_EQ(a.torrents[0].second, "Ubuntu 100"); // ordered by name
    EXPECT_EQ(a.serial, peer.serial);

    // Too early for the answerer: refused at once.
    EXPECT_EQ(ask("", "Ubuntu*").comment, "query interval to short, please wait");

    // A '%' typed by the asker is a plain character, not a wildcard.
    clockSeconds = 31;
    a = ask("", "Ubuntu100%");
    EXPECT_EQ(a.comment, "1 matching torrent(s) found");

    clockSeconds = 62;
    a = ask("", "bulk*");
    EXPECT_EQ(a.comment, "result limited to 50 matching torrents");
    EXPECT_EQ(a.torrents.size(), 50u);

    clockSeconds = 93;
    a = ask(std::string(40, 'E'), "");
    EXPECT_EQ(a.comment, "1 matching torrent(s) found");

    // The alerts of the asking side name the answering peer.
    std::vector<std::unique_ptr<extension_alert>> alerts;
    asker.alerts->pop_alerts(alerts);
    int lines = 0;
    for (const auto& alert : alerts)
        if (auto* q = dynamic_cast<TX_DB_Abfrage_alert*>(alert.get())) {
            EXPECT_EQ(q->text.rfind(answerer.address + ": ", 0), 0u) << q->text;
            ++lines;
        }
    EXPECT_EQ(lines, 5);

    // Once the dialog is gone, answers only make alerts.
    asking->set_answer_sink(nullptr);
    clockSeconds = 124;
    size_t before = answers.Count();
    asking->start_search();
    EXPECT_TRUE(asking->send_query(peer.serial, "", "Ubuntu*"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            std::vector<std::unique_ptr<extension_alert>> more;
            asker.alerts->pop_alerts(more);
            return !more.empty();
        },
        pump));
    EXPECT_EQ(answers.Count(), before);

    // A peer that left is not asked, and the caller is told so.
    answerer.session.remove_torrent(answerer.session.get_torrents().front());
    ASSERT_TRUE(WaitUntil([&] { return asking->get_query_peers().empty(); }, pump));
    asking->start_search();
    EXPECT_FALSE(asking->send_query(peer.serial, "", "Ubuntu*"));
    // Nor is a serial that never was a peer's.
    EXPECT_FALSE(asking->send_query(peer.serial + 1000, "", "Ubuntu*"));
}

// With a client library whose waits cannot be interrupted (MySQL's own: the
// interruption does nothing), stop() does not wait out the search's time-
// outs: it returns while the search still waits. The search, ending later,
// answers nothing and reaches neither the extension nor the session, which
// may both be gone by then.
TEST(DBQueryMessages, StopDoesNotWaitForASearchThatCannotBeInterrupted) {
    struct SGate {
        std::mutex mutex;
        std::condition_variable changed;
        bool searching = false, released = false, ended = false;
    };
    auto gate = std::make_shared<SGate>();
    auto session = std::make_unique<lt::session>(lt::session_params{});
    auto plugin = std::make_shared<STXDBAbfrageSessionPlugin>(
        *session, std::make_shared<extension_alert_queue>(),
        [gate](const std::string&, const std::string&, unsigned) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->searching = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->released; });
            gate->ended = true;
            gate->changed.notify_all();
            return std::optional<std::vector<db_query_torrent>>(std::vector<db_query_torrent>{{"h", "n"}});
        },
        std::chrono::steady_clock::now, [] {});
    EXPECT_FALSE(plugin->answer_query({}, "", "a*").has_value()); // searching
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->searching; }));
    }
    auto stopped = std::async(std::launch::async, [&] { plugin->stop(); });
    const bool returned = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->released = true; // the search's own time-out, say
        gate->changed.notify_all();
    }
    stopped.get();
    EXPECT_TRUE(returned) << "stop() waited for the search to end";
    EXPECT_FALSE(plugin->answer_query({}, "", "b*").has_value());
    plugin.reset();
    session.reset();
    std::unique_lock<std::mutex> lock(gate->mutex);
    EXPECT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->ended; }));
}

// Peers connect while another thread asks (the window's search): each listed
// peer has its serial from the start, so that thread never reads one being
// written (ThreadSanitizer watches the reads), and every serial is its own.
TEST(DBQueryMessages, PeersThatConnectWhileAskedHaveTheirSerials) {
    DBQueryAsker asker(TestSupport::MakeTempDir("dbqserial"));
    const auto& asking = asker.plugin;

    std::atomic<bool> asking_done{false};
    std::thread window([&] {
        // Serial 0 is no peer's: every listed peer's serial is read, none asked.
        while (!asking_done.load()) {
            EXPECT_FALSE(asking->send_query(0, "", "x*"));
            std::this_thread::yield();
        }
    });
    std::vector<std::unique_ptr<TestSupport::CChildProcess>> peers;
    for (size_t i = 0; i < 4; ++i) {
        peers.push_back(asker.AddPeer(RawScenario().Handshake(R"({"tx_db_query": 3})").Hold()));
        EXPECT_NE(peers.back(), nullptr) << i;
    }
    asking_done = true;
    window.join();
    std::set<std::uint64_t> serials;
    for (const SDBQueryPeer& p : asking->get_query_peers()) {
        EXPECT_NE(p.serial, 0u);
        serials.insert(p.serial);
    }
    EXPECT_EQ(serials.size(), peers.size());
    for (auto& peer : peers)
        if (peer) FinishRawPeer(*peer, [&] { asker.Pump(); });
}
