#include <gtest/gtest.h>

#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

using TestSupport::Wide;

TEST(CIniFile, ProfileSemantics) {
    CIniFile ini;
    ini.Parse("[Alpha]\r\n key1 = value one \r\nKEY2=\"quoted\"\r\n; comment\r\nnoequals\r\n[beta]\r\nx=1\r\n[ALPHA]\r\nkey3=late\r\n");
    EXPECT_EQ(ini.GetString(L"alpha", L"Key1"), L"value one");
    EXPECT_EQ(ini.GetString(L"Alpha", L"key2"), L"quoted");
    EXPECT_EQ(ini.GetString(L"Alpha", L"key3"), L"late"); // a repeated section merges into the first
    EXPECT_EQ(ini.GetInt(L"BETA", L"x", 9), 1);
    EXPECT_EQ(ini.GetInt(L"BETA", L"missing", 9), 9);
    ini.SetString(L"beta", L"new", L"v");
    ini.SetString(L"Gamma", L"g", L"1");
    auto entries = ini.Entries(L"beta");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].first, L"new"); // appended at its section's end
    EXPECT_EQ(ini.SectionNames().back(), L"Gamma");
    ini.DeleteSection(L"ALPHA");
    EXPECT_FALSE(ini.HasSection(L"Alpha"));
    ini.DeleteKey(L"beta", L"X");
    EXPECT_FALSE(ini.Get(L"beta", L"x"));
    // The sections behind a deleted one are still found, and the deleted
    // name comes back as a new section at the end.
    EXPECT_EQ(ini.GetString(L"gamma", L"G"), L"1");
    ini.SetString(L"alpha", L"k", L"again");
    EXPECT_EQ(ini.SectionNames().back(), L"alpha");
    EXPECT_EQ(ini.GetString(L"ALPHA", L"k"), L"again");
    EXPECT_EQ(ini.GetString(L"Beta", L"new"), L"v");
}

TEST(CIniFile, ManySectionsByAnyCase) {
    CIniFile ini;
    for (int i = 0; i < 600; ++i) {
        CStringW name;
        name.Format(L"%040X", i);
        ini.SetString(name, L"Status", L"2");
    }
    ini.DeleteSection(L"0000000000000000000000000000000000000000");
    CIniFile copy;
    copy.Parse(ini.Serialize());
    for (const CIniFile* doc : {&ini, &copy}) {
        EXPECT_FALSE(doc->HasSection(L"0000000000000000000000000000000000000000"));
        EXPECT_EQ(doc->GetInt(L"00000000000000000000000000000000000001ab", L"status", 0), 2);
        EXPECT_EQ(doc->SectionNames().size(), 599u);
    }
}

TEST(CIniFile, KeepsItsEncodingAcrossSaves) {
    std::string dir = TestSupport::MakeTempDir("ini");
    CStringW path = Wide(dir + "q.txt");
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"\u00e9", path));
    std::string bytes = TestSupport::ReadBytes(dir + "q.txt");
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    wchar_t buf[16];
    GetPrivateProfileStringW(L"s", L"K", L"", buf, 16, path);
    EXPECT_STREQ(buf, L"\u00e9");
    TestSupport::WriteBytes(dir + "n.txt", "[S]\nk=1\n");
    ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"j", L"2", Wide(dir + "n.txt")));
    EXPECT_EQ(TestSupport::ReadBytes(dir + "n.txt"), "[S]\r\nk=1\r\nj=2\r\n");
    EXPECT_EQ(GetPrivateProfileIntW(L"S", L"j", 0, Wide(dir + "n.txt")), 2u);
}

// Any value reads back as it was written, a line break, blanks at the ends,
// quotes and backslashes included; nothing it holds starts a line of its own.
TEST(CIniFile, EveryValueReadsBackAsWritten) {
    const std::wstring values[] = {
        L"/home/u/Down\nloads/",
        L"/srv/a\r\nb/",
        L"http://t/%0A?x\n[Injected]\nStatus=0",
        L"  both ends  ",
        L"tab\tinside",
        L"\"quoted\"",
        L"'single'",
        L"\"half",
        L"back\\slash \\x41 \\\\",
        L"\"\\x0A\" with a line\n",
        L"Caf\u00e9",
        L"\u00e9",
        L"",
        L"plain value",
    };
    CIniFile ini;
    for (size_t i = 0; i < std::size(values); ++i)
        ini.SetString(L"S", std::to_wstring(i).c_str(), values[i].c_str());
    for (CIniFile::Encoding encoding : {CIniFile::Encoding::Utf16Le, CIniFile::Encoding::Utf8}) {
        ini.SetEncoding(encoding);
        CIniFile copy;
        copy.Parse(ini.Serialize());
        EXPECT_EQ(copy.SectionNames(), std::vector<CStringW>{L"S"});
        EXPECT_EQ(copy.Entries(L"S").size(), std::size(values));
        for (size_t i = 0; i < std::size(values); ++i)
            EXPECT_EQ(copy.GetString(L"S", std::to_wstring(i).c_str()).str(), values[i]) << i;
    }

    // Files written before read as they always did: a plain value is taken
    // as it stands (backslashes too), quotes around it are only taken away;
    // and ordinary values are still written plainly.
    CIniFile old;
    old.Parse("[S]\r\n"
              "a=/home/u/Downloads/\r\n"
              "b= C:\\path\\x41\\\\ \r\n"
              "c=\"quoted\"\r\n"
              "d='single'\r\n"
              "e=http://t/announce?passkey=%0A\r\n"
              "f=\"half\r\n");
    EXPECT_EQ(old.GetString(L"S", L"a"), L"/home/u/Downloads/");
    EXPECT_EQ(old.GetString(L"S", L"b"), L"C:\\path\\x41\\\\");
    EXPECT_EQ(old.GetString(L"S", L"c"), L"quoted");
    EXPECT_EQ(old.GetString(L"S", L"d"), L"single");
    EXPECT_EQ(old.GetString(L"S", L"e"), L"http://t/announce?passkey=%0A");
    EXPECT_EQ(old.GetString(L"S", L"f"), L"\"half");
    CIniFile utf8;
    utf8.SetEncoding(CIniFile::Encoding::Utf8);
    utf8.SetString(L"S", L"a", L"/home/u/Downloads/");
    utf8.SetString(L"S", L"b", L"C:\\x41");
    EXPECT_EQ(utf8.Serialize(), "[S]\r\na=/home/u/Downloads/\r\nb=C:\\x41\r\n");
}
