// Table tests of the session host's rules that need no session: names of
// stored torrents, the IP filter file, session settings, destinations.
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include <libtorrent/file_storage.hpp>
#include <libtorrent/ip_filter.hpp>

#include "app/Conversion.h"
#include "host/DestinationRules.h"
#include "host/IpFilterData.h"
#include "host/SessionConfig.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentNames.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;

namespace {

struct UnderscoreSwitch {
    bool saved = g_bRemoveUnderscoresFromFileNames;
    explicit UnderscoreSwitch(bool on) { g_bRemoveUnderscoresFromFileNames = on; }
    ~UnderscoreSwitch() { g_bRemoveUnderscoresFromFileNames = saved; }
};

bool Blocked(const lt::ip_filter& f, const char* a) {
    return (f.access(lt::make_address(a)) & lt::ip_filter::blocked) != 0;
}

} // namespace

TEST(TorrentNames, UrlUnescape) {
    struct Case {
        const wchar_t* in;
        std::wstring out;
    } cases[] = {
        {L"a%20b%2Etorrent", L"a b.torrent"},
        {L"x%zz.torrent", L"x%zz.torrent"},
        {L"end%", L"end%"},
        {L"a%4Gb", std::wstring(L"a") + wchar_t(4) + L"b"},
        {L"%C3%A4", L"\u00C3\u00A4"}, // one character per escaped byte
        {L"Tom &amp; Jerry", L"Tom & Jerry"},
        {L"a%2", L"a\x02"},
    };
    for (const Case& c : cases) EXPECT_EQ(UrlUnescapeFileName(c.in).str(), c.out) << c.in;
    EXPECT_EQ(UrlUnescapeFileName(CStringW(L'x', 400)).GetLength(), 259);
}

TEST(TorrentNames, RenamedFilesMustStayInsideTheSaveFolder) {
    struct Case {
        const char* path;
        bool inside;
    } cases[] = {
        {"a.bin", true},           {"t/x/a.bin", true}, {"..a/b..", true},
        {"t/./a", true},           {"t/.../a", true},   {"", false},
        {"/tmp/a", false},         {"/", false},        {"..", false},
        {"../a", false},           {"t/..", false},     {"t/../a", false},
        {"t/x/../../../a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StaysInsideSaveFolder(c.path), c.inside) << c.path;
}

TEST(TorrentNames, CopyNamesStayInsideTheDataFolder) {
    UnderscoreSwitch off(false);
    struct Case {
        const wchar_t* source;
        const wchar_t* name;
    } cases[] = {
        {L"/home/u/My_File.torrent", L"My_File.torrent"},
        {L"/tmp/a%20b%2Etorrent", L"a b.torrent"},
        {L"/tmp/..%2F..%2Fx", L"-.--.-x.torrent"},
        {L"/tmp/%00evil.torrent", L"-evil.torrent"},
        {L"/tmp/%252F.torrent", L"%2F.torrent"},
        {L"/tmp/x.TORRENT", L"x.TORRENT.torrent"},
        {L"/tmp/.hidden.torrent", L"-hidden.torrent"},
        {L"/tmp/a%5Cb.torrent", L"a-b.torrent"},
        {L"/tmp/%2E%2E", L"--.torrent"},
    };
    for (const Case& c : cases) {
        CStringW name = MakeTorrentCopyName(c.source);
        EXPECT_EQ(name, c.name) << c.source;
        EXPECT_EQ(name.Find(L'/'), -1);
        EXPECT_EQ(name.Find(L".."), -1) << name.GetString();
        EXPECT_NE(name[0], L'.');
    }
    UnderscoreSwitch on(true);
    EXPECT_EQ(MakeTorrentCopyName(L"/home/u/My_File.torrent"), L"My File.torrent");
    // Long names are cut to 255 bytes and keep their suffix.
    CStringW longName = MakeTorrentCopyName(L"/t/" + CStringW(L'\u00E4', 300) + L".torrent");
    EXPECT_LE(WideToUtf8(longName).size(), 255u);
    EXPECT_EQ(longName.Right(8), L".torrent");
}

TEST(TorrentNames, InfoHashText) {
    unsigned char bytes[20];
    for (int i = 0; i < 20; ++i) bytes[i] = static_cast<unsigned char>(i);
    EXPECT_EQ(InfoHashHex(bytes), "000102030405060708090A0B0C0D0E0F10111213");
    EXPECT_TRUE(IsInfoHashText("000102030405060708090A0B0C0D0E0F10111213"));
    EXPECT_FALSE(IsInfoHashText("Info Hash Error"));
    EXPECT_FALSE(IsInfoHashText("000102030405060708090A0B0C0D0E0F1011121"));
}

TEST(TorrentFileNames, Sanitize) {
    EXPECT_EQ(SanitizeTorrentFilePath("a<b>?.txt", false, false), "a-b--.txt");
    EXPECT_EQ(SanitizeTorrentFilePath("d/\"x*|y\x01.txt", false, false), "d/-x--y-.txt");
    EXPECT_EQ(SanitizeTorrentFilePath("c:\\k.txt", false, false), "c:\\k.txt");
    EXPECT_EQ(SanitizeTorrentFilePath("my_dir/my_file.txt", false, false), "my_dir/my_file.txt");
    EXPECT_EQ(SanitizeTorrentFilePath("my_dir/my_file.txt", false, true), "my_dir/my file.txt");
    EXPECT_EQ(SanitizeTorrentFilePath("pad/_pad_", true, true), "pad/_pad_");
}

// A name with bidirectional formatting characters shows other text than it
// holds ("invoice", U+202E, "fdp.sh" shows as "invoicehs.pdf"): on the disk
// (a torrent's file, the .torrent copy) they become '-' as the control
// characters do; in a title they are dropped with the other controls.
TEST(TorrentNames, BidirectionalFormattingCharacters) {
    UnderscoreSwitch off(false);
    struct Case {
        std::string name, disk, copy, shown;
    } cases[] = {
        {"invoice\u202Efdp.sh", "invoice-fdp.sh", "invoice-fdp.sh.torrent", "invoicefdp.sh"},
        {"a\u202Ab\u202Bc\u202Cd\u202De", "a-b-c-d-e", "a-b-c-d-e.torrent", "abcde"},
        {"a\u2066b\u2067c\u2068d\u2069e", "a-b-c-d-e", "a-b-c-d-e.torrent", "abcde"},
        {"a\u200Eb\u200Fc\u061Cd", "a-b-c-d", "a-b-c-d.torrent", "abcd"},
        {"a\x01"
         "b",
         "a-b", "a-b.torrent", "ab"},
        // Their neighbours are letters, spaces and joiners of their own (the
        // paragraph separator among them is a control character).
        {"\u061B\u200D\u2010\u2029\u202F\u206A\u05E9", "\u061B\u200D\u2010-\u202F\u206A\u05E9",
         "\u061B\u200D\u2010-\u202F\u206A\u05E9.torrent", "\u061B\u200D\u2010\u202F\u206A\u05E9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SanitizeTorrentFilePath(c.name, false, false), c.disk);
        EXPECT_EQ(WideToUtf8(MakeTorrentCopyName(L"/t/" + Utf8ToWide(c.name) + L".torrent")), c.copy);
        EXPECT_EQ(WideToUtf8(Utf8ToShownText(c.name)), c.shown);
    }
    // A renamed name keeps apart from a name it meets.
    lt::file_storage fs;
    fs.add_file("t/a\u202Eb", 1);
    fs.add_file("t/a-b", 1);
    EXPECT_EQ(StorageFilePaths(fs, false), (std::vector<std::string>{"t/a-b (2)", "t/a-b"}));
    // Titles are not cut.
    EXPECT_EQ(Utf8ToShownText(std::string(1000, 'x') + "\u202E").GetLength(), 1000);
}

// The control characters beyond C0 (DEL, the C1 controls U+0080-009F, the
// line and paragraph separators) become '-' on the disk as the C0 ones do,
// in a torrent's files, its folders and the .torrent copy; their neighbours
// stay.
TEST(TorrentNames, AllControlCharactersBecomeDashesOnTheDisk) {
    UnderscoreSwitch off(false);
    struct Case {
        std::string name, disk;
    } cases[] = {
        {"a\u0085b.txt", "a-b.txt"},
        {"a\u0080b\u009Fc", "a-b-c"},
        {"a\x7F"
         "b",
         "a-b"},
        {"a\u2028b\u2029c", "a-b-c"},
        {"a\u007E\u00A0\u2027\u202Fb", "a\u007E\u00A0\u2027\u202Fb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.disk);
        EXPECT_EQ(SanitizeTorrentFilePath("t\u0085/" + c.name, false, false), "t-/" + c.disk);
        EXPECT_EQ(WideToUtf8(MakeTorrentCopyName(L"/t/" + Utf8ToWide(c.name) + L".torrent")), c.disk + ".torrent");
    }
    lt::file_storage fs;
    fs.add_file("t/a\u0085b.txt", 1);
    fs.add_file("t/x\u2028y/z", 1);
    EXPECT_EQ(StorageFilePaths(fs, false), (std::vector<std::string>{"t/a-b.txt", "t/x-y/z"}));
}

// Names the rule would merge stay apart: the renamed one gets a number, a
// name the rule leaves alone is never taken, and a file never takes the
// place of a folder (nor a folder that of a file).
TEST(TorrentFileNames, NamesStayUnique) {
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool removeUnderscores;
        std::vector<std::string> want;
    } cases[] = {
        {"a? and a*", {"t/a?", "t/a*"}, false, {"t/a-", "t/a- (2)"}},
        {"a name the rule leaves alone keeps it",
         {"t/a?.bin", "t/a-.bin"},
         false,
         {"t/a- (2).bin", "t/a-.bin"}},
        {"a_b and a b", {"t/a_b", "t/a b"}, true, {"t/a b (2)", "t/a b"}},
        {"underscores kept when the option is off", {"t/a_b", "t/a b"}, false, {"t/a_b", "t/a b"}},
        {"a file where a folder is", {"t/x?", "t/x-/y"}, false, {"t/x- (2)", "t/x-/y"}},
        {"a folder where a file is", {"t/d?/y", "t/d-"}, false, {"t/d- (2)/y", "t/d-"}},
        {"numbers already taken", {"t/n?", "t/n*", "t/n- (2)"}, false, {"t/n-", "t/n- (3)", "t/n- (2)"}},
        {"one file", {"What?_now.bin"}, true, {"What- now.bin"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lt::file_storage fs;
        for (const std::string& f : c.files)
            fs.add_file(f, 1000);
        std::vector<std::string> want = c.want;
        EXPECT_EQ(StorageFilePaths(fs, c.removeUnderscores), want);
    }
}

// Thousands of files whose names the rule makes one ("x" and seven of
// " * < > ? |, then ".bin") each get their own number, in the files' order.
// (A numbering that tried every number again for each file would take
// minutes here; bench/host/FileNamesBench measures it.)
TEST(TorrentFileNames, ThousandsOfCollidingNamesAreNumberedInOnePass) {
    const char marks[] = {'"', '*', '<', '>', '?', '|'};
    for (int count : {2000, 50000}) {
        SCOPED_TRACE(count);
        lt::file_storage fs;
        for (int i = 0; i < count; ++i) {
            std::string name = "t/x";
            for (int k = 0, v = i; k < 7; ++k, v /= 6)
                name += marks[v % 6];
            fs.add_file(name + ".bin", 1);
        }
        const std::vector<std::string> paths = StorageFilePaths(fs, false);
        ASSERT_EQ(paths.size(), size_t(count));
        EXPECT_EQ(paths[0], "t/x-------.bin");
        int misplaced = 0;
        for (int i = 1; i < count; ++i)
            misplaced += paths[size_t(i)] != "t/x------- (" + std::to_string(i + 1) + ").bin";
        EXPECT_EQ(misplaced, 0);
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), size_t(count));
    }
}

// A path's folders cost the length of the path, not its square: naming
// the files holds a few megabytes at most, for files that keep their names
// and for renamed files and folders at every depth (with the whole path
// before each folder in its key, one file 100,000 folders deep would take
// 10 GB).
TEST(TorrentFileNames, DeepPathsCostTheirLength) {
    // Under AddressSanitizer too (its shadow memory and redzones).
    constexpr std::int64_t kNamingMemory = std::int64_t(64) << 20;
    struct Case {
        const char* what;
        int files, depth;
        const char *folder, *shownFolder;
        std::string (*leaf)(int);
        std::string (*shownLeaf)(int);
    } cases[] = {
        {"50 files 2,000 deep, names kept", 50, 2000, "d", "d",
         [](int i) { return "f" + std::to_string(i) + ".bin"; },
         [](int i) { return "f" + std::to_string(i) + ".bin"; }},
        {"50 files 2,000 deep, file names renamed two by two into one", 50, 2000, "d", "d",
         [](int i) { return std::string("f") + "?*"[i % 2] + std::to_string(i / 2) + ".bin"; },
         [](int i) { return "f-" + std::to_string(i / 2) + (i % 2 ? " (2)" : "") + ".bin"; }},
        {"50 files 2,000 deep, folders renamed", 50, 2000, "d?", "d-",
         [](int i) { return "f" + std::to_string(i) + ".bin"; },
         [](int i) { return "f" + std::to_string(i) + ".bin"; }},
        {"one file 100,000 deep, name kept", 1, 100000, "a", "a", [](int) { return std::string("f.bin"); },
         [](int) { return std::string("f.bin"); }},
        {"one file 100,000 deep, folders renamed", 1, 100000, "a|", "a-",
         [](int) { return std::string("f<.bin"); }, [](int) { return std::string("f-.bin"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folders, shownFolders;
        for (int d = 0; d < c.depth; ++d) {
            folders += c.folder + std::string("/");
            shownFolders += c.shownFolder + std::string("/");
        }
        lt::file_storage fs;
        for (int i = 0; i < c.files; ++i)
            fs.add_file("t/" + folders + c.leaf(i), 1);
        ASSERT_TRUE(TestSupport::ResetPeakMemory());
        const std::int64_t before = TestSupport::PeakMemory();
        const std::vector<std::string> paths = StorageFilePaths(fs, false);
        const std::int64_t held = TestSupport::PeakMemory() - before;
        ASSERT_LT(held, kNamingMemory) << held / (1 << 20) << " MiB held";
        ASSERT_EQ(paths.size(), size_t(c.files));
        int misnamed = 0;
        for (int i = 0; i < c.files; ++i)
            misnamed += paths[size_t(i)] != "t/" + shownFolders + c.shownLeaf(i);
        EXPECT_EQ(misnamed, 0);
    }
}

TEST(IpFilterFile, ReadsRulesAndOverrides) {
    lt::ip_filter f;
    std::vector<CStringW> problems;
    int n = ParseIpFilterData("10.0.0.0 - 10.255.255.255 , 0 , private\n10.1.0.0 - 10.1.255.255 , 200\n"
                              "# comment\n1.2.3.4-1.2.3.4,127\n5.6.7.8-5.6.7.8,128\n",
                              f, &problems);
    EXPECT_EQ(n, 4);
    EXPECT_TRUE(problems.empty());
    EXPECT_TRUE(Blocked(f, "10.0.0.0"));
    EXPECT_TRUE(Blocked(f, "10.255.255.255"));
    EXPECT_FALSE(Blocked(f, "10.1.0.0"));
    EXPECT_FALSE(Blocked(f, "10.1.255.255"));
    EXPECT_TRUE(Blocked(f, "1.2.3.4"));
    EXPECT_FALSE(Blocked(f, "5.6.7.8"));
    EXPECT_FALSE(Blocked(f, "11.0.0.0"));
}

TEST(IpFilterFile, MalformedLines) {
    struct Case {
        const char* data;
        int rules;
        size_t problems;
        const char* blocked;
        const char* allowed;
    } cases[] = {
        // A number above 255 skips its line only (no wrap to 1.2.3.44).
        {"1.2.3.300-1.2.3.300,1\n1.2.3.4-1.2.3.4,1\n", 1, 1, "1.2.3.4", "1.2.3.44"},
        // A range that runs backwards skips its line only.
        {"9.9.9.9-9.9.9.1,1\n3.3.3.3-3.3.3.3,1\n", 1, 1, "3.3.3.3", "9.9.9.5"},
        // A line without '-' ends the reading; earlier rules stay.
        {"1.1.1.1-1.1.1.1,1\n2.2.2.2,2.2.2.2,1\n3.3.3.3-3.3.3.3,1\n", 1, 1, "1.1.1.1", "3.3.3.3"},
        // A last line without a line feed is not read.
        {"1.1.1.1-1.1.1.1,1\n3.3.3.3-3.3.3.3,1", 1, 1, "1.1.1.1", "3.3.3.3"},
        // Access levels use their low 16 bits: 65536 is 0 (blocked).
        {"4.4.4.4-4.4.4.4,65536\n", 1, 0, "4.4.4.4", "4.4.4.5"},
    };
    for (const Case& c : cases) {
        lt::ip_filter f;
        std::vector<CStringW> problems;
        EXPECT_EQ(ParseIpFilterData(c.data, f, &problems), c.rules) << c.data;
        EXPECT_EQ(problems.size(), c.problems) << c.data;
        EXPECT_TRUE(Blocked(f, c.blocked)) << c.data;
        EXPECT_FALSE(Blocked(f, c.allowed)) << c.data;
    }
}

TEST(IpFilterFile, WritesRangesAsTheFileExpects) {
    lt::ip_filter one;
    BlockAddress(one, lt::make_address("1.2.3.4"));
    EXPECT_EQ(FormatIpFilterData(one, "Trelvanix 2.1"),
              "# Trelvanix 2.1\r\n0.0.0.0 - 1.2.3.3, 128,\r\n1.2.3.4 - 1.2.3.4, 1,\r\n"
              "1.2.3.5 - 255.255.255.254, 128,\r\n");

    lt::ip_filter range;
    range.add_rule(lt::make_address("1.2.3.0"), lt::make_address("1.2.3.255"), lt::ip_filter::blocked);
    std::string text = FormatIpFilterData(range, "h");
    EXPECT_EQ(text, "# h\r\n0.0.0.0 - 1.2.3.0, 128,\r\n1.2.3.0 - 1.2.4.0, 1,\r\n1.2.4.0 - 255.255.255.254, 128,\r\n");

    // Reading either file back gives the same filter; 255.255.255.255 is
    // never written and comes back allowed.
    for (const lt::ip_filter* f : {&one, &range}) {
        lt::ip_filter back;
        ParseIpFilterData(FormatIpFilterData(*f, "x"), back, nullptr);
        EXPECT_EQ(std::get<0>(back.export_filter()).size(), std::get<0>(f->export_filter()).size());
        for (const char* a : {"1.2.3.0", "1.2.3.3", "1.2.3.4", "1.2.3.5", "1.2.3.255", "1.2.4.0", "9.9.9.9"})
            EXPECT_EQ(Blocked(back, a), Blocked(*f, a)) << a;
        EXPECT_FALSE(Blocked(back, "255.255.255.255"));
    }
}

TEST(IpFilterFile, BansAndRanges) {
    lt::ip_filter f;
    BlockRange24(f, 0xC0A8054Dul); // 192.168.5.77
    EXPECT_FALSE(Blocked(f, "192.168.5.0"));
    EXPECT_TRUE(Blocked(f, "192.168.5.1"));
    EXPECT_TRUE(Blocked(f, "192.168.5.255"));
    EXPECT_FALSE(Blocked(f, "192.168.6.0"));
    // The same ban twice changes nothing the second time; an IPv6 ban is an
    // IPv6 rule.
    EXPECT_TRUE(BlockAddress(f, lt::make_address("7.7.7.7")));
    EXPECT_FALSE(BlockAddress(f, lt::make_address("7.7.7.7")));
    EXPECT_TRUE(BlockAddress(f, lt::make_address("2001:db8::1")));
    EXPECT_FALSE(BlockAddress(f, lt::make_address("2001:db8::1")));
    EXPECT_TRUE(Blocked(f, "7.7.7.7"));
    EXPECT_TRUE(Blocked(f, "2001:db8::1"));
    EXPECT_FALSE(Blocked(f, "2001:db8:0:1::1"));
    // Without an IPv6 rule the file has IPv4 lines only.
    lt::ip_filter v4only;
    BlockAddress(v4only, lt::make_address("7.7.7.7"));
    EXPECT_EQ(FormatIpFilterData(v4only, "h").find(':'), std::string::npos);
}

// A banned IPv6 peer loses its /64: the addresses it can take next are
// blocked with it, and the neighbouring networks stay open. An IPv4-mapped
// address is its IPv4 address; where a /64 is shared by design only the
// address itself is blocked.
TEST(IpFilterFile, IpV6BansTakeTheSlash64) {
    struct Case {
        const char* banned;
        std::vector<const char*> blocked;
        std::vector<const char*> allowed;
        bool v6Rules; // the ban is an IPv6 rule
    } cases[] = {
        {"2001:db8:1:2:aaaa:bbbb:cccc:dddd",
         {"2001:db8:1:2::", "2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
         {"2001:db8:1:1:ffff:ffff:ffff:ffff", "2001:db8:1:3::", "2001:db8::"},
         true},
        {"::ffff:7.7.7.7", {"7.7.7.7"}, {"7.7.7.6", "7.7.7.8", "::7.7.7.7"}, false},
        {"::1", {"::1"}, {"::2", "::ffff:1.2.3.4", "::"}, true},
        {"64:ff9b::102:304", {"64:ff9b::102:304"}, {"64:ff9b::102:305", "64:ff9b::"}, true},
        {"fe80::1:2", {"fe80::1:2"}, {"fe80::1:3", "fe80::", "fe80::ffff:ffff:ffff:ffff"}, true},
        {"2001:0:4136:e378:8000:63bf:3fff:fdd2",
         {"2001:0:4136:e378:8000:63bf:3fff:fdd2"},
         {"2001:0:4136:e378:8000:63bf:3fff:fdd3", "2001:0:4136:e378::"},
         true},
        // The neighbours of Teredo's prefix are networks of their own.
        {"2001:1:2:3::4", {"2001:1:2:3::", "2001:1:2:3::5"}, {"2001:1:2:4::"}, true},
        {"1.2.3.4", {"1.2.3.4"}, {"1.2.3.5", "::ffff:1.2.3.5"}, false},
    };
    for (const Case& c : cases) {
        lt::ip_filter f;
        EXPECT_TRUE(BlockAddress(f, lt::make_address(c.banned))) << c.banned;
        for (const char* a : c.blocked)
            EXPECT_TRUE(Blocked(f, a)) << c.banned << " " << a;
        for (const char* a : c.allowed)
            EXPECT_FALSE(Blocked(f, a)) << c.banned << " " << a;
        EXPECT_EQ(FormatIpFilterData(f, "h").find(':') != std::string::npos, c.v6Rules) << c.banned;
    }
}

// A seed that sends corrupt data from one /64 and takes a new address after
// each ban adds one rule, and the stored filter keeps its size; the file
// reads back to the same filter.
TEST(IpFilterFile, RebansFromOneSlash64LeaveTheFileAsItWas) {
    lt::ip_filter f;
    EXPECT_TRUE(BlockAddress(f, lt::make_address("2001:db8:5:6::1")));
    const std::string once = FormatIpFilterData(f, "h");
    EXPECT_NE(once.find("\r\n2001:db8:5:6:: - 2001:db8:5:6:ffff:ffff:ffff:ffff, 1,\r\n"), std::string::npos)
        << once;
    std::uint32_t next = 0x12345678;
    for (int i = 0; i < 1000; ++i) {
        next = next * 1664525u + 1013904223u;
        lt::address_v6::bytes_type b = lt::make_address("2001:db8:5:6::").to_v6().to_bytes();
        for (int k = 0; k < 8; ++k)
            b[size_t(8 + k)] = std::uint8_t(next >> (k % 4 * 8)) ^ std::uint8_t(k * 37 + i);
        EXPECT_FALSE(BlockAddress(f, lt::address_v6(b))) << lt::address_v6(b).to_string();
    }
    EXPECT_EQ(FormatIpFilterData(f, "h"), once);
    lt::ip_filter back;
    std::vector<CStringW> problems;
    ParseIpFilterData(once, back, &problems);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(FormatIpFilterData(back, "h"), once);
}

// Bans of IPv6 peers are kept: their lines follow the IPv4 ones (a reader
// that knows IPv4 lines only has read every IPv4 rule when it stops at the
// first IPv6 line), and reading the file back gives the same filter.
TEST(IpFilterFile, IpV6RulesFollowTheIpV4OnesAndComeBack) {
    lt::ip_filter f;
    BlockAddress(f, lt::make_address("1.2.3.4"));
    BlockAddress(f, lt::make_address("2001:db8::1"));
    f.add_rule(lt::make_address("fd00::"), lt::make_address("fd00::ffff"), lt::ip_filter::blocked);
    f.add_rule(lt::make_address("fd00::10"), lt::make_address("fd00::1f"), 0);
    const std::string text = FormatIpFilterData(f, "h");
    EXPECT_EQ(text.substr(text.find("1.2.3.5 - ")),
              "1.2.3.5 - 255.255.255.254, 128,\r\n"
              ":: - 2001:db7:ffff:ffff:ffff:ffff:ffff:ffff, 128,\r\n"
              "2001:db8:: - 2001:db8::ffff:ffff:ffff:ffff, 1,\r\n"
              "2001:db8:0:1:: - fcff:ffff:ffff:ffff:ffff:ffff:ffff:ffff, 128,\r\n"
              "fd00:: - fd00::f, 1,\r\n"
              "fd00::10 - fd00::1f, 128,\r\n"
              "fd00::20 - fd00::ffff, 1,\r\n"
              "fd00::1:0 - ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff, 128,\r\n");
    lt::ip_filter back;
    std::vector<CStringW> problems;
    EXPECT_EQ(ParseIpFilterData(text, back, &problems), 10);
    EXPECT_TRUE(problems.empty());
    EXPECT_EQ(std::get<1>(back.export_filter()).size(), std::get<1>(f.export_filter()).size());
    for (const char* a :
         {"2001:db7:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::", "2001:db8::1",
          "2001:db8::ffff:ffff:ffff:ffff", "2001:db8:0:1::", "fd00::", "fd00::10", "fd00::20", "::1"})
        EXPECT_EQ(Blocked(back, a), Blocked(f, a)) << a;
    EXPECT_TRUE(Blocked(back, "1.2.3.4"));
    // A line whose IPv6 address does not read ends the reading there.
    lt::ip_filter cut;
    EXPECT_EQ(ParseIpFilterData("2001:db8::7-2001:db8::7,1\n2001:db8::zz-2001:db8::7,1\n9.9.9.9-9.9.9.9,1\n",
                                cut, &problems),
              1);
    EXPECT_TRUE(Blocked(cut, "2001:db8::7"));
    EXPECT_FALSE(Blocked(cut, "9.9.9.9"));
}

TEST(SessionConfig, EncryptionActiveLimitsSlots) {
    using sp = lt::settings_pack;
    struct Enc {
        int setting, out, in, level;
    } enc[] = {
        {0, sp::pe_disabled, sp::pe_disabled, sp::pe_both},   {1, sp::pe_enabled, sp::pe_enabled, sp::pe_both},
        {2, sp::pe_forced, sp::pe_forced, sp::pe_plaintext}, {3, sp::pe_forced, sp::pe_forced, sp::pe_rc4},
        {9, sp::pe_enabled, sp::pe_enabled, sp::pe_both},
    };
    for (const Enc& e : enc) {
        SEncryptionPolicy p = EncryptionPolicyFor(e.setting);
        EXPECT_EQ(p.outPolicy, e.out) << e.setting;
        EXPECT_EQ(p.inPolicy, e.in) << e.setting;
        EXPECT_EQ(p.level, e.level) << e.setting;
    }
    struct Active {
        int n, downloads, seeds, limit;
    } active[] = {{5, 5, 3, 5}, {0, 0, 1, 0}, {1, 1, 1, 1}, {4, 4, 2, 4}};
    for (const Active& a : active) {
        SActiveLimits l = ActiveLimitsFor(a.n);
        EXPECT_EQ(l.downloads, a.downloads);
        EXPECT_EQ(l.seeds, a.seeds);
        EXPECT_EQ(l.limit, a.limit);
    }
    EXPECT_EQ(SessionUploadSlots(4, 4), 16);
    EXPECT_EQ(SessionUploadSlots(0, 4), -1);
    EXPECT_EQ(SessionUploadSlots(4, 0), -1);
    EXPECT_EQ(MakeUserAgent(2, 1), "Trelvanix 2.1");
    EXPECT_EQ(DhtRouterFromBootstrap(L"router.example:6881"), "router.example:6881");
    EXPECT_EQ(DhtRouterFromBootstrap(L"router.example"), "");
}

TEST(SessionConfig, SettingsPackFromDefaults) {
    STorrentAnzeigeSettings s;
    std::vector<std::wstring> ignored;
    lt::settings_pack p = MakeSessionTunables(s, "Trelvanix 2.1", ignored);
    EXPECT_EQ(p.get_str(lt::settings_pack::user_agent), "Trelvanix 2.1");
    EXPECT_EQ(p.get_int(lt::settings_pack::outgoing_port), 1510);
    EXPECT_EQ(p.get_int(lt::settings_pack::num_outgoing_ports), 5);
    EXPECT_EQ(p.get_int(lt::settings_pack::active_seeds), 2);
    EXPECT_FALSE(p.get_bool(lt::settings_pack::enable_dht));
    EXPECT_EQ(p.get_str(lt::settings_pack::listen_interfaces), "");
    EXPECT_FALSE(p.get_bool(lt::settings_pack::rate_limit_ip_overhead));
    // One connection per peer address, the library's default: one host
    // cannot take every connection slot.
    EXPECT_FALSE(p.has_val(lt::settings_pack::allow_multiple_connections_per_ip));
    EXPECT_TRUE(ignored.empty());

    SetListenRange(p, 1500, 1504);
    EXPECT_EQ(p.get_str(lt::settings_pack::listen_interfaces), "0.0.0.0:1500,[::]:1500");
    EXPECT_EQ(p.get_int(lt::settings_pack::max_retry_port_bind), 4);
    EXPECT_FALSE(p.get_bool(lt::settings_pack::listen_system_port_fallback));

    s.peerProxy.type = SProxySettings::socks5;
    s.peerProxy.hostname = "proxy.example";
    s.trackerProxy.type = SProxySettings::http;
    ignored.clear();
    SetSessionLimits(p, s, -1, 7168, ignored);
    EXPECT_EQ(p.get_int(lt::settings_pack::upload_rate_limit), 0);
    EXPECT_EQ(p.get_int(lt::settings_pack::download_rate_limit), 7168);
    EXPECT_EQ(p.get_int(lt::settings_pack::unchoke_slots_limit), 16);
    EXPECT_EQ(p.get_int(lt::settings_pack::proxy_type), lt::settings_pack::socks5);
    EXPECT_TRUE(p.get_bool(lt::settings_pack::proxy_tracker_connections));
    EXPECT_EQ(ignored.size(), 1u); // the tracker proxy differs from the peer proxy
    lt::alert_category_t mask = ProgramAlertMask();
    EXPECT_TRUE(mask & lt::alert_category::status);
    EXPECT_FALSE(mask & lt::alert_category::dht);
    EXPECT_FALSE(mask & lt::alert_category::piece_progress);
}

// A setting this engine cannot honour is named only when the user changed
// it from its default.
TEST(SessionConfig, OnlyChangedUnsupportedSettingsAreNamed) {
    struct Case {
        const char* what;
        void (*change)(STorrentAnzeigeSettings&);
        std::vector<std::wstring> named;
    } cases[] = {
        {"defaults", [](STorrentAnzeigeSettings&) {}, {}},
        {"disk cache", [](STorrentAnzeigeSettings& s) { s.nDiskCacheSize = 64; }, {L"Disk Cache Size"}},
        {"half-open connections", [](STorrentAnzeigeSettings& s) { s.nHalfOpenConnections = 20; },
         {L"Half Open Connections"}},
        {"lazy bitfields", [](STorrentAnzeigeSettings& s) { s.bLazyBitFields = true; }, {L"LazyBitFields"}},
        {"automatic management", [](STorrentAnzeigeSettings& s) { s.bAutoManaged = true; },
         {L"automatic upload slots"}},
        {"old extensions off", [](STorrentAnzeigeSettings& s) { s.bLTMetadata = s.bLTTex = false; }, {}},
        {"a tracker proxy beside the peer proxy",
         [](STorrentAnzeigeSettings& s) {
             s.peerProxy.type = SProxySettings::socks5;
             s.trackerProxy.type = SProxySettings::http;
         },
         {L"separate tracker proxy (the peer proxy is used)"}},
        {"a web seed proxy", [](STorrentAnzeigeSettings& s) { s.webProxy.type = SProxySettings::http; },
         {L"separate web seed proxy"}},
    };
    for (const Case& c : cases) {
        STorrentAnzeigeSettings s;
        c.change(s);
        std::vector<std::wstring> ignored;
        lt::settings_pack p = MakeSessionTunables(s, "Trelvanix 2.1", ignored);
        SetSessionLimits(p, s, -1, -1, ignored);
        EXPECT_EQ(ignored, c.named) << c.what;
    }
}

TEST(Destinations, ListMatchesFromTheEnd) {
    std::vector<std::pair<CStringW, CStringW>> list = {{L"Music", L"/m/"}, {L"mp3,avi", L"/v/"}};
    CStringW folder;
    ASSERT_TRUE(MatchDestinationList(L"/data/Song.MP3.torrent", list, folder));
    EXPECT_EQ(folder, L"/v/");
    ASSERT_TRUE(MatchDestinationList(L"/data/My Music.torrent", list, folder));
    EXPECT_EQ(folder, L"/m/");
    EXPECT_FALSE(MatchDestinationList(L"/data/other.torrent", list, folder));
    list.push_back({L"x,", L"/all/"});
    ASSERT_TRUE(MatchDestinationList(L"/data/other.torrent", list, folder));
    EXPECT_EQ(folder, L"/all/");
    bool known = false;
    EXPECT_TRUE(EnoughFreeSpace(L"/tmp/", 1, known));
    EXPECT_TRUE(known);
    EXPECT_FALSE(EnoughFreeSpace(L"/tmp/", ~0ull, known));
    EXPECT_TRUE(known);
    EXPECT_FALSE(EnoughFreeSpace(L"/no/such/folder/", 1, known));
    EXPECT_FALSE(known);
}
