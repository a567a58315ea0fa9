// libtorrent DHT nodes in a child process (tests/support/peers/lt_dht_nodes.py run by
// Debian's python3-libtorrent), driven line by line over pipes.
#pragma once

#include <csignal>
#include <cstring>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

class CLibtorrentNodes {
public:
    // Starts one node per address; false when the helper did not come up.
    bool Start(const std::string& script, const std::vector<std::string>& addresses) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        m_pid = fork();
        if (m_pid < 0) return false;
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<std::string> args = {"/usr/bin/python3", script};
            args.insert(args.end(), addresses.begin(), addresses.end());
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_to = in[1];
        m_from = out[0];
        std::string ready = ReadLine(30000);
        std::istringstream s(ready);
        std::string word;
        s >> word;
        if (word != "ready") return false;
        std::string address;
        int port;
        while (s >> address >> port)
            m_nodes.emplace_back(address, port);
        return m_nodes.size() == addresses.size();
    }
    ~CLibtorrentNodes() {
        if (m_pid > 0) {
            Command("quit", 3000);
            close(m_to);
            int status;
            for (int i = 0; i < 50; ++i) {
                if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                usleep(100000);
            }
            if (m_pid > 0) {
                kill(m_pid, SIGKILL); // our own child only
                waitpid(m_pid, &status, 0);
            }
        }
        if (m_from >= 0) close(m_from);
    }
    const std::vector<std::pair<std::string, int>>& Nodes() const { return m_nodes; }

    // Sends one command and returns its answer line ("" on time-out).
    std::string Command(const std::string& line, int ms) {
        std::string l = line + "\n";
        if (write(m_to, l.data(), l.size()) != ssize_t(l.size())) return std::string();
        return ReadLine(ms);
    }
    // The number in an answer like "counter 3" (-1 when there is none).
    long Number(const std::string& line, int ms) {
        std::istringstream s(Command(line, ms));
        std::string word;
        long n = -1;
        s >> word >> n;
        return n;
    }

private:
    std::string ReadLine(int ms) {
        for (;;) {
            size_t nl = m_buffer.find('\n');
            if (nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                return line;
            }
            pollfd p = {m_from, POLLIN, 0};
            if (poll(&p, 1, ms) <= 0) return std::string();
            char buf[4096];
            ssize_t n = read(m_from, buf, sizeof buf);
            if (n <= 0) return std::string();
            m_buffer.append(buf, size_t(n));
        }
    }
    pid_t m_pid = -1;
    int m_to = -1, m_from = -1;
    std::string m_buffer;
    std::vector<std::pair<std::string, int>> m_nodes;
};
