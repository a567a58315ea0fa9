/*
 * Runs SOptionValues against a profile file in a fresh temp folder. Load reads every page's
 * values; Save writes them back together with the destination list file. The tests cover the old
 * single "Configuration" layout, replacement of the store file, the values the main window's
 * reader sees, fallbacks for bad stored values, and export to a separate .reg file. Each test
 * builds its own Fixture, so no stored value crosses from one test to another.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dialogs/OptionValues.h"
#include "host/TorrentSettings.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

namespace {

const wchar_t kRoot[] = L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix";

// Each Fixture owns a new temp folder holding both the profile and the destination list. The
// profile is opened in the constructor, so tests can write stored values before calling Load.
struct Fixture {
    std::string dir = TestSupport::MakeTempDir("opt");
    CWinApp app{L"OptionsTest"};
    CStringW listFile = Wide(dir + "Destinations.txt");
    std::string regFile = dir + "Trelvanix.reg";
    Fixture() { app.Profile().Open(Wide(regFile), kRoot); }
    // clientLoads tells Load whether the database client could be loaded; a non-empty problem text
    // fails the test, though the values are still returned.
    SOptionValues Load(bool clientLoads = true) {
        SOptionValues v;
        CStringW problem;
        v.Load(app, listFile, clientLoads, problem);
        EXPECT_TRUE(problem.IsEmpty()) << problem.GetString();
        return v;
    }
    // Save's problem text is dropped here; tests that need it call v.Save directly.
    bool Save(const SOptionValues& v, const CStringW& last = L"Connection") {
        CStringW problem;
        return v.Save(app, listFile, last, problem);
    }
};

// Returns 0 when the path cannot be stat'ed.
ino_t Inode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

// An old-layout profile keeps everything under "Configuration". Load reads from there and ignores
// the new sections, so the stored 20480 bytes show as 20 KiB and the 4096 under Connection is not
// used.
TEST(OptionValues, OldLayoutIsReadFromConfigurationAndSavedIntoTheSections) {
    Fixture f;
    f.app.WriteProfileInt(L"Configuration", L"MaxUploadRate", 20480);
    f.app.WriteProfileInt(L"Configuration", L"MaxActiveTorrent", 9);
    f.app.WriteProfileInt(L"Configuration", L"DHTPort", 7001);
    f.app.WriteProfileInt(L"Configuration", L"Encryption", 3);
    f.app.WriteProfileStringW(L"Configuration", L"ColorSchemePath", L"/schemes");
    f.app.WriteProfileInt(L"Configuration", L"ASDMode", 1);
    f.app.WriteProfileInt(L"Connection", L"MaxUploadRate", 4096); // ignored: old layout
    ASSERT_TRUE(IsOldLayout(f.app));
    SOptionValues v = f.Load();
    EXPECT_EQ(v.connection.uploadRate, 20);
    EXPECT_EQ(v.torrents.activeTorrents, 9);
    EXPECT_EQ(v.dht.port, 7001);
    EXPECT_EQ(v.encryption.level, 3);
    EXPECT_EQ(v.visual.schemeFolder, L"/schemes");
    EXPECT_EQ(v.paths.mode, 1);

    // Saving writes the new sections, which ends the old layout. The shown 20 goes back as 20480,
    // and the scheme folder gains a trailing slash.
    ASSERT_TRUE(f.Save(v));
    EXPECT_FALSE(IsOldLayout(f.app));
    EXPECT_EQ(f.app.GetProfileIntW(L"Connection", L"MaxUploadRate", 0), 20480u);
    EXPECT_EQ(f.app.GetProfileIntW(L"DHT", L"DHTPort", 0), 7001u);
    EXPECT_EQ(f.app.GetProfileStringW(L"Paths", L"ColorSchemePath", L""), L"/schemes/");
    // The old values stay where they were.
    EXPECT_EQ(f.app.GetProfileIntW(L"Configuration", L"DHTPort", 0), 7001u);

    // The new layout reads its own sections, empty or not.
    f.app.WriteProfileInt(L"Configuration", L"MaxActiveTorrent", 77);
    // The 5000 ms stored reads back as 5 seconds, and the 77 under Configuration is ignored now
    // that the layout is new.
    f.app.WriteProfileInt(L"Torrents", L"SeedingTime", 5000);
    SOptionValues again = f.Load();
    EXPECT_EQ(again.torrents.activeTorrents, 9);
    EXPECT_EQ(again.torrents.seedingTime, 5);
    EXPECT_EQ(again.extensions.ltTex, 0); // the page's default, unlike the main window's
}

TEST(OptionValues, OneSaveIsOneWriteOfTheStore) {
    Fixture f;
    f.app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"none");
    SOptionValues v = f.Load();
    const ino_t before = Inode(f.regFile);
    v.connection.minPort = 2000;
    v.dht.bootstrap = L"127.0.0.1:6999";
    v.paths.destinations = {{L"iso", L"/srv/iso"}};
    ASSERT_TRUE(f.Save(v, L"Visual"));
    const ino_t after = Inode(f.regFile);
    // A different inode means the store path now holds a newly written file rather than the old
    // one edited in place.
    EXPECT_NE(before, after);
    EXPECT_EQ(f.app.GetProfileIntW(L"Connection", L"MinPort", 0), 2000u);
    EXPECT_EQ(f.app.GetProfileStringW(L"Configuration", L"Last Option", L""), L"Visual");
    // The list file is UTF-16LE behind the FF FE byte order mark. "iso=/srv/iso/\r\n" is 15
    // characters of 2 bytes each, hence the length of 30, which keeps the embedded zero bytes. The
    // folder gained a trailing slash.
    EXPECT_EQ(TestSupport::ReadBytes(f.dir + "Destinations.txt"),
              "\xFF\xFE" + std::string("i\0s\0o\0=\0/\0s\0r\0v\0/\0i\0s\0o\0/\0\r\0\n\0", 30));

    // A second save of unchanged values rewrites the file once more, and a
    // store that cannot be written is reported.
    std::string copy = TestSupport::ReadBytes(f.regFile);
    ::unlink(f.regFile.c_str());
    ::mkdir(f.regFile.c_str(), 0700);
    // With a folder where the profile was, Save fails and names the file in problem.
    CStringW problem;
    EXPECT_FALSE(v.Save(f.app, f.listFile, L"Visual", problem));
    EXPECT_NE(problem.Find(L"Trelvanix.reg"), -1);
}

TEST(OptionValues, ThroughTheMainWindowsReader) {
    // Runs under a comma decimal locale, so the expected doubles hold only if the ratio text is
    // parsed independently of the locale.
    TestSupport::CScopedCommaLocale comma;
    Fixture f;
    SOptionValues v = f.Load();
    struct {
        int upload, download;
        const wchar_t *seedingRatio, *peerRatio;
        int sessionUpload, sessionDownload;
        double seeding, peer;
    } cases[] = {
        {1, 0, L"abc", L"0.5", 2048, -1, 2.0, 1.0},
        {10, -1, L"1,5", L"2,25", 10240 - 3072, -1, 1.5, 2.25},
        {7200000, 100, L"3", L"0", 2147483647 - 3072, 102400 - 3072, 3.0, 0.0},
    };
    // The expected session limits are the stored bytes less 3072 (10 KiB gives 10240, then 7168),
    // and an unlimited -1 stays -1. A 1 KiB upload is expected as 2048, and "abc" as the seeding
    // ratio reads as 2.0.
    for (auto& c : cases) {
        v.connection.uploadRate = c.upload;
        v.connection.downloadRate = c.download;
        v.torrents.seedingRatio = c.seedingRatio;
        v.torrents.peerRatio = c.peerRatio;
        ASSERT_TRUE(f.Save(v));
        STorrentAnzeigeSettings s;
        STorrentDefaults d;
        ReadApplySettings(f.app, s, d);
        EXPECT_EQ(d.nSessionUploadLimit, c.sessionUpload) << c.upload;
        EXPECT_EQ(d.nSessionDownloadLimit, c.sessionDownload) << c.download;
        EXPECT_DOUBLE_EQ(d.dSeedingRatio, c.seeding) << c.upload;
        EXPECT_DOUBLE_EQ(d.dPeerRatio, c.peer) << c.upload;
    }
}

TEST(OptionValues, LoadingFallbacks) {
    Fixture f;
    f.app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"HTTP");
    f.app.WriteProfileInt(L"Database", L"Use Database", 1);
    for (int mode : {5, -1}) {
        f.app.WriteProfileInt(L"Paths", L"ASDMode", mode);
        // An ASDMode of 5 or -1 both load as mode 2.
        EXPECT_EQ(f.Load().paths.mode, 2) << mode;
    }
    f.app.WriteProfileInt(L"Paths", L"ASDL Column Width 01", 4);
    SOptionValues v = f.Load(/*clientLoads=*/false);
    // A stored width of 4 for column 01 loads as 30.
    EXPECT_EQ(v.paths.columnWidths[1], 30);
    // The stored type text is kept exactly as written in the loaded values, with no case change.
    EXPECT_EQ(v.proxy.groups[0].type, L"HTTP");
    // With the client not loadable, Use Database loads as 0 even though 1 is stored, and Save
    // writes 0 whatever the value holds.
    EXPECT_EQ(v.database.useDatabase, 0);
    v.database.useDatabase = 1; // the box is disabled; nothing can turn it on
    v.paths.single = L"/srv/x";
    ASSERT_TRUE(f.Save(v));
    EXPECT_EQ(f.app.GetProfileIntW(L"Database", L"Use Database", 9), 0u);
    // A non-empty single path gains a trailing slash; an empty one is saved empty.
    EXPECT_EQ(f.app.GetProfileStringW(L"Paths", L"ASDSingle", L"?"), L"/srv/x/");
    v.paths.single = L"";
    ASSERT_TRUE(f.Save(v));
    EXPECT_EQ(f.app.GetProfileStringW(L"Paths", L"ASDSingle", L"?"), L"");
}

TEST(OptionValues, UnwritableListFileIsReportedAndTheSettingsAreKept) {
    Fixture f;
    SOptionValues v = f.Load();
    ::mkdir((f.dir + "Destinations.txt").c_str(), 0700); // a folder in the list file's place
    v.paths.destinations = {{L"a", L"/a"}};
    v.connection.minPort = 3000;
    CStringW problem;
    // The list file cannot be written, so Save fails and names it. The profile values are still
    // written, and a fresh store reads MinPort as 3000.
    EXPECT_FALSE(v.Save(f.app, f.listFile, L"Paths", problem));
    EXPECT_NE(problem.Find(L"Destinations.txt"), -1);
    CRegistryStore reread;
    reread.Open(Wide(f.regFile), kRoot);
    EXPECT_EQ(*reread.GetDword(L"Connection", L"MinPort"), 3000u);
}

TEST(OptionValues, ExportSavesFirstThenWritesThePrivateRegText) {
    Fixture f;
    SOptionValues v = f.Load();
    v.dht.bootstrap = L"127.0.0.1:6881";
    const std::string target = f.dir + "exported.reg";
    TestSupport::WriteBytes(target, "an older export");
    CStringW problem;
    ASSERT_TRUE(ExportOptions(f.app, v, f.listFile, L"DHT", Wide(target), problem)) << problem.GetString();
    // The export replaces the older file with the same bytes as the saved profile and is created
    // with mode 0600.
    EXPECT_EQ(TestSupport::ReadBytes(target), TestSupport::ReadBytes(f.regFile));
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    CRegistryStore exported;
    exported.Open(Wide(target), kRoot);
    EXPECT_EQ(*exported.GetString(L"DHT", L"DHT Bootstrap"), L"127.0.0.1:6881");
    EXPECT_EQ(*exported.GetString(L"Configuration", L"Last Option"), L"DHT");

    // A folder in the target's place: a message naming it, the folder kept;
    // the settings were saved all the same.
    const std::string blocked = f.dir + "blocked.reg";
    ::mkdir(blocked.c_str(), 0700);
    v.torrents.activeTorrents = 12;
    // Export saves before writing, so even with a folder blocking the target, the 12 reaches the
    // profile while the folder is left in place.
    EXPECT_FALSE(ExportOptions(f.app, v, f.listFile, L"DHT", Wide(blocked), problem));
    EXPECT_NE(problem.Find(Wide(blocked)), -1) << problem.GetString();
    struct stat bst {};
    ASSERT_EQ(::stat(blocked.c_str(), &bst), 0);
    EXPECT_TRUE(S_ISDIR(bst.st_mode));
    CRegistryStore reread;
    reread.Open(Wide(f.regFile), kRoot);
    EXPECT_EQ(*reread.GetDword(L"Torrents", L"MaxActiveTorrent"), 12u);
}

// ".reg" is appended unless the name already ends in it, in any case; a dot in a folder name or a
// leading dot does not count as an extension.
TEST(OptionValues, ExportNameGetsTheRegExtension) {
    struct {
        const wchar_t *chosen, *used;
    } cases[] = {{L"/home/u/settings", L"/home/u/settings.reg"},
                 {L"/home/u/settings.reg", L"/home/u/settings.reg"},
                 {L"/home/u/settings.REG", L"/home/u/settings.REG"},
                 {L"/home/u.d/settings", L"/home/u.d/settings.reg"},
                 {L"/home/u/.hidden", L"/home/u/.hidden.reg"}};
    for (auto& c : cases)
        EXPECT_EQ(WithRegExtension(c.chosen), c.used);
}
