// Naming torrents from outside: typed hashes, links, and .torrent files
// fetched by web address from a real web server on 127.0.0.1
// (tests/support/peers/torrent_http_server.py).
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "host/TorrentDownloadWorker.h"
#include "host/TorrentLinks.h"
#include "host/TorrentNames.h"
#include "platform/HttpFetch.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/TestSupport.h"

using namespace TorrentTestKit;
namespace fs = std::filesystem;

namespace {

std::string Hex(const std::array<std::uint8_t, 20>& h) {
    return InfoHashHex(h.data());
}

} // namespace

TEST(InfoHashText, AcceptsFortyHexDigitsOnly) {
    const std::string upper = "0123456789ABCDEF0123456789ABCDEF01234567";
    struct Case {
        const wchar_t* text;
        bool ok;
        std::string hex;
    } cases[] = {
        {L"0123456789abcdef0123456789abcdef01234567", true, upper},
        {L"  0123456789ABCDEF0123456789ABCDEF01234567  ", true, upper},
        {L"0123456789ABCDEF0123456789ABCDEF01234567 ../../x", true, upper}, // the tail is ignored
        {L"0123456789ABCDEF0123456789ABCDEF012345", false, ""},             // 38 digits
        {L"0123456789ABCDEF0123456789ABCDEF0123456", false, ""},            // 39 digits
        {L"../../x", false, ""},
        {L"", false, ""},
        {L"0123456789ABCDEF0123456789ABCDEF0123456\x0663", false, ""}, // an Arabic-Indic digit
        {L"\xFF10\x31\x32\x33\x34\x35\x36\x37\x38\x39\x41\x42\x43\x44\x45\x46\x30\x31\x32\x33\x34\x35\x36\x37"
         L"\x38\x39"
         L"ABCDEF01234567",
         false, ""},                                      // a full-width zero
        {L"AERUKZ4JVPG66AJDIVTYTK6N54ASGRLH", false, ""}, // the same hash in base32
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 20> h{};
        bool ok = ParseInfoHashText(c.text, h);
        EXPECT_EQ(ok, c.ok) << WideToUtf8(c.text);
        if (ok && c.ok) {
            EXPECT_EQ(Hex(h), c.hex);
        }
    }
}

// The save folder typed beside a hash: a full path, or "~/" taken as the
// home folder; an empty or relative one is refused with its reason.
TEST(TypedSaveFolder, FullPathsAndTheHomeFolderOnly) {
    struct Case {
        const wchar_t* text;
        const wchar_t* home;
        const wchar_t* folder;  // the folder taken, or null when refused
        const wchar_t* problem; // part of the reason given for a refusal
    } cases[] = {
        {L"/srv/down", L"/home/u/", L"/srv/down/", nullptr},
        {L"  /srv/down/  ", L"/home/u/", L"/srv/down/", nullptr},
        {L"~/Downloads", L"/home/u/", L"/home/u/Downloads/", nullptr},
        {L"~/", L"/home/u", L"/home/u/", nullptr},
        {L" ~/a b/ ", L"/home/u/", L"/home/u/a b/", nullptr},
        {L"", L"/home/u/", nullptr, L"No save folder was given."},
        {L"   ", L"/home/u/", nullptr, L"No save folder was given."},
        {L"relative/folder", L"/home/u/", nullptr,
         L"\"relative/folder\" is no full path: it must begin with / or ~/"},
        {L"~", L"/home/u/", nullptr, L"\"~\" is no full path"},
        {L"~other/x", L"/home/u/", nullptr, L"\"~other/x\" is no full path"},
        {L"./x", L"/home/u/", nullptr, L"is no full path"},
        {L"~/x", L"", nullptr, L"The home folder is not known"},
        {L"~/x", L"home/u/", nullptr, L"The home folder is not known"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.text) + " with the home folder " + WideToUtf8(c.home));
        CStringW folder, problem;
        const bool ok = TypedSaveFolder(c.text, c.home, folder, problem);
        EXPECT_EQ(ok, c.folder != nullptr);
        if (c.folder) {
            EXPECT_EQ(folder, c.folder);
            EXPECT_TRUE(problem.IsEmpty()) << WideToUtf8(problem);
        } else {
            EXPECT_NE(problem.Find(c.problem), -1) << WideToUtf8(problem);
        }
    }
}

TEST(TorrentLinks, Kinds) {
    struct Case {
        const wchar_t* text;
        ETorrentLinkKind kind;
    } cases[] = {
        {L"magnet:?xt=urn:btih:0123", ETorrentLinkKind::Magnet},
        {L"MAGNET:?xt", ETorrentLinkKind::Magnet},
        {L"http://127.0.0.1/a", ETorrentLinkKind::Web},
        {L"HTTPS://127.0.0.1/a.torrent", ETorrentLinkKind::Web},
        {L"file:///tmp/a.torrent", ETorrentLinkKind::File},
        {L"\"/tmp/a b.TORRENT\"", ETorrentLinkKind::File},
        {L"ftp://127.0.0.1/a.torrent", ETorrentLinkKind::OtherUri},
        {L"/tmp/x://y.torrent", ETorrentLinkKind::File},
        {L"/tmp/a.txt", ETorrentLinkKind::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ClassifyTorrentLink(c.text), c.kind) << WideToUtf8(c.text);
}

// The first host of a fetch as the fetch reads it, judged by its text: a
// public name is no local first host, whatever it resolves to.
TEST(HttpFetch, TheFirstHostIsReadAsTheFetchReadsIt) {
    struct Case {
        const char* url;
        const char* host;
        bool local;
    } cases[] = {
        {"http://files.example/a.torrent", "files.example", false},
        {"HTTPS://user:secret@Files.Example:8443/a", "Files.Example", false},
        {"http://192.168.1.10/a.torrent", "192.168.1.10", true},
        {"http://[::1]:8080/a", "[::1]", true},
        {"http://localhost/a", "localhost", true},
        {"http://127.1/a", "127.0.0.1", true},
        {"http://files.example@192.168.1.1/a", "192.168.1.1", true},
        {"not an address", "", false},
    };
    for (const Case& c : cases) {
        const std::string host = Platform::UrlHost(c.url);
        EXPECT_EQ(host, c.host) << c.url;
        EXPECT_EQ(IsLocalHostText(host), c.local) << c.url;
    }
}

// A link's tracker and web seed addresses, read as the engine reads them:
// which name a host the link may make us contact.
TEST(TorrentLinks, TrackersAndWebSeedsOfALinkReachOnlyOutsideHosts) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://tracker.example/announce", true},
        {"https://tracker.example:8443/announce?passkey=1", true},
        {"udp://tracker.example:6969/announce", true},
        {"udp://1.2.3.4:6969", true},
        {"http://[2001:db8::1]:8080/announce", true},
        {"http://seed.example/files/", true},
        {"  http://tracker.example/announce", true}, // leading blanks skipped
        {"http://user:secret@tracker.example/announce", true},
        {"http://192.168.1.1/apply.cgi?action=reboot", false},
        {"udp://127.0.0.1:6969/announce", false},
        {"http://10.0.0.138:80/", false},
        {"http://100.64.1.1/", false},
        {"http://169.254.169.254/latest/meta-data/", false},
        {"http://[::1]:6379/", false},
        {"http://[fe80::1]/", false},
        {"http://[::ffff:192.168.1.1]/", false},
        {"http://localhost:8080/announce", false},
        {"http://printer.local/", false},
        {"http://2130706433/", false},
        {"http://0x7f.1/", false},
        {"http://0.0.0.0:8080/", false},
        {"http://224.0.0.1/", false},
        // The host the engine would reach, behind what looks like another.
        {"http://tracker.example:80@192.168.1.1/", false},
        {"http://1.2.3.4:1@127.0.0.1:6379/", false},
        // What the engine cannot read, or a port it cannot use.
        {"http://tracker.example:0/announce", false},
        {"http://tracker.example:/announce", false},
        {"http://tracker.example:65536/announce", false},
        {"http://tracker.example:8x/announce", false},
        {"http://[::1/announce", false},
        {"tracker.example/announce", false},
        {"http:/tracker.example/announce", false},
        {"http://", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsOutsideLinkUrl(c.url), c.allowed) << c.url;
}

TEST(TorrentDownloadFileName, HeaderOrAddressMadeSafe) {
    struct Case {
        std::string disposition, url;
        const wchar_t* name;
    } cases[] = {
        {"attachment; filename=\"x.torrent\"", "http://h/get", L"x.torrent"},
        {"attachment; filename=\"a\\b.torrent\"", "http://h/dl/c.torrent",
         L"c.torrent"}, // backslash: ignored
        {"attachment; filename=\"c:x.torrent\"", "http://h/get.php?id=77", L"77.torrent"},
        {"", "http://h/dl?x", L"x.torrent"},
        {"", "http://h/a%20b.torrent", L"a b.torrent"},
        {"attachment; filename=\"../../up.torrent\"", "http://h/", L"-.--.-up.torrent"},
        {"attachment; filename=\"%2E%2E%2Fup\"", "http://h/", L"-.-up.torrent"},
        {"attachment; filename=\"\"", "http://h/", L"download.torrent"},
        {"", "http://h", L"download.torrent"},
        {"", "http://h/%2E", L"-.torrent"},
        {"attachment; filename=\"unclosed", "http://h/z", L"z.torrent"},
    };
    for (const Case& c : cases) {
        CStringW name = TorrentDownloadFileName(c.disposition, c.url);
        EXPECT_EQ(WideToUtf8(name), WideToUtf8(c.name)) << c.disposition << " " << c.url;
        EXPECT_EQ(name.Find(L'/'), -1);
        EXPECT_NE(name[0], L'.');
    }
}

namespace {

// The web server and a private TMPDIR for the downloads.
struct DownloadFixture : ::testing::Test {
    CChildProcess server;
    std::string folder, tmp, torrentBytes;
    int port = 0, tlsPort = 0;
    std::string oldTmp;
    bool hadTmp = false;

    void SetUp() override {
        folder = TestSupport::MakeTempDir("web");
        tmp = TestSupport::MakeTempDir("tmp");
        if (const char* t = std::getenv("TMPDIR")) {
            hadTmp = true;
            oldTmp = t;
        }
        setenv("TMPDIR", tmp.c_str(), 1);
        MakeFile(folder + "payload.bin", 100000, 3);
        ASSERT_TRUE(MakeTorrent(folder + "payload.bin", folder + "payload.torrent", ""));
        torrentBytes = TestSupport::ReadBytes(folder + "payload.torrent");
        ASSERT_TRUE(
            server.Start({"/usr/bin/python3",
                          TestSupport::SourceDir() + "/tests/support/peers/torrent_http_server.py", folder}));
        std::string line;
        ASSERT_TRUE(server.WaitForLine("PORT", 20000, &line));
        port = std::stoi(line.substr(5));
        ASSERT_TRUE(server.WaitForLine("TLSPORT", 20000, &line));
        tlsPort = std::stoi(line.substr(8));
    }
    void TearDown() override {
        server.Stop();
        if (hadTmp)
            setenv("TMPDIR", oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    std::string Url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }
    size_t TmpEntries() {
        return size_t(std::distance(fs::directory_iterator(tmp), fs::directory_iterator()));
    }

    struct SOutcome {
        std::vector<CStringW> lines;
        std::unique_ptr<CPathInPrivateFolder> file;
        int exitCode = 0;
        bool Logged(const CStringW& text) const {
            for (const CStringW& l : lines)
                if (l == text) return true;
            return false;
        }
        bool LoggedPrefix(const CStringW& text) const {
            for (const CStringW& l : lines)
                if (l.Find(text) == 0) return true;
            return false;
        }
    };
    SOutcome Download(const std::string& url, const std::atomic<bool>& cancel) {
        SOutcome o;
        STorrentDownloadSink sink;
        sink.log = [&](const CStringW& l) { o.lines.push_back(l); };
        sink.finished = [&](std::unique_ptr<CPathInPrivateFolder> f) { o.file = std::move(f); };
        o.exitCode = RunTorrentDownload(TestSupport::Wide(url), cancel, sink);
        return o;
    }
};

} // namespace

TEST_F(DownloadFixture, ServerAnswersEndInTheirOwnFolders) {
    const int closed = FreePort();
    struct Case {
        std::string url;
        const wchar_t* name; // the finished file's name, or null for a failure
        std::wstring line;   // a line the download logs (prefix for failures of the library)
        bool prefix;
    } cases[] = {
        {Url("/cd/x.torrent"), L"x.torrent", L"Download finished, 1 KBytes", false},
        {Url("/cd/a%5Cb.torrent"), L"a-b.torrent", L"", false},
        {Url("/cd/..%2F..%2Fup.torrent"), L"-.--.-up.torrent", L"", false},
        {Url("/cd/%252E%252E%252Fx"), L"-.-x.torrent", L"", false},
        {Url("/get.php?id=77"), L"77.torrent", L"", false},
        {Url("/redirect"), L"moved.torrent", L"", false},
        {Url("/size/5242880"), L"5242880.torrent", L"Download finished, 5120 KBytes", false},
        {Url("/missing"), nullptr, L" download failed (http code 404)", false},
        {Url("/size/5242881"), nullptr, L" torrent file is to big.", false},
        {Url("/chunked/6291456"), nullptr, L" torrent file is to big.", false},
        {Url("/short"), nullptr, L"Download failed. ", true},
        {Url("/loop"), nullptr, L"Download failed. ", true},
        {Url("/tofile"), nullptr, L"Download failed. ", true},
        {"https://127.0.0.1:" + std::to_string(tlsPort) + "/cd/x.torrent", nullptr, L"Download failed. ",
         true},
        {"http://127.0.0.1:" + std::to_string(closed) + "/x.torrent", nullptr,
         L" download failed (no server connection)", false},
    };
    std::atomic<bool> cancel{false};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SOutcome o = Download(c.url, cancel);
        ASSERT_FALSE(o.lines.empty());
        EXPECT_EQ(o.lines.front(), L"Connecting to server ...");
        std::wstring expected = c.line;
        if (!c.name && !c.prefix && expected[0] == L' ') expected = TestSupport::Wide(c.url).str() + expected;
        if (!expected.empty()) {
            bool logged = c.prefix ? o.LoggedPrefix(expected) : o.Logged(expected);
            EXPECT_TRUE(logged) << WideToUtf8(o.lines.back());
        }
        if (c.name) {
            ASSERT_TRUE(o.file);
            EXPECT_EQ(o.exitCode, 1);
            fs::path p(WideToUtf8(*o.file));
            EXPECT_EQ(p.filename().wstring(), c.name);
            // Alone in a private folder of its own, directly in TMPDIR.
            EXPECT_EQ(p.parent_path().parent_path().string() + "/", tmp);
            EXPECT_EQ(fs::status(p.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
            if (c.line.find(L"5120") == std::wstring::npos) {
                EXPECT_EQ(TestSupport::ReadBytes(p.string()), torrentBytes);
            }
            EXPECT_EQ(TmpEntries(), 1u);
            o.file.reset();
        } else {
            EXPECT_FALSE(o.file);
        }
        EXPECT_EQ(TmpEntries(), 0u) << "left behind in " << tmp;
    }
}

TEST_F(DownloadFixture, NamesTheProgramAsAgent) {
    std::atomic<bool> cancel{false};
    SOutcome o = Download(Url("/agent"), cancel);
    ASSERT_TRUE(o.file);
    EXPECT_EQ(TestSupport::ReadBytes(WideToUtf8(*o.file)), "Trelvanix");
}

TEST_F(DownloadFixture, CancelEndsAStalledDownload) {
    std::atomic<bool> cancel{false};
    auto running = std::async(std::launch::async, [&] { return Download(Url("/trickle"), cancel); });
    ASSERT_TRUE(server.WaitForLine("TRICKLE", 20000)) << "the download never started";
    cancel = true;
    ASSERT_EQ(running.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    SOutcome o = running.get();
    EXPECT_FALSE(o.file);
    EXPECT_TRUE(o.Logged(TestSupport::Wide(Url("/trickle")) + L" download cancelled"));
    EXPECT_EQ(TmpEntries(), 0u);
}

// Every connection of a fetch, the first and those of its redirects, is
// offered to the connecting handler with the address it is about to dial,
// also when a redirect names a host: its address after resolution, with the
// number of redirects followed before it. A refused connection ends the
// transfer before any request reaches it.
TEST_F(DownloadFixture, EachConnectionIsOfferedWithTheAddressItDials) {
    const std::string byName = "http://localhost:" + std::to_string(port) + "/get.php?id=1";
    for (const bool allowRedirect : {true, false}) {
        SCOPED_TRACE(allowRedirect ? "allowed" : "refused");
        std::vector<std::pair<std::string, long>> offered;
        bool body = false;
        Platform::SHttpFetchHandlers handlers;
        handlers.body = [&](const char*, size_t) {
            body = true;
            return true;
        };
        handlers.connecting = [&](const std::string& address, long redirects) {
            offered.emplace_back(address, redirects);
            return offered.size() == 1 || allowRedirect;
        };
        const Platform::SHttpFetchResult r = Platform::HttpFetch(Url("/to?" + byName), handlers);
        ASSERT_GE(offered.size(), 2u);
        EXPECT_EQ(offered[0], (std::pair<std::string, long>{"127.0.0.1", 0}));
        // "localhost": its addresses, never the name; after one redirect.
        for (size_t i = 1; i < offered.size(); ++i) {
            EXPECT_TRUE(offered[i].first == "127.0.0.1" || offered[i].first == "::1") << offered[i].first;
            EXPECT_EQ(offered[i].second, 1);
        }
        EXPECT_EQ(r.ok, allowRedirect) << r.error;
        EXPECT_EQ(body, allowRedirect);
        EXPECT_EQ(r.refused, !allowRedirect);
    }
}

// A download that starts on this machine may be redirected within it, also
// to a name of it.
TEST_F(DownloadFixture, ARedirectBetweenLocalHostsIsFollowed) {
    std::atomic<bool> cancel{false};
    SOutcome o =
        Download(Url("/to?http://localhost:" + std::to_string(port) + "/files/local.torrent"), cancel);
    ASSERT_TRUE(o.file) << WideToUtf8(o.lines.back());
    EXPECT_EQ(fs::path(WideToUtf8(*o.file)).filename(), "local.torrent");
}
