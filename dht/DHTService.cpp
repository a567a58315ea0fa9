#include "dht/DHTService.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <shared_mutex>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dht/DHTNodeId.h"
#include "platform/Messages.h"

namespace TrelvanixDHT {

namespace {

// The running node, for the libtorrent hook, the torrent windows and the
// status dialogs. Users hold the lock shared; the destructor clears the
// pointer under the exclusive lock, so no user can run while it is torn down.
std::shared_mutex g_instanceLock;
CDHTService* g_instance = nullptr;

bool DefaultResolver(const std::string& host, sockaddr_in& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return false;
    bool ok = false;
    for (addrinfo* p = result; p; p = p->ai_next)
        if (p->ai_family == AF_INET && p->ai_addrlen >= sizeof(sockaddr_in)) {
            std::memcpy(&address, p->ai_addr, sizeof(sockaddr_in));
            ok = true;
            break;
        }
    freeaddrinfo(result);
    return ok;
}

void Signal(int eventFd) {
    std::uint64_t one = 1;
    while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Points a message of sendmmsg/recvmmsg at an address and one buffer.
void SetMessage(mmsghdr& m, sockaddr_in& address, iovec& data, char* bytes, size_t length) {
    data = {bytes, length};
    m.msg_hdr = msghdr{};
    m.msg_hdr.msg_name = &address;
    m.msg_hdr.msg_namelen = sizeof address;
    m.msg_hdr.msg_iov = &data;
    m.msg_hdr.msg_iovlen = 1;
}

void Drain(int eventFd) {
    std::uint64_t value;
    while (read(eventFd, &value, sizeof value) < 0 && errno == EINTR) {
    }
}

} // namespace

in_addr_t ParseDottedAddress(const CStringW& text) {
    const wchar_t* p = text.GetString();
    DWORD ip = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != L'.') return 0;
        if (*p < L'0' || *p > L'9') return 0;
        unsigned v = 0;
        while (*p >= L'0' && *p <= L'9') {
            v = v * 10 + unsigned(*p++ - L'0');
            if (v > 255) return 0;
        }
        ip = (ip << 8) | v;
    }
    return htonl(ip);
}

// One host lookup, shared between the maintenance thread and the thread
// that runs the resolver. When the node stops or the lookup takes too long,
// the maintenance thread leaves; the lookup thread then holds only this.
struct CDHTService::SLookup {
    std::mutex lock;
    bool done = false;
    bool ok = false;
    sockaddr_in address{};
    int event = -1;
    ~SLookup() {
        if (event >= 0) close(event);
    }
};

// The receive thread's datagrams of one read, and the answers they give:
// while a batch is handled (under m_lock) the answers wait here and then
// leave together in one call.
struct CDHTService::SReceiveBatch {
    static constexpr size_t kSize = 32;
    std::vector<char> buffers = std::vector<char>(size_t(kSize) * kMaxDatagram);
    std::array<mmsghdr, kSize> in{};
    std::array<iovec, kSize> inData{};
    std::array<sockaddr_in, kSize> from{};

    bool collecting = false; // answers wait for SendAnswers instead of leaving at once
    int fd = -1;             // the socket the batch came from, which its answers leave by
    int count = 0;           // answers waiting
    std::array<std::string, kSize> out;
    std::array<sockaddr_in, kSize> to{};
    std::array<mmsghdr, kSize> outHeaders{};
    std::array<iovec, kSize> outData{};
};

CDHTService::CDHTService() {
    Construct(SDHTServiceOptions());
}

CDHTService::CDHTService(SDHTServiceOptions options) {
    Construct(std::move(options));
}

void CDHTService::Construct(SDHTServiceOptions options) {
    m_resolver = options.resolver ? options.resolver : HostResolver(&DefaultResolver);
    m_maintenanceInterval = options.maintenanceInterval;
    m_lookupTimeout = options.lookupTimeout;
    m_runningLookups = std::make_shared<std::atomic<int>>(0);
    m_batch = std::make_unique<SReceiveBatch>();
    SDHTEnvironment env = std::move(options.environment);
    std::function<void(const CStringW&)> testLog = env.log;
    env.send = [this](const sockaddr_in& to, const std::string& bytes) { return Send(to, bytes); };
    env.log = [this, testLog](const CStringW& line) {
        if (testLog) testLog(line);
        PostLog(line);
    };
    NodeId id = options.id ? *options.id : LoadOrCreateNodeId();
    m_core = std::make_unique<CDHTCore>(id, std::move(env));
    m_stopEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_wakeEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    std::unique_lock<std::shared_mutex> guard(g_instanceLock);
    g_instance = this;
}

CDHTService::~CDHTService() {
    {
        std::unique_lock<std::shared_mutex> guard(g_instanceLock);
        if (g_instance == this) g_instance = nullptr;
    }
    m_stopping = true;
    if (m_stopEvent >= 0) Signal(m_stopEvent);
    // Both threads wait on the stop event in every wait (a host lookup
    // included), so they end at once; the join cannot hang.
    if (m_maintenanceThread.joinable()) m_maintenanceThread.join();
    if (m_receiveThread.joinable()) m_receiveThread.join();
    std::lock_guard<std::mutex> lock(m_lock);
    for (int fd : m_retiredSockets)
        close(fd);
    if (m_socket >= 0) close(m_socket);
    if (m_stopEvent >= 0) close(m_stopEvent);
    if (m_wakeEvent >= 0) close(m_wakeEvent);
}

void CDHTService::SetMainWindow(HWND window, UINT logLineMessage) {
    m_logQueue.SetWindow(window, logLineMessage);
}

void CDHTService::SetVersion(const std::string& tag) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->SetVersion(tag);
}

void CDHTService::PostLog(const CStringW& line) {
    m_logQueue.Post(line);
}

bool CDHTService::Send(const sockaddr_in& to, const std::string& bytes) {
    // Called by the core with m_lock held.
    SReceiveBatch& b = *m_batch;
    if (b.collecting) {
        // Counted as sent now; SendAnswers takes back what does not go out.
        if (size_t(b.count) == SReceiveBatch::kSize) SendAnswers(b.fd);
        b.out[size_t(b.count)].assign(bytes);
        b.to[size_t(b.count)] = to;
        ++b.count;
        return true;
    }
    if (m_socket < 0) return false;
    ssize_t n = sendto(m_socket, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return n == ssize_t(bytes.size());
}

bool CDHTService::Start(const CStringW& bindAddress, const CStringW& externalAddress, WORD dhtPort,
                        WORD listenPort) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->SetListenPort(listenPort);
    sockaddr_in bind = MakeSockAddr(ntohl(ParseDottedAddress(bindAddress)), dhtPort);
    sockaddr_in external = MakeSockAddr(ntohl(ParseDottedAddress(externalAddress)), dhtPort);

    if (m_socket >= 0) {
        if (m_receiveThread.joinable()) {
            m_retiredSockets.push_back(m_socket);
        } else {
            close(m_socket);
        }
        m_socket = -1;
    }
    m_bindWanted = true;
    const bool bound = BindSocket(bind, external);
    if (!bound) {
        // Said once for a port: the maintenance tries it again and again.
        if (m_failedPort != int(dhtPort)) {
            CStringW line;
            line.Format(L"DHT: cannot open UDP port %u; it is tried again", unsigned(dhtPort));
            PostLog(line);
        }
        m_failedPort = int(dhtPort);
    } else {
        m_failedPort = -1;
    }
    if (m_wakeEvent >= 0) Signal(m_wakeEvent);
    if (!m_receiveThread.joinable()) m_receiveThread = std::thread([this] { ReceiveThread(); });
    if (!m_maintenanceThread.joinable()) m_maintenanceThread = std::thread([this] { MaintenanceThread(); });
    return bound;
}

bool CDHTService::BindSocket(sockaddr_in bind, sockaddr_in external) {
    // Called with m_lock held and no socket open.
    bool bound = false;
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&bind), sizeof bind) == 0) {
            sockaddr_in actual{};
            socklen_t len = sizeof actual;
            if (getsockname(fd, reinterpret_cast<sockaddr*>(&actual), &len) == 0) {
                bind.sin_port = actual.sin_port;
                external.sin_port = actual.sin_port;
            }
            m_socket = fd;
            bound = true;
        } else {
            close(fd);
        }
    }
    m_core->SetAddresses(bind, external);
    m_port = bound ? GetSockAddrPort(bind) : 0;
    return bound;
}

void CDHTService::RetryBind() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_socket >= 0 || !m_bindWanted) return;
    ++m_bindRetries;
    // The addresses Start was given (the port as asked for).
    if (!BindSocket(m_core->BindAddress(), m_core->ExternalAddress())) return;
    m_failedPort = -1;
    CStringW line;
    line.Format(L"DHT: UDP port %u is open now", unsigned(m_port.load()));
    PostLog(line);
    if (m_wakeEvent >= 0) Signal(m_wakeEvent);
}

unsigned CDHTService::BindRetries() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_bindRetries;
}

sockaddr_in CDHTService::GetBindAddress() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_core->BindAddress();
}

void CDHTService::ReceiveThread() {
    while (!Stopping()) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (int old : m_retiredSockets)
                close(old);
            m_retiredSockets.clear();
            fd = m_socket;
        }
        pollfd fds[3] = {{m_stopEvent, POLLIN, 0}, {m_wakeEvent, POLLIN, 0}, {fd, POLLIN, 0}};
        int n = poll(fds, fd >= 0 ? 3 : 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[0].revents) break;
        if (fds[1].revents) {
            Drain(m_wakeEvent);
            continue;
        }
        if (fd >= 0 && fds[2].revents) {
            // The socket stays open while this thread uses it: a socket that
            // Start replaced is closed here, at the top of the loop.
            try {
                while (!Stopping() && !ReceiveOne(fd)) {
                }
            } catch (...) {
            }
        }
    }
}

bool CDHTService::ReceiveOne(int fd) {
    // One read takes up to a batch of datagrams, and the node's state is
    // locked once per batch: few system calls per datagram, and a batch is
    // short enough that the maintenance thread and callers never wait long.
    SReceiveBatch& b = *m_batch;
    for (size_t i = 0; i < SReceiveBatch::kSize; ++i)
        SetMessage(b.in[i], b.from[i], b.inData[i], b.buffers.data() + i * kMaxDatagram, kMaxDatagram);
    int n = recvmmsg(fd, b.in.data(), unsigned(SReceiveBatch::kSize), MSG_DONTWAIT, nullptr);
    if (n < 0) return errno != EINTR; // nothing waits, or an error: back to the wait
    std::lock_guard<std::mutex> lock(m_lock);
    b.collecting = true;
    b.fd = fd;
    for (int i = 0; i < n; ++i) {
        const mmsghdr& m = b.in[size_t(i)];
        // Longer than a message can be: dropped unread.
        if ((m.msg_hdr.msg_flags & MSG_TRUNC) || b.from[size_t(i)].sin_family != AF_INET) continue;
        try {
            m_core->ReceiveDatagram(b.buffers.data() + size_t(i) * kMaxDatagram, m.msg_len,
                                    b.from[size_t(i)]);
        } catch (...) {
        }
    }
    b.collecting = false;
    SendAnswers(fd);
    return size_t(n) < SReceiveBatch::kSize;
}

void CDHTService::SendAnswers(int fd) {
    // Called with m_lock held.
    SReceiveBatch& b = *m_batch;
    for (size_t i = 0; i < size_t(b.count); ++i)
        SetMessage(b.outHeaders[i], b.to[i], b.outData[i], b.out[i].data(), b.out[i].size());
    int done = 0;
    while (done < b.count) {
        int n =
            sendmmsg(fd, b.outHeaders.data() + done, unsigned(b.count - done), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // This answer failed (a full buffer, say): it was not sent after all.
            m_core->UncountSent(b.out[size_t(done)].size());
            ++done;
            continue;
        }
        done += n;
    }
    b.count = 0;
}

void CDHTService::MaintenanceThread() {
    while (!Stopping()) {
        pollfd stop = {m_stopEvent, POLLIN, 0};
        int n = poll(&stop, 1, int(m_maintenanceInterval));
        if (n < 0 && errno != EINTR) break;
        if (n > 0 || Stopping()) break;
        try {
            // A port that could not be bound (another program held it) is
            // tried again with every pass until it opens.
            RetryBind();
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_core->Maintain();
            }
            ResolveHosts();
        } catch (...) {
        }
    }
}

void CDHTService::ResolveHosts() {
    DWORD passNow;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        passNow = m_core->Now();
    }
    for (int handled = 0; handled < 5 && !Stopping(); ++handled) {
        SDHTHostEntry entry;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_core->PopHost(entry)) return;
        }
        sockaddr_in address{};
        bool ok;
        in_addr numeric;
        if (inet_pton(AF_INET, entry.host.c_str(), &numeric) == 1) {
            address.sin_family = AF_INET;
            address.sin_addr = numeric;
            ok = true;
        } else {
            ok = Lookup(entry.host, address); // the mutex is not held here
        }
        if (Stopping()) return;
        if (!ok) continue;
        std::lock_guard<std::mutex> lock(m_lock);
        m_core->AddResolvedHost(entry, address, passNow);
    }
}

bool CDHTService::Lookup(const std::string& host, sockaddr_in& address) {
    // Lookups that never came back are still running: do not start ever more.
    if (m_runningLookups->load() >= 4) return false;
    auto job = std::make_shared<SLookup>();
    job->event = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (job->event < 0) return false;
    auto counter = m_runningLookups;
    ++*counter;
    try {
        std::thread([job, counter, resolver = m_resolver, host] {
            sockaddr_in a{};
            bool ok = false;
            try {
                ok = resolver(host, a);
            } catch (...) {
            }
            {
                std::lock_guard<std::mutex> l(job->lock);
                job->done = true;
                job->ok = ok;
                job->address = a;
            }
            Signal(job->event);
            --*counter;
        }).detach();
    } catch (...) {
        --*counter;
        return false;
    }
    pollfd fds[2] = {{job->event, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_lookupTimeout);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        int n = poll(fds, 2, int(left.count()));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || fds[1].revents) return false;
        if (fds[0].revents) break;
    }
    std::lock_guard<std::mutex> l(job->lock);
    if (!job->done || !job->ok) return false;
    address = job->address;
    return true;
}

bool CDHTService::LoadNodeList(const CStringW& dataFolder) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_core->LoadNodeList(dataFolder);
}

bool CDHTService::SaveNodeList(const CStringW& dataFolder) {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_core->SaveNodeList(dataFolder);
}

void CDHTService::AddBootstrapNode(const CStringW& hostAndPort) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->AddBootstrapNode(hostAndPort);
}

void CDHTService::SetRateLimits(float upload, float download) {
    m_core->SetRateLimits(upload, download);
}

void CDHTService::GetStatistics(SDHTStatistics& statistics) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->GetStatistics(statistics);
}

void CDHTService::SetExternalAddress(const CStringW& dotted) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->SetExternalIp(ParseDottedAddress(dotted));
}

void CDHTService::AddInfoHash(const NodeId& infoHash, bool isPrivate, bool isOwn) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->AddInfoHash(infoHash, isPrivate, isOwn);
}

void CDHTService::AddTorrentNodes(const libtorrent::bdecode_node& nodes, const NodeId& infoHash) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->AddTorrentNodes(nodes, infoHash);
}

void CDHTService::RemoveInfoHash(const NodeId& infoHash) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_core->RemoveInfoHash(infoHash);
}

void CDHTService::CopyRoutingTable(SDHTNodeTable& table) {
    std::lock_guard<std::mutex> lock(m_lock);
    table = m_core->Master();
}

void CDHTService::CopyInfoHashes(std::vector<SDHTInfoHash>& records) {
    std::lock_guard<std::mutex> lock(m_lock);
    records = m_core->InfoHashes();
}

bool CDHTService::WithInstance(const std::function<void(CDHTService&)>& fn) {
    std::shared_lock<std::shared_mutex> guard(g_instanceLock);
    if (!g_instance) return false;
    fn(*g_instance);
    return true;
}

std::vector<sockaddr_in> CDHTService::GetPeers(const NodeId& infoHash) {
    std::vector<sockaddr_in> peers;
    WithInstance([&](CDHTService& node) {
        peers = node.WithCore([&](CDHTCore& core) { return core.GetPeers(infoHash); });
    });
    return peers;
}

void CDHTService::AddPeerNode(const NodeId& infoHash, const std::string& host, WORD port) {
    WithInstance([&](CDHTService& node) {
        node.WithCore([&](CDHTCore& core) { return core.QueueHost({host, port, infoHash}); });
    });
}

bool CDHTService::GetInfoHashTables(const NodeId& infoHash, SDHTTableCopy& copy) {
    bool found = false;
    WithInstance([&](CDHTService& node) {
        found = node.WithCore([&](CDHTCore& core) { return core.GetInfoHashTables(infoHash, copy); });
    });
    return found;
}

WORD CDHTService::RunningPort() {
    WORD port = 0;
    WithInstance([&](CDHTService& node) { port = node.m_port.load(); });
    return port;
}

} // namespace TrelvanixDHT
