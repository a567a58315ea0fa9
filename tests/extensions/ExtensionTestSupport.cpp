/*
 * Builds the fixtures for the extension tests: torrents with random piece hashes written to disk,
 * loopback sessions that load the program's plugins behind a spy, and helpers that run scripted
 * raw peers against them. The spy's torrent plugin gives each connection a peer plugin, and all of
 * them record into one mutex-guarded SpyPlugin that tests query afterwards. TestSession adds the
 * spy before every other plugin, and Pump drains the session's alerts into the disconnect list
 * that Disconnects returns. DBQueryAsker puts the database query plugin on a TestSession and waits
 * for raw peers to show up in that plugin's list of peers to ask.
 */
#include "tests/extensions/ExtensionTestSupport.h"

#include <atomic>
#include <random>
#include <sstream>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/disabled_disk_io.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include "tests/support/TestSupport.h"
#include "tests/support/LoopbackSession.h"
#include "extensions/DialGuard.h"
#include "extensions/GuardPlugins.h"
#include "extensions/TrelvanixPexPlugin.h"
#include "extensions/UtPexPlugin.h"
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/extensions/ut_pex.hpp>

namespace ExtensionTest {

using namespace TrelvanixExtension;

// ---- torrents -------------------------------------------------------------

TestTorrent MakeTestTorrent(const std::string& folder, bool isPrivate, int pieces) {
    // The counter keeps names apart within one process even if random_device repeats a value, and
    // the random part keeps separate runs that share a folder apart.
    static std::atomic<int> counter{0};
    std::random_device random;
    const std::string name = "trelvanix-ext-" + std::to_string(random()) + "-" + std::to_string(++counter);
    lt::file_storage files;
    constexpr int pieceSize = 16384;
    // One file of exactly `pieces` pieces, e.g. 8 pieces give 8 * 16384 = 131072 bytes.
    files.add_file(name + "/data.bin", std::int64_t(pieces) * pieceSize);
    lt::create_torrent maker(files, pieceSize, lt::create_torrent::v1_only);
    // Random hashes stand in for hashing real data, so no session can ever verify a piece and
    // every session stays a downloader.
    for (lt::piece_index_t i(0); i < maker.end_piece(); ++i) {
        lt::sha1_hash hash;
        for (auto& b : hash)
            b = char(random());
        maker.set_hash(i, hash);
    }
    maker.set_priv(isPrivate);
    std::vector<char> bytes;
    // The same bencoded bytes are written to the .torrent file and parsed into info, so the two
    // always agree.
    lt::bencode(std::back_inserter(bytes), maker.generate());
    TestTorrent t;
    t.path = folder + name + ".torrent";
    TestSupport::WriteBytes(t.path, std::string(bytes.begin(), bytes.end()));
    t.info = std::make_shared<lt::torrent_info>(lt::span<const char>(bytes), lt::from_span);
    const lt::sha1_hash v1 = t.info->info_hashes().v1;
    // The hex of the raw 20-byte v1 hash is the form raw peers are given.
    t.hashHex = Hex(std::string(v1.data(), v1.size()));
    return t;
}

// ---- spy ------------------------------------------------------------------------

namespace {

class SpyPeerPlugin : public lt::peer_plugin {
public:
    SpyPeerPlugin(std::shared_ptr<SpyPlugin> spy, lt::tcp::endpoint remote)
        : m_spy(std::move(spy)), m_remote(remote) {}
    bool on_extended(int length, int msg, lt::span<const char> body) override {
        // Only complete messages are recorded, i.e. when the body holds all `length` bytes, so
        // each record is a whole message.
        if (length >= 0 && body.size() == length)
            m_spy->Record(SpyPlugin::Message{m_remote, msg, std::string(body.begin(), body.end())});
        // Returning false leaves the message to the plugins added after the spy.
        return false;
    }

private:
    std::shared_ptr<SpyPlugin> m_spy;
    lt::tcp::endpoint m_remote;
};

class SpyTorrentPlugin : public lt::torrent_plugin {
public:
    explicit SpyTorrentPlugin(std::shared_ptr<SpyPlugin> spy) : m_spy(std::move(spy)) {}
    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& c) override {
        // Each connection gets its own peer plugin tagged with its remote endpoint, all sharing
        // one spy.
        return std::make_shared<SpyPeerPlugin>(m_spy, c.remote());
    }
    void on_add_peer(const lt::tcp::endpoint& endpoint, lt::peer_source_flags_t source,
                     lt::add_peer_flags_t) override {
        m_spy->Record(SpyPlugin::AddedPeer{endpoint, source});
    }

private:
    std::shared_ptr<SpyPlugin> m_spy;
};

} // namespace

std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
SpyPlugin::factory() {
    // shared_from_this requires the spy to be owned by a shared_ptr already; the capture keeps it
    // alive as long as the factory or any plugin made from it.
    return [self = shared_from_this()](const lt::torrent_handle&, lt::client_data_t) {
        return std::make_shared<SpyTorrentPlugin>(self);
    };
}

std::vector<SpyPlugin::Message> SpyPlugin::Messages(int id) const {
    // The network thread records concurrently, so every read copies or counts under the lock.
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<Message> result;
    for (const auto& m : m_messages)
        if (m.id == id) result.push_back(m);
    return result;
}

std::size_t SpyPlugin::Count(int id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::size_t(std::count_if(m_messages.begin(), m_messages.end(), [id](const Message& m) { return m.id == id; }));
}

std::size_t SpyPlugin::Count(int id, const lt::address& from) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::size_t(std::count_if(m_messages.begin(), m_messages.end(), [&](const Message& m) {
        // Only the address is compared, so messages on any connection from that host count.
        return m.id == id && m.from.address() == from;
    }));
}

std::vector<lt::tcp::endpoint> SpyPlugin::AddedFromPex() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<lt::tcp::endpoint> result;
    for (const auto& p : m_added)
        if (p.source & lt::peer_info::pex) result.push_back(p.endpoint);
    return result;
}

void SpyPlugin::Record(Message m) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(std::move(m));
}

void SpyPlugin::Record(AddedPeer p) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_added.push_back(p);
}

// ---- sessions -------------------------------------------------------------------

namespace {

// Binds listening and dialing to one loopback address so each session is a host of its own, leaves
// only TCP, empties the DHT bootstrap list and keeps just the alert categories that Pump and the
// tests read; the disabled disk I/O fits torrents no one has data for.
lt::session_params MakeParams(bool listen, const std::string& address) {
    lt::settings_pack pack = TestSupport::LoopbackSettings(listen);
    if (listen) pack.set_str(lt::settings_pack::listen_interfaces, address + ":0");
    pack.set_str(lt::settings_pack::outgoing_interfaces, address);
    pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error | lt::alert_category::peer |
                                                    lt::alert_category::connect | lt::alert_category::status);
    lt::session_params params = TestSupport::LoopbackSessionParams(std::move(pack), false);
    params.disk_io_constructor = lt::disabled_disk_io_constructor;
    return params;
}

} // namespace


// The initialiser order follows the declaration order: address before session, and session and
// alerts before chat, which takes both.
TestSession::TestSession(const std::string& folder, SessionOptions options)
    : address(NextLoopbackAddress()), session(MakeParams(options.listen, address)), saveFolder(folder),
      alerts(std::make_shared<extension_alert_queue>()),
      chat(std::make_shared<session_chat_plugin>(session, alerts)),
      names(std::make_shared<extension_names_plugin>()), spy(std::make_shared<SpyPlugin>()) {
    // Added first, so the spy sees extended messages before the program's plugins do.
    session.add_extension(spy->factory());
    if (options.guard) guard = std::make_shared<peer_guard_plugin>();
    add_guard_plugins(session, options.dialGuard ? std::make_shared<dial_guard_plugin>() : nullptr, guard);
    if (options.ourUtPex) session.add_extension(&TrelvanixExtension::create_ut_pex_plugin);
    if (options.libraryUtPex) session.add_extension(&lt::create_ut_pex_plugin);
    if (options.txPex) session.add_extension(&create_trelvanix_pex_plugin);
    if (options.chat) session.add_extension(chat->factory());
    if (options.metadata) session.add_extension(&lt::create_ut_metadata_plugin);
    session.add_extension(names->factory());
    if (options.listen) {
        // Listening on port 0 lets the system pick the port, which appears only after the session
        // has bound it.
        WaitUntil([&] { return session.listen_port() != 0; });
        port = session.listen_port();
    }
}

TestSession::~TestSession() = default;

lt::torrent_handle TestSession::AddTorrent(const TestTorrent& torrent) {
    lt::add_torrent_params atp;
    atp.ti = std::make_shared<lt::torrent_info>(*torrent.info);
    atp.save_path = saveFolder;
    // Clearing both flags starts the torrent at once instead of leaving it paused or queued.
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    lt::torrent_handle h = session.add_torrent(std::move(atp));
    // Pumps while waiting, so alerts posted during startup are collected.
    WaitUntil([&] { return h.status().state == lt::torrent_status::downloading; }, [&] { Pump(); });
    return h;
}

lt::torrent_handle TestSession::AddMagnet(const TestTorrent& torrent) {
    lt::add_torrent_params atp;
    atp.info_hashes = torrent.info->info_hashes();
    atp.save_path = saveFolder;
    atp.flags &= ~(lt::torrent_flags::paused | lt::torrent_flags::auto_managed);
    // No wait here: with only the info hash, the torrent does not reach downloading until it has
    // metadata.
    return session.add_torrent(std::move(atp));
}

void TestSession::Connect(const lt::torrent_handle& torrent, const lt::tcp::endpoint& to) {
    torrent.connect_peer(to);
}

lt::tcp::endpoint TestSession::Endpoint() const {
    // The port stays 0 when the session does not listen.
    return {lt::make_address(address), std::uint16_t(port)};
}

void TestSession::Pump() {
    std::vector<lt::alert*> popped;
    // Popping happens outside the lock; only the shared list is guarded.
    session.pop_alerts(&popped);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (lt::alert* a : popped) {
        // A peer that broke the protocol is closed with a peer error.
        if (auto* e = lt::alert_cast<lt::peer_error_alert>(a))
            m_disconnects.push_back({e->endpoint, e->error});
        // Both alert kinds are kept, so one closed peer can appear twice.
        if (auto* d = lt::alert_cast<lt::peer_disconnected_alert>(a))
            m_disconnects.push_back({d->endpoint, d->error});
    }
}

std::vector<Disconnect> TestSession::Disconnects() {
    // Pumps first so the copy includes every alert posted up to now.
    Pump();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_disconnects;
}

std::vector<lt::peer_info> TestSession::Peers(const lt::torrent_handle& torrent) const {
    std::vector<lt::peer_info> peers;
    torrent.get_peer_info(peers);
    return peers;
}

std::string ScriptPath(const std::string& name) {
    return TestSupport::SourceDir() + "/tests/support/peers/" + name;
}

RawResult RunRawPeer(const RawScenario& scenario, TestSession& session, const TestTorrent& torrent) {
    auto child = StartRawPeer(scenario, session.Endpoint(), torrent.hashHex, session.saveFolder);
    // Pumps the session while the peer runs, so disconnects during the run are recorded.
    return FinishRawPeer(*child, [&] { session.Pump(); });
}

DBQueryAsker::DBQueryAsker(const std::string& folder_)
    : folder(folder_), torrent(MakeTestTorrent(folder_)), session(folder_ + "asker/"),
      plugin(std::make_shared<TrelvanixExtension::STXDBAbfrageSessionPlugin>(session.session, session.alerts,
                                                                              nullptr)) {
    session.session.add_extension(plugin->factory());
    session.AddTorrent(torrent);
}

std::unique_ptr<ChildProcess> DBQueryAsker::AddPeer(const RawScenario& scenario) {
    // The size before the start is the reference: the new peer counts as listed once the list has
    // grown by exactly one.
    const size_t listed = plugin->get_query_peers().size();
    auto peer = StartRawPeer(scenario, session.Endpoint(), torrent.hashHex, folder);
    // On a failed start or timeout the child is dropped and null returned.
    if (!peer || !WaitUntil([&] { return plugin->get_query_peers().size() == listed + 1; }, [&] { Pump(); }))
        return nullptr;
    return peer;
}

} // namespace ExtensionTest
