/*
 * Checks how CVersionsInfo takes its four numbers and its text, both from the program's own
 * version block and from a table of made-up resources.
 */
#include <gtest/gtest.h>

#include "app/VersionsInfo.h"

TEST(CVersionsInfo, ProgramBlock) {
    CVersionsInfo v;
    EXPECT_EQ(v.m_nMajor, 2);
    EXPECT_EQ(v.m_nMinor, 1u);
    EXPECT_EQ(v.m_nBuild, 0u);
    EXPECT_EQ(v.m_nRevision, 77u);
    EXPECT_EQ(v.GetVersionString(), L"2, 1, 0, 77");
}

TEST(CVersionsInfo, BlockTable) {
    struct Case {
        SVersionResource res;
        int major;
        unsigned minor, build, revision;
        const wchar_t* text;
    } cases[] = {
        {{{{L"040904b0", L"2, 1, 0, 77"}}}, 2, 1, 0, 77, L"2, 1, 0, 77"},
        {{{{L"040704b0", L"2.1.0.77"}}}, 2, 1, 0, 77, L"2.1.0.77"},
        {{{{L"040904b0", L"2.1.0.77"}}}, 2, 0, 0, 0, L"2.1.0.77"}, // the comma format stops at the dot
        {{{{L"040c04b0", L"2, 1, 0, 77"}}}, 0, 0, 0, 0, L"0.0.0.0"}, // French block only
        {{{}}, 0, 0, 0, 0, L"0.0.0.0"},
        {{{{L"040904b0", L"2, 1, 0, 77"}}, true}, 0, 0, 0, 0, L"0.0.0.0"}, // damaged
        {{{{L"040904b0", L"3, 4"}}}, 3, 4, 0, 0, L"3, 4"},
    };
    for (const auto& c : cases) {
        CVersionsInfo v(c.res);
        EXPECT_EQ(v.m_nMajor, c.major);
        EXPECT_EQ(v.m_nMinor, c.minor);
        EXPECT_EQ(v.m_nBuild, c.build);
        EXPECT_EQ(v.m_nRevision, c.revision);
        EXPECT_EQ(v.GetVersionString(), c.text);
    }
}
