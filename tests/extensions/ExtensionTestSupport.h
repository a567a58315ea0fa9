// Loopback libtorrent sessions with the program's plugins, a spy plugin that
// records what the session under test sees, and the Python test peers.
#pragma once

#include "tests/support/ChildProcess.h"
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
#include "extensions/SessionChatPlugin.h"

namespace ExtensionTest {

// A torrent nobody has data of: every session downloads it, so connections
// are never closed as redundant seed-to-seed links.
struct TestTorrent {
    std::string path; // the .torrent file
    std::shared_ptr<const lt::torrent_info> info;
    std::string hashHex;
};
TestTorrent MakeTestTorrent(const std::string& folder, bool isPrivate = false);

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
};

struct Disconnect {
    lt::tcp::endpoint endpoint;
    lt::error_code error;
};

// A loopback address of its own for a session or raw peer of this test
// process (127.0.9.1 and up). The sessions keep the library's one
// connection per peer address, as the program does: each party of a test
// needs an address of its own.
std::string NextLoopbackAddress();

// One session with the spy, then the program's plugins in the main window's
// order (ut_pex, TX_peer_exchange, LT_chat) and the extension-names recorder.
// It listens and connects on an address of its own.
class TestSession {
public:
    explicit TestSession(const std::string& saveFolder, SessionOptions options = {});
    ~TestSession();

    lt::torrent_handle AddTorrent(const TestTorrent& torrent);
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

private:
    std::mutex m_mutex;
    std::vector<Disconnect> m_disconnects;
};

using TestSupport::WaitUntil;

// A child process with pipes on its standard input and output.
using ChildProcess = TestSupport::CChildProcess;

// The raw-socket test peer (raw_peer.py): a scenario built step by step.
class RawScenario {
public:
    // The dictionary "m" of the extension handshake, as JSON ("null" for a
    // handshake without "m").
    RawScenario& Handshake(const std::string& mJson);
    RawScenario& NoExtensionBit();
    // An extended message for `name` (as the session announced it) or a
    // numeric id given as text; `declared` overrides the length in the frame.
    RawScenario& Send(const std::string& name, const std::string& body, long declared = -1, int split = 0);
    // The same message `times` times in one write.
    RawScenario& SendRepeated(const std::string& name, const std::string& body, int times);
    // Reads nothing after the extension handshake until the hold ends.
    RawScenario& Unread();
    // After the steps, waits until its input closes (FinishRawPeer).
    RawScenario& Hold();
    RawScenario& SecondHandshake(const std::string& mJson);
    RawScenario& Sleep(double seconds);
    RawScenario& Wait(double seconds);
    RawScenario& UntilExtension(const std::string& name);

    std::string Json(const lt::tcp::endpoint& to, const std::string& bind, const std::string& hashHex,
                     const std::string& folder) const;

private:
    struct Step {
        std::string kind;
        std::string name;
        std::string body;
        long declared = -1;
        int split = 0;
        int repeat = 1;
        double seconds = 0;
        std::string json;
    };
    std::optional<std::string> m_m;
    bool m_extBit = true;
    bool m_unread = false;
    bool m_hold = false;
    std::vector<Step> m_steps;
    double m_wait = 1;
    std::string m_until;
};

struct RawResult {
    int localPort = 0;
    lt::tcp::endpoint local; // the raw peer's own end of the connection
    std::map<std::string, int> theirM;
    struct Message {
        int id;
        long length;
        std::string body; // empty when too long to be printed
    };
    std::vector<Message> received;
    bool closed = false;
    std::string output;
};

// Starts raw_peer.py, connecting from an address of its own to `to`.
std::unique_ptr<ChildProcess> StartRawPeer(const RawScenario& scenario, const lt::tcp::endpoint& to,
                                           const std::string& hashHex, const std::string& folder);
RawResult FinishRawPeer(ChildProcess& child, const std::function<void()>& pump);
// Start and finish in one.
RawResult RunRawPeer(const RawScenario& scenario, TestSession& session, const TestTorrent& torrent);

std::string ScriptPath(const std::string& name);
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

} // namespace ExtensionTest
