// The node id kept as "DHT ID" in the section "DHT" of the settings.
#include <gtest/gtest.h>

#include "dht/DHTNodeId.h"
#include "platform/WinApp.h"

using namespace TrelvanixDHT;

// A 19-byte stored value is one byte short of an id, so the next load must replace it with a new
// 20-byte id rather than reuse it.
TEST(DHTNodeId, KeptAcrossRunsAndRemadeWhenNotTwentyBytes) {
    CWinApp app(L"DhtIdTest");
    NodeId first = LoadOrCreateNodeId();
    EXPECT_FALSE(first.is_all_zeros());
    auto stored = app.Profile().GetBinary(L"DHT", L"DHT ID");
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 20u);
    EXPECT_EQ(NodeId(reinterpret_cast<const char*>(stored->data())), first);
    EXPECT_EQ(LoadOrCreateNodeId(), first);

    const BYTE shortId[19] = {1, 2, 3};
    app.WriteProfileBinary(L"DHT", L"DHT ID", shortId, sizeof shortId);
    NodeId remade = LoadOrCreateNodeId();
    EXPECT_NE(remade, first);
    EXPECT_EQ(app.Profile().GetBinary(L"DHT", L"DHT ID")->size(), 20u);
    // The remade id is written back, so a later load returns it instead of making yet another.
    EXPECT_EQ(LoadOrCreateNodeId(), remade);
}
