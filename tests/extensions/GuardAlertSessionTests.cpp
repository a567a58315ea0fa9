// The guards' places among the plugins that take the engine's alerts, in a
// real session. The engine puts each alert into its queue and then hands it
// to these plugins in the order they were added. The peer guard closes a
// connection from its on_alert (here: the hash-request line that finds the
// peer's send backlog far too long), and the close makes the engine post
// alerts of its own at once. When one of those makes the queue grow, the
// queue moves everything it holds to new storage and frees the old, the
// alert being handed round included: a plugin after the guard would read
// freed memory. The program adds the guards with add_guard_plugins, which
// keeps the guard last.
//
// Where the queue grows depends on how full it is, so a probe plugin added
// before the guards sees every alert first and where the queue holds it.
// From one trial's record the test works out how many keep-alives the peer
// must send before its hash requests so that the queue grows at a chosen
// alert of the guard's close, and runs that trial (again, with a fresh
// record, when the engine's reads came apart differently).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/ErrorCategory.h"
#include "extensions/DialGuard.h"
#include "extensions/GuardPlugins.h"
#include "extensions/PeerGuard.h"
#include "tests/support/LoopbackSession.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"
#include "tests/support/V2Torrent.h"

namespace {

// One alert as the probe saw it, right after the engine queued it.
struct QueuedAlert {
    int type = 0;
    std::ptrdiff_t offset = 0; // its place in the queue, from the queue's first alert
    bool grew = false;         // the queue moved to new storage for it
    bool keepAlive = false;    // the peer-log line of a keep-alive that came in
    bool hashRequest = false;  // the peer-log line of a hash request that came in
    bool closing = false;      // a peer-log line of a connection being closed
    bool guardClose = false;   // the peer error of a close by the guard
    lt::address from;          // of a peer alert
};

// Added to the session before every other plugin that takes alerts (through
// the session's parameters, so it sees the first alert): records each alert,
// where the queue holds it and whether the queue moved for it. The queue's
// first alert tells where its storage is: it moves to new storage with all
// the others.
class AlertQueueProbe : public lt::plugin {
public:
    lt::feature_flags_t implemented_features() override { return alert_feature; }
    void added(const lt::session_handle& session) override { m_session = session; }
    void on_alert(const lt::alert* a) override {
        // The engine holds its alert lock here; this returns the queue's
        // first alert at once.
        const lt::alert* first = m_session.wait_for_alert(lt::seconds(0));
        QueuedAlert q;
        q.type = a->type();
        q.offset = reinterpret_cast<const char*>(a) - reinterpret_cast<const char*>(first);
        q.grew = first != m_first;
        m_first = first;
        if (const auto* peer = dynamic_cast<const lt::peer_alert*>(a)) q.from = peer->endpoint.address();
        if (const auto* log = lt::alert_cast<lt::peer_log_alert>(a)) {
            const std::string event = log->event_type;
            const bool in = log->direction == lt::peer_log_alert::incoming_message;
            q.keepAlive = in && event == "KEEPALIVE";
            q.hashRequest = in && event == "HASH_REQUEST";
            q.closing = log->direction == lt::peer_log_alert::info &&
                        (event == "CLOSE_REASON" || event == "PEER_ERROR");
        }
        if (const auto* error = lt::alert_cast<lt::peer_error_alert>(a))
            q.guardClose =
                error->error == TrelvanixErrors::make_error_code(TrelvanixErrors::idle_message_flood);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.push_back(q);
    }
    std::vector<QueuedAlert> Queued() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queued;
    }

private:
    lt::session_handle m_session;
    const lt::alert* m_first = nullptr; // network thread only
    mutable std::mutex m_mutex;
    std::vector<QueuedAlert> m_queued;
};

// Where libtorrent 2.0's alert queue grows for a run of alerts, given the
// distance from each to the next (its header and its object): an alert
// needs that and its alignment (8) free, and the queue grows by the most of
// what it needs, half its capacity and 128 bytes.
std::vector<bool> QueueGrowths(const std::vector<std::ptrdiff_t>& strides) {
    std::vector<bool> grew;
    std::ptrdiff_t capacity = 0, used = 0;
    for (const std::ptrdiff_t stride : strides) {
        const std::ptrdiff_t needed = stride + 8;
        grew.push_back(used + needed > capacity);
        if (grew.back()) capacity += std::max({needed, capacity * 3 / 2, std::ptrdiff_t(128)});
        used += stride;
    }
    return grew;
}

std::vector<std::ptrdiff_t> Strides(const std::vector<QueuedAlert>& queued) {
    std::vector<std::ptrdiff_t> strides;
    for (size_t i = 0; i + 1 < queued.size(); ++i)
        strides.push_back(queued[i + 1].offset - queued[i].offset);
    return strides;
}

// The guard's close of the peer from its on_alert: the peer error of the
// close, right after the close's own peer-log lines, right after the line of
// a hash request. The engine answers a request only once the plugins had its
// line (the answer's line would come between), so the guard's on_alert for
// that line posted the close's alerts, while the line was being handed round.
struct GuardClose {
    size_t line = 0;  // the hash-request line
    size_t error = 0; // the peer error, the last of the close's alerts looked at
};

std::optional<GuardClose> FindGuardClose(const std::vector<QueuedAlert>& queued) {
    const auto error =
        std::find_if(queued.begin(), queued.end(), [](const QueuedAlert& q) { return q.guardClose; });
    if (error == queued.end()) return std::nullopt;
    size_t line = size_t(error - queued.begin());
    while (line > 0 && queued[line - 1].closing)
        --line;
    if (line == 0 || !queued[line - 1].hashRequest) return std::nullopt;
    return GuardClose{line - 1, size_t(error - queued.begin())};
}

std::string BigEndian(std::uint32_t v) {
    return {char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)};
}

constexpr int kPieces = 4096;

} // namespace

class GuardAlertQueue : public ::testing::Test {
protected:
    struct Trial {
        int keepAlives = 0;
        std::vector<QueuedAlert> queued;
        std::vector<int> popped; // the types of the session's alerts, popped at the end
        lt::address peer;
        bool peerSawClose = false;
    };

    void SetUp() override {
        folder = TestSupport::MakeTempDir("guardalerts");
        const std::string path = folder + "hashes.torrent";
        ASSERT_TRUE(TestSupport::MakeV2Torrent(path, kPieces));
        info = std::make_shared<lt::torrent_info>(path);
        const lt::sha1_hash v1 = info->info_hashes().v1;
        infoHashHex = TestSupport::Hex(std::string(v1.data(), v1.size()));
        // Each asks for the whole piece layer (4,096 hashes, 128 KiB): the
        // backlog is over the guard's 4 MiB after 32 answers, and the guard
        // closes the peer at the 33rd request's line.
        const lt::sha256_hash root = info->files().root(lt::file_index_t(0));
        for (int i = 0; i < 40; ++i)
            hashRequests += BigEndian(49) + "\x15" + std::string(root.data(), root.size()) + BigEndian(0) +
                            BigEndian(0) + BigEndian(kPieces) + BigEndian(0);
    }

    // A fresh session with the peer log on, the probe and the program's
    // guards, whose alerts nobody pops until the guard closed the peer: a
    // raw peer that reads nothing sends `keepAlives` keep-alives and then
    // the hash requests, all in one write.
    Trial Run(int keepAlives) {
        Trial trial;
        trial.keepAlives = keepAlives;
        const std::string address = TestSupport::NextLoopbackAddress();
        lt::settings_pack pack = TestSupport::LoopbackSettings(true);
        pack.set_str(lt::settings_pack::listen_interfaces, address + ":0");
        pack.set_str(lt::settings_pack::outgoing_interfaces, address);
        pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
        pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        pack.set_int(lt::settings_pack::alert_mask,
                     lt::alert_category::error | lt::alert_category::peer | lt::alert_category::peer_log |
                         lt::alert_category::connect | lt::alert_category::status);
        lt::session_params params = TestSupport::LoopbackSessionParams(std::move(pack), false);
        params.disk_io_constructor = lt::disabled_disk_io_constructor;
        const auto probe = std::make_shared<AlertQueueProbe>();
        params.extensions.push_back(probe);
        lt::session session(std::move(params));
        TrelvanixExtension::add_guard_plugins(session,
                                              std::make_shared<TrelvanixExtension::dial_guard_plugin>(),
                                              std::make_shared<TrelvanixExtension::peer_guard_plugin>());
        lt::add_torrent_params atp;
        atp.ti = std::make_shared<lt::torrent_info>(*info);
        atp.save_path = folder;
        atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
        const lt::torrent_handle h = session.add_torrent(std::move(atp));
        EXPECT_TRUE(TestSupport::WaitUntil([&] {
            return session.listen_port() != 0 && h.status({}).state == lt::torrent_status::downloading;
        }));

        const std::string peerAddress = TestSupport::NextLoopbackAddress();
        trial.peer = lt::make_address(peerAddress);
        const auto scenario = TestSupport::RawScenario()
                                  .Handshake("{}")
                                  .HandshakeOnInput()
                                  .V2Bit()
                                  .Unread()
                                  .SendRaw(std::string(4 * size_t(keepAlives), '\0') + hashRequests, 1)
                                  .Hold();
        auto peer = TestSupport::StartRawPeer(scenario, {lt::make_address(address), session.listen_port()},
                                              infoHashHex, folder, peerAddress);
        // The extension handshake comes in a read of its own, after the
        // session answered the handshake (else the two come in one read or
        // two, and the engine's lines before the flood vary in number).
        EXPECT_TRUE(peer->WaitForLine("attached", 60000)) << peer->Output();
        peer->WriteLine("");
        const auto closed = [&] { return FindGuardClose(probe->Queued()).has_value(); };
        EXPECT_TRUE(TestSupport::WaitUntil(closed, std::chrono::seconds(60)))
            << "the guard did not close the peer";
        trial.peerSawClose = TestSupport::FinishRawPeer(*peer, [] {}).closed;

        std::vector<lt::alert*> popped;
        session.pop_alerts(&popped);
        for (const lt::alert* a : popped)
            trial.popped.push_back(a->type());
        trial.queued = probe->Queued();
        return trial;
    }

    // What every trial must show: the guard closed the peer from its
    // on_alert, the peer saw it, the engine's queue holds every alert in
    // the order the plugins had them, and it grew where the model above
    // says (else the aim below is off).
    static void CheckTrial(const Trial& trial) {
        SCOPED_TRACE(std::to_string(trial.keepAlives) + " keep-alives");
        const std::optional<GuardClose> close = FindGuardClose(trial.queued);
        ASSERT_TRUE(close) << "no close by the guard on a hash-request line";
        EXPECT_EQ(trial.queued[close->error].from, trial.peer);
        EXPECT_TRUE(trial.peerSawClose);
        std::vector<int> queuedTypes;
        for (const QueuedAlert& q : trial.queued)
            queuedTypes.push_back(q.type);
        ASSERT_LE(trial.popped.size(), queuedTypes.size());
        EXPECT_TRUE(std::equal(trial.popped.begin(), trial.popped.end(), queuedTypes.begin()));
        const std::vector<bool> model = QueueGrowths(Strides(trial.queued));
        for (size_t i = 0; i < model.size(); ++i)
            ASSERT_EQ(model[i], trial.queued[i].grew) << "alert " << i << ": the engine's alert queue grows "
                                                      << "elsewhere than this test expects";
    }

    // Whether the queue grew at the `nth` alert of the guard's close.
    static bool GrewAt(const Trial& trial, size_t nth) {
        const std::optional<GuardClose> close = FindGuardClose(trial.queued);
        return close && close->line + nth <= close->error && trial.queued[close->line + nth].grew;
    }

    // The number of keep-alives, nearest to the trial's, with which the
    // queue grows at the `nth` alert of the guard's close when everything
    // else comes as in the trial: each keep-alive more or less is a
    // peer-log line more or less before the hash requests.
    static std::optional<int> Aim(const Trial& trial, size_t nth) {
        const std::optional<GuardClose> close = FindGuardClose(trial.queued);
        if (!close) return std::nullopt;
        const std::vector<std::ptrdiff_t> strides = Strides(trial.queued);
        const auto last =
            std::find_if(std::make_reverse_iterator(trial.queued.begin() + std::ptrdiff_t(close->line)),
                         trial.queued.rend(), [](const QueuedAlert& q) { return q.keepAlive; });
        if (last == trial.queued.rend()) return std::nullopt;
        const size_t lastKeepAlive = size_t(std::prev(last.base()) - trial.queued.begin());
        size_t keepAliveLines = 0;
        while (keepAliveLines <= lastKeepAlive && trial.queued[lastKeepAlive - keepAliveLines].keepAlive)
            ++keepAliveLines;
        for (int distance = 0; distance <= 1000; ++distance)
            for (const int delta : {distance, -distance}) {
                if (delta < 0 && size_t(-delta) >= keepAliveLines) continue;
                std::vector<std::ptrdiff_t> shifted = strides;
                const auto after = shifted.begin() + std::ptrdiff_t(lastKeepAlive + 1);
                if (delta >= 0)
                    shifted.insert(after, size_t(delta), strides[lastKeepAlive]);
                else
                    shifted.erase(after + delta, after);
                const size_t target = size_t(std::ptrdiff_t(close->line + nth) + delta);
                if (target < shifted.size() && QueueGrowths(shifted)[target]) return trial.keepAlives + delta;
            }
        return std::nullopt;
    }

    std::string folder;
    std::shared_ptr<const lt::torrent_info> info;
    std::string infoHashHex;
    std::string hashRequests;
};

// The queue grows at each alert of the guard's close in turn (in libtorrent
// 2.0.8 the close's peer-log line and its peer error): the session lives on,
// the peer is closed, and every alert is there to be popped.
TEST_F(GuardAlertQueue, TheQueueGrowingUnderTheGuardsCloseHarmsNoPlugin) {
    Trial trial = Run(100);
    ASSERT_NO_FATAL_FAILURE(CheckTrial(trial));
    const GuardClose close = *FindGuardClose(trial.queued);
    const size_t closeAlerts = close.error - close.line;
    for (size_t nth = 1; nth <= closeAlerts; ++nth) {
        SCOPED_TRACE("the queue grows at alert " + std::to_string(nth) + " of the close");
        bool grew = false;
        // A trial whose reads came apart otherwise than the one aimed from
        // is the next one's measure.
        for (int attempt = 0; attempt < 5 && !grew; ++attempt) {
            const std::optional<int> keepAlives = Aim(trial, nth);
            ASSERT_TRUE(keepAlives) << "no number of keep-alives makes the queue grow there";
            trial = Run(*keepAlives);
            ASSERT_NO_FATAL_FAILURE(CheckTrial(trial));
            grew = GrewAt(trial, nth);
        }
        EXPECT_TRUE(grew) << "the queue never grew there (last trial: " << trial.keepAlives
                          << " keep-alives)";
    }
}
