// The program's own DHT node: a UDP socket, a receive thread and a
// maintenance thread (every 340 ms) around the node's state, all under one
// mutex, reachable from other threads through one guarded instance pointer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <libtorrent/bdecode.hpp>

#include "platform/CStringW.h"
#include "dht/DHTCore.h"
#include "dht/DHTLogQueue.h"

namespace TrelvanixDHT {

// Resolves a host name to an IPv4 address; may block (the node never waits
// for it while stopping).
using HostResolver = std::function<bool(const std::string& host, sockaddr_in& address)>;

// What tests may replace; empty members mean the real thing.
struct SDHTServiceOptions {
    SDHTEnvironment environment; // clock and random sources (send and log are the node's own)
    std::optional<NodeId> id;    // else "DHT ID" from the settings
    HostResolver resolver;       // else getaddrinfo
    DWORD maintenanceInterval = 340;
    DWORD lookupTimeout = 10000; // a lookup still running then is left to finish on its own
};

class CDHTService {
public:
    CDHTService();
    explicit CDHTService(SDHTServiceOptions options);
    virtual ~CDHTService();
    CDHTService(const CDHTService&) = delete;
    CDHTService& operator=(const CDHTService&) = delete;

    // Where log lines go: posted as message (TXM_LOG_LINE) with an owned
    // heap CStringW in wParam and 0 in lParam, at most kPostedLogLineCap
    // waiting (CDHTLogQueue). A null window: no log.
    void SetMainWindow(HWND window, UINT logLineMessage);
    // The 4-byte version tag "v" of every message sent.
    void SetVersion(const std::string& tag);

    // (Re)opens the socket on the DHT port (0: the system chooses) and starts
    // the threads if they do not run. False when the socket could not be
    // bound: the failure is logged (once for a port), and every maintenance
    // pass tries the port again until it is bound (RunningPort stays 0
    // until then).
    bool Start(const CStringW& bindAddress, const CStringW& externalAddress, WORD dhtPort, WORD listenPort);
    // How often the maintenance tried to bind a port that Start could not.
    unsigned BindRetries();
    // The bound address; its port is the DHT port to announce in PORT messages.
    sockaddr_in GetBindAddress();

    bool LoadNodeList(const CStringW& dataFolder);
    bool SaveNodeList(const CStringW& dataFolder);
    void AddBootstrapNode(const CStringW& hostAndPort);
    void SetRateLimits(float upload, float download);
    void GetStatistics(SDHTStatistics& statistics);
    void SetExternalAddress(const CStringW& dotted);
    void AddInfoHash(const NodeId& infoHash, bool isPrivate, bool isOwn);
    void AddTorrentNodes(const libtorrent::bdecode_node& nodes, const NodeId& infoHash);
    void RemoveInfoHash(const NodeId& infoHash);
    void CopyRoutingTable(SDHTNodeTable& table);
    void CopyInfoHashes(std::vector<SDHTInfoHash>& records);

    // Through the instance pointer; harmless (empty, false) when no node runs.
    static std::vector<sockaddr_in> GetPeers(const NodeId& infoHash);
    static void AddPeerNode(const NodeId& infoHash, const std::string& host, WORD port);
    static bool GetInfoHashTables(const NodeId& infoHash, SDHTTableCopy& copy);
    // The DHT port of the running node, 0 when none runs.
    static WORD RunningPort();
    // Runs fn with the running node while it cannot be deleted; false when none runs.
    static bool WithInstance(const std::function<void(CDHTService&)>& fn);

    // Runs fn on the node's state under its mutex (status copies, tests).
    template <class F> auto WithCore(F&& fn) {
        std::lock_guard<std::mutex> lock(m_lock);
        return fn(*m_core);
    }

private:
    struct SLookup;
    void Construct(SDHTServiceOptions options);
    struct SReceiveBatch;
    void ReceiveThread();
    void MaintenanceThread();
    // Reads the datagrams waiting on fd (at most a batch, in one call),
    // handles them and sends their answers together; true when none is left.
    bool ReceiveOne(int fd);
    void SendAnswers(int fd);
    void ResolveHosts();
    // Opens and binds the socket (no socket may be open), sets the node's
    // addresses (their port: the one bound) and the running port; false
    // when the bind failed (the addresses are set as given, port 0 runs).
    bool BindSocket(sockaddr_in bind, sockaddr_in external);
    void RetryBind();
    bool Lookup(const std::string& host, sockaddr_in& address);
    bool Send(const sockaddr_in& to, const std::string& bytes);
    void PostLog(const CStringW& line);
    bool Stopping() const { return m_stopping.load(); }

    std::mutex m_lock; // guards the core, the socket, the retired sockets and the batch's answers
    std::unique_ptr<CDHTCore> m_core;
    std::unique_ptr<SReceiveBatch> m_batch; // the receive thread's buffers
    int m_socket = -1;
    std::vector<int> m_retiredSockets; // closed by the receive thread once it polls the new one
    int m_stopEvent = -1;              // eventfd, stays readable once stopping
    int m_wakeEvent = -1;              // eventfd, wakes the receive thread for a new socket
    std::atomic<bool> m_stopping{false};
    std::thread m_receiveThread;
    std::thread m_maintenanceThread;
    HostResolver m_resolver;
    std::shared_ptr<std::atomic<int>> m_runningLookups;
    DWORD m_maintenanceInterval = 340;
    DWORD m_lookupTimeout = 10000;
    CDHTLogQueue m_logQueue;
    std::atomic<WORD> m_port{0};
    bool m_bindWanted = false; // Start was called: the socket should be open
    int m_failedPort = -1;     // the port whose bind failure was logged
    unsigned m_bindRetries = 0;
};

// Parses "a.b.c.d" (four numbers 0..255) into a network-order address; 0.0.0.0 when it does not parse.
in_addr_t ParseDottedAddress(const CStringW& text);

} // namespace TrelvanixDHT
