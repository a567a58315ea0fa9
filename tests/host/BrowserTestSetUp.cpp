/*
 * Sets up and tears down the state the browser tests share: PrepareBrowser opens a profile file of
 * its own, writes settings into it and installs an open hook, and ReleaseBrowser removes the hook
 * again; calls go PrepareBrowser, then the tests' adds, then ReleaseBrowser.
 */
#include "tests/host/BrowserTestSetUp.h"

#include "host/DestinationBrowser.h"
#include "host/TorrentAnzeige.h"
#include "platform/WinApp.h"
#include "tests/support/LoopScripts.h"

void SBrowserTestSetUp::PrepareBrowser(CWinApp& app) {
    using TestSupport::Wide;
    dataDir = TestSupport::MakeTempDir("data");
    sourceDir = TestSupport::MakeTempDir("src");
    startDir = TestSupport::MakeTempDir("start");
    app.Profile().Open(Wide(TestSupport::MakeTempDir("cfg") + "Trelvanix.reg"),
                       L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    TestSupport::WriteLocalProfile(app, dataDir);
    app.WriteProfileStringW(L"Configuration", L"Last Destination", Wide(startDir));
    app.WriteProfileInt(L"Paths", L"ASDMode", 2); // always ask
    m_answers.emplace();
    CDestinationBrowser::SetOpenHook([this](CDestinationBrowser& browser) {
        CDestinationBrowser* b = &browser;
        TestSupport::RunFromLoopUntil(
            [this, b] {
                // Returning false keeps the loop polling until the browser window becomes visible.
                if (!b->IsWindowVisible()) return false;
                if (script) script(*b);
                // The script may already have closed the browser, so cancel is sent only while its
                // window still exists.
                if (b->GetSafeHwnd()) b->SendMessageW(WM_COMMAND, IDCANCEL, 0);
                return true;
            },
            10);
    });
}

void SBrowserTestSetUp::ReleaseBrowser() {
    CDestinationBrowser::SetOpenHook(nullptr);
    m_answers.reset();
}

bool SBrowserTestSetUp::AddTorrentBytes(CTorrentAnzeige& window, const std::string& bytes) {
    // Each call overwrites the same t.torrent file.
    TestSupport::WriteBytes(sourceDir + "t.torrent", bytes);
    return window.AddTorrentFile(TestSupport::Wide(sourceDir + "t.torrent"), false);
}
