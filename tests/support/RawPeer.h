// The raw-socket test peer (tests/support/peers/raw_peer.py), run by the
// tests of the extensions and of the program: a BitTorrent peer that speaks
// the handshake and the extension handshake and then sends what its scenario
// says, flooding included, from a loopback address of its own.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/address.hpp>
#include <libtorrent/socket.hpp>

#include "tests/support/ChildProcess.h"

namespace TestSupport {

// A loopback address of its own for a party of a test (a session, a raw or
// outside peer) of this test process: 127.0.9.1 and up. The program keeps
// the library's one connection per peer address and is 127.0.0.1 to its
// tracker and to itself: every other party needs an address of its own.
std::string NextLoopbackAddress();

// The raw-socket test peer (raw_peer.py): a scenario built step by step.
class RawScenario {
public:
    // The dictionary "m" of the extension handshake, as JSON ("null" for a
    // handshake without "m").
    RawScenario& Handshake(const std::string& mJson);
    // Holds the extension handshake back: once the session's handshake is
    // in, the peer writes the line "attached" and sends it when a line comes
    // on its input.
    RawScenario& HandshakeOnInput();
    RawScenario& NoExtensionBit();
    // Announces the v2 protocol in the handshake (the torrent must have v2 hashes).
    RawScenario& V2Bit();
    // Announces the fast extension (rejects, have-all, ...) in the handshake.
    RawScenario& FastBit();
    // The "p" (listen port) of its extension handshakes, any number.
    RawScenario& ListenPort(long port);
    // An extended message for `name` (as the session announced it) or a
    // numeric id given as text; `declared` overrides the length in the frame.
    // With `split`, its first `split` bytes go out, then the rest `pause`
    // seconds later.
    RawScenario& Send(const std::string& name, const std::string& body, long declared = -1, int split = 0,
                      double pause = 0.3);
    // The same message `times` times in one write.
    RawScenario& SendRepeated(const std::string& name, const std::string& body, int times);
    // Bytes as they are (whole BitTorrent messages of any kind), `times`
    // times in one write; that write again and again for `forSeconds`, or
    // until the session closes the connection, `pause` seconds between writes.
    RawScenario& SendRaw(const std::string& bytes, int times, double forSeconds = 0, double pause = 0);
    // The bytes of the last Send or SendRaw go out `bytes` at a time,
    // `pause` seconds apart, as over a slow link.
    RawScenario& InWritesOf(int bytes, double pause);
    // Reads nothing after the extension handshake until the hold ends.
    RawScenario& Unread();
    // Reads no more than `bytesPerSecond` after the extension handshake
    // until the hold ends.
    RawScenario& ReadAt(int bytesPerSecond);
    // After the steps, waits until its input closes (FinishRawPeer).
    RawScenario& Hold();
    RawScenario& SecondHandshake(const std::string& mJson);
    RawScenario& Sleep(double seconds);
    RawScenario& Wait(double seconds);
    RawScenario& UntilExtension(const std::string& name);
    // Waits until `count` messages of the extension `name` (as this peer
    // announced it) have come from the session.
    RawScenario& Await(const std::string& name, int count = 1);

    std::string Json(const lt::tcp::endpoint& to, const std::string& bind, const std::string& hashHex,
                     const std::string& folder) const;

private:
    struct Step {
        std::string kind;
        std::string name;
        std::string body;
        long declared = -1;
        int split = 0;
        int chunk = 0; // bytes per write; 0: all in one
        int repeat = 1;
        double seconds = 0;
        double pause = 0;
        std::string json;
    };
    std::optional<std::string> m_m;
    std::optional<long> m_listenPort;
    bool m_extBit = true;
    bool m_v2Bit = false;
    bool m_fastBit = false;
    bool m_handshakeOnInput = false;
    bool m_unread = false;
    int m_readRate = 0;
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
std::unique_ptr<CChildProcess> StartRawPeer(const RawScenario& scenario, const lt::tcp::endpoint& to,
                                           const std::string& hashHex, const std::string& folder);
// The same from the loopback address `bind` (a peer that connects again).
std::unique_ptr<CChildProcess> StartRawPeer(const RawScenario& scenario, const lt::tcp::endpoint& to,
                                            const std::string& hashHex, const std::string& folder,
                                            const std::string& bind);
RawResult FinishRawPeer(CChildProcess& child, const std::function<void()>& pump);
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);

} // namespace TestSupport
