/*
 * Tests how the host reads its settings from a CWinApp profile into STorrentAnzeigeSettings and
 * STorrentDefaults. Values are written into the profile, both readers run, and the test checks the
 * defaults, clamps and fallbacks that come out. It also checks the main window rectangle, the
 * underscore switch, and how the data folder is created and given private modes under
 * XDG_DATA_HOME. Each case builds a fresh fixture, so a value written in one case does not carry
 * into the next.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "host/TorrentSettings.h"
#include "app/TrelvanixProgramm.h"
#include "app/Conversion.h"
#include "app/UTF16File.h"
#include "platform/Paths.h"
#include "platform/WinApp.h"

#include <cstdlib>
#include <sys/stat.h>

namespace {

// Holds one profile and the two settings structs that the readers fill.
struct Fixture {
    CWinApp app{L"SettingsTest"};
    STorrentAnzeigeSettings s;
    STorrentDefaults d;
    // Runs the load reader and then the apply reader on the same profile and structs.
    void Read() {
        ReadLoadSettings(app, s);
        ReadApplySettings(app, s, d);
    }
};

} // namespace

TEST(Settings, FreshProfileDefaults) {
    Fixture f;
    f.Read();
    EXPECT_EQ(f.s.nIntervall, 500);
    // The default session upload limit is the default upload rate of 10240 less the default DHT
    // share of 3072, which gives 7168.
    EXPECT_EQ(f.d.nSessionUploadLimit, 10240 - 3072);
    EXPECT_EQ(f.d.nSessionDownloadLimit, -1);
    // The default ports form two ranges of five, 1500–1504 and 1510–1514, with the DHT port 1505
    // between them.
    EXPECT_EQ(f.s.nMinPort, 1500);
    EXPECT_EQ(f.s.nMaxPort, 1504);
    EXPECT_EQ(f.s.nMinPort2, 1510);
    EXPECT_EQ(f.s.nMaxPort2, 1514);
    EXPECT_EQ(f.s.nDHTPort, 1505);
    EXPECT_FALSE(f.s.bUseDatabase);
    EXPECT_EQ(f.s.strDatabaseUser, L"Trelvanix");
    EXPECT_EQ(f.s.nDatabasePort, 3306);
    // Of the eight extension flags, only bTXDB and bLTSmartBan are off by default. The index is
    // streamed so that a failure names the flag.
    bool ext[] = {f.s.bLTChat, f.s.bTXPex, f.s.bUTPex, f.s.bUTMetadata, f.s.bLTMetadata, f.s.bTXDB, f.s.bLTSmartBan, f.s.bLTTex};
    bool want[] = {true, true, true, true, true, false, false, true};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ext[i], want[i]) << i;
    EXPECT_EQ(f.d.nSeedingTime, 7200000);
    EXPECT_EQ(f.d.nSeedingMode, 0);
    EXPECT_DOUBLE_EQ(f.d.dSeedingRatio, 2.0);
    EXPECT_DOUBLE_EQ(f.d.dPeerRatio, 0.0);
    EXPECT_EQ(f.d.nUploadLimit, -1);
    EXPECT_EQ(f.d.nDownloadLimit, -1);
    EXPECT_EQ(f.s.nASDMode, 2);
    EXPECT_EQ(f.s.nMaxActiveTorrent, 4);
    EXPECT_EQ(f.s.nMaxUploadsPerTorrent, 4);
    EXPECT_EQ(f.s.nMaxConnections, 100);
    EXPECT_EQ(f.s.nHalfOpenConnections, 7);
    EXPECT_EQ(f.s.nEncryption, 1);
    EXPECT_EQ(f.s.nDiskCacheSize, 8);
    EXPECT_EQ(f.s.nLastPriority, 1);
    EXPECT_TRUE(f.s.bCompleteShutdown);
    EXPECT_EQ(f.s.peerProxy.type, SProxySettings::none);
    EXPECT_EQ(f.s.webProxy.port, 8080);
    // Not the working folder: a first torrent whose top folder is ".config"
    // would be saved into the home folder's own.
    EXPECT_EQ(f.s.strLastDestination, GetDownloadsFolder());
    EXPECT_EQ(f.s.strASDSingle.Right(1), L"/");
}

TEST(Settings, SessionLimitClamps) {
    // The session limit is the connection rate less the DHT share, with 2048 as the floor. For
    // example, 10240−3072=7168, and 4000−3072=928, which is raised to 2048. A rate of -1 stays
    // unlimited. A download of 0 also becomes -1, but an upload of 0 is raised to 2048.
    struct Case {
        int upload, download, dhtUp, dhtDown;
        int wantUp, wantDown;
    } cases[] = {
        {1000, -1, 3072, 3072, 2048, -1}, {0, 0, 3072, 3072, 2048, -1}, {-1, -1, 3072, 3072, -1, -1},
        {10240, 4000, 3072, 3072, 7168, 2048}, {10240, 20000, 3072, 3072, 7168, 16928}, {50000, 20000, 0, 0, 50000, 20000},
        {10240, 20000, -1, -1, 2048, 2048}, // a DHT share stored as -1 reads as 4294967295
    };
    for (const auto& c : cases) {
        Fixture f;
        f.app.WriteProfileInt(L"Connection", L"MaxUploadRate", c.upload);
        f.app.WriteProfileInt(L"Connection", L"MaxDownloadRate", c.download);
        f.app.WriteProfileInt(L"DHT", L"MaxDHTUploadRate", c.dhtUp);
        f.app.WriteProfileInt(L"DHT", L"MaxDHTDownloadRate", c.dhtDown);
        f.Read();
        EXPECT_EQ(f.d.nSessionUploadLimit, c.wantUp) << c.upload << "/" << c.dhtUp;
        EXPECT_EQ(f.d.nSessionDownloadLimit, c.wantDown) << c.download << "/" << c.dhtDown;
    }
}

TEST(Settings, RatiosModesAndTexts) {
    // An unparsable text keeps the seeding default of 2.0 and gives a peer ratio of 0. A leading
    // number is read past spaces and trailing text. A peer ratio of 0.5 is raised to 1.0, while 0
    // stays 0.
    struct Ratio {
        const wchar_t* text;
        double peer;
        double seeding;
    } ratios[] = {{L"0.5", 1.0, 0.5}, {L"0", 0.0, 0.0}, {L"abc", 0.0, 2.0}, {L"3", 3.0, 3.0}, {L" 1.25x", 1.25, 1.25}};
    for (const auto& r : ratios) {
        Fixture f;
        f.app.WriteProfileStringW(L"Torrents", L"PeerRatio", r.text);
        f.app.WriteProfileStringW(L"Torrents", L"SeedingRatio", r.text);
        f.Read();
        EXPECT_DOUBLE_EQ(f.d.dPeerRatio, r.peer) << r.text;
        EXPECT_DOUBLE_EQ(f.d.dSeedingRatio, r.seeding) << r.text;
    }
    // Out-of-range modes such as 7, -1 and 3 fall back to mode 2.
    for (int mode : {7, -1, 3}) {
        Fixture f;
        f.app.WriteProfileInt(L"Paths", L"ASDMode", mode);
        f.Read();
        EXPECT_EQ(f.s.nASDMode, 2) << mode;
    }
    // A bare drive such as "D:" gets no separator. Any other folder gets exactly one trailing "/",
    // even after a backslash.
    struct Single {
        const wchar_t* in;
        const wchar_t* out;
    } singles[] = {{L"D:", L"D:"}, {L"D:\\x", L"D:\\x/"}, {L"/srv/in", L"/srv/in/"}, {L"/srv/in/", L"/srv/in/"}};
    for (const auto& s : singles) {
        Fixture f;
        f.app.WriteProfileStringW(L"Paths", L"ASDSingle", s.in);
        f.Read();
        EXPECT_EQ(f.s.strASDSingle, s.out);
    }
    struct Proxy {
        const wchar_t* in;
        int type;
    } proxies[] = {{L"socks4", 1}, {L"socks5", 2}, {L"socks5pw", 3}, {L"http", 4}, {L"httppw", 5}, {L"HTTP", 0}, {L"x", 0}};
    for (const auto& p : proxies) EXPECT_EQ(ParseProxyType(p.in), p.type) << p.in;
    Fixture f;
    // An empty database user falls back to the default user. The wide tracker host is stored as
    // its UTF-8 bytes.
    f.app.WriteProfileStringW(L"Database", L"Database User", L"");
    f.app.WriteProfileStringW(L"Proxy", L"TrackerProxyUrl", L"h\u00e9st");
    f.app.WriteProfileInt(L"Proxy", L"TrackerProxyPort", 3128);
    f.app.WriteProfileStringW(L"Proxy", L"TrackerProxyType", L"httppw");
    f.Read();
    EXPECT_EQ(f.s.strDatabaseUser, L"Trelvanix");
    EXPECT_EQ(f.s.trackerProxy.hostname, "h\xC3\xA9st");
    EXPECT_EQ(f.s.trackerProxy.port, 3128);
    EXPECT_EQ(f.s.trackerProxy.type, SProxySettings::http_pw);
}

TEST(Settings, DestinationList) {
    // The destination list skips lines with an empty name or no "=". It trims leading spaces from
    // the path and adds a "/" unless one is already there.
    std::string dir = TestSupport::MakeTempDir("dest");
    {
        CUTF16File out(TestSupport::Wide(dir + "Destinations.txt"), CFile::modeCreate | CFile::modeWrite);
        out.WriteUnicodeString(L"=skipped\r\nMusic=  /m\r\nnoequals\r\nFilms=/f/\r\nX=y\r\n");
    }
    Fixture f;
    f.s.strDataFolder = TestSupport::Wide(dir);
    f.app.WriteProfileInt(L"Paths", L"ASDMode", 1);
    // Only the apply reader runs here, with ASDMode set to 1 and the data folder pointing at the
    // temporary folder that holds the list.
    ReadApplySettings(f.app, f.s, f.d);
    ASSERT_EQ(f.s.destinations.size(), 3u);
    EXPECT_EQ(f.s.destinations[0], std::make_pair(CStringW(L"Music"), CStringW(L"/m/")));
    EXPECT_EQ(f.s.destinations[1], std::make_pair(CStringW(L"Films"), CStringW(L"/f/")));
    // A one-character path such as "y" is left without a separator.
    EXPECT_EQ(f.s.destinations[2], std::make_pair(CStringW(L"X"), CStringW(L"y"))); // one character: no separator
}

// The left and top edges stay at 20. A right or bottom edge that is non-negative but below 40 is
// raised to 40, while negative values are kept. A fresh profile gives 20,20,420,220.
TEST(Settings, WindowPositionClamps) {
    struct Case {
        int right, bottom;
        int wantRight, wantBottom;
    } cases[] = {{10, 39, 40, 40}, {40, 40, 40, 40}, {420, 220, 420, 220}, {-5, -1, -5, -1}};
    for (const auto& c : cases) {
        CWinApp app(L"PosTest");
        app.WriteProfileInt(L"Configuration", L"Pos Right", c.right);
        app.WriteProfileInt(L"Configuration", L"Pos Bottom", c.bottom);
        CRect r = ReadMainWindowRect(app);
        EXPECT_EQ(r.left, 20);
        EXPECT_EQ(r.top, 20);
        EXPECT_EQ(r.right, c.wantRight);
        EXPECT_EQ(r.bottom, c.wantBottom);
    }
    CWinApp fresh(L"PosFresh");
    EXPECT_EQ(ReadMainWindowRect(fresh), CRect(20, 20, 420, 220));
}

TEST(Settings, UnderscoreSwitch) {
    // Only the last path component loses its underscores, so the folder "a_b" keeps its
    // underscores. When the switch is off, names pass through unchanged.
    g_bRemoveUnderscoresFromFileNames = true;
    EXPECT_EQ(RemoveUnderscoresFromFileName(L"/a_b/c_d_e.iso"), L"/a_b/c d e.iso");
    EXPECT_EQ(RemoveUnderscoresFromPath("dir_x/f_1"), "dir_x/f 1");
    g_bRemoveUnderscoresFromFileNames = false;
    EXPECT_EQ(RemoveUnderscoresFromFileName(L"/a_b/c_d"), L"/a_b/c_d");
}

// The data folder the program creates is its owner's alone, the default one
// and a configured one alike; a folder that exists keeps its mode.
TEST(Settings, TheDataFolderIsCreatedPrivate) {
    // Returns the permission bits of a path, or -1 if stat fails.
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const std::string home = TestSupport::MakeTempDir("xdg");
    // XDG_DATA_HOME is process-wide, so it is saved and restored around the call to
    // ResolveDataFolder.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    const CStringW folder = ResolveDataFolder(L"");
    if (saved)
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
    // The default folder is "Trelvanix/Torrents/" under XDG_DATA_HOME, and both levels are created
    // with mode 0700.
    EXPECT_EQ(folder, TestSupport::Wide(home + "Trelvanix/Torrents/"));
    EXPECT_EQ(mode(home + "Trelvanix"), 0700);
    EXPECT_EQ(mode(home + "Trelvanix/Torrents"), 0700);

    // A configured folder that does not exist is created with its parents, and the leaf ends up
    // with mode 0700.
    const std::string configured = TestSupport::MakeTempDir("cfg") + "a/b/Torrents/";
    ASSERT_TRUE(CreateDataFolder(TestSupport::Wide(configured)));
    EXPECT_EQ(mode(configured), 0700);
    // An existing folder keeps its 0750 mode.
    const std::string existing = TestSupport::MakeTempDir("old");
    ::chmod(existing.c_str(), 0750);
    EXPECT_TRUE(CreateDataFolder(TestSupport::Wide(existing)));
    EXPECT_EQ(mode(existing), 0750);
}

// The program's own data folder, made by an earlier version open to all
// (0755), is its owner's alone after the next start: found as the default
// and as the configured folder (which the close writes back). A folder the
// user chose elsewhere keeps its mode.
TEST(Settings, TheProgramsOwnDataFolderIsMadePrivate) {
    auto mode = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
    };
    const std::string home = TestSupport::MakeTempDir("xdg");
    const std::string own = home + "Trelvanix/Torrents/";
    const std::string chosen = TestSupport::MakeTempDir("chosen");
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string before = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", home.c_str(), 1);
    std::filesystem::create_directories(own);
    // The three passes are the default (empty), the program's own folder named explicitly, and a
    // folder chosen elsewhere.
    for (const CStringW& configured : {CStringW(), TestSupport::Wide(own), TestSupport::Wide(chosen)}) {
        SCOPED_TRACE(configured.IsEmpty() ? std::string("the default") : WideToUtf8(configured));
        // Each pass resets all three folders to 0755, so every case starts open.
        for (const std::string& folder : {home + "Trelvanix", own, chosen})
            ::chmod(folder.c_str(), 0755);
        const CStringW folder = ResolveDataFolder(configured);
        // The default and the explicitly named own folder both count as the program's own folder.
        // Both levels are tightened to 0700, while the chosen folder stays 0755.
        const bool isOwn = configured != TestSupport::Wide(chosen);
        EXPECT_EQ(folder, TestSupport::Wide(isOwn ? own : chosen));
        EXPECT_EQ(mode(home + "Trelvanix"), isOwn ? 0700 : 0755);
        EXPECT_EQ(mode(own), isOwn ? 0700 : 0755);
        EXPECT_EQ(mode(chosen), 0755);
    }
    // Restores the caller's XDG_DATA_HOME, or removes it if it was not set.
    if (saved)
        ::setenv("XDG_DATA_HOME", before.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}
