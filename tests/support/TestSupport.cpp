/*
 * Helpers shared by the test programs: private folders and the environment that points at them,
 * byte files, waiting by polling, free ports, peak memory, a comma-decimal locale held for a
 * scope, and hooks that answer the platform's dialogs. UsePrivateFolders must run first, because
 * TempRoot, and through it MakeTempDir, build on the root it stores. The display checks relate
 * TRELVANIX_REQUIRE_DISPLAY to the display the program actually got.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/CommonDialogs.h"
#include "platform/DC.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "platform/Wnd.h"

namespace TestSupport {

std::string& RootStorage() {
    // A function-local static exists before its first use, whatever the order in which globals are
    // set up; it stays empty until UsePrivateFolders succeeds.
    static std::string root;
    return root;
}

const std::string& TempRoot() {
    return RootStorage();
}

std::string UsePrivateFolders(const std::string& prefix) {
    std::string root = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp fills in the XXXXXX with a unique suffix and creates the folder with mode 0700; on
    // failure the root stays unset and the caller gets an empty string.
    if (!mkdtemp(root.data())) return {};
    RootStorage() = root;
    for (const char* sub : {"/home", "/config", "/data", "/run"})
        ::mkdir((root + sub).c_str(), 0700);
    setenv("HOME", (root + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
    return root;
}

std::string MakeTempDir(const std::string& hint) {
    static std::atomic<int> n{0};
    // Every call gets a new number, even across threads: hint "seed" gives <root>/seed1/, then
    // <root>/seed2/. The trailing slash lets callers append file names directly.
    std::string dir = TempRoot() + "/" + hint + std::to_string(++n);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) throw std::runtime_error("cannot make " + dir + ": " + ec.message());
    return dir + "/";
}

CStringW Wide(const std::string& s) {
    return CStringW(TextCodec::DecodeUtf8OrCp1252(s));
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

template <class View> static size_t CountIn(View text, View part) {
    size_t n = 0;
    // The search resumes one past each hit, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (size_t at = text.find(part); at != View::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

size_t Occurrences(std::string_view text, std::string_view part) {
    return CountIn(text, part);
}

size_t Occurrences(std::wstring_view text, std::wstring_view part) {
    return CountIn(text, part);
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string MissingDisplay() {
    // An empty result means nothing to report, both when the display opens and when the test
    // command required none; otherwise the message names which of three cases applies.
    if (PlatformHasDisplay()) return {};
    const char* requiredText = std::getenv("TRELVANIX_REQUIRE_DISPLAY");
    const std::string required = requiredText ? requiredText : "";
    if (required.empty()) return {};
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display)
        return "no display: the test program runs without DISPLAY (declare it with DISPLAY in its "
               "CMakeLists.txt); the test command's display is " +
               required;
    if (required == display)
        return "the display " + required + " cannot be opened: the test command's X server is gone";
    return std::string("the display ") + display + " cannot be opened (the test command's display is " +
           required + ")";
}

bool HaveDisplay() {
    if (PlatformHasDisplay()) return true;
    // A non-fatal failure is recorded only when a display was required; the caller gets false
    // either way and can leave its window work out.
    if (const std::string missing = MissingDisplay(); !missing.empty()) ADD_FAILURE() << missing;
    return false;
}

std::string SourceDir() {
    return TRELVANIX_SOURCE_DIR;
}

void WriteLocalProfile(CWinApp& app, const std::string& dataDir) {
    app.WriteProfileStringW(L"Configuration", L"Torrents", Wide(dataDir));
    for (const wchar_t* name : {L"MinPort", L"MaxPort", L"MinPort2", L"MaxPort2"})
        app.WriteProfileInt(L"Connection", name, 0);
    app.WriteProfileInt(L"DHT", L"DHTPort", FreePort());
}

CAnsweredQuestions::CAnsweredQuestions(const std::string& folder) {
    // Every message box is answered with IDOK. The folder hook is installed only when a folder was
    // given, and then every folder question gets that folder.
    Platform::SetMessageBoxHook([](const CStringW&, const CStringW&, UINT) { return IDOK; });
    if (!folder.empty())
        Platform::SetFolderHook([chosen = Wide(folder)](const CStringW&, const CStringW&, CStringW& answer) {
            answer = chosen;
            return true;
        });
}

CAnsweredQuestions::~CAnsweredQuestions() {
    Platform::SetFolderHook(nullptr);
    Platform::SetMessageBoxHook(nullptr);
}

std::string ScreenshotPath(const std::string& name) {
    std::error_code ec;
    // The screenshots folder sits beside the test executable; errors are ignored, so a failed
    // lookup leaves a relative path.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path folder = program.parent_path() / "screenshots";
    std::filesystem::create_directories(folder, ec);
    return (folder / name).string();
}

static std::string EnvText(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

CScopedCommaLocale::CScopedCommaLocale() {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // The name is copied at once because later setlocale calls may overwrite the string setlocale
    // returns.
    m_strPrevious = previous ? previous : "C";
    if (const char* old = std::getenv("LOCPATH")) m_oldLocPath = old;
    std::string name = EnvText("TRELVANIX_TEST_COMMA_LOCALE").empty()
                           ? "de_DE.UTF-8"
                           : EnvText("TRELVANIX_TEST_COMMA_LOCALE");
    bool set = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    // Only when the named locale fails is LOCPATH pointed at TRELVANIX_TEST_LOCPATH and the locale
    // tried again; the destructor restores or unsets LOCPATH.
    if (!set && !EnvText("TRELVANIX_TEST_LOCPATH").empty()) {
        setenv("LOCPATH", EnvText("TRELVANIX_TEST_LOCPATH").c_str(), 1);
        set = std::setlocale(LC_ALL, name.c_str()) != nullptr;
    }
    // A locale that loads but still uses a decimal point leaves the scope inactive.
    m_bActive = set && std::localeconv()->decimal_point[0] == ',';
}

std::string CScopedCommaLocale::Problem() const {
    if (m_bActive) return {};
    // An error text supplied by the environment comes first. With neither variable set, an
    // inactive locale is not reported, so the test can skip quietly.
    if (!EnvText("TRELVANIX_TEST_COMMA_LOCALE_ERROR").empty())
        return "the comma-decimal locale is missing: " + EnvText("TRELVANIX_TEST_COMMA_LOCALE_ERROR");
    if (!EnvText("TRELVANIX_TEST_COMMA_LOCALE").empty())
        return "the comma-decimal locale " + EnvText("TRELVANIX_TEST_COMMA_LOCALE") + " (LOCPATH " +
               EnvText("TRELVANIX_TEST_LOCPATH") + ") does not switch the decimal point to a comma";
    return {};
}

CScopedCommaLocale::~CScopedCommaLocale() {
    std::setlocale(LC_ALL, m_strPrevious.c_str());
    if (m_oldLocPath)
        setenv("LOCPATH", m_oldLocPath->c_str(), 1);
    else
        unsetenv("LOCPATH");
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& pump) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    // Polling, not a wait for a time: the condition decides. The pause
    // between two tests grows from 1 to 50 ms, so quick events are seen at
    // once and a costly condition does not load a busy machine.
    auto pause = std::chrono::milliseconds(1);
    // The condition is checked at least once even with a zero timeout, and once more after the
    // deadline passes before false is returned; pauses run 1, 2, 4, … 32, then 50 ms.
    for (;;) {
        if (pump) pump();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

namespace {

// The first port the system hands out by itself (for a socket bound to port
// 0 or an outgoing connection); 32768 when it does not say.
int EphemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0, high = 0;
    // A low bound at or below 1024, or above 65535, is not trusted and gives 32768.
    if (range >> low >> high && low > 1024 && low <= 65535) return low;
    return 32768;
}

bool PortIsFree(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    bool free = true;
    for (int type : {SOCK_STREAM, SOCK_DGRAM}) {
        int s = socket(AF_INET, type, 0);
        // A port counts as free only when both a TCP and a UDP socket can bind it on all
        // addresses; the sockets close at once, so the answer holds only for that moment.
        free = free && s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (s >= 0) close(s);
    }
    return free;
}

} // namespace

int FreePort() {
    // A port the program binds only later must not be one the system may
    // give meanwhile to another socket of the many tests that run at once
    // (a connection's own end, a UDP socket bound to port 0): it is chosen
    // below the system's own range, at random, so that two tests choosing
    // at the same moment rarely meet.
    static std::mutex lock;
    static std::mt19937 random(std::random_device{}() ^ std::uint32_t(getpid()));
    // With a range starting at 32768, ports are drawn from 10000 to 32767; a span under 1000 skips
    // the random search.
    const int low = 10000, high = EphemeralLow() - 1;
    if (high - low >= 1000)
        for (int attempt = 0; attempt < 200; ++attempt) {
            int port;
            {
                // The lock guards only the shared generator, and the bind test runs outside it.
                std::lock_guard<std::mutex> guard(lock);
                port = std::uniform_int_distribution<int>(low, high)(random);
            }
            if (PortIsFree(port)) return port;
        }
    // No room below the system's range: one of its ports that is free now.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int t = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        socklen_t len = sizeof a;
        // Binding to port 0 makes the system choose a port from its own range, which must then
        // also pass the UDP check; 0 comes back after 50 failures.
        bool named = t >= 0 && bind(t, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                     getsockname(t, reinterpret_cast<sockaddr*>(&a), &len) == 0;
        if (t >= 0) close(t);
        if (named && PortIsFree(ntohs(a.sin_port))) return ntohs(a.sin_port);
    }
    return 0;
}

std::int64_t PeakMemory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
    return -1;
}

bool ResetPeakMemory() {
    // Writing 5 to clear_refs resets the process's peak resident size, so a later PeakMemory
    // measures from here; the result is false when the file cannot be opened.
    return bool(std::ofstream("/proc/self/clear_refs") << "5");
}

void CRedWindow::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(r, RGB(200, 20, 20));
    // The count lets a test see how often the window was painted.
    ++paints;
}

} // namespace TestSupport
