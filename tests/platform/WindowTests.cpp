#include <gtest/gtest.h>

#include "platform/DC.h"
#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"

namespace {

class Probe : public TestSupport::CRedWindow {
public:
    int created = 0, closes = 0;
    std::vector<std::pair<int, int>> sizes;

protected:
    int OnCreate(LPCREATESTRUCT) override {
        ++created;
        return 0;
    }
    void OnSize(UINT, int cx, int cy) override { sizes.emplace_back(cx, cy); }
    void OnClose() override { ++closes; }
};

} // namespace

TEST(Windows, TopLevelWindowCreatesPaintsAndMoves) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Probe w;
    ASSERT_TRUE(w.CreateEx(0, L"Probe", L"Probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(30, 40, 230, 140), nullptr, 0));
    EXPECT_EQ(w.created, 1);
    Platform::PumpMessagesUntil([&] { return w.paints > 0; }, 3000);
    EXPECT_GT(w.paints, 0);
    CRect client;
    w.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 200);
    EXPECT_EQ(client.Height(), 100);
    w.MoveWindow(30, 40, 300, 150);
    Platform::PumpMessagesUntil([&] { return !w.sizes.empty() && w.sizes.back().first == 300; }, 3000);
    ASSERT_FALSE(w.sizes.empty());
    EXPECT_EQ(w.sizes.back(), std::make_pair(300, 150));
    w.SetWindowTextW(L"Title \u00e9");
    CStringW title;
    w.GetWindowTextW(title);
    EXPECT_EQ(title, L"Title \u00e9");
    w.ShowWindow(SW_HIDE);
    EXPECT_FALSE(w.IsWindowVisible());
    EXPECT_TRUE(w.DestroyWindow());
    EXPECT_FALSE(IsWindow(w.m_hWnd));
}

TEST(Windows, ChildWindowsGoBeforeTheirParent) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
    Probe parent, child;
    ASSERT_TRUE(parent.CreateEx(0, L"P", L"P", WS_VISIBLE, CRect(0, 0, 200, 200), nullptr, 0));
    ASSERT_TRUE(child.CreateEx(0, L"C", L"C", WS_CHILD | WS_VISIBLE, CRect(10, 10, 60, 60), &parent, 7));
    EXPECT_EQ(child.GetParent(), &parent);
    EXPECT_EQ(child.GetDlgCtrlID(), 7u);
    HWND c = child.m_hWnd;
    parent.DestroyWindow();
    EXPECT_FALSE(IsWindow(c));
}
