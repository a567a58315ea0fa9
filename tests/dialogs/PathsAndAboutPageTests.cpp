// The options dialog's "Paths" and "About" pages on the X server: the paths
// edited by real input and written at OK (a keyword the list file cannot
// hold keeps the dialog open), and the About page's version line.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <gdk/gdk.h>
#include <glib.h>

#include "app/VersionsInfo.h"
#include "dialogs/OptionsDialog.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/dialogs/DialogScript.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

using DialogTests::DuringModal;
using DialogTests::Screenshot;
using DialogTests::WaitFor;

namespace {

// Clicks with real X input at the centre of control id of page, so the page handles it as it would
// a user's click; GetWindowRect gives screen coordinates, which is what XClickAt takes, and id
// must name an existing child of page.
void ClickControl(CDialog& page, int id) {
    CRect r;
    page.GetDlgItem(id)->GetWindowRect(&r);
    XClickAt(r.left + r.Width() / 2, r.top + r.Height() / 2);
}

// Each test gets a fresh temporary folder holding the profile store file and the path of the
// destination list, so nothing carries over between tests; without a display every test is
// skipped.
struct PathsAndAbout : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dir;
    std::string regFile;
    CStringW listFile;
    // The text of each message box shown during a test, in order; the tests count these to tell a
    // refused OK from an accepted one.
    std::vector<CStringW> messages;
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        dir = TestSupport::MakeTempDir("paths");
        regFile = dir + "Trelvanix.reg";
        listFile = Wide(dir + "Destinations.txt");
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"none");
        app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"127.0.0.1:6881");
        // Answering IDOK at once keeps a message box from blocking the modal script, which runs
        // inside the dialog's loop.
        Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
            messages.push_back(text);
            return IDOK;
        });
    }
    // The hook captures this, so it is cleared before the fixture and its messages vector are
    // destroyed.
    void TearDown() override { Platform::SetMessageBoxHook(nullptr); }
};

} // namespace

// "Last Option" set to "Paths" makes the dialog open on that page, which the first WaitFor expects
// to be visible.
TEST_F(PathsAndAbout, PathsEditedByInputAreWrittenAtOk) {
    app.WriteProfileStringW(L"Configuration", L"Last Option", L"Paths");
    // The store's bytes before the dialog, to show that the refused OK writes nothing to it.
    const std::string before = TestSupport::ReadBytes(regFile);
    COptionsDialog dlg(listFile);
    bool refusedAndOpen = false;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(
            WaitFor([&] { return dlg.PageFor(L"Paths") && dlg.PageFor(L"Paths")->IsWindowVisible(); }));
        auto& page = *static_cast<COptionPfade*>(dlg.PageFor(L"Paths"));
        // A fresh store: "No, always ask", so the folder field is greyed.
        EXPECT_FALSE(page.GetDlgItem(1060)->IsWindowEnabled());
        // After this click the folder field 1060 must become enabled while 1062 stays greyed.
        ClickControl(page, 1058);
        ASSERT_TRUE(WaitFor([&] { return page.GetDlgItem(1060)->IsWindowEnabled() != FALSE; }));
        EXPECT_FALSE(page.GetDlgItem(1062)->IsWindowEnabled());
        ClickControl(page, 1060);
        // Typed X input reaches the edit through the event loop, so the text is polled for and not
        // read at once.
        XTypeText("/srv/films");
        ASSERT_TRUE(WaitFor([&] {
            CStringW t;
            page.GetDlgItemText(1060, t);
            return t == L"/srv/films";
        }));
        ClickControl(page, 1023);
        ASSERT_TRUE(WaitFor([&] { return page.IsDlgButtonChecked(1023) == BST_CHECKED; }));
        // The third keyword holds "=", which makes the first OK fail; the fourth row's keyword is
        // empty, and the saved list must leave that row out.
        const wchar_t* rows[][2] = {
            {L"movie", L"/d/films"}, {L"music", L"/e"}, {L"key=word", L"/x"}, {L"", L"/y"}};
        for (auto& row : rows) {
            // Inserting at GetItemCount appends the row, and the returned index is where the
            // folder goes in column 1.
            const int at = page.m_List.InsertItem(page.m_List.GetItemCount(), row[0]);
            page.m_List.SetItemText(at, 1, row[1]);
        }
        Screenshot(dlg, "options-paths");
        // "=" cannot stand in a keyword of the list file: refused, nothing written.
        dlg.SendMessageW(WM_COMMAND, IDOK, 0);
        // Recorded inside the script because the windows are gone once DoModal returns.
        refusedAndOpen = messages.size() == 1 && dlg.IsWindowVisible() && page.IsWindowVisible();
        EXPECT_EQ(TestSupport::ReadBytes(regFile), before);
        EXPECT_FALSE(std::filesystem::exists(dir + "Destinations.txt"));
        // With "key=word" replaced, the second OK must succeed and end DoModal with IDOK.
        page.m_List.SetItemText(2, 0, L"keyword");
        dlg.SendMessageW(WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_TRUE(refusedAndOpen);
    // Still one message: the accepted OK shows none.
    ASSERT_EQ(messages.size(), 1u);
    // A separate store opened on the same file proves the values reached the disk and are not only
    // held in app's memory.
    CRegistryStore saved;
    saved.Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    // The folder is saved with a slash added: "/srv/films" becomes "/srv/films/", as "/e" becomes
    // "/e/" in the list below.
    EXPECT_EQ(*saved.GetString(L"Paths", L"ASDSingle"), L"/srv/films/");
    EXPECT_EQ(*saved.GetDword(L"Paths", L"ASDMode"), 0u);
    EXPECT_EQ(*saved.GetDword(L"Paths", L"Remove_FromFileNames"), 1u);
    // The row whose keyword stayed empty is left out.
    CStringW problem;
    const std::vector<SDestination> expected = {
        {L"movie", L"/d/films/"}, {L"music", L"/e/"}, {L"keyword", L"/x/"}};
    // problem receives the reader's complaint; it must stay empty for a list the dialog wrote.
    EXPECT_EQ(ReadDestinationFile(listFile, problem), expected);
    EXPECT_TRUE(problem.IsEmpty()) << problem.GetString();
}

TEST_F(PathsAndAbout, F2EditsTheKeywordListsCellUnderThePointer) {
    app.WriteProfileStringW(L"Configuration", L"Last Option", L"Paths");
    // With ASDMode 1 the keyword list must be enabled, as asserted below.
    app.WriteProfileInt(L"Paths", L"ASDMode", 1);
    CStringW problem;
    ASSERT_TRUE(WriteDestinationFile(listFile, {{L"movie", L"/d/films/"}, {L"music", L"/e/"}}, problem));
    COptionsDialog dlg(listFile);
    CStringW folder, keyword;
    bool editing = false;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(
            WaitFor([&] { return dlg.PageFor(L"Paths") && dlg.PageFor(L"Paths")->IsWindowVisible(); }));
        auto& page = *static_cast<COptionPfade*>(dlg.PageFor(L"Paths"));
        ASSERT_TRUE(page.m_List.IsWindowEnabled());
        ASSERT_EQ(page.m_List.GetItemCount(), 2);
        // A click on the second row's folder selects it; F2 edits the cell
        // under the pointer.
        CRect row, list;
        page.m_List.GetItemRect(1, &row, LVIR_BOUNDS);
        page.m_List.GetWindowRect(&list);
        // Column 0's width plus 20 pixels lands inside the folder column, e.g. width 100 gives
        // list.left + 120; the vertical position is the second row's centre.
        XClickAt(list.left + page.m_List.GetColumnWidth(0) + 20, list.top + (row.top + row.bottom) / 2);
        ASSERT_TRUE(WaitFor([&] { return page.m_List.GetItemState(1, LVIS_FOCUSED) != 0; }));
        XTapKey("F2");
        ASSERT_TRUE(WaitFor([&] { return page.m_List.GetEditControl() != nullptr; }));
        // Column 1 shows that F2 edited the cell under the pointer and not the row's keyword.
        editing = page.m_List.m_nEditColumn == 1;
        // End puts the caret after "/e/", so typing appends: "/e/" plus "sound" gives "/e/sound".
        XTapKey("End");
        XTypeText("sound");
        XTapKey("Return");
        ASSERT_TRUE(WaitFor([&] { return page.m_List.GetEditControl() == nullptr; }));
        folder = page.m_List.GetItemText(1, 1);
        keyword = page.m_List.GetItemText(1, 0);
        Screenshot(dlg, "options-paths-edited");
        // Cancel: the cells were read beforehand, since the list is gone after DoModal.
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    dlg.DoModal();
    EXPECT_TRUE(editing);
    EXPECT_EQ(folder, L"/e/sound");
    EXPECT_EQ(keyword, L"music");
}

// The page as the options dialog shows it: the version line in place of
// its placeholder (as text: a line holding markup would show it as typed),
// the third row's years, and nothing loaded from elsewhere.
TEST_F(PathsAndAbout, AboutShowsTheVersionLine) {
    // Checks the format with fixed numbers; the page is then compared with the line built from the
    // real version.
    EXPECT_EQ(COptionInfoHtml::VersionLine(2, 1, 0, 77), L"Trelvanix 2.1.0 Build 77");
    app.WriteProfileStringW(L"Configuration", L"Last Option", L"About");
    CVersionsInfo version;
    const CStringW expected = COptionInfoHtml::VersionLine(unsigned(version.m_nMajor), version.m_nMinor,
                                                           version.m_nBuild, version.m_nRevision);
    COptionsDialog dlg(listFile);
    std::string shown, lastRow, page, pictures, markupShown, markupElements;
    DuringModal(dlg, [&] {
        // Reading the document before it is loaded and the changes applied would find the
        // placeholder instead of the version line.
        ASSERT_TRUE(WaitFor([&] {
            auto* about = dynamic_cast<CDHtmlDialog*>(dlg.PageFor(L"About"));
            return about && about->IsWindowVisible() && about->IsPageLoaded() && about->ChangesApplied();
        }));
        auto& about = *dynamic_cast<CDHtmlDialog*>(dlg.PageFor(L"About"));
        ASSERT_TRUE(
            about.RunGlueScript("return document.getElementById('VersionsInfo').textContent;", shown));
        ASSERT_TRUE(about.RunGlueScript(
            "var rows = document.querySelectorAll('tr'); return rows[rows.length - 1].textContent;",
            lastRow));
        ASSERT_TRUE(about.RunGlueScript("return document.documentElement.outerHTML;", page));
        // No img, script or iframe elements, and below no "src=" or "url(" anywhere in the page,
        // shows that nothing is fetched from elsewhere.
        ASSERT_TRUE(about.RunGlueScript(
            "return String(document.querySelectorAll('img,script,iframe').length);", pictures));
        Screenshot(dlg, "options-about");
        // If this markup were parsed, textContent would lose the tags and "&amp;" would become
        // "&"; the text coming back unchanged with no child elements proves it is set as plain
        // text.
        about.SetElementText(L"VersionsInfo", L"<b>Trelvanix</b> &amp;");
        ASSERT_TRUE(WaitFor([&] { return about.ChangesApplied(); }));
        ASSERT_TRUE(
            about.RunGlueScript("return document.getElementById('VersionsInfo').textContent;", markupShown));
        ASSERT_TRUE(about.RunGlueScript(
            "return String(document.getElementById('VersionsInfo').children.length);", markupElements));
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(Wide(shown), expected);
    // The project's years and where its source code is.
    EXPECT_NE(lastRow.find("from 2026 to the present day"), std::string::npos) << lastRow;
    EXPECT_NE(lastRow.find("source code"), std::string::npos) << lastRow;
    EXPECT_EQ(pictures, "0");
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("url("), std::string::npos);
    EXPECT_EQ(markupShown, "<b>Trelvanix</b> &amp;");
    EXPECT_EQ(markupElements, "0");
}
