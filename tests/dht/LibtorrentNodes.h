// libtorrent DHT nodes in a child process (tests/support/peers/lt_dht_nodes.py run by
// Debian's python3-libtorrent), driven line by line over pipes.
#pragma once

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ChildProcess.h"

class CLibtorrentNodes {
public:
    // Starts one node per address; false when the helper did not come up.
    bool Start(const std::string& script, const std::vector<std::string>& addresses) {
        std::vector<std::string> args = {"/usr/bin/python3", script};
        args.insert(args.end(), addresses.begin(), addresses.end());
        if (!m_child.Start(args)) return false;
        std::istringstream s(m_child.ReadLine(std::chrono::seconds(30)).value_or(""));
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
        if (m_child.Running()) Command("quit", 3000);
        m_child.Stop(5000);
    }
    const std::vector<std::pair<std::string, int>>& Nodes() const { return m_nodes; }
    pid_t Pid() const { return m_child.Pid(); }

    // Sends one command and returns its answer line ("" on time-out).
    std::string Command(const std::string& line, int ms) {
        if (!m_child.WriteLine(line)) return std::string();
        return m_child.ReadLine(std::chrono::milliseconds(ms)).value_or("");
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
    TestSupport::CChildProcess m_child;
    std::vector<std::pair<std::string, int>> m_nodes;
};
