// Two real processes of the program: the second start hands its command
// line to the first and ends.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/ProgramStarts.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"
#include "app/Conversion.h"
#include "app/WinAppEx.h"
#include "platform/SingleInstance.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"

namespace {

using namespace ProgramStarts;

size_t CountTorrentCopies() {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(DataFolder()))
        if (e.path().extension() == ".torrent") ++n;
    return n;
}

// Where the running program listens for later starts.
sockaddr_un HandOverAddress() {
    const std::string path = TestSupport::TempRoot() + "/run/Trelvanix/Trelvanix.sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

bool SendRaw(const std::string& bytes) {
    const sockaddr_un addr = HandOverAddress();
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    bool ok = connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    if (ok) ok = send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    close(s);
    return ok;
}

// A first instance for later starts to reach, with the settings of a
// program that saves its torrents into `folder` without asking.
void StartFirstInstance(TestSupport::CChildProcess& first, std::string& folder) {
    folder = TestSupport::TempRoot() + "/x";
    std::filesystem::create_directories(folder);
    WriteProgramSettings(folder);
    ASSERT_TRUE(Start(first, {}));
    ASSERT_TRUE(WaitUntilUp(first)) << "the first instance did not come up";
}

// The first instance still runs after the later starts, and closes cleanly.
void EndFirstInstance(TestSupport::CChildProcess& first) {
    EXPECT_EQ(first.WaitExit(0), -1) << "the first instance ended";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(60000), 0);
}

// The state letter of a process's main thread in /proc ('T': stopped).
char ProcessState(pid_t pid) {
    const std::string stat = TestSupport::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')'); // after the command name, which may hold anything
    return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
}

// Stops a running program as a frozen one would be, and lets it go on
// when the test is over, however it ends.
class CHeldProcess {
public:
    explicit CHeldProcess(TestSupport::CChildProcess& p) : m_process(p) {}
    ~CHeldProcess() { Release(); }
    bool Hold() {
        m_held = m_process.Signal(SIGSTOP);
        return m_held && TestSupport::WaitUntil([&] { return ProcessState(m_process.Pid()) == 'T'; });
    }
    void Release() {
        if (m_held) m_process.Signal(SIGCONT);
        m_held = false;
    }

private:
    TestSupport::CChildProcess& m_process;
    bool m_held = false;
};

// Connections that wait on the hand-over socket until none more fits: a
// connect then fails at once with EAGAIN. Empty when the connects failed
// for another reason.
std::vector<int> FillWaitingConnections() {
    const sockaddr_un addr = HandOverAddress();
    std::vector<int> waiting;
    for (;;) {
        int s = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (s >= 0 && connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            waiting.push_back(s);
            continue;
        }
        const int error = errno;
        if (s >= 0) close(s);
        if (error == EAGAIN) return waiting;
        for (int w : waiting)
            close(w);
        ADD_FAILURE() << "connect: " << std::strerror(error);
        return {};
    }
}

} // namespace

TEST(SingleInstance, SecondStartHandsOverItsCommandLine) {
    // The program's settings: a port of the system's choice and an automatic
    // save folder (no dialog).
    std::string folder = TestSupport::TempRoot() + "/x";
    std::filesystem::create_directories(folder);
    WriteProgramSettings(folder);
    // The running program's folder holds a torrent of the same name as the
    // one a later start names relative to its own folder.
    const std::string firstFolder = folder + "/first", laterFolder = folder + "/later";
    std::filesystem::create_directories(firstFolder);
    std::filesystem::create_directories(laterFolder);
    WriteTorrent(firstFolder + "/rel.torrent", "the running program's");
    WriteTorrent(laterFolder + "/rel.torrent", "the later start's");
    TestSupport::CChildProcess first;
    ASSERT_TRUE(Start(first, {}, TestSupport::SChildOptions{firstFolder, {}, false}));
    ASSERT_TRUE(WaitUntilUp(first)) << "the first instance did not come up";
    constexpr int kExitMs = 60000;

    // A quoted path with a blank and an upper-case suffix arrives unchanged,
    // quotes removed, and is added (its copy lands in the data folder).
    WriteTorrent(folder + "/a b.TORRENT");
    std::string quoted = "\"" + folder + "/a b.TORRENT\"";
    TestSupport::CChildProcess second;
    ASSERT_TRUE(Start(second, {quoted}));
    EXPECT_EQ(second.WaitExit(kExitMs), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "a b.TORRENT.torrent"));

    // Two arguments travel as one path.
    WriteTorrent(folder + "/a.txt b.torrent");
    TestSupport::CChildProcess third;
    ASSERT_TRUE(Start(third, {folder + "/a.txt", "b.torrent"}));
    EXPECT_EQ(third.WaitExit(kExitMs), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "a.txt b.torrent"));

    // No arguments: nothing is added.
    size_t before = CountTorrentCopies();
    TestSupport::CChildProcess fourth;
    ASSERT_TRUE(Start(fourth, {}));
    EXPECT_EQ(fourth.WaitExit(kExitMs), 0);
    // Malformed hand-overs are refused without harm.
    EXPECT_TRUE(SendRaw(std::string(5000, 'a')));
    EXPECT_TRUE(SendRaw(std::string("x\0y.torrent", 11)));
    EXPECT_TRUE(SendRaw("\xFF\xFE.torrent"));
    // More than 4096 bytes only raises the window.
    TestSupport::CChildProcess fifth;
    ASSERT_TRUE(Start(fifth, {std::string(5000, 'z') + ".torrent"}));
    EXPECT_EQ(fifth.WaitExit(kExitMs), 0);
    // A path longer than an atom name (255 characters) is handed over whole.
    std::string deep = folder + "/" + std::string(200, 'd') + "/" + std::string(200, 'e');
    std::filesystem::create_directories(deep);
    WriteTorrent(deep + "/long.torrent");
    TestSupport::CChildProcess sixth;
    ASSERT_TRUE(Start(sixth, {deep + "/long.torrent"}));
    EXPECT_EQ(sixth.WaitExit(kExitMs), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "long.torrent"));
    // A command line that does not end in ".torrent" (a magnet link, a web
    // address) is ignored without a word.
    const std::string magnetHash = "0123456789ABCDEF0123456789ABCDEF01234567";
    for (const std::string& link :
         {"magnet:?xt=urn:btih:" + magnetHash + "&dn=m", std::string("http://127.0.0.1:9/get?x.torrent=1")}) {
        TestSupport::CChildProcess ignored;
        ASSERT_TRUE(Start(ignored, {link}));
        EXPECT_EQ(ignored.WaitExit(kExitMs), 0);
    }
    // A path relative to the later start's folder names that folder's file,
    // not the running program's file of the same name.
    TestSupport::CChildProcess relative;
    ASSERT_TRUE(Start(relative, {"./rel.torrent"}, TestSupport::SChildOptions{laterFolder, {}, false}));
    EXPECT_EQ(relative.WaitExit(kExitMs), 0);
    ASSERT_TRUE(WaitForFile(DataFolder() + "rel.torrent"));
    EXPECT_EQ(TestSupport::ReadBytes(DataFolder() + "rel.torrent"),
              TestSupport::ReadBytes(laterFolder + "/rel.torrent"));
    // ".." after a symbolic link of the later start's folder leads beside
    // the link's target, as the later start's own file system has it.
    std::filesystem::create_directories(folder + "/elsewhere/sub");
    std::filesystem::create_directory_symlink(folder + "/elsewhere/sub", laterFolder + "/link");
    WriteTorrent(folder + "/elsewhere/linked.torrent", "beside the link's target");
    WriteTorrent(laterFolder + "/linked.torrent", "beside the link");
    TestSupport::CChildProcess throughLink;
    ASSERT_TRUE(
        Start(throughLink, {"link/../linked.torrent"}, TestSupport::SChildOptions{laterFolder, {}, false}));
    EXPECT_EQ(throughLink.WaitExit(kExitMs), 0);
    ASSERT_TRUE(WaitForFile(DataFolder() + "linked.torrent"));
    EXPECT_EQ(TestSupport::ReadBytes(DataFolder() + "linked.torrent"),
              TestSupport::ReadBytes(folder + "/elsewhere/linked.torrent"));
    EXPECT_EQ(CountTorrentCopies(), before + 3);
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + magnetHash + ".Torrent"));
    const std::wstring log = MainLog();
    EXPECT_EQ(log.find(L"download failed"), std::wstring::npos);
    EXPECT_EQ(log.find(L"magnet"), std::wstring::npos);
    EXPECT_EQ(first.WaitExit(0), -1) << "the first instance ended";

    // SIGTERM closes through the program's own close, which marks a complete shutdown.
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(kExitMs), 0);
    std::string reg = TestSupport::ReadBytes(TestSupport::TempRoot() + "/config/Brenvolt/Trelvanix.reg");
    std::wstring regText = reg.size() > 2 ? TextCodec::DecodeUtf16Le(reg.substr(2)) : L"";
    EXPECT_NE(regText.find(L"\"Complete Shutdown\"=dword:00000001"), std::wstring::npos);

    // With the first instance gone, a new start is a first instance again:
    // it comes up (its window with the timer's title) and stays until it is
    // told to close.
    TestSupport::CChildProcess again;
    ASSERT_TRUE(Start(again, {}));
    ASSERT_TRUE(WaitUntilUp(again));
    EXPECT_EQ(again.WaitExit(0), -1);
    again.Signal(SIGTERM);
    EXPECT_EQ(again.WaitExit(kExitMs), 0);
}

// A file manager opens many files at once while the running program is
// busy (held here): every later start ends at once, its hand-over waiting
// for the program, and once the program goes on, the hand-overs are read in
// one pass and every file is added, each once, "A.torrent" and "a.torrent"
// among them.
TEST(SingleInstance, ManyFilesOpenedAtOnceWhileTheProgramIsBusyAreAllAdded) {
    std::string folder;
    TestSupport::CChildProcess first;
    ASSERT_NO_FATAL_FAILURE(StartFirstInstance(first, folder));
    std::vector<std::string> names = {"A.torrent", "a.torrent"};
    for (int i = 0; i < 18; ++i)
        names.push_back("many-" + std::to_string(i) + ".torrent");
    for (const std::string& name : names)
        WriteTorrent(folder + "/" + name);
    const size_t before = CountTorrentCopies();

    CHeldProcess held(first);
    ASSERT_TRUE(held.Hold());
    std::vector<std::unique_ptr<TestSupport::CChildProcess>> starts;
    for (const std::string& name : names) {
        starts.push_back(std::make_unique<TestSupport::CChildProcess>());
        ASSERT_TRUE(Start(*starts.back(), {folder + "/" + name}, TestSupport::SChildOptions{{}, {}, true}));
    }
    for (auto& later : starts)
        EXPECT_EQ(later->WaitExit(60000), 0) << later->Output();
    EXPECT_EQ(ProcessState(first.Pid()), 'T') << "the program went on before the starts ended";
    held.Release();
    TestSupport::WaitUntil([&] {
        return std::all_of(names.begin(), names.end(), [](const std::string& name) {
            return std::filesystem::exists(DataFolder() + name);
        });
    });
    for (const std::string& name : names) {
        EXPECT_TRUE(std::filesystem::exists(DataFolder() + name)) << name;
        EXPECT_EQ(TestSupport::ReadBytes(DataFolder() + name), TestSupport::ReadBytes(folder + "/" + name))
            << name;
    }
    EXPECT_EQ(CountTorrentCopies(), before + names.size());
    EndFirstInstance(first);
}

// A later start that finds the running program frozen, with no room left
// among the connections waiting for it, gives up after a short time: it says
// so on its error output and ends with a failure code, without becoming a
// second running program. Once the program goes on, later starts reach it
// again.
TEST(SingleInstance, ALaterStartGivesUpOnAFrozenProgram) {
    std::string folder;
    TestSupport::CChildProcess first;
    ASSERT_NO_FATAL_FAILURE(StartFirstInstance(first, folder));

    CHeldProcess held(first);
    ASSERT_TRUE(held.Hold());
    const std::vector<int> waiting = FillWaitingConnections();
    ASSERT_FALSE(waiting.empty());
    const std::string frozen = folder + "/frozen.torrent";
    WriteTorrent(frozen);
    TestSupport::CChildProcess later;
    ASSERT_TRUE(Start(later, {frozen}, TestSupport::SChildOptions{{}, {}, true}));
    EXPECT_EQ(later.WaitExit(60000), 1) << later.Output();
    EXPECT_NE(later.Output().find("Trelvanix: the running program did not answer within 5 seconds (it may be "
                                  "frozen), so it was not given: " +
                                  frozen + "\n"),
              std::string::npos)
        << later.Output();
    EXPECT_EQ(later.Output().find("cannot reach"), std::string::npos) << later.Output();

    for (int w : waiting)
        close(w);
    held.Release();
    const std::string thawed = folder + "/thawed.torrent";
    WriteTorrent(thawed);
    TestSupport::CChildProcess again;
    ASSERT_TRUE(Start(again, {thawed}));
    EXPECT_EQ(again.WaitExit(60000), 0);
    EXPECT_TRUE(WaitForFile(DataFolder() + "thawed.torrent"));
    EXPECT_FALSE(std::filesystem::exists(DataFolder() + "frozen.torrent"));
    EndFirstInstance(first);
}

// Without its hand-over socket the program runs all the same, and says why
// later starts cannot reach it; a later start says so too.
TEST(SingleInstance, AHandOverSocketThatCannotBeMadeIsLogged) {
    const std::string folder = TestSupport::TempRoot() + "/x";
    std::filesystem::create_directories(folder);
    WriteProgramSettings(folder);
    // Where the socket belongs stands a folder that is not empty: it can be
    // neither removed nor bound to.
    const std::string runtime = TestSupport::TempRoot() + "/blocked-run";
    const std::string socketPath = runtime + "/Trelvanix/Trelvanix.sock";
    std::filesystem::create_directories(socketPath + "/inside");
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::permissions(runtime + "/Trelvanix", std::filesystem::perms::owner_all);
    const TestSupport::SChildOptions options{{}, {"XDG_RUNTIME_DIR=" + runtime}, true};
    TestSupport::CChildProcess first;
    ASSERT_TRUE(Start(first, {}, options));
    ASSERT_TRUE(WaitUntilUp(first)) << first.Output();
    EXPECT_TRUE(TestSupport::WaitUntil([&] {
        return first.Output().find("cannot listen for later starts at '" + socketPath + "'") !=
               std::string::npos;
    })) << first.Output();

    WriteTorrent(folder + "/later.torrent");
    TestSupport::CChildProcess later;
    ASSERT_TRUE(Start(later, {folder + "/later.torrent"}, options));
    EXPECT_EQ(later.WaitExit(60000), 0);
    EXPECT_NE(later.Output().find("cannot reach the running instance at '" + socketPath + "'"),
              std::string::npos)
        << later.Output();
    EXPECT_EQ(first.WaitExit(0), -1) << "the first instance ended";
    first.Signal(SIGTERM);
    EXPECT_EQ(first.WaitExit(60000), 0);
}

// Only a held lock means that another instance runs: a lock that cannot be
// made ends the start with a message naming the folder and a failure code.
TEST(SingleInstance, ALockThatCannotBeMadeIsReported) {
    const std::string notAFolder = TestSupport::TempRoot() + "/runtime-file";
    TestSupport::WriteBytes(notAFolder, "a file where the runtime folder should be");
    TestSupport::CChildProcess p;
    // Without a display the message goes to the error output.
    ASSERT_TRUE(
        Start(p, {}, TestSupport::SChildOptions{{}, {"XDG_RUNTIME_DIR=" + notAFolder, "DISPLAY="}, true}));
    EXPECT_EQ(p.WaitExit(60000), 1);
    const std::string out = p.Output();
    EXPECT_NE(out.find("Trelvanix cannot start: cannot create the folder '" + notAFolder + "/Trelvanix/'"),
              std::string::npos)
        << out;
}

// ---- the command line as a running instance reads it ----

TEST(HandOver, ARelativePathIsMadeAbsoluteInTheStartsFolder) {
    struct Case {
        const wchar_t* tail;
        const wchar_t* absolute;
    } cases[] = {
        {L"a.torrent", L"/w/d/a.torrent"},
        {L"\"a b.TORRENT\"", L"/w/d/a b.TORRENT"},
        {L"./x/../y.torrent", L"/w/d/./x/../y.torrent"},
        {L"../up.torrent", L"/w/d/../up.torrent"},
        {L"link/../x.torrent", L"/w/d/link/../x.torrent"},
        {L"/abs/a.torrent", L"/abs/a.torrent"},
        {L"\"/abs/q.torrent\"", L"/abs/q.torrent"},
        {L"a.txt b.torrent", L"/w/d/a.txt b.torrent"},
        {L"", L""},
        {L"\"\"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AbsoluteCommandLine(c.tail, L"/w/d"), CStringW(c.absolute)) << WideToUtf8(c.tail);
    // A path is always one: the whole text.
    EXPECT_EQ(AbsoluteCommandLine(L"rel.torrent", L"/w/d/"), L"/w/d/rel.torrent");
}

// ".." after a symbolic link leads to the parent of the link's target: the
// joined path names the file the start meant, not the one beside the link.
TEST(HandOver, ARelativePathThroughASymbolicLinkNamesTheFileTheStartMeant) {
    const std::string root = TestSupport::MakeTempDir("link");
    std::filesystem::create_directories(root + "work");
    std::filesystem::create_directories(root + "elsewhere/sub");
    std::filesystem::create_directory_symlink(root + "elsewhere/sub", root + "work/link");
    TestSupport::WriteBytes(root + "work/x.torrent", "beside the link");
    TestSupport::WriteBytes(root + "elsewhere/x.torrent", "beside the link's target");
    const CStringW path = AbsoluteCommandLine(L"link/../x.torrent", TestSupport::Wide(root + "work"));
    EXPECT_EQ(TestSupport::ReadBytes(WideToUtf8(path)), "beside the link's target") << WideToUtf8(path);
}

// ---- the hand-over's decoder and the sender check, without a second process ----

TEST(HandOver, TheDecoderTakesOnlyShortPrintableUtf8) {
    const std::string e9 = "\xC3\xA9";           // é, two bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // U+1D11E, four bytes, one character
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
    } cases[] = {
        {"a path", "/home/u/a b.torrent", true},
        {"non-ASCII characters", "/t/" + e9 + clef + ".torrent", true},
        {"255 characters", std::string(255, 'z'), true},
        {"256 characters (longer than an atom name)", std::string(256, 'z'), true},
        {"255 four-byte characters",
         [&] {
             std::string s;
             for (int i = 0; i < 255; ++i)
                 s += clef;
             return s;
         }(),
         true},
        {"256 four-byte characters",
         [&] {
             std::string s;
             for (int i = 0; i < 256; ++i)
                 s += clef;
             return s;
         }(),
         true},
        {"nothing (only brings the window forward)", "", true},
        {"a NUL byte", std::string("x\0y.torrent", 11), false},
        {"binary data", std::string("\x00\x01\x02\xFF\xFE\x80", 6), false},
        {"a tab", "a\tb", false},
        {"a line feed", "a\nb", false},
        {"a carriage return", "a\rb", false},
        {"an escape", "a\x1B[2Jb", false},
        {"a delete",
         "a\x7F"
         "b",
         false},
        {"a lone continuation byte",
         "a\x80"
         "b",
         false},
        {"Latin-1 bytes", "caf\xE9", false},
        {"an overlong slash",
         "a\xC0\xAF"
         "b",
         false},
        {"an encoded surrogate",
         "a\xED\xA0\x80"
         "b",
         false},
        {"a cut-off sequence", "a\xE2\x82", false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
        {"4095 bytes", std::string(4095, 'a'), true},
        {"4096 bytes (4096 characters)", std::string(4096, 'a'), false},
        {"4097 bytes", std::string(4097, 'a'), false},
    };
    for (const Case& c : cases) {
        CStringW text = L"unchanged";
        Platform::ForegroundGrant grant;
        EXPECT_EQ(Platform::DecodeHandOver(c.bytes, text, grant), c.taken) << c.what;
        if (c.taken) {
            EXPECT_EQ(TextCodec::EncodeUtf8(text.str()), c.bytes) << c.what;
            EXPECT_TRUE(grant.Empty()) << c.what;
        }
    }
}

// What follows the command line: the later start's right to bring the
// window forward.
TEST(HandOver, TheRightToComeForwardFollowsTheCommandLine) {
    using Platform::ForegroundGrant;
    const std::string nul(1, '\0');
    const std::string id = "launcher-4242-host-Trelvanix-3_TIME123456";
    struct Case {
        const char* what;
        std::string bytes;
        bool taken;
        std::string text;
        ForegroundGrant grant;
    } cases[] = {
        {"a path, an id and a time",
         "/t/a.torrent" + nul + "startup-id=" + id + nul + "time=123456",
         true,
         "/t/a.torrent",
         {id, 123456}},
        {"only a time", "/t/a.torrent" + nul + "time=4294967295", true, "/t/a.torrent", {"", 4294967295u}},
        {"no command line", nul + "time=77", true, "", {"", 77}},
        {"a field of a later version",
         "/t/a.torrent" + nul + "colour=blue" + nul + "time=5",
         true,
         "/t/a.torrent",
         {"", 5}},
        {"an id of 255 bytes",
         "a" + nul + "startup-id=" + std::string(255, 'i'),
         true,
         "a",
         {std::string(255, 'i'), 0}},
        {"an id of 256 bytes", "a" + nul + "startup-id=" + std::string(256, 'i'), false, "", {}},
        {"an empty id", "a" + nul + "startup-id=", false, "", {}},
        {"an id with a control character", "a" + nul + "startup-id=x\ny", false, "", {}},
        {"a time of 0", "a" + nul + "time=0", false, "", {}},
        {"a time beyond 32 bits", "a" + nul + "time=4294967296", false, "", {}},
        {"a time with a sign", "a" + nul + "time=-5", false, "", {}},
        {"a time with trailing text", "a" + nul + "time=5x", false, "", {}},
        {"a time with a leading zero", "a" + nul + "time=05", false, "", {}},
        {"two times", "a" + nul + "time=5" + nul + "time=6", false, "", {}},
        {"two ids", "a" + nul + "startup-id=x" + nul + "startup-id=y", false, "", {}},
        {"an empty field", "a" + nul + nul + "time=5", false, "", {}},
        {"a trailing NUL", "a" + nul + "time=5" + nul, false, "", {}},
        {"a field without a name", "a" + nul + "junk", false, "", {}},
        {"a command line with a control character", "a\tb" + nul + "time=5", false, "", {}},
        {"a command line of 4096 bytes", std::string(4096, 'a') + nul + "time=5", false, "", {}},
        {"more than the fields' bound",
         "a" + nul + "startup-id=x" + nul + "note=" + std::string(Platform::kMaxHandOverTrailerBytes, 'n'),
         false,
         "",
         {}},
    };
    for (const Case& c : cases) {
        CStringW text = L"unchanged";
        ForegroundGrant grant{"unchanged", 1};
        EXPECT_EQ(Platform::DecodeHandOver(c.bytes, text, grant), c.taken) << c.what;
        if (!c.taken) continue;
        EXPECT_EQ(TextCodec::EncodeUtf8(text.str()), c.text) << c.what;
        EXPECT_EQ(grant.startupId, c.grant.startupId) << c.what;
        EXPECT_EQ(grant.userTime, c.grant.userTime) << c.what;
    }
    // What a start sends is what a running instance reads; a start of an
    // older version sends the command line alone.
    for (const ForegroundGrant& g :
         {ForegroundGrant{id, 123456}, ForegroundGrant{"", 9}, ForegroundGrant{}}) {
        const std::string bytes = Platform::EncodeHandOver("/t/\xC3\xA9.torrent", g);
        CStringW text;
        ForegroundGrant back{"unchanged", 1};
        ASSERT_TRUE(Platform::DecodeHandOver(bytes, text, back)) << g.startupId;
        EXPECT_EQ(text, L"/t/\u00E9.torrent");
        EXPECT_EQ(back, g);
        if (g.Empty()) {
            EXPECT_EQ(bytes, "/t/\xC3\xA9.torrent");
        }
    }
    // The largest message a start of ours makes fits the running instance's bound.
    const std::string largest = Platform::EncodeHandOver(
        std::string(Platform::kMaxHandOverBytes, 'a'),
        ForegroundGrant{std::string(Platform::kMaxStartupIdBytes, 'i'), 4294967295u});
    std::string read;
    EXPECT_TRUE(Platform::AppendHandOverBytes(read, largest.data(), largest.size()));
}

TEST(HandOver, AtMost4608BytesAreReadInAnyPieces) {
    // 4096 bytes of command line and 512 of what follows it.
    constexpr size_t kMost = Platform::kMaxHandOverBytes + Platform::kMaxHandOverTrailerBytes;
    EXPECT_EQ(kMost, 4608u);
    std::string bytes;
    const std::string piece(512, 'p');
    for (int i = 0; i < 9; ++i)
        EXPECT_TRUE(Platform::AppendHandOverBytes(bytes, piece.data(), piece.size()));
    EXPECT_EQ(bytes.size(), kMost);
    // One byte more is refused and leaves what was read as it was.
    EXPECT_FALSE(Platform::AppendHandOverBytes(bytes, "x", 1));
    EXPECT_EQ(bytes, std::string(kMost, 'p'));

    std::string big;
    EXPECT_FALSE(Platform::AppendHandOverBytes(big, std::string(kMost + 1, 'a').data(), kMost + 1));
    EXPECT_TRUE(big.empty());
    EXPECT_TRUE(Platform::AppendHandOverBytes(big, std::string(kMost, 'a').data(), kMost));
}

namespace {

// A listening Unix socket in the abstract namespace (no file, so another
// user may connect to it too).
int ListenAbstract(const std::string& name, sockaddr_un& addr, socklen_t& len) {
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr = {};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(s, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(s, 4) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Connects to addr from a child process that first becomes uid (when it is
// not this process's uid); the accepted connection's descriptor.
int AcceptFromChildAs(uid_t uid) {
    sockaddr_un addr;
    socklen_t len;
    int listener =
        ListenAbstract("trelvanix-test-" + std::to_string(getpid()) + "-" + std::to_string(uid), addr, len);
    if (listener < 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        if (uid != getuid() && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(3);
        int c = socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(c, reinterpret_cast<sockaddr*>(&addr), len) != 0) _exit(4);
        char b;
        (void)!read(c, &b, 1); // until the test closes its end
        _exit(0);
    }
    int accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    close(listener);
    return accepted;
}

} // namespace

TEST(HandOver, OnlyTheSameUsersSenderIsHeard) {
    int same = AcceptFromChildAs(getuid());
    ASSERT_GE(same, 0);
    EXPECT_TRUE(Platform::IsSameUserPeer(same));
    close(same);
    wait(nullptr);
    // Not a socket: nothing can be told, so nothing is heard.
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    EXPECT_FALSE(Platform::IsSameUserPeer(p[0]));
    close(p[0]);
    close(p[1]);
    if (getuid() != 0) GTEST_SKIP() << "another user's sender needs root to be made";
    int other = AcceptFromChildAs(65534); // nobody
    ASSERT_GE(other, 0);
    EXPECT_FALSE(Platform::IsSameUserPeer(other));
    close(other);
    wait(nullptr);
}
