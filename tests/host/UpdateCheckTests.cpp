// The version check: the version file's reading, and the worker against a
// local HTTP server (tests/host/version_server.py) on 127.0.0.1.
#include <gtest/gtest.h>

#include "host/TorrentAnzeige.h"
#include "host/TrelvanixMessages.h"
#include "host/UpdateCheck.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/host/LogCollector.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test in this fixture starts the Python server script and reads the port it announces. Every
// request URL is `base` plus a path that the script serves.
struct VersionServer : ::testing::Test {
    TestSupport::CChildProcess server;
    std::string base;
    void SetUp() override {
        ASSERT_TRUE(
            server.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/tests/host/version_server.py"}));
        std::string line;
        ASSERT_TRUE(server.WaitForLine("port ", 20000, &line));
        base = "http://127.0.0.1:" + line.substr(5);
    }
};

} // namespace

// Each case pairs a file's text and the running build number with the one line VersionCheckLine
// returns. Only the fourth number is compared with the running build: 100 against 99 reports a
// newer version, and 100 against 100 reports up to date. An empty expected line means the text
// yields no line at all.
TEST(VersionFile, LinesAndNumbers) {
    struct Case {
        const char* file;
        unsigned running;
        const wchar_t* line;
    };
    const Case cases[] = {
        {"1.2.3.100\nnote\nthird\n", 99, L"Trelvanix Version 1.2.3 Build 100 is available. (note)"},
        {"1.2.3.100\nnote\nthird\n", 100, L"Trelvanix is up to date!"},
        {"1.2.3.100\r\nnote\r\nthird", 7, L"Trelvanix Version 1.2.3 Build 100 is available. (note)"},
        // The note is text: no control characters, no format.
        {"1.2.3.100\n%s%n\t\x1b[1mbold\nthird\n", 7,
         L"Trelvanix Version 1.2.3 Build 100 is available. (%s%n[1mbold)"},
        {"4294967295.0.0.4294967295\n\nx\n", 7,
         L"Trelvanix Version 4294967295.0.0 Build 4294967295 is available. ()"},
        // Four unsigned numbers and nothing else.
        {"1.2.3\nnote\nthird\n", 7, L""},
        {"1.2.3.100.5\nnote\nthird\n", 7, L""},
        {"1.2.-3.100\nnote\nthird\n", 7, L""},
        {"1.2.3.+100\nnote\nthird\n", 7, L""},
        {" 1.2.3.100\nnote\nthird\n", 7, L""},
        {"1.2.3.4294967296\nnote\nthird\n", 7, L""},
        {"1.2.3.100 \nnote\nthird\n", 7, L""},
        // Three lines are needed.
        {"1.2.3.100\nnote\n", 7, L""},
        {"", 7, L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionCheckLine(c.file, c.running), c.line) << c.file;
    // A file that is valid in its first three lines becomes more than kMaxVersionFile bytes long
    // with this padding, so it yields no line at all.
    EXPECT_EQ(VersionCheckLine("1.2.3.100\nnote\nthird\n" + std::string(kMaxVersionFile, 'x'), 7), L"");
}

// Each path selects one of the server's answers. The collector window receives whatever the check
// posts, and its `lines` vector is what the cases compare.
TEST_F(VersionServer, AnswersAndSilence) {
    CLogCollector window;
    ASSERT_TRUE(window.CreateEx(0, L"C", L"C", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0));
    struct Case {
        const char* path;
        const wchar_t* line; // empty: nothing is logged
    };
    const Case cases[] = {
        {"/v100", L"Trelvanix Version 2.1.0 Build 100 is available. (New gauges and[2J a note %s%n)"},
        {"/v77", L"Trelvanix is up to date!"},
        {"/v78", L"Trelvanix Version 2.1.0 Build 78 is available. (next)"},
        {"/redirect", L"Trelvanix Version 2.1.0 Build 100 is available. (New gauges and[2J a note %s%n)"},
        {"/missing", L""},
        {"/garbage", L""},
        {"/sign", L""},
        {"/twolines", L""},
        {"/trailing", L""},
        {"/big", L""},
        {"/loop", L""},
    };
    // Every case uses a fresh check with 77 as the running build. "/v77" therefore reports up to
    // date and "/v78" reports a newer one. `lines` is cleared first, so each case sees only its
    // own output.
    for (const Case& c : cases) {
        window.lines.clear();
        CUpdateCheck check;
        ASSERT_TRUE(check.Start(window.m_hWnd, base + c.path, 77));
        // PumpMessagesUntil keeps dispatching messages while it polls IsRunning. It gives up after
        // 60 seconds, and the ASSERT then names the path that hung.
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !check.IsRunning(); }, 60000)) << c.path;
        // The answer was posted before the worker ended.
        Platform::PumpMessages(20);
        // An empty expected line demands that nothing at all was logged, not even an error text.
        if (*c.line)
            EXPECT_EQ(window.lines, std::vector<std::wstring>{c.line}) << c.path;
        else
            EXPECT_TRUE(window.lines.empty()) << c.path << ": " << (window.lines.empty() ? "" : "logged");
    }
    // Only http and https.
    CUpdateCheck check;
    // Start still accepts a URL with another scheme and returns true. The check then ends without
    // logging anything, as the pump and expectation below show.
    ASSERT_TRUE(check.Start(window.m_hWnd, "file:///etc/hostname", 77));
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return !check.IsRunning(); }, 60000));
    Platform::PumpMessages(20);
    EXPECT_TRUE(window.lines.empty());
    window.DestroyWindow();
}

// A server that never answers: the window keeps working, a second check
// waits for the first, and closing the window ends the request.
TEST_F(VersionServer, AHeldRequestNeitherBlocksNorOutlivesTheWindow) {
    // The profile is written before the main window is created. The version URL points at "/hold",
    // a path the server answers only by printing "held" and holding the request.
    CWinApp app{L"Trelvanix"};
    const std::string dataDir = TestSupport::MakeTempDir("data");
    app.WriteProfileStringW(L"Configuration", L"Torrents", TestSupport::Wide(dataDir));
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
    app.WriteProfileStringW(L"Configuration", L"Version URL", TestSupport::Wide(base + "/hold"));
    auto w = std::make_unique<CTorrentAnzeige>();
    ASSERT_TRUE(w->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220),
                            nullptr, 0));
    w->OnCheckUpdateCommand();
    // Waiting for "held" ensures the first request has reached the server before IsRunning is
    // checked. Without it, the check could be seen as running before it had sent anything.
    ASSERT_TRUE(server.WaitForLine("held", 20000));
    EXPECT_TRUE(w->UpdateCheck().IsRunning());
    // One check at a time.
    w->OnCheckUpdateCommand();
    // The window goes on handling its messages.
    PostMessageOwningWParam(w->m_hWnd, TXM_LOG_LINE, std::make_unique<CStringW>(L"still here"), 0);
    // The log line goes through the window's own message queue. If it shows up as LastLogLine
    // while the first check is still running, the held request did not block message handling.
    ASSERT_TRUE(
        Platform::PumpMessagesUntil([&] { return w->LastLogLine().Find(L"still here") >= 0; }, 10000));
    EXPECT_TRUE(w->UpdateCheck().IsRunning());
    // SendMessageW handles WM_CLOSE at once, so the window is destroyed while the request is still
    // held. The next expectation checks exactly that.
    w->SendMessageW(WM_CLOSE);
    EXPECT_FALSE(IsWindow(w->m_hWnd));
    w.reset(); // returns once the request has ended
    // Only the first check reached the server.
    const std::vector<std::string> lines = server.Lines();
    // The second OnCheckUpdateCommand sent while the first was running must not reach the server,
    // so "held" appears exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("held")), 1);
}
