/*
 * Tests CRegistryStore's file format and loading. Typed values (dword, string, binary) survive a
 * save and reload in a UTF-16LE file with a byte-order mark and the standard header. A damaged
 * file is moved aside to a .bad copy, and defaults apply. UTF-8 exports with LF endings, comments
 * and continued hex lines load. Writes leave no temporary and no group or other permissions. The
 * CWinApp profile functions are checked for defaults, deletion and binary round trips.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"

using TestSupport::Wide;

namespace {
const wchar_t kRoot[] = L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix";
}

TEST(RegistryStore, TypedValuesSurviveAReload) {
    std::string dir = TestSupport::MakeTempDir("reg");
    CStringW path = Wide(dir + "Trelvanix.reg");
    {
        CRegistryStore store;
        store.Open(path, kRoot);
        EXPECT_TRUE(store.LoadError().IsEmpty());
        // All high bits are set, so the value must be written as eight lowercase hex digits and
        // read back as the full unsigned 32 bits.
        store.SetDword(L"Configuration", L"Pos Left", 0xFFFFFFF6);
        // Quotes, backslashes, a non-ASCII letter and a character outside the 16-bit range all
        // have to survive escaping and UTF-16 encoding.
        store.SetString(L"Paths", L"ASDSingle", L"/home/\"q\"/a\\b \u00e9\U0001F600");
        store.SetString(L"Proxy", L"Multi", L"line1\nline2");
        // The bytes include zero, a quote, a backslash and 0xFF, so binary values cannot lean on
        // any text escaping.
        const BYTE bin[] = {0x00, 0x27, 0x5C, 0xFF};
        store.SetBinary(L"Configuration", L"Main Colors", bin, sizeof bin);
        std::vector<BYTE> big(300, 0xAB);
        store.SetBinary(L"Configuration", L"Diagram Colors", big.data(), big.size());
    }
    std::string bytes = TestSupport::ReadBytes(dir + "Trelvanix.reg");
    ASSERT_GE(bytes.size(), 2u);
    // The file starts with the UTF-16LE byte-order mark, and the text after it begins with the
    // header line and CRLF.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::wstring text = TextCodec::DecodeUtf16Le(bytes.substr(2));
    EXPECT_EQ(text.rfind(L"Windows Registry Editor Version 5.00\r\n", 0), 0u);
    EXPECT_NE(text.find(L"\"Pos Left\"=dword:fffffff6"), std::wstring::npos);

    CRegistryStore again;
    again.Open(path, kRoot);
    EXPECT_TRUE(again.LoadError().IsEmpty()) << again.LoadError().GetString();
    // Section and value names are matched without regard to case: configuration and POS LEFT find
    // what was stored.
    EXPECT_EQ(*again.GetDword(L"configuration", L"POS LEFT"), 0xFFFFFFF6u);
    EXPECT_EQ(*again.GetString(L"Paths", L"ASDSingle"), L"/home/\"q\"/a\\b \u00e9\U0001F600");
    EXPECT_EQ(*again.GetString(L"Proxy", L"Multi"), L"line1\nline2");
    EXPECT_EQ(*again.GetBinary(L"Configuration", L"Main Colors"), (std::vector<BYTE>{0x00, 0x27, 0x5C, 0xFF}));
    EXPECT_EQ(again.GetBinary(L"Configuration", L"Diagram Colors")->size(), 300u);
    // Reading with the wrong type yields an empty result, not a converted value.
    EXPECT_FALSE(again.GetString(L"Configuration", L"Pos Left")); // a dword is not a string
}

TEST(RegistryStore, DamagedFileIsKeptAsideAndDefaultsApply) {
    // Each entry is broken in a different way: not a registry file, a cut-off dword, an
    // unterminated string, a hex line ending in a continuation with nothing after it, a key
    // outside the root, and a byte-order mark followed by an odd byte count.
    const char* damaged[] = {
        "not a registry file",
        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix\\Configuration]\r\n\"Pos Left\"=dwo",
        "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix\\C]\r\n\"x\"=\"unterminated\r\n",
        "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix\\C]\r\n\"x\"=hex:01,02,\\\r\n",
        "Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\Other]\r\n\"x\"=dword:1\r\n",
        "\xFF\xFE\x57",
    };
    for (const char* content : damaged) {
        std::string dir = TestSupport::MakeTempDir("bad");
        TestSupport::WriteBytes(dir + "Trelvanix.reg", content);
        CRegistryStore store;
        store.Open(Wide(dir + "Trelvanix.reg"), kRoot);
        EXPECT_FALSE(store.LoadError().IsEmpty()) << content;
        // The damaged file is kept byte for byte under the .bad name, and LoadError is non-empty.
        EXPECT_EQ(TestSupport::ReadBytes(dir + "Trelvanix.reg.bad"), content);
        EXPECT_FALSE(store.GetDword(L"Configuration", L"Pos Left"));
        // The next write creates a fresh file; the damaged one stays beside it.
        store.SetDword(L"Configuration", L"Pos Left", 5);
        // The fresh write goes to the normal name; the .bad copy is not overwritten.
        EXPECT_EQ(TestSupport::ReadBytes(dir + "Trelvanix.reg.bad"), content);
    }
}

TEST(RegistryStore, ReadsUtf8ExportsWithContinuedHexLines) {
    std::string dir = TestSupport::MakeTempDir("utf8");
    // A UTF-8 file with LF endings, a section for an ancestor of the root (which is accepted) and
    // a comment line. The DHT ID hex spans a continued line: 10 bytes plus 10 bytes gives 20.
    TestSupport::WriteBytes(dir + "x.reg",
                            "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Brenvolt]\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix\\DHT]\n"
                            "\"DHT ID\"=hex:01,02,03,04,05,06,07,08,09,0a,\\\n  0b,0c,0d,0e,0f,10,11,12,13,14\n"
                            "; a comment\n\"DHTPort\"=dword:000005e1\n");
    CRegistryStore store;
    store.Open(Wide(dir + "x.reg"), kRoot);
    ASSERT_TRUE(store.LoadError().IsEmpty()) << store.LoadError().GetString();
    EXPECT_EQ(store.GetBinary(L"DHT", L"DHT ID")->size(), 20u);
    // dword:000005e1 is hex 5e1, which is 1505 in decimal.
    EXPECT_EQ(*store.GetDword(L"DHT", L"DHTPort"), 1505u);
}

TEST(RegistryStore, WritesAreAtomicAndPrivate) {
    std::string dir = TestSupport::MakeTempDir("atomic");
    CRegistryStore store;
    // The sub directory does not exist yet; the first write has to create it.
    store.Open(Wide(dir + "sub/Trelvanix.reg"), kRoot);
    store.SetString(L"Configuration", L"Torrents", L"/x/");
    namespace fs = std::filesystem;
    auto perms = fs::status(dir + "sub/Trelvanix.reg").permissions();
    // The file must have no group or other permission bits.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
    int files = 0;
    for (auto& e : fs::directory_iterator(dir + "sub")) {
        (void)e;
        ++files;
    }
    // One entry means the temporary used for the rename was not left behind.
    EXPECT_EQ(files, 1); // no temporary left behind
}

TEST(ProfileFunctions, DefaultsDeletionAndBinary) {
    CWinApp app(L"ProfileTest");
    // Missing entries return the caller's default.
    EXPECT_EQ(app.GetProfileIntW(L"S", L"missing", 42), 42u);
    EXPECT_EQ(app.GetProfileStringW(L"S", L"missing", L"def"), L"def");
    app.WriteProfileInt(L"S", L"n", -7);
    // The int is stored and read back through an unsigned return, so casting to int restores -7.
    EXPECT_EQ(int(app.GetProfileIntW(L"S", L"n", 0)), -7);
    app.WriteProfileStringW(L"S", L"t", L"text");
    // A null value deletes the entry, so the default comes back.
    app.WriteProfileStringW(L"S", L"t", nullptr);
    EXPECT_EQ(app.GetProfileStringW(L"S", L"t", L"gone"), L"gone");
    // A null entry name deletes the whole section, so n is gone too.
    app.WriteProfileStringW(L"S", nullptr, nullptr);
    EXPECT_EQ(app.GetProfileIntW(L"S", L"n", 3), 3u);
    const BYTE data[] = {1, 2, 3};
    app.WriteProfileBinary(L"B", L"v", data, 3);
    BYTE* out = nullptr;
    UINT size = 0;
    // GetProfileBinary allocates the buffer with new[], and the caller frees it with delete[].
    ASSERT_TRUE(app.GetProfileBinary(L"B", L"v", &out, &size));
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(out[2], 3);
    delete[] out;
}
