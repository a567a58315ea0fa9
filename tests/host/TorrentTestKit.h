// Real BitTorrent counterparts for the host tests, all on 127.0.0.1:
// test torrents made by transmission-create, an opentracker that serves
// only their info hashes, and outside peers run by Debian's
// python3-libtorrent (tests/support/peers/testpeer.py).
#pragma once

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "tests/support/ChildProcess.h"
#include "tests/support/V2Torrent.h"
#include "tests/support/TestSupport.h"

class CWinApp;

namespace TorrentTestKit {

using TestSupport::CChildProcess;
using TestSupport::HybridMagnet;
using TestSupport::MakeV2Torrent;

// Writes the program's settings for a test on 127.0.0.1: the data folder,
// a free listen port and DHT port, outgoing ports of the system's choice, no
// upload limit, and automatic saving into downloadDir (no folder dialog).
void WriteLoopbackProfile(CWinApp& app, const std::string& dataDir, const std::string& downloadDir);

// A TCP (and UDP) port free on all interfaces at the moment of the call.
using TestSupport::FreePort;
// The text of a UTF-16 file with its byte-order mark (the logs, the queue
// file); empty when there is none.
std::wstring Utf16File(const std::string& path);
// A file of pseudo-random bytes.
std::string MakeFile(const std::string& path, size_t size, unsigned seed);
// transmission-create: a .torrent of source with the tracker address (none
// when empty) and piece size; false when the tool failed.
bool MakeTorrent(const std::string& source, const std::string& torrentPath, const std::string& announce,
                 int pieceKiB = 64);
// The bencoded .torrent of one file of `size` bytes of `fill`, written into
// folder under name; no tracker.
std::string OneFileTorrentBytes(const std::string& folder, const std::string& name, size_t size, char fill);
// The torrent's v1 info hash as 40 lower-case hex digits.
std::string InfoHashOf(const std::string& torrentPath);

// count small torrents ready to be seeded: the files t1000, t1001, ... (16
// KiB and a byte more each, each of its own bytes) in contentDir, and their
// .torrent files (no tracker) of the same names in torrentDir. Returns the
// .torrent files' paths in that order.
std::vector<std::string> MakeSmallTorrents(int count, const std::string& contentDir,
                                           const std::string& torrentDir);
// The profile of a benchmark with many saved torrents: listen and outgoing
// ports of the system's choice, a free DHT port, room to run all count.
void WriteManyTorrentsProfile(CWinApp& app, int count);
// count small torrents (MakeSmallTorrents: content in contentDir, .torrent
// files in dataDir) listed as running in the queue file of the data folder
// dataDir, each section with the values of more besides.
void SaveSmallTorrentsQueue(int count, const std::string& contentDir, const std::string& dataDir,
                            const std::vector<std::pair<const wchar_t*, const wchar_t*>>& more = {});

class CTracker {
public:
    // Starts opentracker on 127.0.0.1 with a whitelist of the hashes; the
    // port is chosen first, so torrents can name the announce address.
    CTracker() = default;
    ~CTracker();
    bool Start();
    bool Allow(const std::vector<std::string>& hashes); // rewrites the whitelist and restarts
    // Number of seeds the tracker knows for the hash (lower-case hex), -1 on failure.
    int Seeds(const std::string& hash) const;
    std::string Announce() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/announce"; }
    void Stop() { m_process.Stop(0); } // it ends on a signal

private:
    bool Launch();
    std::string m_folder;
    int m_port = 0;
    CChildProcess m_process;
};

// A tracker on 127.0.0.1 (python) that refuses every announce with reason
// (bytes as they are): its announce address, empty when it did not start.
std::string StartRefusingTracker(CChildProcess& tracker, const std::string& reason);
// The same tracker, refusing with reason or (reason empty) answering with
// no peers, except to announces from the addresses in cutOff: their
// connections are reset without an answer, as a route that leads elsewhere
// would leave them.
std::string StartPickyTracker(CChildProcess& tracker, const std::string& reason,
                              const std::vector<std::string>& cutOff);

// A payload file of size pseudo-random bytes in seedDir ("payload.bin"), its
// .torrent ("payload.torrent") announcing to the started tracker, and the
// tracker's whitelist holding it. False when any step failed.
struct SPayload {
    std::string content;
    std::string torrentPath;
    std::string hash; // v1 info hash, lower-case hex
};
bool MakeTrackedPayload(CTracker& tracker, const std::string& seedDir, size_t size, unsigned seed,
                        SPayload& payload);

// Starts the python peer; waits for its port (and, with waitReady, its
// first tracker reply). Without "--address" in options it gets an address
// of its own (TestSupport::NextLoopbackAddress).
bool StartPeer(CChildProcess& peer, const std::string& torrent, const std::string& saveFolder,
               const std::vector<std::string>& options, bool waitReady);

// The value of key in the torrent's section of the queue file of the data
// folder dataDir; empty when there is none.
std::wstring QueueValue(const std::string& dataDir, const std::string& torrentPath, const wchar_t* key);
// Whether dataDir holds the torrent's metadata as the arrival of a magnet
// link's metadata leaves it: the .torrent copy "<HASH>.Torrent" of its info
// section, and "HasMetadata=true" in its queue section. The failure says
// what it holds instead.
::testing::AssertionResult MetadataStored(const std::string& dataDir, const std::string& torrentPath);

// A raw peer from a loopback address of its own that floods the torrent
// (its info hash: 40 hex digits) at `to` with keep-alives until the program
// closes it, once `torrent` has received the keep-alives of eight more peers
// as well, each sending what the program lets a peer send (3,800): 30,400
// peer-log alerts while the own DHT node runs, more than the engine's queue
// holds, however early the flooder is closed. Null when the flood did not
// arrive.
std::unique_ptr<CChildProcess> StartKeepAliveFlood(const lt::tcp::endpoint& to, const std::string& hashHex,
                                                   const lt::torrent_handle& torrent);

// The endpoints ("address:port", an IPv6 address in brackets) in the
// torrent's peer list: those it was given (its resume data's, once the
// engine has checked that) and those it met.
std::set<std::string> PeerListOf(const lt::torrent_handle& torrent);

// Resume data as the engine wrote it, with its peers replaced by `peers`
// (IPv4 and IPv6 endpoints in their compact lists "peers" and "peers6") and
// its "apply_ip_filter" flag set to `applyIpFilter`.
std::string ResumeDataWith(const std::string& resumeData, const std::vector<lt::tcp::endpoint>& peers,
                           bool applyIpFilter);

} // namespace TorrentTestKit
