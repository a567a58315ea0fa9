/*
 * Builds loopback BitTorrent fixtures for the host tests: profile settings, pseudo-random payload
 * files, .torrent files made by transmission-create or libtorrent, and queue files whose sections
 * are named by the upper-case v1 info hash. The trackers run as child processes. One is a Python
 * script that answers or refuses announces. The other is CTracker's opentracker in a temp folder:
 * Start must come before Allow, which writes the whitelist and config and then relaunches the
 * tracker, and Seeds reads its scrape reply. Further helpers start Python peers and raw keep-alive
 * flooders, read a torrent's peer list and rewrite the peer lists in resume data.
 */
#include "tests/host/TorrentTestKit.h"
#include "tests/support/RawPeer.h"

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <filesystem>
#include <sys/stat.h>
#include <random>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "tests/support/TestSupport.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"

extern char** environ;

namespace TorrentTestKit {

void WriteLoopbackProfile(CWinApp& app, const std::string& dataDir, const std::string& downloadDir) {
    // One port serves as both MinPort and MaxPort, so the listen port is pinned to a single known
    // value.
    int port = FreePort();
    app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(dataDir));
    app.WriteProfileInt(L"Connection", L"MinPort", port);
    app.WriteProfileInt(L"Connection", L"MaxPort", port);
    app.WriteProfileInt(L"DHT", L"DHTPort", FreePort());
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxUploadRate", -1);
    app.WriteProfileInt(L"Paths", L"ASDMode", 0);
    app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(downloadDir));
}

std::wstring Utf16File(const std::string& path) {
    std::string b = TestSupport::ReadBytes(path);
    // Drops the first two bytes (the byte-order mark) and decodes the rest as UTF-16LE; a file
    // shorter than two bytes gives an empty string.
    return b.size() >= 2 ? TextCodec::DecodeUtf16Le(b.substr(2)) : L"";
}

std::string MakeFile(const std::string& path, size_t size, unsigned seed) {
    // A fixed seed makes the output reproducible: the same seed and size always give the same
    // bytes.
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    // Copies four bytes per generator draw and only what remains on the last step; for example,
    // size 10 takes 4, 4 and then 2 bytes.
    for (size_t i = 0; i < size; i += 4) {
        std::uint32_t v = rng();
        std::memcpy(&bytes[i], &v, std::min<size_t>(4, size - i));
    }
    TestSupport::WriteBytes(path, bytes);
    return bytes;
}

bool MakeTorrent(const std::string& source, const std::string& torrentPath, const std::string& announce,
                 int pieceKiB) {
    CChildProcess tool;
    std::vector<std::string> argv = {"transmission-create", "-o", torrentPath, "-s",
                                     std::to_string(pieceKiB)};
    // An empty announce leaves out -t, so the torrent names no tracker.
    if (!announce.empty()) argv.insert(argv.end(), {"-t", announce});
    argv.push_back(source);
    if (!tool.Start(argv)) return false;
    // Success needs exit code 0 within 120000 ms.
    return tool.WaitExit(120000) == 0;
}

std::string OneFileTorrentBytes(const std::string& folder, const std::string& name, size_t size, char fill) {
    // The content is written first because set_piece_hashes hashes the file inside folder; folder
    // is joined directly to name, so it needs its trailing separator.
    TestSupport::WriteBytes(folder + name, std::string(size, fill));
    libtorrent::file_storage fs;
    libtorrent::add_files(fs, folder + name);
    // Uses 16384-byte pieces, so a 16384-byte file is one piece and a 16385-byte file is two.
    libtorrent::create_torrent ct(fs, 16384);
    libtorrent::set_piece_hashes(ct, folder);
    std::vector<char> out;
    libtorrent::bencode(std::back_inserter(out), ct.generate());
    return std::string(out.begin(), out.end());
}

std::string InfoHashOf(const std::string& torrentPath) {
    libtorrent::torrent_info ti(torrentPath);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    // Each hash byte becomes two lower-case hex digits, high nibble first: byte 0xA3 gives "a3".
    for (unsigned char c : ti.info_hashes().v1) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

std::vector<std::string> MakeSmallTorrents(int count, const std::string& contentDir,
                                           const std::string& torrentDir) {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
        // Name, size and fill all derive from i: i = 2 gives t1002 with 16386 bytes of 'c', and
        // the fill letters repeat every 26 torrents.
        const std::string name = "t" + std::to_string(1000 + i);
        paths.push_back(torrentDir + name + ".torrent");
        TestSupport::WriteBytes(paths.back(), OneFileTorrentBytes(contentDir, name, 16384 + size_t(i), char('a' + i % 26)));
    }
    return paths;
}

void WriteManyTorrentsProfile(CWinApp& app, int count) {
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"DHT", L"DHTPort", FreePort());
    // MaxActiveTorrent equals count, so every saved torrent may run at once.
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", count);
}

void SaveSmallTorrentsQueue(int count, const std::string& contentDir, const std::string& dataDir,
                            const std::vector<std::pair<const wchar_t*, const wchar_t*>>& more) {
    CIniFile queue;
    queue.SetString(L"Trelvanix", L"Commander", L"Zarvellia");
    // The .torrent files go into dataDir itself, beside TorrentQueue.txt.
    for (const std::string& torrent : MakeSmallTorrents(count, contentDir, dataDir)) {
        std::string hash = InfoHashOf(torrent);
        // Queue sections use the hash in upper case, unlike InfoHashOf's lower case; QueueSection
        // applies the same conversion when reading.
        for (char& c : hash)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        CStringW section(hash.c_str());
        queue.SetString(section, L"Status", L"2");
        queue.SetString(section, L"Priority", L"1");
        queue.SetString(section, L"Destination", CStringW(contentDir.c_str()));
        // Each section also receives every pair of more, written after the fixed keys.
        for (const auto& [key, value] : more)
            queue.SetString(section, key, value);
    }
    queue.Save(CStringW((dataDir + "TorrentQueue.txt").c_str()));
}

std::string StartRefusingTracker(CChildProcess& tracker, const std::string& reason) {
    // An empty cut-off list means no client's connection is reset.
    return StartPickyTracker(tracker, reason, {});
}

std::string StartPickyTracker(CChildProcess& tracker, const std::string& reason,
                              const std::vector<std::string>& cutOff) {
    // The script reads reason from argv[1] and the cut-off addresses after it. With a non-empty
    // reason it bencodes a failure reason; otherwise it sends an empty peer list with interval
    // 1800. It listens on a port the system picks, prints "PORT n" and serves until its stdin
    // reaches end of file. SO_LINGER with a zero timeout turns the close of a cut-off client's
    // socket into a reset.
    const char* script = R"(
import http.server, os, socket, struct, sys, threading
reason = os.fsencode(sys.argv[1])
cut = set(sys.argv[2:])
body = b"d14:failure reason%d:%se" % (len(reason), reason) if reason else b"d8:intervali1800e5:peers0:e"
class Tracker(http.server.BaseHTTPRequestHandler):
    def handle(self):
        if self.client_address[0] in cut:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            return
        super().handle()
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tracker)
print("PORT", server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
)";
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, reason};
    argv.insert(argv.end(), cutOff.begin(), cutOff.end());
    std::string line;
    if (!tracker.Start(argv) || !tracker.WaitForLine("PORT ", 30000, &line)) return {};
    return "http://127.0.0.1:" + line.substr(5) + "/announce";
}

bool MakeTrackedPayload(CTracker& tracker, const std::string& seedDir, size_t size, unsigned seed,
                        SPayload& payload) {
    // The tracker's port must be chosen before the torrent is made, because the announce address
    // is written into the .torrent.
    if (!tracker.Start()) return false;
    payload.content = MakeFile(seedDir + "payload.bin", size, seed);
    payload.torrentPath = seedDir + "payload.torrent";
    if (!MakeTorrent(seedDir + "payload.bin", payload.torrentPath, tracker.Announce())) return false;
    payload.hash = InfoHashOf(payload.torrentPath);
    // opentracker is launched only here, once the hash to whitelist is known.
    return tracker.Allow({payload.hash});
}

CTracker::~CTracker() {
    // Stops the process before deleting the folder it runs from.
    Stop();
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
}

bool CTracker::Start() {
    // opentracker runs as "nobody" inside its folder, which therefore
    // lies outside the test's private folder.
    char tmpl[] = "/tmp/txt-tracker-XXXXXX";
    // mkdtemp replaces XXXXXX in place, so tmpl then names the created folder.
    if (!mkdtemp(tmpl)) return false;
    // Mode 0755 lets other users enter and read the folder, which the note above ties to
    // opentracker running as nobody.
    chmod(tmpl, 0755);
    m_folder = std::string(tmpl) + "/";
    m_port = FreePort();
    // Start does not launch the tracker; a zero port from FreePort counts as failure.
    return m_port != 0;
}

bool CTracker::Allow(const std::vector<std::string>& hashes) {
    // Stops any running instance first so that the relaunch reads the new whitelist and config.
    m_process.Stop(0);
    std::string list;
    for (const auto& h : hashes)
        list += h + "\n";
    TestSupport::WriteBytes(m_folder + "whitelist.txt", list);
    TestSupport::WriteBytes(m_folder + "opentracker.conf",
                            "listen.tcp_udp 127.0.0.1:" + std::to_string(m_port) +
                                "\naccess.whitelist whitelist.txt\ntracker.rootdir " + m_folder + "\n");
    return Launch();
}

int CTracker::Seeds(const std::string& hash) const {
    std::string escaped;
    // Percent-encodes each pair of hex digits as one raw hash byte: "a3f0" becomes "%a3%f0", and
    // an odd trailing digit is dropped.
    for (size_t i = 0; i + 1 < hash.size(); i += 2) {
        escaped += '%';
        escaped.append(hash, i, 2);
    }
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    // The recv loop below reads until the server closes the connection, which an HTTP/1.0 request
    // leads to after one reply.
    std::string request = "GET /scrape?info_hash=" + escaped + " HTTP/1.0\r\n\r\n";
    // MSG_NOSIGNAL keeps a closed connection from raising SIGPIPE in the test process.
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[2048];
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
        reply.append(buf, size_t(n));
    close(s);
    // Parses the integer after the first bencoded "complete" key: "8:completei3e" gives 3, and 11
    // is the length of "8:completei"; a missing key gives -1.
    size_t p = reply.find("8:completei");
    return p == std::string::npos ? -1 : std::atoi(reply.c_str() + p + 11);
}

bool CTracker::Launch() {
    if (!m_process.Start({"opentracker", "-f", m_folder + "opentracker.conf"}, m_folder)) return false;
    // Ready when it accepts connections (or never, when it ended).
    return TestSupport::WaitUntil([&] {
               // An ended process also ends the wait, so a failed launch returns quickly, and the
               // Running() check after the wait then yields false.
               if (!m_process.Running() || m_process.WaitExit(0) != -1) return true;
               int s = socket(AF_INET, SOCK_STREAM, 0);
               sockaddr_in a{};
               a.sin_family = AF_INET;
               a.sin_port = htons(std::uint16_t(m_port));
               a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
               // A successful connect counts as readiness; each probe opens and closes a fresh
               // socket.
               bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
               close(s);
               return ok;
           }) &&
           m_process.Running();
}

bool StartPeer(CChildProcess& peer, const std::string& torrent, const std::string& saveFolder,
               const std::vector<std::string>& options, bool waitReady) {
    std::vector<std::string> argv = {"/usr/bin/python3",
                                     TestSupport::SourceDir() + "/tests/support/peers/testpeer.py", torrent,
                                     saveFolder};
    argv.insert(argv.end(), options.begin(), options.end());
    // An "--address" given by the caller takes precedence; otherwise each peer gets the next
    // loopback address.
    if (std::find(options.begin(), options.end(), "--address") == options.end())
        argv.insert(argv.end(), {"--address", TestSupport::NextLoopbackAddress()});
    if (!peer.Start(argv)) return false;
    // Both waits allow 60000 ms; with waitReady false, the peer counts as started once PORT
    // appears.
    if (!peer.WaitForLine("PORT", 60000)) return false;
    return !waitReady || peer.WaitForLine("READY", 60000);
}

namespace {

// Maps a .torrent to its queue section name, the upper-case hex info hash, matching
// SaveSmallTorrentsQueue.
std::string QueueSection(const std::string& torrentPath) {
    std::string hash = InfoHashOf(torrentPath);
    for (char& c : hash)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return hash;
}

} // namespace

std::wstring QueueValue(const std::string& dataDir, const std::string& torrentPath, const wchar_t* key) {
    CIniFile queue;
    queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt"));
    // Loads the file afresh on each call, so the result reflects the file as last saved.
    return queue.GetString(TestSupport::Wide(QueueSection(torrentPath)), key).GetString();
}

::testing::AssertionResult MetadataStored(const std::string& dataDir, const std::string& torrentPath) {
    // The stored copy is named by the upper-case hash with a ".Torrent" suffix inside dataDir.
    const std::string copy = dataDir + QueueSection(torrentPath) + ".Torrent";
    lt::error_code ec;
    const lt::torrent_info stored(copy, ec);
    // The copy must load without error and carry the same info hashes as the source torrent; the
    // failure message reports the copy's byte size and the load error.
    if (ec || stored.info_hashes() != lt::torrent_info(torrentPath).info_hashes())
        return ::testing::AssertionFailure() << "the copy (" << TestSupport::ReadBytes(copy).size()
                                             << " bytes) is not the torrent's: " << ec.message();
    const std::wstring value = QueueValue(dataDir, torrentPath, L"HasMetadata");
    if (value != L"true")
        return ::testing::AssertionFailure()
               << "HasMetadata is \"" << std::string(value.begin(), value.end()) << "\"";
    return ::testing::AssertionSuccess();
}

std::unique_ptr<CChildProcess> StartKeepAliveFlood(const lt::tcp::endpoint& to, const std::string& hashHex,
                                                   const lt::torrent_handle& torrent) {
    const std::string keepAlive("\0\0\0\0", 4);
    const std::string folder = TestSupport::MakeTempDir("raw");
    // Eight steady peers each send 3800 four-byte keep-alives, so the wait below needs more than 8
    // × 3800 × 4 = 121,600 downloaded bytes.
    constexpr int kSteady = 8, kEach = 3800;
    std::vector<std::unique_ptr<CChildProcess>> steady;
    for (int i = 0; i < kSteady; ++i)
        steady.push_back(TestSupport::StartRawPeer(
            TestSupport::RawScenario().Handshake("{}").SendRaw(keepAlive, kEach).Wait(1), to, hashHex, folder));
    // The flooder is told to send 1 << 18 = 262,144 keep-alives.
    auto flooder = TestSupport::StartRawPeer(
        TestSupport::RawScenario().Handshake("{}").SendRaw(keepAlive, 1 << 18, 120).Wait(1), to, hashHex, folder);
    // The wait treats total_download passing the steady peers' whole output as their keep-alives
    // having arrived.
    const bool arrived = TestSupport::WaitUntil(
        [&] { return torrent.status({}).total_download > std::int64_t(kSteady) * kEach * 4; });
    // The steady peers are finished whether or not the total was reached; only the flooder passes
    // to the caller.
    for (auto& peer : steady)
        TestSupport::FinishRawPeer(*peer, [] {});
    // On timeout the flooder's unique_ptr goes out of scope here and the caller gets null.
    if (!arrived) return nullptr;
    return flooder;
}

std::set<std::string> PeerListOf(const lt::torrent_handle& torrent) {
    std::set<std::string> listed;
    std::vector<lt::peer_list_entry> entries;
    // The engine's only way to read a torrent's whole peer list.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    torrent.get_full_peer_list(entries);
#pragma GCC diagnostic pop
    for (const lt::peer_list_entry& e : entries) {
        const std::string a = e.ip.address().to_string();
        listed.insert((e.ip.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.ip.port()));
    }
    return listed;
}

std::string ResumeDataWith(const std::string& resumeData, const std::vector<lt::tcp::endpoint>& peers,
                           bool applyIpFilter) {
    lt::error_code ec;
    lt::entry resume = lt::bdecode(resumeData, ec);
    // Input that fails to decode, or is not a dictionary, gives an empty string.
    if (ec || resume.type() != lt::entry::dictionary_t) return std::string();
    std::string v4, v6;
    for (const lt::tcp::endpoint& p : peers) {
        std::string& out = p.address().is_v4() ? v4 : v6;
        if (p.address().is_v4()) {
            const auto b = p.address().to_v4().to_bytes();
            out.append(b.begin(), b.end());
        } else {
            const auto b = p.address().to_v6().to_bytes();
            out.append(b.begin(), b.end());
        }
        out += char(p.port() >> 8);
        out += char(p.port() & 0xFF);
    }
    // Both lists are always replaced, so an empty peers vector clears any peers the engine had
    // saved.
    resume["peers"] = v4;
    resume["peers6"] = v6;
    // The flag is stored as the integer 1 or 0.
    resume["apply_ip_filter"] = applyIpFilter ? 1 : 0;
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), resume);
    return bytes;
}

} // namespace TorrentTestKit
