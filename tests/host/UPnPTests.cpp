// The UPnP port-mapping worker against a real gateway: miniupnpd with its
// own nftables table in a network namespace nested inside the test's own
// (tests/support/peers/upnp_gateway.sh). Nothing leaves those namespaces: the
// whole suite re-runs itself under "unshare -rn" (the super-user, who may be
// in a chroot where no user namespace can be made, under "unshare -n") and
// its gateway has no route out.

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include <unistd.h>

#include "app/Conversion.h"
#include "host/UPnPWorker.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr char kInsideVariable[] = "TRELVANIX_UPNP_NAMESPACE";

bool Inside() {
    return std::getenv(kInsideVariable) != nullptr;
}

// Runs a command to its end; its exit status (128 + the signal that ended
// it), or -1 when it could not start or did not end.
int RunCommand(const std::vector<std::string>& args, std::string* output = nullptr) {
    TestSupport::CChildProcess child;
    if (!child.Start(args)) return -1;
    const int status = child.WaitExit(600000);
    if (output) *output = child.Output();
    return status;
}

std::string Shell(const std::string& command) {
    std::string out;
    RunCommand({"/bin/sh", "-c", command}, &out);
    return out;
}

// The worker's log lines, with a wait for one of them.
struct SLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    CUPnPWorker::LogFunction Function() {
        return [this](const CStringW& text) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(WideToUtf8(text));
            changed.notify_all();
        };
    }
    bool WaitFor(const std::string& prefix, int ms) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), [&] {
            for (const std::string& l : lines)
                if (l.rfind(prefix, 0) == 0) return true;
            return false;
        });
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    std::string All() {
        std::string all;
        for (const std::string& l : Lines())
            all += l + "\n";
        return all;
    }
};

bool WaitForAddress(CUPnPWorker& worker, const wchar_t* address, int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (worker.ExternalAddress() == address) return true;
        std::this_thread::yield();
    }
    return false;
}

struct UPnPGateway : ::testing::Test {
    std::string dir;
    std::string gatewayPid;

    void StartGateway(const std::string& mode = "miniupnpd") {
        dir = TestSupport::MakeTempDir("gw");
        std::string out = Shell("sh " + TestSupport::SourceDir() + "/tests/support/peers/upnp_gateway.sh " +
                                dir + " " + mode + " 2>" + dir + "setup.err");
        ASSERT_EQ(out.rfind("GATEWAY ", 0), 0u) << out << TestSupport::ReadBytes(dir + "setup.err");
        gatewayPid = out.substr(8, out.find('\n') - 8);
    }
    void SetUp() override {
        if (!Inside())
            GTEST_SKIP() << "runs inside the network namespace that UPnPNamespace.Gateway makes for it";
    }
    void TearDown() override {
        if (gatewayPid.empty()) return;
        // The gateway's processes, the namespace holder last.
        Shell("kill $(tac " + dir + "pids) 2>/dev/null");
    }
    std::string Leases() { return TestSupport::ReadBytes(dir + "upnp.leases"); }
    std::string Listing() { return Shell("upnpc -m 192.168.77.2 -l 2>&1"); }
    static SUPnPWorkerSettings Settings() {
        SUPnPWorkerSettings s;
        s.forwardIp = "192.168.77.2";
        s.tcpPort = 6881;
        s.udpPort = 6882;
        s.discoverMs = 1000;
        s.watchMs = 200;
        return s;
    }
};

} // namespace

TEST(UPnPTexts, DescriptionHostAndFriendlyName) {
    EXPECT_EQ(UPnPDescriptionHost("http://192.168.1.1:5000/rootDesc.xml"), "192.168.1.1");
    EXPECT_EQ(UPnPDescriptionHost("http://192.168.1.1/rootDesc.xml"), "http://192.168.1.1/rootDesc.xml");
    EXPECT_EQ(UPnPDescriptionHost("http://"), "http://");
    EXPECT_EQ(
        UPnPFriendlyName("<root><friendlyName>Box &amp; Co</friendlyName><friendlyName>2</friendlyName>"),
        "Box &amp; Co");
    EXPECT_EQ(UPnPFriendlyName("<friendlyName>open"), "");
}

// What the gateway calls itself reaches the log as one short line.
TEST(UPnPTexts, GatewayTextIsOneLineOfAtMost128Characters) {
    struct Case {
        std::string in;
        std::wstring out;
    } cases[] = {
        {"Box & Co", L"Box & Co"},
        {"Two\r\nlines\tand\x1b[31mcolour", L"Twolinesand[31mcolour"},
        {std::string(100000, 'x'), std::wstring(128, L'x')},
        {std::string(127, 'x') + "\xC3\xA9\xC3\xA9", std::wstring(127, L'x') + L"\u00E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(UPnPGatewayText(c.in).GetString()), c.out) << c.in.substr(0, 40);
}

// Runs the gateway tests below in a user and network namespace of their own.
TEST(UPnPNamespace, Gateway) {
    if (Inside()) GTEST_SKIP() << "already inside";
    for (const char* tool : {"/usr/sbin/miniupnpd", "/usr/sbin/nft", "/usr/bin/upnpc", "/usr/bin/nsenter"})
        if (!std::filesystem::exists(tool))
            GTEST_SKIP() << tool << " is missing (packages miniupnpd-nftables, nftables, miniupnpc)";
    // A user namespace with the network namespace; the super-user needs
    // none, and gets none inside a chroot.
    std::string unshare = "unshare -rn";
    if (RunCommand({"unshare", "-rn", "true"}) != 0) {
        if (getuid() != 0 || RunCommand({"unshare", "-n", "true"}) != 0)
            GTEST_SKIP()
                << "no network namespace can be made here (unshare -rn failed: user namespaces are off)";
        unshare = "unshare -n";
    }
    setenv(kInsideVariable, "1", 1);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string out = Shell(unshare + " " + self + " --gtest_filter='UPnPGateway.*' 2>&1; echo EXIT $?");
    unsetenv(kInsideVariable);
    EXPECT_NE(out.find("EXIT 0"), std::string::npos) << out;
    EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
    EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
}

TEST_F(UPnPGateway, MapsBothPortsWatchesTheAddressAndRemovesThem) {
    StartGateway();
    SLog log;
    CUPnPWorker worker(log.Function());
    worker.Start(Settings());
    ASSERT_TRUE(log.WaitFor("Mapped DHT port", 30000)) << log.All();
    ASSERT_TRUE(WaitForAddress(worker, L"11.1.1.1", 10000)) << WideToUtf8(worker.ExternalAddress());
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{"Found Trelvanix Test Gateway at 192.168.77.1",
                                        "Mapped BT port successfully from local 6881 to external 6881",
                                        "Mapped DHT port successfully from local 6882 to external 6882"}));
    std::string leases = Leases();
    EXPECT_NE(leases.find("TCP:6881:192.168.77.2:6881:"), std::string::npos) << leases;
    EXPECT_NE(leases.find("UDP:6882:192.168.77.2:6882:"), std::string::npos) << leases;
    EXPECT_EQ(TestSupport::Occurrences(leases, ":Trelvanix"), 2u) << leases;
    EXPECT_EQ(TestSupport::Occurrences(Listing(), "'Trelvanix'"), 2u) << Listing();

    // A new WAN address is published at the next look.
    Shell("nsenter -t " + gatewayPid +
          " -n sh -c 'ip addr del 11.1.1.1/24 dev wan0; ip addr add 11.1.1.2/24 dev wan0'");
    EXPECT_TRUE(WaitForAddress(worker, L"11.1.1.2", 10000)) << WideToUtf8(worker.ExternalAddress());

    // The stop removes both mappings; the address stays known.
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(TestSupport::Occurrences(Leases(), "Trelvanix"), 0u) << Leases();
    EXPECT_EQ(TestSupport::Occurrences(Listing(), "Trelvanix"), 0u) << Listing();
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.ExternalAddress(), L"11.1.1.2");
}

TEST_F(UPnPGateway, ReusesItsOwnMappingAndReplacesAForeignOne) {
    StartGateway();
    ASSERT_EQ(RunCommand({"upnpc", "-m", "192.168.77.2", "-e", "Trelvanix", "-a", "192.168.77.2", "6881",
                          "6881", "TCP"}),
              0);
    ASSERT_EQ(RunCommand({"upnpc", "-m", "192.168.77.2", "-e", "Other", "-a", "192.168.77.2", "6882", "6882",
                          "UDP"}),
              0);
    ASSERT_EQ(TestSupport::Occurrences(Leases(), ":Other"), 1u) << Leases();
    SLog log;
    CUPnPWorker worker(log.Function());
    worker.Start(Settings());
    ASSERT_TRUE(log.WaitFor("Mapped DHT port", 30000)) << log.All();
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 3u) << log.All();
    EXPECT_EQ(lines[1], "Using existing BT port mapping from local 6881 to external 6881");
    EXPECT_EQ(lines[2], "Mapped DHT port successfully from local 6882 to external 6882");
    EXPECT_EQ(TestSupport::Occurrences(Leases(), ":Trelvanix"), 2u) << Leases();
    EXPECT_EQ(TestSupport::Occurrences(Leases(), ":Other"), 0u) << Leases();
    EXPECT_TRUE(worker.Stop());
}

TEST_F(UPnPGateway, MismatchAndRefusalAreLoggedAndTheWorkerGoesOn) {
    StartGateway();
    SUPnPWorkerSettings s = Settings();
    // A second address of this host: discovery runs from it, but the gateway
    // sees the connection come from the first.
    ASSERT_EQ(RunCommand({"ip", "addr", "add", "192.168.77.3/24", "dev", "lan1"}), 0);
    s.forwardIp = "192.168.77.3";
    s.udpPort = 0; // refused by the gateway
    SLog log;
    CUPnPWorker worker(log.Function());
    worker.Start(s);
    ASSERT_TRUE(log.WaitFor("DHT port forwarding failed", 30000)) << log.All();
    ASSERT_TRUE(WaitForAddress(worker, L"11.1.1.1", 10000));
    std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 4u) << log.All();
    EXPECT_EQ(lines[1], "UPnP Error: ip address forward missmatch");
    EXPECT_EQ(lines[2], "Mapped BT port successfully from local 6881 to external 6881");
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(TestSupport::Occurrences(Leases(), "Trelvanix"), 0u) << Leases();
}

TEST_F(UPnPGateway, MissingGivesOneLine) {
    // The namespace's own link without any gateway behind it.
    ASSERT_EQ(
        RunCommand({"sh", "-c",
                    "ip link del lan1 2>/dev/null; ip link set lo up && ip link add lan1 type veth peer name "
                    "lan0 && "
                    "ip addr add 192.168.77.2/24 dev lan1 && ip link set lan1 up && ip link set lan0 up"}),
        0);
    SLog log;
    CUPnPWorker worker(log.Function());
    worker.Start(Settings());
    ASSERT_TRUE(log.WaitFor("No Internet Gateway Device found", 30000)) << log.All();
    EXPECT_TRUE(worker.IsRunning()); // ended by itself, counted as running until the stop
    EXPECT_TRUE(worker.Stop());
    EXPECT_EQ(log.Lines().size(), 1u) << log.All();
    EXPECT_EQ(worker.ExternalAddress(), L"");
    RunCommand({"ip", "link", "del", "lan1"});
}

TEST_F(UPnPGateway, ThatNeverAnswersDoesNotHoldTheStop) {
    StartGateway("silent");
    SLog log;
    auto worker = std::make_unique<CUPnPWorker>(log.Function());
    worker->Start(Settings());
    // The worker is waiting for the description that never comes.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (TestSupport::ReadBytes(dir + "gateway.log").find("CONNECTED") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_NE(TestSupport::ReadBytes(dir + "gateway.log").find("CONNECTED"), std::string::npos);
    const auto before = std::chrono::steady_clock::now();
    worker->Stop(1000);
    worker.reset();
    // Bounded by the stop's wait, not by the gateway.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}
