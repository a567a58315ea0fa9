// The main window's "Peer DB Query" and "Local DB Query" entries: the first
// opens the peers' search dialog over the main window whether "TX DB" is on
// or off; without a database link the second only says so.
#include <gtest/gtest.h>

#include <glib.h>

#include "host/TorrentAnzeige.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"

using TestSupport::Wide;

namespace {

class CMenuTestWindow : public CTorrentAnzeige {
public:
    static constexpr UINT kLocalDbQuery = IDC_LOCAL_DB_QUERY;
    static constexpr UINT kPeerDbQuery = IDC_PEER_DB_QUERY;
};

// "TX DB" on or off.
struct DatabaseMenu : ::testing::TestWithParam<int> {
    CWinApp app{L"Trelvanix"};
    std::string dataDir;
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        dataDir = TestSupport::MakeTempDir("data");
        const std::string regFile = TestSupport::MakeTempDir("cfg") + "Trelvanix.reg";
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        app.WriteProfileStringW(L"Configuration", L"Torrents", Wide(dataDir));
        app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"none");
        app.WriteProfileInt(L"Connection", L"MinPort", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort", 0);
        app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
        app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"127.0.0.1:9");
        app.WriteProfileInt(L"Extensions", L"TX DB", GetParam());
    }
    std::wstring Log() {
        std::string b = TestSupport::ReadBytes(dataDir + "Trelvanix.log.txt");
        return b.size() >= 2 ? TextCodec::DecodeUtf16Le(b.substr(2)) : L"";
    }
};

} // namespace

TEST_P(DatabaseMenu, PeerDbQueryOpensTheDialogAndLocalNeedsALink) {
    CMenuTestWindow w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    ASSERT_NE(w.DBQueryPlugin(), nullptr);
    bool ownerDisabled = false;
    // The modal dialog disables its owner while it runs; a termination
    // request then dismisses it.
    auto* watch = new std::function<bool()>([&] {
        if (w.IsWindowEnabled()) return true;
        ownerDisabled = true;
        Platform::DismissOpenDialogs();
        return false;
    });
    const guint source = g_timeout_add(
        10, [](gpointer p) -> gboolean { return (*static_cast<std::function<bool()>*>(p))() ? TRUE : FALSE; },
        watch);
    w.SendMessageW(WM_COMMAND, CMenuTestWindow::kPeerDbQuery, 0);
    if (!ownerDisabled) g_source_remove(source);
    delete watch;
    EXPECT_TRUE(ownerDisabled);
    EXPECT_TRUE(w.IsWindowEnabled());

    w.SendMessageW(WM_COMMAND, CMenuTestWindow::kLocalDbQuery, 0);
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] { return Log().find(L"Local DB Query: no database connection") != std::wstring::npos; }, 10000));
    EXPECT_EQ(Log().find(L"not available"), std::wstring::npos);
    w.DestroyWindow();
}

INSTANTIATE_TEST_SUITE_P(TXDB, DatabaseMenu, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param ? "On" : "Off"; });
