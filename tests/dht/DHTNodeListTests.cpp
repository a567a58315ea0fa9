// "NodeList.txt": the format written, and the reading rules.
#include <gtest/gtest.h>

#include "tests/dht/DHTTestSupport.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "tests/support/TestSupport.h"

using namespace DHTTest;

namespace {

class DHTNodeList : public CCoreTest {
protected:
    CStringW folder = TestSupport::Wide(TestSupport::MakeTempDir("nodelist"));
    CStringW File() const { return folder + L"NodeList.txt"; }
};

NodeId NodeOfList150(int i) {
    NodeId id = IdFromByte(0x80);
    id[1] ^= 0x40; // bit 9 differs: list 150
    id[19] = static_cast<std::uint8_t>(i);
    return id;
}

} // namespace

TEST_F(DHTNodeList, WritesOneKeyPerNodeInTheGivenFormat) {
    SDHTNode n = GoodNode(IdFromHex("0102030405060708090a0b0c0d0e0f10111213ff"), Addr("10.20.30.40", 6881));
    EXPECT_EQ(FormatNodeListValue(n), L"0102030405060708090A0B0C0D0E0F10111213FF\t 6881\t10.20.30.40");
    n.address = Addr("1.2.3.4", 65535);
    EXPECT_EQ(FormatNodeListValue(n), L"0102030405060708090A0B0C0D0E0F10111213FF\t65535\t1.2.3.4");
    n.address = Addr("1.2.3.4", 80);
    EXPECT_EQ(FormatNodeListValue(n), L"0102030405060708090A0B0C0D0E0F10111213FF\t   80\t1.2.3.4");

    for (int i = 0; i < 12; ++i)
        core.Master()[150].push_back(GoodNode(NodeOfList150(i), Addr("10.0.0.1", WORD(6000 + i))));
    core.Master()[kUnconfirmedList].push_back(GoodNode(IdFromByte(1), Addr("10.0.0.2", 1)));
    ASSERT_TRUE(core.SaveNodeList(folder));

    CIniFile ini;
    ASSERT_TRUE(ini.Load(File()));
    auto entries = ini.Entries(L"D150");
    ASSERT_EQ(entries.size(), 12u);
    EXPECT_EQ(entries[0].first, L"N00");
    EXPECT_EQ(entries[11].first, L"N11");
    EXPECT_EQ(entries[11].second, FormatNodeListValue(core.Master()[150][11]));
    EXPECT_EQ(ini.SectionNames().size(), 1u); // list 161 and empty lists write nothing
    // Plain text as the profile functions would write a new file: no byte-order mark.
    EXPECT_EQ(TestSupport::ReadBytes(PathToNative(File())).rfind("[D150]", 0), 0u);

    // Loading reads back N00 to N07 only, all into the unconfirmed list.
    env.jitter = 0x12345;
    CDHTCore fresh(own, env.Make());
    ASSERT_TRUE(fresh.LoadNodeList(folder));
    EXPECT_TRUE(fresh.Master()[150].empty());
    const auto& loaded = fresh.Master()[kUnconfirmedList];
    ASSERT_EQ(loaded.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(loaded[size_t(i)].id, NodeOfList150(i));
        EXPECT_EQ(GetSockAddrPort(loaded[size_t(i)].address), 6000 + i);
        EXPECT_EQ(loaded[size_t(i)].last_activity, env.now + 0x12345 - 300000);
        EXPECT_EQ(loaded[size_t(i)].state, ENodeState::New);
        EXPECT_FALSE(loaded[size_t(i)].confirmed);
        EXPECT_FALSE(loaded[size_t(i)].pending);
    }
}

TEST_F(DHTNodeList, SavingReplacesOnlyTheListSectionsAndKeepsOthers) {
    WriteFileAtomically(File(), "[D003]\r\nN00=stale\r\nN01=stale\r\n[Mine]\r\nx=1\r\n");
    core.Master()[3].push_back(GoodNode(IdFromByte(0x80, 0x04), Addr("10.0.0.1", 1)));
    ASSERT_TRUE(core.SaveNodeList(folder));
    CIniFile ini;
    ASSERT_TRUE(ini.Load(File()));
    EXPECT_EQ(ini.Entries(L"D003").size(), 1u);
    EXPECT_EQ(ini.GetString(L"Mine", L"x"), L"1");
}

TEST_F(DHTNodeList, ReadingRulesOnAFileInTheWindowsForm) {
    ASSERT_TRUE(CopyFileW(
        TestSupport::Wide(TestSupport::SourceDir() + "/tests/dht/data/NodeList-windows.txt"), File(), FALSE));
    ASSERT_TRUE(core.LoadNodeList(folder));
    const auto& loaded = core.Master()[kUnconfirmedList];
    // D150: N02 has no tab and is skipped, N03 is still read. D151: N01 is
    // missing, so N02 is not read. D152: port 0, port 70000 and the address
    // 10.0.300.8 are refused; digits that do not parse give a zero byte.
    std::vector<std::string> expected = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.9"};
    ASSERT_EQ(loaded.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(SameIp(loaded[i].address, Addr(expected[i].c_str(), 1)));
    EXPECT_EQ(GetSockAddrPort(loaded[2].address), 80);
    EXPECT_EQ(loaded[4].id, IdFromHex("0002030405060708090A0B0C0D0E0F1011121314"));
    EXPECT_TRUE(core.Master()[0].empty()); // no external address: no own entry

    // Read only once in the life of the node.
    core.Master()[kUnconfirmedList].clear();
    EXPECT_TRUE(core.LoadNodeList(folder));
    EXPECT_TRUE(core.Master()[kUnconfirmedList].empty());
}

TEST_F(DHTNodeList, LoadingAddsOurOwnEntryWhenTheExternalAddressIsKnown) {
    core.SetAddresses(Addr("0.0.0.0", 1505), Addr("192.0.2.7", 1505));
    env.jitter = 7;
    ASSERT_TRUE(core.LoadNodeList(folder)); // no file: nothing read, still a success
    ASSERT_EQ(core.Master()[0].size(), 1u);
    EXPECT_EQ(core.Master()[0][0].id, own);
    EXPECT_TRUE(SameEndpoint(core.Master()[0][0].address, Addr("192.0.2.7", 1505)));
    EXPECT_EQ(core.Master()[0][0].last_activity, env.now + 7);
}

TEST(DHTNodeListValue, ParsesWhatItWrites) {
    SDHTNode n;
    ASSERT_TRUE(ParseNodeListValue(L"FFEEDDCCBBAA99887766554433221100FFEEDDCC\t   12\t255.0.0.1", n));
    EXPECT_EQ(n.id, IdFromHex("FFEEDDCCBBAA99887766554433221100FFEEDDCC"));
    EXPECT_EQ(GetSockAddrPort(n.address), 12);
    EXPECT_EQ(GetSockAddrIp(n.address), 0xFF000001u);
    EXPECT_FALSE(ParseNodeListValue(L"FFEE", n));
    EXPECT_FALSE(ParseNodeListValue(L"FF\t1\t1.2.3.4", n)); // too short for the port's place
    EXPECT_FALSE(ParseNodeListValue(L"FFEEDDCCBBAA99887766554433221100FFEEDDCC\t   12\t1.2.3", n));
}
