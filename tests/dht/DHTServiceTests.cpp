// The live node on loopback: its socket, its two threads, the guarded
// instance pointer, log lines to the main window and the bounded stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dht/DHTService.h"
#include "tests/dht/DHTTestSupport.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"

using namespace DHTTest;
namespace lt = libtorrent;

namespace {

const NodeId kNodeId = IdFromHex("7e57000000000000000000000000000000000001");
constexpr UINT kLogMessage = 0x8130;

// A UDP socket on a loopback address, port chosen by the system.
class CUdpClient {
public:
    explicit CUdpClient(const char* address = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Addr(address, 0);
        m_ok = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~CUdpClient() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Ok() const { return m_ok; }
    WORD Port() const {
        sockaddr_in a{};
        socklen_t l = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &l);
        return GetSockAddrPort(a);
    }
    void Send(const std::string& bytes, WORD port) {
        sockaddr_in to = Addr("127.0.0.1", port);
        sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // The next datagram within ms, or empty.
    std::string Receive(int ms) {
        pollfd p = {m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return std::string();
        char buf[4096];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }

private:
    int m_fd = -1;
    bool m_ok = false;
};

// count clients on the addresses prefix + "1", prefix + "2", ...
std::vector<std::unique_ptr<CUdpClient>> ClientsOn(const std::string& prefix, int count) {
    std::vector<std::unique_ptr<CUdpClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<CUdpClient>((prefix + std::to_string(i + 1)).c_str()));
        EXPECT_TRUE(clients.back()->Ok()) << prefix << i + 1;
    }
    return clients;
}

std::string Ping(const std::string& t) {
    return "d1:ad2:id20:" + IdBytes(IdFromByte(0x11, 0x22)) + "e1:q4:ping1:t" + std::to_string(t.size()) +
           ":" + t + "1:y1:qe";
}

SDHTServiceOptions Options() {
    SDHTServiceOptions o;
    o.id = kNodeId;
    return o;
}

std::unique_ptr<CDHTService> StartNode(SDHTServiceOptions options = Options()) {
    auto node = std::make_unique<CDHTService>(std::move(options));
    node->SetVersion("TX21");
    node->SetRateLimits(1e9f, 1e9f);
    EXPECT_TRUE(node->Start(L"127.0.0.1", L"0.0.0.0", 0, 6881));
    return node;
}

// A ping with a padding entry "x" in its arguments, exactly size bytes long.
std::string PaddedPing(const std::string& t, size_t size) {
    const std::string head = "d1:ad2:id20:" + IdBytes(IdFromByte(0x11, 0x22)) + "1:x";
    const std::string tail = "e1:q4:ping1:t" + std::to_string(t.size()) + ":" + t + "1:y1:qe";
    for (size_t pad = size - head.size() - tail.size(); pad > 0; --pad) {
        std::string m = head + std::to_string(pad) + ":" + std::string(pad, 'x') + tail;
        if (m.size() == size) return m;
    }
    return std::string();
}

std::string Answer(const std::string& t) {
    return "d1:rd2:id20:" + IdBytes(kNodeId) + "e1:t" + std::to_string(t.size()) + ":" + t +
           "1:v4:TX211:y1:re";
}

// A ping is answered (asked up to three times: a datagram may be lost when
// the node's receive buffer was full).
bool Answers(CUdpClient& c, WORD port, const std::string& t = "pp", std::string ping = std::string()) {
    const std::string expected = Answer(t);
    if (ping.empty()) ping = Ping(t);
    for (int attempt = 0; attempt < 3; ++attempt) {
        c.Send(ping, port);
        for (std::string reply = c.Receive(1000); !reply.empty(); reply = c.Receive(200))
            if (reply == expected) return true;
    }
    return false;
}

class LogWindow : public CWnd {
public:
    std::vector<CStringW> lines;
    LRESULT OnLogLine(WPARAM wParam, LPARAM) {
        if (wParam) lines.push_back(*reinterpret_cast<const CStringW*>(wParam));
        return 0;
    }
    bool Make() { return CreateEx(0, L"T", L"log", 0, CRect(0, 0, 10, 10), nullptr, 0) != FALSE; }

protected:
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(LogWindow, CWnd)
ON_MESSAGE(kLogMessage, &LogWindow::OnLogLine)
END_MESSAGE_MAP()

} // namespace

TEST(DHTService, AnswersOnLoopbackAndDropsOversizedDatagrams) {
    auto node = StartNode();
    WORD port = GetSockAddrPort(node->GetBindAddress());
    ASSERT_NE(port, 0);
    EXPECT_EQ(CDHTService::RunningPort(), port);
    CUdpClient client;
    ASSERT_TRUE(client.Ok());
    EXPECT_TRUE(Answers(client, port));

    // A ping of exactly 2048 bytes is answered; the same ping with bytes
    // after it is longer than 2048 and dropped, though its first 2048 bytes
    // are that ping: a node that read only those would answer it.
    const std::string whole = PaddedPing("b1", kMaxDatagram), ping = PaddedPing("bb", kMaxDatagram);
    ASSERT_EQ(whole.size(), kMaxDatagram);
    EXPECT_TRUE(Answers(client, port, "b1", whole));
    client.Send(ping + std::string(1000, 'x'), port);
    // Datagrams from one socket are read in order: the answer to the ping
    // sent after it comes with none to the long one before it.
    client.Send(Ping("cc"), port);
    std::vector<std::string> replies;
    for (std::string r = client.Receive(10000); !r.empty(); r = client.Receive(10000)) {
        replies.push_back(r);
        if (r == Answer("cc")) break;
    }
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies.back(), Answer("cc"));
    EXPECT_EQ(std::count(replies.begin(), replies.end(), Answer("bb")), 0);

    SDHTStatistics s;
    node->GetStatistics(s);
    EXPECT_EQ(s.info_hash_cap, 5000u);
    EXPECT_FLOAT_EQ(s.upload_limit, 1e9f);
}

namespace {

// A node whose clock the test moves forward, for its traffic totals.
struct SClockedNode {
    std::shared_ptr<std::atomic<DWORD>> offset = std::make_shared<std::atomic<DWORD>>(0);
    std::unique_ptr<CDHTService> node;
    SClockedNode(const wchar_t* external = L"0.0.0.0") {
        SDHTServiceOptions o = Options();
        o.environment.now = [offset = offset] { return timeGetTime() + offset->load(); };
        node = std::make_unique<CDHTService>(std::move(o));
        node->SetVersion("TX21");
        node->SetRateLimits(1e9f, 1e9f);
        EXPECT_TRUE(node->Start(L"127.0.0.1", external, 0, 6881));
    }
    WORD Port() { return GetSockAddrPort(node->GetBindAddress()); }
    // The totals once the current rate period is closed.
    SDHTStatistics Totals() {
        *offset += 2000;
        return node->WithCore([](CDHTCore& c) {
            c.UpdateRates();
            SDHTStatistics s;
            c.GetStatistics(s);
            return s;
        });
    }
};

} // namespace

TEST(DHTService, ABurstFromSeveralSendersIsAnsweredQueryByQueryAndCountedOnce) {
    // More datagrams at once than the node reads in one go: each is answered
    // once, to its own sender, with its own "t", in the order sent.
    SClockedNode n;
    auto senders = ClientsOn("127.62.0.", 5);
    auto t = [](int sender, int k) {
        return std::string{char('a' + sender), char('0' + k / 10), char('0' + k % 10)};
    };
    size_t received = 0;
    for (int k = 0; k < 20; ++k)
        for (int i = 0; i < 5; ++i) {
            senders[size_t(i)]->Send(Ping(t(i, k)), n.Port());
            received += Ping(t(i, k)).size();
        }
    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 20; ++k)
            ASSERT_EQ(senders[size_t(i)]->Receive(10000), Answer(t(i, k)))
                << "sender " << i << " query " << k;
    for (auto& s : senders)
        EXPECT_EQ(s->Receive(100), "");
    SDHTStatistics s = n.Totals();
    EXPECT_EQ(s.total_bytes_received, received);
    EXPECT_EQ(s.total_bytes_sent, 100 * Answer("a00").size());
}

TEST(DHTService, AnAnswerThatCannotBeSentIsNotCountedAndTheOthersStillGo) {
    // With 255.255.255.255 as the external address, the node takes datagrams
    // from its own bind address (127.0.0.1) as coming from there, and the
    // answers to them cannot be sent (a broadcast the socket may not make).
    SClockedNode n(L"255.255.255.255");
    CUdpClient local("127.0.0.1"), other("127.63.0.1");
    ASSERT_TRUE(local.Ok() && other.Ok());
    auto t = [](char first, int k) { return std::string{first, char('0' + k)}; };
    for (int k = 0; k < 10; ++k) {
        local.Send(Ping(t('l', k)), n.Port());
        other.Send(Ping(t('o', k)), n.Port());
    }
    for (int k = 0; k < 10; ++k)
        ASSERT_EQ(other.Receive(10000), Answer(t('o', k))) << k;
    EXPECT_EQ(local.Receive(100), "");
    EXPECT_EQ(n.Totals().total_bytes_sent, 10 * Answer("o0").size());
}

TEST(DHTService, LimitsAre2000UntilSet) {
    CDHTService node(Options());
    SDHTStatistics s;
    node.GetStatistics(s);
    EXPECT_FLOAT_EQ(s.upload_limit, 2000.0f);
    EXPECT_FLOAT_EQ(s.download_limit, 2000.0f);
    EXPECT_EQ(s.info_hash_count, 0u);
    node.AddInfoHash(IdFromByte(1), false, true);
    node.GetStatistics(s);
    EXPECT_EQ(s.info_hash_count, 1u);
}

TEST(DHTService, MalformedDatagramsThroughTheLivePath) {
    auto node = StartNode();
    WORD port = GetSockAddrPort(node->GetBindAddress());
    CUdpClient client;
    // 100 senders, 30 datagrams each: below the flood guard's threshold, so
    // every datagram is really processed.
    auto senders = ClientsOn("127.61.0.", 100);
    std::vector<std::string> seeds;
    for (const char* f : {"lt_answer_ping.bin", "lt_answer_find_node.bin", "lt_answer_get_peers_values.bin",
                          "lt_error_bad_token.bin", "lt_query_announce_peer.bin", "lt_query_get_peers.bin"})
        seeds.push_back(TestSupport::ReadBytes(TestSupport::SourceDir() + "/tests/dht/data/" + f));
    seeds.push_back(Ping("zz"));
    const std::string id = IdBytes(IdFromByte(0x11, 0x22)), hash = IdBytes(IdFromByte(0x33));
    seeds.push_back("d1:ad2:id20:" + id + "6:target20:" + hash + "e1:q9:find_node1:t2:fn1:y1:qe");
    seeds.push_back("d1:ad2:id20:" + id + "9:info_hash20:" + hash + "e1:q9:get_peers1:t2:gp1:y1:qe");
    seeds.push_back("d1:ad2:id20:" + id + "12:implied_porti1e9:info_hash20:" + hash +
                    "4:porti6881e5:token20:" + std::string(20, 'k') + "e1:q13:announce_peer1:t2:ap1:y1:qe");
    seeds.push_back("d1:eli203e5:oops!e1:t4:abcd1:y1:ee");
    std::mt19937 rng(12345);
    for (int i = 0; i < 3000; ++i) {
        std::string d = seeds[size_t(i) % seeds.size()];
        switch (i % 5) {
        case 0: // flip bytes
            for (int k = 0; k < 4; ++k)
                d[rng() % d.size()] = char(rng());
            break;
        case 1: // cut
            d.resize(rng() % d.size());
            break;
        case 2: // nest deeply
            d = std::string(200, 'l') + d + std::string(200, 'e');
            break;
        case 3: // random bytes
            d.assign(rng() % 600, '\0');
            for (auto& c : d)
                c = char(rng());
            break;
        default: // splice two
            d = d.substr(0, d.size() / 2) + seeds[rng() % seeds.size()].substr(rng() % 20);
            break;
        }
        senders[size_t(i) % senders.size()]->Send(d, port);
    }
    EXPECT_TRUE(Answers(client, port, "ok"));
}

TEST(DHTService, StartAgainMovesToTheNewPort) {
    auto node = StartNode();
    WORD first = GetSockAddrPort(node->GetBindAddress());
    CUdpClient client;
    ASSERT_TRUE(Answers(client, first));
    ASSERT_TRUE(node->Start(L"127.0.0.1", L"0.0.0.0", 0, 6881));
    WORD second = GetSockAddrPort(node->GetBindAddress());
    ASSERT_NE(second, first);
    EXPECT_TRUE(Answers(client, second, "n2"));
    client.Send(Ping("o1"), first);
    EXPECT_EQ(client.Receive(300), "");
}

TEST(DHTService, StopsWithinItsBoundWhileALookupHangs) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> never = release->get_future().share();
    auto started = std::make_shared<std::atomic<bool>>(false);
    SDHTServiceOptions o = Options();
    o.resolver = [never, started](const std::string&, sockaddr_in&) {
        *started = true;
        never.wait(); // a resolver that does not answer
        return false;
    };
    auto node = StartNode(std::move(o));
    node->AddBootstrapNode(L"router.invalid:6881");
    for (int i = 0; i < 100 && !*started; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(*started);
    auto t0 = std::chrono::steady_clock::now();
    node.reset();
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 2000);
    EXPECT_EQ(CDHTService::RunningPort(), 0);
    release->set_value(); // the abandoned lookup ends on its own, touching only its own state
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

TEST(DHTService, ResolvedBootstrapHostsArePingedAndConfirmedByTheirAnswer) {
    CUdpClient router;
    SDHTServiceOptions o = Options();
    o.resolver = [](const std::string& host, sockaddr_in& a) {
        a = Addr("127.0.0.1", 0);
        return host == "router.test";
    };
    // A clock the test moves: a resolved host is pinged once it is 300000 ms
    // "old", and it starts 290000 ms old.
    auto offset = std::make_shared<std::atomic<DWORD>>(0);
    o.environment.now = [offset] { return timeGetTime() + offset->load(); };
    auto node = StartNode(std::move(o));
    node->AddBootstrapNode(CStringW(L"router.test:") + TestSupport::Wide(std::to_string(router.Port())));
    node->AddBootstrapNode(L"unknown.test:1");
    bool queued = false;
    for (int i = 0; i < 100 && !queued; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queued = node->WithCore([](CDHTCore& c) { return c.Master()[kUnconfirmedList].size() == 1; });
    }
    ASSERT_TRUE(queued);
    EXPECT_EQ(router.Receive(700), ""); // not yet due
    *offset += 10000;
    std::string ping = router.Receive(2000);
    SDecoded d(ping);
    ASSERT_EQ(d.root.dict_find_string_value("q"), "ping") << ping;
    std::string answer = "d1:rd2:id20:" + IdBytes(IdFromByte(0x22, 0x33)) +
                         "e1:t4:" + std::string(d.root.dict_find_string_value("t")) + "1:y1:re";
    router.Send(answer, GetSockAddrPort(node->GetBindAddress()));
    bool confirmed = false;
    for (int i = 0; i < 100 && !confirmed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        confirmed = node->WithCore([](CDHTCore& c) {
            for (const auto& n : c.Master()[size_t(BucketIndex(c.OwnId(), IdFromByte(0x22, 0x33)))])
                if (n.confirmed) return true;
            return false;
        });
    }
    EXPECT_TRUE(confirmed);
}

TEST(DHTService, LogLinesArePostedToTheMainWindow) {
    LogWindow window;
    ASSERT_TRUE(window.Make());
    auto node = StartNode();
    node->SetMainWindow(window.m_hWnd, kLogMessage);
    CUdpClient client;
    client.Send("d1:eli201e11:Bad%s\x01thinge1:v2:LT1:y1:ee", GetSockAddrPort(node->GetBindAddress()));
    Platform::PumpMessagesUntil([&] { return !window.lines.empty(); }, 30000);
    ASSERT_EQ(window.lines.size(), 1u);
    EXPECT_EQ(window.lines[0], L"DHT.Error from 127.0.0.1 (libtorrent): bad%sthing");
}

// A DHT port another program holds: the node says so once, however often
// it tries the port again (its maintenance does, as does a second Start on
// the same port), and once the port is free the node takes it, says so and
// answers there.
TEST(DHTService, ABusyPortIsTriedAgainAndItsFailureSaidOnce) {
    LogWindow window;
    ASSERT_TRUE(window.Make());
    auto holder = std::make_unique<CUdpClient>();
    ASSERT_TRUE(holder->Ok());
    const WORD port = holder->Port();
    SDHTServiceOptions o = Options();
    o.maintenanceInterval = 20;
    auto node = std::make_unique<CDHTService>(std::move(o));
    node->SetVersion("TX21");
    node->SetRateLimits(1e9f, 1e9f);
    node->SetMainWindow(window.m_hWnd, kLogMessage);
    EXPECT_FALSE(node->Start(L"127.0.0.1", L"0.0.0.0", port, 6881));
    EXPECT_EQ(CDHTService::RunningPort(), 0);
    EXPECT_FALSE(node->Start(L"127.0.0.1", L"0.0.0.0", port, 6881));
    const unsigned before = node->BindRetries();
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return node->BindRetries() >= before + 5; }, 30000));
    EXPECT_EQ(CDHTService::RunningPort(), 0);
    holder.reset();
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return CDHTService::RunningPort() == port; }, 30000));
    EXPECT_EQ(GetSockAddrPort(node->GetBindAddress()), port);
    CUdpClient client;
    EXPECT_TRUE(Answers(client, port));
    const CStringW failed =
        L"DHT: cannot open UDP port " + TestSupport::Wide(std::to_string(port)) + L"; it is tried again";
    const CStringW opened = L"DHT: UDP port " + TestSupport::Wide(std::to_string(port)) + L" is open now";
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return std::count(window.lines.begin(), window.lines.end(), opened) == 1; }, 30000));
    EXPECT_EQ(std::count(window.lines.begin(), window.lines.end(), failed), 1);
    EXPECT_EQ(window.lines.size(), 2u);
}

TEST(DHTLogQueue, AtMostTheCapWaitAndTheDroppedAreCounted) {
    LogWindow window;
    ASSERT_TRUE(window.Make());
    CDHTLogQueue queue(5);
    queue.Post(L"no window yet"); // nowhere to go: not counted
    queue.SetWindow(window.m_hWnd, kLogMessage);
    for (int i = 0; i < 8; ++i)
        queue.Post(L"line " + CStringW(std::to_wstring(i).c_str()));
    EXPECT_EQ(queue.Waiting(), 5u);
    Platform::PumpMessagesUntil([&] { return window.lines.size() >= 5; }, 10000);
    EXPECT_EQ(queue.Waiting(), 0u);
    queue.Post(L"after");
    Platform::PumpMessagesUntil([&] { return window.lines.size() >= 7; }, 10000);
    EXPECT_EQ(window.lines, (std::vector<CStringW>{L"line 0", L"line 1", L"line 2", L"line 3", L"line 4",
                                                   L"DHT: 3 log lines dropped", L"after"}));
    // Lines to a window that is gone are freed, and so uncounted.
    window.DestroyWindow();
    queue.Post(L"lost");
    Platform::PumpMessagesUntil([&] { return queue.Waiting() == 0; }, 10000);
    EXPECT_EQ(queue.Waiting(), 0u);
}

TEST(DHTService, InstancePointerKeepsCallersAwayWhileTheNodeIsDeleted) {
    std::atomic<bool> done{false};
    std::atomic<int> calls{0};
    NodeId hash = IdFromByte(0x44);
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back([&] {
            while (!done) {
                CDHTService::GetPeers(hash);
                CDHTService::AddPeerNode(hash, "127.0.0.9", 6881);
                SDHTTableCopy copy;
                CDHTService::GetInfoHashTables(hash, copy);
                CDHTService::RunningPort();
                ++calls;
            }
        });
    for (int round = 0; round < 5; ++round) {
        auto node = StartNode();
        node->AddInfoHash(hash, false, true);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    done = true;
    for (auto& t : callers)
        t.join();
    EXPECT_GT(calls.load(), 0);
    EXPECT_TRUE(CDHTService::GetPeers(hash).empty());
    SDHTTableCopy copy;
    EXPECT_FALSE(CDHTService::GetInfoHashTables(hash, copy));
}

TEST(DHTService, FloodFromManyLoopbackAddressesLeavesTheNodeAnswering) {
    auto node = StartNode();
    WORD port = GetSockAddrPort(node->GetBindAddress());
    std::string query = "d1:ad2:id20:" + IdBytes(IdFromByte(0x11, 0x22)) +
                        "9:info_hash20:" + IdBytes(IdFromByte(0x33)) + "e1:q9:get_peers1:t2:fl1:y1:qe";
    // 10,000 queries from 2,000 addresses of 127.60.0.0/16, five each.
    for (int i = 0; i < 2000; ++i) {
        char address[32];
        std::snprintf(address, sizeof address, "127.60.%d.%d", 1 + i / 250, 1 + i % 250);
        CUdpClient flooder(address);
        ASSERT_TRUE(flooder.Ok()) << address;
        for (int k = 0; k < 5; ++k)
            flooder.Send(query, port);
    }
    CUdpClient legit("127.0.0.1");
    EXPECT_TRUE(Answers(legit, port, "lg"));
    // (The bound of the remembered senders: DHTFloodGuard's own test.)
    size_t remembered = node->WithCore([](CDHTCore& c) { return c.FloodGuard().Entries().size(); });
    EXPECT_GT(remembered, 100u);
}
