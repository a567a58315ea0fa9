// Loopback libtorrent sessions with the program's plugins, a spy plugin that
// records what the session under test sees, and the Python test peers.
#pragma once

#include "tests/support/ChildProcess.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/extensions.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "extensions/ExtensionAlertQueue.h"
#include "extensions/ExtensionNames.h"
#include "extensions/PeerGuard.h"
#include "extensions/SessionChatPlugin.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"

namespace ExtensionTest {

// A torrent nobody has data of: every session downloads it, so connections
// are never closed as redundant seed-to-seed links.
struct TestTorrent {
    std::string path; // the .torrent file
    std::shared_ptr<const lt::torrent_info> info;
    std::string hashHex;
};
// Its metadata grows by 20 bytes a piece (about 16 KiB at 800 pieces).
TestTorrent MakeTestTorrent(const std::string& folder, bool isPrivate = false, int pieces = 8);

// Records, for one session, the complete extended messages that arrive (on
// every connection, before the real plugins see them) and the peers that are
// added to the torrents' peer lists.
class SpyPlugin : public std::enable_shared_from_this<SpyPlugin> {
public:
    struct Message {
        lt::tcp::endpoint from;
        int id;
        std::string body;
    };
    struct AddedPeer {
        lt::tcp::endpoint endpoint;
        lt::peer_source_flags_t source;
    };

    std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
    factory();
    std::vector<Message> Messages(int id) const;
    std::size_t Count(int id) const;
    // Of the messages from that address only.
    std::size_t Count(int id, const lt::address& from) const;
    std::vector<lt::tcp::endpoint> AddedFromPex() const;

    void Record(Message m);
    void Record(AddedPeer p);

private:
    mutable std::mutex m_mutex;
    std::vector<Message> m_messages;
    std::vector<AddedPeer> m_added;
};

struct SessionOptions {
    bool listen = true;
    bool ourUtPex = true;      // the program's ut_pex
    bool libraryUtPex = false; // the library's own ut_pex instead
    bool txPex = true;
    bool chat = true;
    bool guard = true; // the peer guard, first of the plugins that take messages
    bool dialGuard = true; // no peer makes the session dial this host or its network
    bool metadata = false; // the library's metadata exchange (ut_metadata) as well
};

struct Disconnect {
    lt::tcp::endpoint endpoint;
    lt::error_code error;
};

// One session with the spy, then the program's plugins in the main window's
// order (the dial guard and the peer guard as add_guard_plugins adds them,
// ut_pex, TX_peer_exchange, LT_chat) and the extension-names recorder.
// It listens and connects on an address of its own (NextLoopbackAddress):
// the sessions keep the library's one connection per peer address, as the
// program does.
class TestSession {
public:
    explicit TestSession(const std::string& saveFolder, SessionOptions options = {});
    ~TestSession();

    lt::torrent_handle AddTorrent(const TestTorrent& torrent);
    // Adds the torrent by its info hash alone, as a magnet link does: its
    // plugins are made before its metadata is there.
    lt::torrent_handle AddMagnet(const TestTorrent& torrent);
    // Adds a peer's listen endpoint (another session's Endpoint()) to the torrent.
    void Connect(const lt::torrent_handle& torrent, const lt::tcp::endpoint& to);
    lt::tcp::endpoint Endpoint() const;

    // Pops the session's alerts and keeps the peer errors and disconnects.
    void Pump();
    std::vector<Disconnect> Disconnects();

    std::vector<lt::peer_info> Peers(const lt::torrent_handle& torrent) const;

    const std::string address; // first: the session is built with it
    lt::session session;
    int port = 0;
    std::string saveFolder;
    std::shared_ptr<TrelvanixExtension::extension_alert_queue> alerts;
    std::shared_ptr<TrelvanixExtension::session_chat_plugin> chat;
    std::shared_ptr<TrelvanixExtension::extension_names_plugin> names;
    std::shared_ptr<SpyPlugin> spy;
    std::shared_ptr<TrelvanixExtension::peer_guard_plugin> guard;

private:
    std::mutex m_mutex;
    std::vector<Disconnect> m_disconnects;
};

using TestSupport::WaitUntil;

// A child process with pipes on its standard input and output.
using ChildProcess = TestSupport::CChildProcess;

using TestSupport::FinishRawPeer;
using TestSupport::Hex;
using TestSupport::NextLoopbackAddress;
using TestSupport::RawResult;
using TestSupport::RawScenario;
using TestSupport::StartRawPeer;
using TestSupport::Unhex;

// Start and finish in one.
RawResult RunRawPeer(const RawScenario& scenario, TestSession& session, const TestTorrent& torrent);

// A session that asks with the database query extension (no database of its
// own to answer from), with one torrent that raw peers join.
struct DBQueryAsker {
    explicit DBQueryAsker(const std::string& folder);
    // Starts a raw peer with this scenario and waits until the extension
    // lists it as a peer to ask (the last entry of the list then); null
    // when it is not listed.
    std::unique_ptr<ChildProcess> AddPeer(const RawScenario& scenario);
    void Pump() { session.Pump(); }

    const std::string folder;
    TestTorrent torrent;
    TestSession session;
    std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> plugin;
};

std::string ScriptPath(const std::string& name);

} // namespace ExtensionTest
