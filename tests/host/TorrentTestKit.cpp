#include "tests/host/TorrentTestKit.h"

#include <arpa/inet.h>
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

#include <libtorrent/torrent_info.hpp>

#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"

extern char** environ;

namespace TorrentTestKit {

bool CChildProcess::Start(const std::vector<std::string>& args, const std::string& workingDir) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return false;
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&fa, workingDir.c_str());
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawnp(&m_pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    if (rc != 0) {
        close(out[0]);
        close(in[1]);
        m_pid = -1;
        return false;
    }
    m_out = out[0];
    m_in = in[1];
    m_reader = std::thread([this] {
        std::string partial;
        char buf[4096];
        while (true) {
            ssize_t n = read(m_out, buf, sizeof buf);
            if (n <= 0) break;
            partial.append(buf, size_t(n));
            size_t nl;
            while ((nl = partial.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(partial.substr(0, nl));
                partial.erase(0, nl + 1);
                m_cv.notify_all();
            }
        }
    });
    return true;
}

bool CChildProcess::WaitForLine(const std::string& prefix, int ms, std::string* line, size_t fromLine) {
    std::unique_lock<std::mutex> lock(m_mutex);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    size_t next = fromLine;
    while (true) {
        for (; next < m_lines.size(); ++next)
            if (m_lines[next].rfind(prefix, 0) == 0) {
                if (line) *line = m_lines[next];
                return true;
            }
        if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout) {
            for (; next < m_lines.size(); ++next)
                if (m_lines[next].rfind(prefix, 0) == 0) {
                    if (line) *line = m_lines[next];
                    return true;
                }
            return false;
        }
    }
}

std::vector<std::string> CChildProcess::Lines() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

std::string CChildProcess::LastLine(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_lines.rbegin(); it != m_lines.rend(); ++it)
        if (it->rfind(prefix, 0) == 0) return *it;
    return {};
}

int CChildProcess::WaitExit(int ms) {
    for (int waited = 0; m_pid > 0 && waited <= ms; waited += 10) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            Stop();
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    return -1;
}

void CChildProcess::Stop() {
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
    if (m_pid > 0) {
        // The peer ends when its input closes; a tracker needs a signal.
        for (int i = 0; i < 40; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                break;
            }
            if (i == 10) kill(m_pid, SIGTERM);
            if (i == 30) kill(m_pid, SIGKILL);
            usleep(50000);
        }
        if (m_pid > 0) waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    if (m_reader.joinable()) m_reader.join();
    if (m_out >= 0) {
        close(m_out);
        m_out = -1;
    }
}

void WriteLoopbackProfile(CWinApp& app, const std::string& dataDir, const std::string& downloadDir) {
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
    return b.size() >= 2 ? TextCodec::DecodeUtf16Le(b.substr(2)) : L"";
}

std::string MakeFile(const std::string& path, size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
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
    if (!announce.empty()) argv.insert(argv.end(), {"-t", announce});
    argv.push_back(source);
    if (!tool.Start(argv)) return false;
    return tool.WaitExit(120000) == 0;
}

std::string InfoHashOf(const std::string& torrentPath) {
    libtorrent::torrent_info ti(torrentPath);
    std::string hex;
    static const char* digits = "0123456789abcdef";
    for (unsigned char c : ti.info_hashes().v1) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

bool MakeTrackedPayload(CTracker& tracker, const std::string& seedDir, size_t size, unsigned seed,
                        SPayload& payload) {
    if (!tracker.Start()) return false;
    payload.content = MakeFile(seedDir + "payload.bin", size, seed);
    payload.torrentPath = seedDir + "payload.torrent";
    if (!MakeTorrent(seedDir + "payload.bin", payload.torrentPath, tracker.Announce())) return false;
    payload.hash = InfoHashOf(payload.torrentPath);
    return tracker.Allow({payload.hash});
}

CTracker::~CTracker() {
    Stop();
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder);
}

bool CTracker::Start() {
    // opentracker runs as "nobody" inside its folder, which therefore
    // lies outside the test's private folder.
    char tmpl[] = "/tmp/txt-tracker-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    chmod(tmpl, 0755);
    m_folder = std::string(tmpl) + "/";
    m_port = FreePort();
    return m_port != 0;
}

bool CTracker::Allow(const std::vector<std::string>& hashes) {
    m_process.Stop();
    std::string list;
    for (const auto& h : hashes) list += h + "\n";
    TestSupport::WriteBytes(m_folder + "whitelist.txt", list);
    TestSupport::WriteBytes(m_folder + "opentracker.conf", "listen.tcp_udp 127.0.0.1:" + std::to_string(m_port) +
                                                                "\naccess.whitelist whitelist.txt\ntracker.rootdir " + m_folder +
                                                                "\n");
    return Launch();
}

int CTracker::Seeds(const std::string& hash) const {
    std::string escaped;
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
    std::string request = "GET /scrape?info_hash=" + escaped + " HTTP/1.0\r\n\r\n";
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buf[2048];
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) reply.append(buf, size_t(n));
    close(s);
    size_t p = reply.find("8:completei");
    return p == std::string::npos ? -1 : std::atoi(reply.c_str() + p + 11);
}

bool CTracker::Launch() {
    if (!m_process.Start({"opentracker", "-f", m_folder + "opentracker.conf"}, m_folder)) return false;
    // Ready when it accepts connections.
    for (int i = 0; i < 100; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(m_port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(s);
        if (ok) return true;
        usleep(30000);
    }
    return false;
}

bool StartPeer(CChildProcess& peer, const std::string& torrent, const std::string& saveFolder,
               const std::vector<std::string>& options, bool waitReady) {
    std::vector<std::string> argv = {"/usr/bin/python3", TestSupport::SourceDir() + "/tests/host/data/testpeer.py",
                                     torrent, saveFolder};
    argv.insert(argv.end(), options.begin(), options.end());
    if (!peer.Start(argv)) return false;
    if (!peer.WaitForLine("PORT", 15000)) return false;
    return !waitReady || peer.WaitForLine("READY", 15000);
}

} // namespace TorrentTestKit
