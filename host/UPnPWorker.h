// Port mapping on the local network's Internet gateway (UPnP IGD, through
// miniupnpc) on a worker thread: the BitTorrent listen port over TCP and
// the DHT port over UDP, both described "Trelvanix"; the gateway's external
// IPv4 address is watched every 10 seconds; a stop removes both mappings.
// The worker reports only through its log function and the shared address.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/CStringW.h"

struct SUPnPWorkerSettings {
    std::string forwardIp; // this host's address on the gateway's network (dotted IPv4)
    unsigned tcpPort = 0;  // the listen port
    unsigned udpPort = 0;  // the DHT port
    int discoverMs = 2000;
    int watchMs = 10000;
};

// The host part of a device description address as the found-gateway line
// shows it: from index 7 up to the first ':' at or after index 7, else the
// whole address.
std::string UPnPDescriptionHost(const std::string& url);
// The first <friendlyName> of a device description, as plain text.
std::string UPnPFriendlyName(const std::string& xml);
// Text from the gateway (its name, its address) as the log shows it: one
// line without control characters, at most kMaxGatewayText characters.
inline constexpr int kMaxGatewayText = 128;
CStringW UPnPGatewayText(const std::string& bytes);

class CUPnPWorker {
public:
    using LogFunction = std::function<void(const CStringW&)>;

    explicit CUPnPWorker(LogFunction log) : m_Log(std::move(log)) {}
    ~CUPnPWorker() { Stop(); }
    CUPnPWorker(const CUPnPWorker&) = delete;
    CUPnPWorker& operator=(const CUPnPWorker&) = delete;

    // Stops a running worker first.
    void Start(const SUPnPWorkerSettings& settings);
    // Tells the worker to remove its mappings and end; waits up to
    // waitMs for it (never holding the shared mutex). A worker that has not
    // ended by then is left to end by itself. True when it ended.
    bool Stop(int waitMs = 15000);
    // Started and not stopped (also when it ended by itself).
    bool IsRunning() const { return m_pShared != nullptr; }
    // The last published external address (dotted IPv4), empty before.
    CStringW ExternalAddress() const;

private:
    struct SShared {
        std::mutex mutex;
        std::condition_variable wake;
        bool stop = false;
        bool ended = false;
        std::string external;
    };
    static void Run(SUPnPWorkerSettings settings, std::shared_ptr<SShared> shared, LogFunction log);

    LogFunction m_Log;
    std::shared_ptr<SShared> m_pShared;
    std::thread m_Thread;
    std::string m_strLastExternal; // kept over a stop
};
