// The options dialog run modally on the X server: "Last Option" opens its
// page with the page list holding the focus, a refused OK keeps it open
// and writes nothing, OK writes every page at once, Cancel nothing, "Save
// to File" exports the saved values.
#include <gtest/gtest.h>

#include <functional>

#include <glib.h>

#include "app/Conversion.h"
#include "dialogs/OptionsDialog.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/dialogs/DialogScript.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

namespace {

void DuringModal(std::function<void()> script) {
    TestSupport::RunFromLoop(std::move(script));
}

struct OptionsDialog : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dir;
    std::string regFile;
    CStringW listFile;
    std::vector<CStringW> messages;
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        dir = TestSupport::MakeTempDir("opt");
        regFile = dir + "Trelvanix.reg";
        listFile = Wide(dir + "Destinations.txt");
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"none");
        app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"127.0.0.1:6881");
        app.WriteProfileStringW(L"Configuration", L"Last Option", L"DHT");
        Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
            messages.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        Platform::SetMessageBoxHook(nullptr);
        Platform::SetFileHook(nullptr);
    }
    static bool WaitFor(const std::function<bool()>& done) {
        return Platform::PumpMessagesUntil(done, 10000);
    }
};

} // namespace

// The page "Last Option" names opens with the page list holding the
// focus, so the arrow keys go on from it at once; a name that is no page's
// (if only in case) opens "Connection" the same way.
TEST_F(OptionsDialog, LastOptionOpensItsPageWithThePageListFocused) {
    struct Case {
        const wchar_t* lastOption;
        const wchar_t* shown;
        const wchar_t* afterDown; // the page the Down key shows then
    };
    const Case cases[] = {{L"Visual", L"Visual", L"Encryption"}, {L"visual", L"Connection", L"Proxy"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.lastOption));
        app.WriteProfileStringW(L"Configuration", L"Last Option", c.lastOption);
        COptionsDialog dlg(listFile);
        bool opened = false, focused = false, wentOn = false;
        DialogTests::DuringModal(dlg, [&] {
            opened = WaitFor([&] { return dlg.PageFor(c.shown)->IsWindowVisible() != FALSE; });
            if (!opened) return;
            focused = WaitFor([&] { return GetFocus() == &dlg.m_Tree; });
            // The keys go to the dialog under the pointer (below the list).
            CRect r;
            dlg.GetWindowRect(&r);
            XMoveTo(r.left + 12, r.bottom - 6);
            XTapKey("Down");
            wentOn = WaitFor([&] { return dlg.PageFor(c.afterDown)->IsWindowVisible() != FALSE; });
        });
        dlg.DoModal();
        EXPECT_TRUE(opened);
        EXPECT_TRUE(focused);
        EXPECT_TRUE(wentOn);
    }
}

TEST_F(OptionsDialog, ARefusedOkKeepsItOpenAndWritesNothing) {
    const std::string before = TestSupport::ReadBytes(regFile);
    COptionsDialog dlg(listFile);
    bool refusedOnItsPage = false;
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.PageFor(L"DHT") && dlg.PageFor(L"DHT")->IsWindowVisible(); }));
        // "Last Option" opened the DHT page; a bad port on the Connection page.
        dlg.PageFor(L"Connection")->SetDlgItemText(1003, L"65536");
        dlg.SendMessageW(WM_COMMAND, IDOK, 0);
        refusedOnItsPage = messages.size() == 1 && dlg.IsWindowVisible() &&
                           dlg.PageFor(L"Connection")->IsWindowVisible() &&
                           !dlg.PageFor(L"DHT")->IsWindowVisible();
        EXPECT_EQ(TestSupport::ReadBytes(regFile), before);
        dlg.PageFor(L"Connection")->SetDlgItemText(1003, L"6881");
        dlg.PageFor(L"Torrents")->SetDlgItemText(1007, L"1,5");
        dlg.SendMessageW(WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(refusedOnItsPage);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Find(L"65535"), -1) << messages[0].GetString();
    CRegistryStore saved;
    saved.Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    EXPECT_EQ(*saved.GetDword(L"Connection", L"MinPort"), 6881u);
    EXPECT_EQ(*saved.GetString(L"Torrents", L"SeedingRatio"), L"1.5");
    EXPECT_EQ(*saved.GetString(L"Configuration", L"Last Option"), L"Connection");
    EXPECT_EQ(*saved.GetString(L"DHT", L"DHT Bootstrap"), L"127.0.0.1:6881");
}

// OK takes the pages over in the order of the page list and stops at the
// first value out of its range: that page is shown with its warning, and
// the next OK finds the next one.
TEST_F(OptionsDialog, OkStopsAtTheFirstPageWithAValueOutOfRange) {
    COptionsDialog dlg(listFile);
    std::vector<std::pair<std::string, size_t>> shown; // the page shown after each OK, the warnings so far
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.PageFor(L"DHT") && dlg.PageFor(L"DHT")->IsWindowVisible(); }));
        dlg.PageFor(L"Disk Cache")->SetDlgItemText(1104, L"0");
        dlg.PageFor(L"DHT")->SetDlgItemText(1009, L"70000");
        dlg.PageFor(L"Connection")->SetDlgItemText(1004, L"65536");
        auto ok = [&] {
            dlg.SendMessageW(WM_COMMAND, IDOK, 0);
            for (const wchar_t* label : {L"Connection", L"DHT", L"Disk Cache"})
                if (dlg.PageFor(label)->IsWindowVisible())
                    shown.emplace_back(WideToUtf8(label), messages.size());
        };
        ok();
        dlg.PageFor(L"Connection")->SetDlgItemText(1004, L"6882");
        ok();
        dlg.PageFor(L"DHT")->SetDlgItemText(1009, L"7000");
        ok();
        dlg.PageFor(L"Disk Cache")->SetDlgItemText(1104, L"16");
        dlg.SendMessageW(WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, size_t>>{
                         {"Connection", 1}, {"DHT", 2}, {"Disk Cache", 3}}));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_NE(messages[0].Find(L"between 1 and 65535"), -1);
    EXPECT_NE(messages[1].Find(L"between 0 and 65535"), -1);
    EXPECT_NE(messages[2].Find(L"between 1 and 512"), -1);
    CRegistryStore saved;
    saved.Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    EXPECT_EQ(*saved.GetDword(L"Connection", L"MaxPort"), 6882u);
    EXPECT_EQ(*saved.GetDword(L"DHT", L"DHTPort"), 7000u);
}

TEST_F(OptionsDialog, CancelLeavesTheSettingsFileByteIdentical) {
    const std::string before = TestSupport::ReadBytes(regFile);
    COptionsDialog dlg(listFile);
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
        dlg.PageFor(L"Connection")->SetDlgItemText(1003, L"7000");
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(TestSupport::ReadBytes(regFile), before);
}

TEST_F(OptionsDialog, SaveToFileExportsAndReportsATargetItCannotWrite) {
    const std::string target = dir + "exported";
    const std::string blocked = dir + "blocked.reg";
    ::mkdir(blocked.c_str(), 0700);
    std::vector<std::string> answers = {target, blocked};
    Platform::SetFileHook(
        [&](bool open, const CStringW&, const CStringW&, const CStringW&, CStringW& chosen) {
            EXPECT_FALSE(open);
            if (answers.empty()) return false;
            chosen = Wide(answers.front());
            answers.erase(answers.begin());
            return true;
        });
    COptionsDialog dlg(listFile);
    DuringModal([&] {
        ASSERT_TRUE(WaitFor([&] { return dlg.IsWindowVisible() != FALSE; }));
        dlg.PageFor(L"Disk Cache")->SetDlgItemText(1104, L"64");
        dlg.SendMessageW(WM_COMMAND, MAKEWPARAM(1052, BN_CLICKED), 0);
        dlg.SendMessageW(WM_COMMAND, MAKEWPARAM(1052, BN_CLICKED), 0);
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The export holds what was saved; ".reg" was added to the bare name.
    EXPECT_EQ(TestSupport::ReadBytes(target + ".reg"), TestSupport::ReadBytes(regFile));
    CRegistryStore saved;
    saved.Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    EXPECT_EQ(*saved.GetDword(L"Disk Cache", L"Disk Cache Size"), 64u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Find(Wide(blocked)), -1) << messages[0].GetString();
}
