// The option pages on a real X server: loading and enabling, the range
// checks, saving.
#include <gtest/gtest.h>

#include "dialogs/OptionDatenbank.h"
#include "dialogs/OptionDht.h"
#include "dialogs/OptionDiskCache.h"
#include "dialogs/OptionErweiterung.h"
#include "dialogs/OptionFarbSchema.h"
#include "dialogs/OptionProxy.h"
#include "dialogs/OptionTorrents.h"
#include "dialogs/OptionVerbindung.h"
#include "dialogs/OptionVerschluesselung.h"
#include "app/Conversion.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

namespace {

// Fixture for every page test: a fresh profile file in a temp folder, a visible parent window to
// hold the pages, and every message box text captured instead of shown.
struct OptionPages : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string regFile;
    TestSupport::CRedWindow parent;
    // Texts of the message boxes raised during a test, in order; the range checks count them and
    // search them for the limits.
    std::vector<CStringW> messages;
    void SetUp() override {
        // Skipping here also skips the body, so no test touches a window without an X display.
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        regFile = TestSupport::MakeTempDir("cfg") + "Trelvanix.reg";
        // Each run writes to its own temp profile, so values stored by one test never reach
        // another.
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        ASSERT_TRUE(parent.CreateEx(0, L"P", L"P", WS_VISIBLE, CRect(0, 0, 640, 400), nullptr, 0));
        // The hook answers IDOK at once, so a range warning never blocks the test waiting for a
        // click.
        Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
            messages.push_back(text);
            return IDOK;
        });
    }
    void TearDown() override {
        // The hook captures this fixture; clearing it keeps a later message box from pushing into
        // the vector of a destroyed fixture.
        Platform::SetMessageBoxHook(nullptr);
        if (parent.m_hWnd) parent.DestroyWindow();
    }
    // IsWindowEnabled returns a BOOL, and comparing it with FALSE turns it into a bool for
    // EXPECT_TRUE and EXPECT_FALSE.
    bool Enabled(CDialog& page, int id) { return page.GetDlgItem(id)->IsWindowEnabled() != FALSE; }
};

} // namespace

TEST_F(OptionPages, ConnectionPageRefusesPortsAboveTheRangeAndSavesRates) {
    // Stored rates are bytes and shown rates whole KiB: 1500 is shown as 1 after truncation, and
    // on save the shown 1 goes back as 1024 while a shown 0 goes back as -1.
    app.WriteProfileInt(L"Connection", L"MaxUploadRate", 1500);
    app.WriteProfileStringW(L"Connection", L"UPnPForwardIp", L"127.0.0.1");
    app.WriteProfileInt(L"Connection", L"UPnPPortForwarding", 1);
    COptionVerbindung page(&parent);
    ASSERT_TRUE(page.Create(168, &parent));
    page.LoadSettings(L"Connection");
    CStringW shown;
    page.GetDlgItemText(1001, shown);
    EXPECT_EQ(shown, L"1");
    // With UPnPPortForwarding stored as 1, control 1050 must be enabled once the page has loaded.
    EXPECT_TRUE(Enabled(page, 1050));
    const int sel = page.m_AddressBox.GetCurSel();
    ASSERT_GE(sel, 0);
    CStringW address;
    page.m_AddressBox.GetLBText(sel, address);
    EXPECT_EQ(address, L"127.0.0.1");

    // 70000 lies above the port limit, so UpdateData must fail and raise exactly one warning that
    // names 65535.
    page.SetDlgItemText(1003, L"70000");
    EXPECT_FALSE(page.UpdateData(TRUE));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Find(L"65535"), -1) << messages[0].GetString();

    // 65535 itself is accepted and is what MinPort stores, so the upper limit is inclusive.
    page.SetDlgItemText(1003, L"65535");
    page.SetDlgItemText(1002, L"0");
    ASSERT_TRUE(page.UpdateData(TRUE));
    page.SaveSettings();
    EXPECT_EQ(app.GetProfileIntW(L"Connection", L"MinPort", 0), 65535u);
    EXPECT_EQ(app.GetProfileIntW(L"Connection", L"MaxUploadRate", 0), 1024u);
    // GetProfileIntW returns an unsigned value; casting to int lets the stored -1 be compared as
    // -1.
    EXPECT_EQ(int(app.GetProfileIntW(L"Connection", L"MaxDownloadRate", 0)), -1);
    EXPECT_EQ(app.GetProfileStringW(L"Connection", L"UPnPForwardIp", L""), L"127.0.0.1");
}

// Stored proxy types are matched to list entries by case-insensitive prefix, and the selected
// entry decides which fields of each group are enabled.
TEST_F(OptionPages, ProxyTypesSelectByPrefixAndSetTheFields) {
    app.WriteProfileStringW(L"Proxy", L"TrackerProxyType", L"HTTP");
    app.WriteProfileStringW(L"Proxy", L"WebProxyType", L"gopher");
    COptionProxy page(&parent);
    ASSERT_TRUE(page.Create(178, &parent));
    page.LoadSettings();
    // No PeerProxyType was written, so the peer list shows entry 0 and its fields are greyed.
    EXPECT_EQ(page.m_TypeLists[0].GetCurSel(), 0); // "none"
    EXPECT_FALSE(Enabled(page, 1095));
    EXPECT_FALSE(Enabled(page, 1096));
    // The stored "HTTP" selects the lowercase "http" entry at index 4.
    EXPECT_EQ(page.m_TypeLists[1].GetCurSel(), 4); // "http"
    EXPECT_TRUE(Enabled(page, 1100));
    EXPECT_FALSE(Enabled(page, 1102));
    // A hand-edited type that matches no entry: Server and Port open, Name
    // and Password greyed.
    EXPECT_EQ(page.m_TypeLists[2].GetCurSel(), -1);
    EXPECT_TRUE(Enabled(page, 1105));
    EXPECT_TRUE(Enabled(page, 1106));
    EXPECT_FALSE(Enabled(page, 1107));
    EXPECT_FALSE(Enabled(page, 1108));

    // The user picks "socks4" for the peers: name, server and port open.
    page.m_TypeLists[0].SetCurSel(1);
    // SetCurSel alone sends no notification; this CBN_SELCHANGE message is what makes the page
    // recompute the enabled fields.
    page.SendMessageW(WM_COMMAND, MAKEWPARAM(1099, CBN_SELCHANGE), LPARAM(page.m_TypeLists[0].m_hWnd));
    EXPECT_TRUE(Enabled(page, 1097));
    EXPECT_FALSE(Enabled(page, 1098));
    EXPECT_TRUE(Enabled(page, 1095));

    // 65536 is one above the port range and is refused; 3128 lies inside it and is taken.
    page.SetDlgItemText(1101, L"65536");
    EXPECT_FALSE(page.UpdateData(TRUE));
    page.SetDlgItemText(1101, L"3128");
    ASSERT_TRUE(page.UpdateData(TRUE));
    page.SaveSettings();
    EXPECT_EQ(app.GetProfileStringW(L"Proxy", L"PeerProxyType", L""), L"socks4");
    // The type is saved as the selected entry's own text, so the stored "HTTP" comes back as
    // "http".
    EXPECT_EQ(app.GetProfileStringW(L"Proxy", L"TrackerProxyType", L""), L"http");
    // A type no entry matched is kept, not lost.
    EXPECT_EQ(app.GetProfileStringW(L"Proxy", L"WebProxyType", L""), L"gopher");
    EXPECT_EQ(app.GetProfileIntW(L"Proxy", L"TrackerProxyPort", 0), 3128u);
}

TEST_F(OptionPages, TorrentsPageWarnsOfAnActiveTorrentsNumberOutOfRange) {
    // Loading ends by taking the fields over: a stored number outside 1 to
    // 1000 is warned about while the page opens.
    struct Case {
        int stored;
        size_t warnings;
    } cases[] = {{0, 1}, {1, 0}, {1000, 0}, {1001, 1}, {-3, 1}};
    for (const Case& c : cases) {
        messages.clear();
        app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", c.stored);
        COptionTorrents page(&parent);
        ASSERT_TRUE(page.Create(169, &parent));
        page.LoadSettings(L"Torrents");
        ASSERT_EQ(messages.size(), c.warnings) << c.stored;
        // (A negative one is stored as a large unsigned number: no integer.)
        if (c.warnings && c.stored >= 0) {
            EXPECT_NE(messages[0].Find(L"1000"), -1) << messages[0].GetString();
        }
        // Destroying the page lets the next pass create the same template again on the same
        // parent.
        page.DestroyWindow();
    }
    // A click on "Auto managed" takes the fields over too: the typed number
    // is warned about, and the enabling still follows the box.
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 4);
    COptionTorrents page(&parent);
    ASSERT_TRUE(page.Create(169, &parent));
    page.LoadSettings(L"Torrents");
    // Clearing after loading keeps only the messages raised by the clicks below.
    messages.clear();
    page.SetDlgItemText(1011, L"7");
    page.CheckDlgButton(1101, BST_CHECKED);
    // The click, not CheckDlgButton, starts the data exchange: 7 reaches m_Values and no warning
    // appears, because the loaded 4 is in range.
    page.SendMessageW(WM_COMMAND, MAKEWPARAM(1101, BN_CLICKED), LPARAM(page.GetDlgItem(1101)->m_hWnd));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(page.m_Values.uploadsPerTorrent, 7);
    EXPECT_EQ(page.m_Values.autoManaged, 1);
    EXPECT_FALSE(Enabled(page, 1011));
    // 5000 active torrents is out of range; the unchecking click must warn about it and still
    // enable 1011.
    page.SetDlgItemText(1006, L"5000");
    page.CheckDlgButton(1101, BST_UNCHECKED);
    page.SendMessageW(WM_COMMAND, MAKEWPARAM(1101, BN_CLICKED), LPARAM(page.GetDlgItem(1101)->m_hWnd));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].Find(L"1000"), -1) << messages[0].GetString();
    EXPECT_TRUE(Enabled(page, 1011));
}

TEST_F(OptionPages, TorrentAndDhtEnablingFollowTheirSwitches) {
    app.WriteProfileInt(L"Torrents", L"SeedingMode", 1);
    app.WriteProfileInt(L"Torrents", L"AutoManaged", 1);
    app.WriteProfileInt(L"DHT", L"Use LT DHT", 1);
    COptionTorrents torrents(&parent);
    ASSERT_TRUE(torrents.Create(169, &parent));
    torrents.LoadSettings(L"Torrents");
    // With SeedingMode and AutoManaged both stored as 1, controls 1005 and 1011 must be greyed
    // while 1007 and 1006 stay open.
    EXPECT_FALSE(Enabled(torrents, 1005));
    EXPECT_TRUE(Enabled(torrents, 1007));
    EXPECT_FALSE(Enabled(torrents, 1011));
    EXPECT_TRUE(Enabled(torrents, 1006));
    torrents.SetDlgItemText(1006, L"1001");
    EXPECT_FALSE(torrents.UpdateData(TRUE));
    torrents.SetDlgItemText(1006, L"10");
    // A comma typed as the decimal separator is saved with a point, so "1,5" is stored as "1.5".
    torrents.SetDlgItemText(1007, L"1,5");
    ASSERT_TRUE(torrents.UpdateData(TRUE));
    torrents.SaveSettings();
    EXPECT_EQ(app.GetProfileStringW(L"Torrents", L"SeedingRatio", L""), L"1.5");

    COptionDht dht(&parent);
    ASSERT_TRUE(dht.Create(170, &parent));
    dht.LoadSettings(L"DHT");
    EXPECT_FALSE(Enabled(dht, 1012));
    EXPECT_FALSE(Enabled(dht, 1015));
    // Unchecking 1085 and sending the click is what enables 1012 again.
    dht.CheckDlgButton(1085, BST_UNCHECKED);
    dht.SendMessageW(WM_COMMAND, MAKEWPARAM(1085, BN_CLICKED), LPARAM(dht.GetDlgItem(1085)->m_hWnd));
    EXPECT_TRUE(Enabled(dht, 1012));
    dht.SetDlgItemText(1009, L"0"); // turns the DHT off: accepted
    EXPECT_TRUE(dht.UpdateData(TRUE));
    dht.SetDlgItemText(1009, L"65536");
    EXPECT_FALSE(dht.UpdateData(TRUE));
}

// Every range-checked field against its page's own data exchange: a value
// just beyond the range is refused with a warning naming the range, the
// limit itself is taken.
TEST_F(OptionPages, EveryRangeFieldRefusesWhatLiesBeyondItsRangeAndTakesItsLimits) {
    // All six pages are loaded first, so each range check runs on a page in its loaded state.
    COptionVerbindung connection(&parent);
    ASSERT_TRUE(connection.Create(168, &parent));
    connection.LoadSettings(L"Connection");
    COptionTorrents torrents(&parent);
    ASSERT_TRUE(torrents.Create(169, &parent));
    torrents.LoadSettings(L"Torrents");
    COptionDht dht(&parent);
    ASSERT_TRUE(dht.Create(170, &parent));
    dht.LoadSettings(L"DHT");
    COptionDiskCache diskCache(&parent);
    ASSERT_TRUE(diskCache.Create(188, &parent));
    // No LoadSettings is called for the disk cache page; UpdateData(FALSE) fills its controls from
    // its members.
    diskCache.UpdateData(FALSE);
    COptionDatenbank database(&parent);
    ASSERT_TRUE(database.Create(172, &parent));
    database.LoadSettings(L"Database");
    COptionProxy proxy(&parent);
    ASSERT_TRUE(proxy.Create(178, &parent));
    proxy.LoadSettings();
    // Loading the stored defaults must warn about nothing, or the message counts below would be
    // off.
    ASSERT_TRUE(messages.empty());
    // Each case holds the page, the control, a text one step past a limit, the text of the limit
    // itself, and the range text the warning must contain.
    struct {
        CDialog* page;
        int id;
        const wchar_t *refused, *taken, *range;
    } cases[] = {
        {&connection, 1008, L"-2", L"-1", L"between -1 and 65535"}, // connections
        {&connection, 1008, L"65536", L"65535", L"between -1 and 65535"},
        {&connection, 1001, L"7200001", L"7200000", L"between -1 and 7200000"}, // upload rate
        {&connection, 1002, L"-2", L"-1", L"between -1 and 7200000"},           // download rate
        {&connection, 1003, L"65536", L"65535", L"between 1 and 65535"},        // the four ports
        {&connection, 1004, L"0", L"1", L"between 1 and 65535"},
        {&connection, 1005, L"65536", L"65535", L"between 1 and 65535"},
        {&connection, 1006, L"0", L"1", L"between 1 and 65535"},
        {&connection, 1010, L"-2", L"-1", L"between -1 and 1000"}, // half-open connections
        {&connection, 1010, L"1001", L"1000", L"between -1 and 1000"},
        {&torrents, 1006, L"1001", L"1000", L"between 1 and 1000"}, // active torrents
        {&torrents, 1006, L"0", L"1", L"between 1 and 1000"},
        {&dht, 1009, L"65536", L"0", L"between 0 and 65535"}, // 0 turns the DHT off
        {&diskCache, 1104, L"600", L"512", L"between 1 and 512"},
        {&diskCache, 1104, L"0", L"1", L"between 1 and 512"},
        {&database, 1019, L"70000", L"65535", L"between 1 and 65535"},
        {&database, 1019, L"0", L"1", L"between 1 and 65535"},
        {&proxy, 1096, L"65536", L"0", L"between 0 and 65535"}, // peer, tracker, web seed
        {&proxy, 1101, L"65536", L"65535", L"between 0 and 65535"},
        {&proxy, 1106, L"65536", L"0", L"between 0 and 65535"},
    };
    // For the DHT and proxy ports 1009, 1096 and 1106, the accepted text is the lower limit 0
    // while the refused one lies above the upper limit.
    for (const auto& c : cases) {
        // Labels any failure with the page template id, the control id and the refused text.
        SCOPED_TRACE(std::to_string(c.page->m_nIDTemplate) + "/" + std::to_string(c.id) + " " +
                     WideToUtf8(c.refused));
        messages.clear();
        c.page->SetDlgItemText(c.id, c.refused);
        EXPECT_FALSE(c.page->UpdateData(TRUE));
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].Find(c.range), -1) << WideToUtf8(messages[0]);
        c.page->SetDlgItemText(c.id, c.taken);
        EXPECT_TRUE(c.page->UpdateData(TRUE));
        // Taking a valid value must add no message, so the count stays at one.
        EXPECT_EQ(messages.size(), 1u);
    }
}
