// The add-by-address and add-by-hash dialogs on the X server: what the
// clipboard puts into the first, what the second remembers, and its folder
// button. OK is pressed with real pointer input (XTest).
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "dialogs/HashTorrentHinzufuegen.h"
#include "dialogs/TorrentURLDialog.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/gui/XInput.h"
#include "tests/support/TestSupport.h"

using TestSupport::Wide;

namespace {

// Runs the script once the modal dialog shows (its creation may run nested
// loops of its own, the clipboard's); a script that stopped early still
// closes the dialog.
void DuringModal(CDialog& dlg, std::function<void()> script) {
    // The job lives on the heap because the timer callback runs after this function has returned;
    // the callback deletes it after its single run.
    struct Job {
        CDialog* dlg;
        std::function<void()> script;
    };
    g_timeout_add(
        10,
        [](gpointer p) -> gboolean {
            auto* job = static_cast<Job*>(p);
            // Keeps polling every 10 ms until the dialog window exists and is visible, so nested
            // loops during creation do not run the script too early.
            if (!job->dlg->GetSafeHwnd() || !job->dlg->IsWindowVisible()) return G_SOURCE_CONTINUE;
            job->script();
            // A script that stopped early still closes the dialog (after an
            // OK the dialog has ended already and this does nothing).
            if (job->dlg->GetSafeHwnd()) job->dlg->SendMessageW(WM_COMMAND, IDCANCEL, 0);
            // Freeing the job and returning G_SOURCE_REMOVE together make the script run exactly
            // once per call.
            delete job;
            return G_SOURCE_REMOVE;
        },
        new Job{&dlg, std::move(script)});
}

bool WaitFor(const std::function<bool()>& done) {
    return Platform::PumpMessagesUntil(done, 20000);
}

// The clipboard offering exactly these bytes as UTF-8 text.
void OfferClipboardBytes(const std::string& bytes) {
    // Static because the captureless callback that reads it is called later, whenever a reader
    // asks, so the bytes must outlive this call.
    static std::string offered;
    offered = bytes;
    // Only UTF8_STRING is offered, and the bytes go out unchanged in 8-bit format, so invalid
    // UTF-8 reaches the dialog as it is.
    GtkTargetEntry targets[] = {{const_cast<gchar*>("UTF8_STRING"), 0, 0}};
    gtk_clipboard_set_with_data(
        gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets, 1,
        [](GtkClipboard*, GtkSelectionData* data, guint, gpointer) {
            gtk_selection_data_set(data, gdk_atom_intern_static_string("UTF8_STRING"), 8,
                                   reinterpret_cast<const guchar*>(offered.data()), gint(offered.size()));
        },
        nullptr, nullptr);
}

void ClickControl(CDialog& dlg, int id) {
    CRect r;
    dlg.GetDlgItem(id)->GetWindowRect(&r);
    // Clicks the centre of the control's screen rectangle with real pointer input, so the dialog
    // gets a user click and not a posted message.
    XClickAt(r.left + r.Width() / 2, r.top + r.Height() / 2);
}

struct IntakeDialogs : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dir;
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        dir = TestSupport::MakeTempDir("intake");
        // Each test opens its own profile file in a fresh temp directory, so values one test
        // stores are not seen by the next.
        app.Profile().Open(Wide(dir + "Trelvanix.reg"), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    }
    void TearDown() override {
        // Runs even after a failing test, so later tests get the normal folder browser and an
        // empty clipboard.
        Platform::SetFolderHook(nullptr);
        if (TestSupport::HaveDisplay()) gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    }
};

} // namespace

TEST_F(IntakeDialogs, AddressDialogOpensWithValidClipboardTextOnly) {
    const std::string magnet = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=x";
    struct Case {
        const char* what;
        std::string clipboard; // bytes offered; empty: nothing offered
        std::wstring address;
        int magnet;
    };
    // Only the lower-case btih marker checks box 1093. Up to 8192 bytes are shown, while 8193
    // bytes, invalid UTF-8 or an empty clipboard leave field 1083 empty. Valid UTF-8 is shown
    // decoded.
    const Case cases[] = {
        {"a magnet link", magnet, TextCodec::DecodeUtf8OrCp1252(magnet), 1},
        {"the marker in capitals", "magnet:?xt=urn:BTIH:0123", L"magnet:?xt=urn:BTIH:0123", 0},
        {"any other text", "not an address \xC3\xA4", L"not an address \u00E4", 0},
        {"a web address", "http://127.0.0.1/a.torrent", L"http://127.0.0.1/a.torrent", 0},
        {"8 KiB exactly", std::string(8192, 'a'), std::wstring(8192, L'a'), 0},
        {"one byte over 8 KiB", std::string(8193, 'a'), L"", 0},
        {"invalid UTF-8", "btih:\xFF\xFE", L"", 0},
        {"nothing", "", L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.clipboard.empty())
            gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        else
            OfferClipboardBytes(c.clipboard);
        CTorrentURLDialog dlg(nullptr);
        CStringW shown;
        // Starts at 2, which neither expected value uses, so a script that never ran fails the
        // comparison.
        UINT checked = 2;
        DuringModal(dlg, [&] {
            dlg.GetDlgItemText(1083, shown);
            checked = dlg.IsDlgButtonChecked(1093);
            // Only the first case, the magnet link, saves a screenshot.
            if (&c == &cases[0]) DialogTests::Screenshot(dlg, "add-url-dialog");
            dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(std::wstring(shown.GetString()), c.address);
        EXPECT_EQ(int(checked), c.magnet);
    }
}

TEST_F(IntakeDialogs, AddressDialogReturnsWhatTheUserLeftInIt) {
    OfferClipboardBytes("magnet:?xt=urn:btih:0123");
    CTorrentURLDialog dlg(nullptr);
    DuringModal(dlg, [&] {
        // The user unchecks the guess and presses OK.
        ClickControl(dlg, 1093);
        // Waiting for the box to clear shows that the click arrived before OK is pressed.
        ASSERT_TRUE(WaitFor([&] { return dlg.IsDlgButtonChecked(1093) == BST_UNCHECKED; }));
        ClickControl(dlg, IDOK);
        // The wait lets the OK handler store the box's state into m_bMagnetLink before the script
        // returns.
        WaitFor([&] { return dlg.m_bMagnetLink == 0; });
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // The address comes back as the clipboard filled it, and the magnet flag as the user left it.
    EXPECT_EQ(dlg.m_strAddress, L"magnet:?xt=urn:btih:0123");
    EXPECT_EQ(dlg.m_bMagnetLink, 0);
}

TEST_F(IntakeDialogs, HashDialogRemembersTrackerAndFolderOnOkOnly) {
    // First opening: the defaults.
    {
        CHashTorrentHinzufuegen dlg(nullptr);
        CStringW tracker, folder, hash;
        DuringModal(dlg, [&] {
            // The stored values are read before any typing, so a first opening shows the defaults
            // checked below.
            dlg.GetDlgItemText(1046, tracker);
            dlg.GetDlgItemText(1047, folder);
            dlg.SetDlgItemText(1044, L"not a hash");
            dlg.SetDlgItemText(1046, L"http://127.0.0.1:1/announce");
            dlg.SetDlgItemText(1047, Wide(dir + "typed/"));
            DialogTests::Screenshot(dlg, "add-hash-dialog");
            ClickControl(dlg, IDOK);
            // m_strInfoHash stays empty until OK is processed, so the wait ends once the typed
            // values have been taken.
            WaitFor([&] { return !dlg.m_strInfoHash.IsEmpty(); });
        });
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(tracker, L"http://");
        EXPECT_EQ(folder, GetDownloadsFolder());
        // Returned as typed: the dialog checks nothing.
        EXPECT_EQ(dlg.m_strInfoHash, L"not a hash");
    }
    // Cancel after changes leaves the stored values alone.
    {
        CHashTorrentHinzufuegen dlg(nullptr);
        CStringW tracker, folder;
        DuringModal(dlg, [&] {
            dlg.GetDlgItemText(1046, tracker);
            dlg.GetDlgItemText(1047, folder);
            dlg.SetDlgItemText(1046, L"http://elsewhere/");
            dlg.SetDlgItemText(1047, L"/elsewhere/");
            dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        // The first dialog's OK stored the typed tracker and folder, so the second dialog opens
        // with them.
        EXPECT_EQ(tracker, L"http://127.0.0.1:1/announce");
        EXPECT_EQ(folder, Wide(dir + "typed/"));
    }
    // A new dialog's members show what is stored, without opening it, so the changes made before
    // Cancel must be absent.
    CHashTorrentHinzufuegen again(nullptr);
    EXPECT_EQ(again.m_strTrackerUrl, L"http://127.0.0.1:1/announce");
    EXPECT_EQ(again.m_strSavePath, Wide(dir + "typed/"));
}

TEST_F(IntakeDialogs, HashDialogFolderButtonTakesTheChosenFolder) {
    const std::string chosenDir = dir + "chosen";
    std::filesystem::create_directories(chosenDir);
    CStringW startedAt;
    int asked = 0;
    bool answer = true;
    // The hook answers the dialog's folder request: it counts requests, records the start folder,
    // and either hands back chosenDir or, once answer is false, refuses.
    Platform::SetFolderHook([&](const CStringW& title, const CStringW& start, CStringW& chosen) {
        ++asked;
        EXPECT_EQ(title, L"Select destination folder");
        startedAt = start;
        chosen = Wide(chosenDir);
        return answer;
    });
    CHashTorrentHinzufuegen dlg(nullptr);
    CStringW afterOk, afterCancel;
    DuringModal(dlg, [&] {
        dlg.SetDlgItemText(1047, L"/start/here/");
        ClickControl(dlg, 1048);
        ASSERT_TRUE(WaitFor([&] { return asked == 1; }));
        // Polls the field until the chosen folder replaces the typed one; as the later check of
        // afterOk shows, a trailing slash is added to it.
        ASSERT_TRUE(WaitFor([&] {
            dlg.GetDlgItemText(1047, afterOk);
            return afterOk != L"/start/here/";
        }));
        // A cancelled browser changes nothing.
        answer = false;
        // The second request overwrites startedAt, which is why the check below expects /kept/ and
        // not /start/here/.
        dlg.SetDlgItemText(1047, L"/kept/");
        ClickControl(dlg, 1048);
        ASSERT_TRUE(WaitFor([&] { return asked == 2; }));
        dlg.GetDlgItemText(1047, afterCancel);
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // The browser starts from the text in the field at the moment the button is clicked.
    EXPECT_EQ(startedAt, L"/kept/");
    EXPECT_EQ(afterOk, Wide(chosenDir + "/"));
    EXPECT_EQ(afterCancel, L"/kept/");
}
