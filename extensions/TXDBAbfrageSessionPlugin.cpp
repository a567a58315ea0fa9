#include "extensions/TXDBAbfrageSessionPlugin.h"

#include <boost/asio/post.hpp>

#include "extensions/TXDBAbfragePeerPlugin.h"
#include "extensions/TXDBAbfrageTorrentPlugin.h"

namespace TrelvanixExtension {

STXDBAbfrageSessionPlugin::STXDBAbfrageSessionPlugin(lt::session_handle session,
                                                     std::shared_ptr<extension_alert_queue> alerts,
                                                     db_query_search search,
                                                     std::function<clock::time_point()> now,
                                                     std::function<void()> interrupt)
    : m_state(std::make_shared<SWorkerState>()), m_alerts(std::move(alerts)),
      m_interrupt(std::move(interrupt)) {
    m_state->session = std::move(session);
    m_state->search = std::move(search);
    m_state->now = std::move(now);
    // The first query can be answered at once.
    m_state->lastQuery = m_state->now() - kQueryInterval;
    m_worker = std::thread([state = m_state] { Work(state); });
}

STXDBAbfrageSessionPlugin::~STXDBAbfrageSessionPlugin() {
    stop();
}

void STXDBAbfrageSessionPlugin::stop() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return;
        m_state->stopping = true;
        m_state->job.reset();
        // Let go here, not by a worker that may outlive the session.
        m_state->session = lt::session_handle();
    }
    m_state->wake.notify_all();
    if (m_interrupt) m_interrupt();
    bool ended;
    {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        ended = m_state->endedSignal.wait_for(lock, kStopWait, [this] { return m_state->ended; });
    }
    // A search the interruption did not end runs to its own time-outs;
    // after stop() its end reaches nothing of the session.
    if (ended)
        m_worker.join();
    else
        m_worker.detach();
}

std::shared_ptr<lt::torrent_plugin>
STXDBAbfrageSessionPlugin::create_torrent_plugin(const lt::torrent_handle& torrent, lt::client_data_t) {
    return std::make_shared<STXDBAbfrageTorrentPlugin>(torrent, shared_from_this());
}

std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
STXDBAbfrageSessionPlugin::factory() {
    return bind_torrent_plugin_factory(shared_from_this());
}

std::uint64_t STXDBAbfrageSessionPlugin::next_serial() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nextSerial++;
}

void STXDBAbfrageSessionPlugin::register_peer(const std::shared_ptr<STXDBAbfragePeerPlugin>& peer) {
    m_peers.add(peer);
}

std::vector<SDBQueryPeer> STXDBAbfrageSessionPlugin::get_query_peers() const {
    std::vector<SDBQueryPeer> out;
    for (const auto& p : m_peers.snapshot())
        if (p->can_be_asked()) out.push_back({p->serial(), p->torrent(), p->remote(), p->client()});
    return out;
}

void STXDBAbfrageSessionPlugin::start_search() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asked.clear();
}

bool STXDBAbfrageSessionPlugin::send_query(std::uint64_t serial, const std::string& infoHash,
                                           const std::string& name) {
    std::shared_ptr<STXDBAbfragePeerPlugin> target;
    for (auto& p : m_peers.snapshot())
        if (p->serial() == serial && p->can_be_asked()) target = std::move(p);
    if (!target) return false;
    lt::session_handle session;
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        if (m_state->stopping) return false;
        session = m_state->session;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.insert(serial);
    }
    // The frame is written on the network thread; a connection that closes
    // in between drops it there, as it would drop the answer.
    try {
        boost::asio::post(session.get_context(), [peer = std::weak_ptr<STXDBAbfragePeerPlugin>(target),
                                                  body = encode_db_query_body(infoHash, name)] {
            if (auto p = peer.lock()) p->send_body(body);
        });
    } catch (const std::exception&) {
        // The session is gone: nobody to ask.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_asked.erase(serial);
        return false;
    }
    return true;
}

void STXDBAbfrageSessionPlugin::set_answer_sink(std::function<void(std::unique_ptr<SDBQueryAnswer>)> sink) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
    if (!m_sink) m_asked.clear();
}

bool STXDBAbfrageSessionPlugin::idle() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return !m_state->busy && !m_state->job;
}

bool STXDBAbfrageSessionPlugin::take_answer(std::unique_ptr<SDBQueryAnswer> answer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only a peer asked in the current search counts, and only once.
    if (!m_asked.erase(answer->serial) || !m_sink) return false;
    m_sink(std::move(answer));
    return true;
}

std::optional<std::string>
STXDBAbfrageSessionPlugin::answer_query(const std::weak_ptr<STXDBAbfragePeerPlugin>& peer,
                                        const std::string& infoHash, const std::string& name) {
    SWorkerState& w = *m_state;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (w.stopping) return std::nullopt;
    const clock::time_point now = w.now();
    const clock::time_point last = w.lastQuery;
    // Every query handled moves the clock, refusals included: a peer that
    // asks again too early pushes the next possible answer further out.
    w.lastQuery = now;
    auto refuse = [](std::string_view comment) { return encode_db_query_answer_body(comment, {}); };
    if (!w.search) return refuse("no local database");
    // A query that comes while a search runs is too early as well: the
    // running search's answer moves the clock when it is made.
    if (now - last < kQueryInterval || w.busy || w.job) return refuse("query interval to short, please wait");
    std::string problem = db_query_hash_problem(infoHash);
    if (!problem.empty()) return refuse(problem);
    std::optional<std::string> pattern = db_query_like_pattern(name);
    if (!pattern) return refuse("illegal character in name");
    w.job = SJob{peer, std::move(*pattern), infoHash};
    w.wake.notify_all();
    return std::nullopt;
}

void STXDBAbfrageSessionPlugin::Work(const std::shared_ptr<SWorkerState>& state) {
    SWorkerState& w = *state;
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.wake.wait(lock, [&] { return w.stopping || w.job; });
        if (w.stopping) break;
        SJob job = std::move(*w.job);
        w.job.reset();
        w.busy = true;
        lock.unlock();
        std::optional<std::vector<db_query_torrent>> rows;
        try {
            rows = w.search(job.namePattern, job.infoHash, unsigned(max_db_query_torrents));
        } catch (const std::exception&) {
            rows = std::vector<db_query_torrent>(); // a failed search reads as no match
        }
        std::string body;
        if (!rows) {
            body = encode_db_query_answer_body("no local database", {});
        } else {
            if (rows->size() > max_db_query_torrents) rows->resize(max_db_query_torrents);
            for (auto& r : *rows) {
                r.first = cut_utf8(r.first, max_db_query_text);
                r.second = cut_utf8(r.second, max_db_query_text);
            }
            body = encode_db_query_answer_body(db_query_result_comment(rows->size()), *rows);
        }
        lock.lock();
        w.busy = false;
        w.lastQuery = w.now();
        // After stop() nothing reaches the session: it may be gone already.
        if (w.stopping) break;
        // Sent on the network thread while the asking connection lives.
        try {
            boost::asio::post(w.session.get_context(), [peer = job.peer, body = std::move(body)] {
                if (auto p = peer.lock()) p->send_body(body);
            });
        } catch (const std::exception&) {
            // The session is gone: nobody to answer.
        }
    }
    w.ended = true;
    w.endedSignal.notify_all();
}

} // namespace TrelvanixExtension
