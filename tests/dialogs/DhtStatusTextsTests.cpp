// The texts of the DHT status dialogs.
#include <gtest/gtest.h>

#include "dialogs/DhtStatusTexts.h"

using namespace TrelvanixDHT;

TEST(DhtStatusTexts, EachTextAsTheDialogsShowIt) {
    // Byte i is i*0x11 cut to one byte, so bytes 0 to 15 read 00, 11, up to FF, and byte 16 wraps
    // (272 & 0xFF = 0x10); the expected text shows two upper-case hex digits per byte, in index
    // order.
    NodeId hash;
    for (int i = 0; i < 20; ++i)
        hash[i] = char((i * 0x11) & 0xFF);
    struct Case {
        CStringW actual;
        const wchar_t* expected;
    };
    // Millisecond arguments are shown as whole seconds cut down, not rounded: 12500 gives 12s and
    // 999 gives 0s; list numbers are zero-padded to three digits.
    const Case cases[] = {
        {DhtEndpointText(MakeSockAddr(0x7F000102, 6881)), L"127.0.1.2:6881"},
        {DhtEndpointText(MakeSockAddr(0xFFFFFFFF, 65535)), L"255.255.255.255:65535"},
        {DhtEndpointText(MakeSockAddr(0, 0)), L"0.0.0.0:0"},
        {DhtListText(0), L"000"},
        {DhtListText(7), L"007"},
        {DhtListText(161), L"161"},
        {DhtHashText(hash), L"00112233445566778899AABBCCDDEEFF10213243"},
        {DhtHashText(NodeId()), L"0000000000000000000000000000000000000000"},
        {DhtTrackedText(0), L"DHT tracks 0 info hashs"},
        {DhtTrackedText(5000), L"DHT tracks 5000 info hashs"},
        {DhtPeersAfterText(3, 12500), L"3 Peers received after: 12s"},
        {DhtPeersAfterText(1, 999), L"1 Peers received after: 0s"},
        {DhtPeerCountText(3), L"Peers: 3"},
        {DhtReceivedAfterText(12500), L"Peers received after: 12s"},
        {DhtCheckDbFound(L"0011", L"Ünïcödé ‘x’"), L"DB: '0011' = 'Ünïcödé ‘x’'"},
        {DhtCheckDbNoRow(42), L"DB: Failed to retrieve data for ID 42"},
        {DhtCheckDbNotFound(kMasterTableText), L"DB: info hash 'Master Table' not found"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, CStringW(c.expected)) << c.expected;
}

TEST(DhtStatusTexts, StatusLineIsTheLocalTimeThenTheMessage) {
    const CTime when(1700000000);
    const CStringW line = DhtStatusLine(when, L"DHT tracks 2 info hashs");
    // The stamp is made from the same CTime with the same %c format, not written out, so the test
    // holds in any time zone and locale.
    const CStringW stamp = when.Format(L"%c");
    ASSERT_FALSE(stamp.IsEmpty());
    EXPECT_EQ(line, L" " + stamp + L"  DHT tracks 2 info hashs");
}
