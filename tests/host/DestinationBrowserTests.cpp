// The save-folder browser of a new torrent, on the X server with real
// pointer input: the folder and priority chosen there are the torrent's, a
// folder that cannot be written greys out OK; and the texts of its space
// items.
#include <algorithm>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "host/DestinationBrowser.h"
#include "platform/DataExchange.h"
#include "app/Conversion.h"
#include "host/TorrentSettings.h"
#include "host/DestinationRules.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/host/BrowserTestSetUp.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using TestSupport::Wide;

// Each space row is traced through SpaceRequiredText and SpaceAvailableText. Below 1048576 bytes
// the required size stays in bytes; from there it is whole MBytes, rounded down. A shortage
// switches to the "Space available:" form, without the space before the colon. For example,
// (1<<20)+5 available against 3<<20 required leaves 2 MBytes minus 5 bytes missing, which shows as
// 1 MBytes. The largest uint64 divided by 1048576 is 17592186044415.99…, which shows as
// 17592186044415.
TEST(DestinationTexts, SpaceAndDateTexts) {
    struct Space {
        std::uint64_t available, required;
        const wchar_t* requiredText;
        const wchar_t* availableText;
    };
    const Space spaces[] = {
        {0, 0, L"Space required : 0 Bytes", L"Space available : 0 MBytes"},
        {5 << 20, 1048575, L"Space required : 1048575 Bytes", L"Space available : 5 MBytes"},
        {5 << 20, 1048576, L"Space required : 1 MBytes", L"Space available : 5 MBytes"},
        // Exactly the required space is enough here.
        {3 << 20, 3 << 20, L"Space required : 3 MBytes", L"Space available : 3 MBytes"},
        {(1 << 20) + 5, 3 << 20, L"Space required : 3 MBytes",
         L"Space available: 1 MBytes,  missing: 1 MBytes"},
        {0, 18446744073709551615ull, L"Space required : 17592186044415 MBytes",
         L"Space available: 0 MBytes,  missing: 17592186044415 MBytes"},
    };
    for (const Space& s : spaces) {
        EXPECT_EQ(SpaceRequiredText(s.required), s.requiredText);
        EXPECT_EQ(SpaceAvailableText(s.available, s.required), s.availableText);
    }
    struct Date {
        std::int64_t seconds;
        const wchar_t* text;
    };
    // A time of 0 means no date and gives empty text, while -1 still formats as 1969-Dec-31
    // 23:59:59. The last second of 9999 is the highest shown; one second later, the far negative
    // value and both int64 extremes all give empty text.
    const Date dates[] = {
        {1247559300, L"2009-Jul-14 08:15:00"},
        {0, L""}, // no date
        {-1, L"1969-Dec-31 23:59:59"},
        {951782400, L"2000-Feb-29 00:00:00"},
        {253402300799LL, L"9999-Dec-31 23:59:59"},
        {253402300800LL, L""},
        {-17987443201LL, L""},
        {INT64_MIN, L""},
        {INT64_MAX, L""},
    };
    // The seconds value is streamed on failure so the failing row can be told apart.
    for (const Date& d : dates)
        EXPECT_EQ(CreationDateText(d.seconds), d.text) << d.seconds;
}

namespace {

// The browser's dialog, modeless, holding only the tree.
class CTreeOnlyDialog : public CDialog {
public:
    // The dialog keeps a reference only, so the choice must outlive it; the test declares the
    // choice first, so it is destroyed after the dialog.
    explicit CTreeOnlyDialog(SDestinationChoice& c) : m_c(c) {}

protected:
    // Binds dialog control 10000 to the choice's tree, so FillDestinationTree writes into the
    // control that the dialog shows.
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 10000, m_c.tree); }

private:
    SDestinationChoice& m_c;
};

} // namespace

// Every file of a torrent of many, pad files left out, in its order, as its
// path shows with the underscore setting (on: the name's underscores are
// spaces), with the file image; the details after them.
TEST(DestinationTree, FilesShowTheirPathsInOrderWithTheUnderscoreSetting) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
    CWinApp app(L"Trelvanix");
    lt::file_storage fs;
    const char* names[] = {"top_dir/a_b_c.bin", "top_dir/sub_dir/caf\xC3\xA9_1.txt", "top_dir/plain",
                           "top_dir/sub_dir/_", "top_dir/\xE2\x82\xAC_x_"};
    for (const char* name : names)
        fs.add_file(name, 20000);
    // Enough files that the tree takes them in several runs.
    constexpr int kMany = 1300;
    // Sizes 100 + i make every file distinct and small, so many files share a 16384-byte piece.
    for (int i = 0; i < kMany; ++i)
        fs.add_file("top_dir/many/file_" + std::to_string(i), 100 + i);
    lt::create_torrent ct(fs, 16384); // pads files to whole pieces
    for (lt::piece_index_t p : fs.piece_range())
        ct.set_hash(p, lt::sha1_hash("01234567890123456789"));
    ct.set_creator("the tests");
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), ct.generate());
    const lt::torrent_info ti(lt::span<const char>(bytes.data(), long(bytes.size())), lt::from_span);
    ASSERT_GT(ti.num_files(), 5); // with pad files

    // The underscore setting is a global that the tree reads, so it is saved here and set back
    // after both passes.
    const bool saved = g_bRemoveUnderscoresFromFileNames;
    for (bool removeUnderscores : {false, true}) {
        g_bRemoveUnderscoresFromFileNames = removeUnderscores;
        SDestinationChoice choice;
        choice.torrent = &ti;
        CTreeOnlyDialog dialog(choice);
        ASSERT_TRUE(dialog.Create(190, nullptr));
        FillDestinationTree(choice, ti);
        CTreeCtrl& tree = choice.tree;
        std::vector<std::wstring> expected;
        // The expected list is built the way the tree should build it: pad files skipped, UTF-8
        // paths widened, then the underscore rule applied under the current global setting.
        for (lt::file_index_t f : ti.files().file_range())
            if (!ti.files().pad_file_at(f))
                expected.emplace_back(RemoveUnderscoresFromFileName(Utf8ToWide(ti.files().file_path(f))).GetString());
        // Five named files plus 1300 generated ones give 1305, so this also proves that every pad
        // file was dropped from the list.
        ASSERT_EQ(expected.size(), std::size(names) + kMany);
        HTREEITEM root = tree.GetRootItem();
        HTREEITEM branch = tree.GetChildItem(root);
        // The branch label counts num_files(), pad files included, so its number can exceed the
        // count of items listed below it.
        EXPECT_EQ(tree.GetItemText(branch), L"Files (" + std::to_wstring(ti.num_files()) + L")");
        EXPECT_EQ(tree.GetItemImage(branch), kImageBranch);
        std::vector<std::wstring> shown;
        for (HTREEITEM i = tree.GetChildItem(branch); i; i = tree.GetNextSiblingItem(i)) {
            shown.emplace_back(tree.GetItemText(i).GetString());
            EXPECT_EQ(tree.GetItemImage(i), kImageDetail);
        }
        EXPECT_EQ(shown, expected);
        // Only the file name's underscores change: "top_dir/€_x_" becomes "top_dir/€ x ", while
        // the "top_dir" folder keeps its underscore.
        const std::wstring euro = std::wstring(L"top_dir/\u20AC") + (removeUnderscores ? L" x " : L"_x_");
        EXPECT_NE(std::find(shown.begin(), shown.end(), euro), shown.end()) << removeUnderscores;
        const std::wstring accent =
            std::wstring(L"top_dir/sub_dir/caf\u00E9") + (removeUnderscores ? L" 1.txt" : L"_1.txt");
        EXPECT_NE(std::find(shown.begin(), shown.end(), accent), shown.end()) << removeUnderscores;
        // The creator line is the sibling right after the Files branch.
        EXPECT_EQ(tree.GetItemText(tree.GetNextSiblingItem(branch)), L"Created by the tests");
        dialog.DestroyWindow();
    }
    g_bRemoveUnderscoresFromFileNames = saved;
}

namespace {

// A .torrent of two small files with a tracker, a web seed, a comment and
// a creation date.
std::string MakeTorrentBytes(const std::string& folder) {
    std::filesystem::create_directories(folder + "content/sub");
    TestSupport::WriteBytes(folder + "content/a_file.bin", std::string(40000, 'a'));
    TestSupport::WriteBytes(folder + "content/sub/b.bin", std::string(30000, 'b'));
    lt::file_storage fs;
    // The torrent's paths start with "content/", so hashing at 329 reads from the parent folder,
    // not from content itself.
    lt::add_files(fs, folder + "content");
    lt::create_torrent ct(fs, 16384);
    ct.add_tracker("http://127.0.0.1:9/announce");
    ct.add_url_seed("http://127.0.0.1:9/seed/");
    ct.set_comment("plain <b>text</b>");
    ct.set_creator("the tests");
    lt::set_piece_hashes(ct, folder);
    lt::entry e = ct.generate();
    // The creation date is set in the generated entry, and the dialog test expects it as
    // 2009-Jul-14 08:15:00.
    e["creation date"] = 1247559300;
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), e);
    return std::string(out.begin(), out.end());
}

void ClickControl(CDialog& dlg, int id) {
    CRect r;
    // The window rectangle is in screen coordinates, which XClickAt takes, so the click lands at
    // the control's centre.
    dlg.GetDlgItem(id)->GetWindowRect(&r);
    XClickAt(r.left + r.Width() / 2, r.top + r.Height() / 2);
}

bool WaitFor(const std::function<bool()>& done) {
    // Pumps the message loop until done holds or 20000 ms pass, and returns whether done held.
    return Platform::PumpMessagesUntil(done, 20000);
}

// The texts of the tree, depth first, one per line.
std::wstring TreeTexts(CTreeCtrl& tree, HTREEITEM parent = TVI_ROOT, int depth = 0) {
    std::wstring out;
    for (HTREEITEM i = tree.GetChildItem(parent); i; i = tree.GetNextSiblingItem(i)) {
        // Each level indents by two spaces. Top items have none, the branches under them two, and
        // their entries four, which is the layout the expected lines below rely on.
        out += std::wstring(size_t(depth) * 2, L' ') + tree.GetItemText(i).GetString() + L"\n";
        out += TreeTexts(tree, i, depth + 1);
    }
    return out;
}

struct DestinationBrowserFixture : ::testing::Test, SBrowserTestSetUp {
    CWinApp app{L"Trelvanix"};
    std::unique_ptr<CTorrentAnzeige> window;

    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        PrepareBrowser(app);
        // Last Priority starts at 1, so the test can see it become 2 after High Priority is
        // chosen.
        app.WriteProfileInt(L"Configuration", L"Last Priority", 1);
        window = std::make_unique<CTorrentAnzeige>();
        ASSERT_TRUE(window->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000,
                                     CRect(200, 100, 1000, 700), nullptr, 0));
        // The window must own a torrent session, or the tests could not check what was added.
        ASSERT_NE(window->Session(), nullptr);
    }
    void TearDown() override {
        ReleaseBrowser();
        if (window && window->m_hWnd) window->DestroyWindow();
        window.reset();
    }
    bool Add(const std::string& bytes) { return AddTorrentBytes(*window, bytes); }
};

} // namespace

TEST_F(DestinationBrowserFixture, ChosenFolderAndHighPriorityStartTheTorrentThere) {
    const std::string bytes = MakeTorrentBytes(sourceDir);
    const std::string picked = startDir + "picked";
    std::filesystem::create_directories(picked);
    std::wstring texts;
    bool okEnabled = false;
    // The script runs while the browser is open inside Add, so its results are copied into locals
    // for checks after Add returns.
    script = [&](CDestinationBrowser& b) {
        auto* tree = static_cast<CTreeCtrl*>(b.GetDlgItem(10000));
        ASSERT_NE(tree, nullptr);
        // The user selects a folder and "High Priority", then OK.
        ASSERT_TRUE(b.Folders().SetFolder(Wide(picked)));
        // The folder change lands through messages, so the test waits for GetFolder to report it
        // before going on.
        ASSERT_TRUE(WaitFor([&] { return b.Folders().GetFolder() == Wide(picked); }));
        ClickControl(b, 10010);
        ASSERT_TRUE(WaitFor([&] { return b.IsDlgButtonChecked(10010) == BST_CHECKED; }));
        // The tree is read before OK, because the browser closes after it.
        texts = TreeTexts(*tree);
        okEnabled = b.GetDlgItem(IDOK)->IsWindowEnabled() != FALSE;
        DialogTests::Screenshot(b, "destination-browser");
        ClickControl(b, IDOK);
        // A filled m_strFolder marks that the OK click was handled.
        WaitFor([&] { return !b.m_strFolder.IsEmpty(); });
    };
    ASSERT_TRUE(Add(bytes));
    EXPECT_TRUE(okEnabled);
    // The torrent's details, as plain text; pad files count, but are not
    // listed, and the required space is the torrent's total size.
    const lt::torrent_info ti(bytes, lt::from_span);
    // The details branches sit at two spaces and their entries at four, matching TreeTexts'
    // indentation.
    std::wstring files = L"  Files (" + std::to_wstring(ti.num_files()) + L")\n";
    std::wstring required =
        L"    " + std::wstring(SpaceRequiredText(std::uint64_t(ti.total_size())).GetString()) + L"\n";
    EXPECT_EQ(texts.find(L".pad"), std::wstring::npos);
    for (const std::wstring& line : {files, required})
        EXPECT_NE(texts.find(line), std::wstring::npos) << TextCodec::EncodeUtf8(line);
    for (const wchar_t* line :
         {L"    content/a_file.bin\n", L"    content/sub/b.bin\n", L"  Trackers (1)\n",
          L"    http://127.0.0.1:9/announce\n", L"  URL Seeds (1)\n", L"  Created by the tests\n",
          L"  Created on 2009-Jul-14 08:15:00\n", L"  Comment: plain <b>text</b>\n"})
        EXPECT_NE(texts.find(line), std::wstring::npos) << line << "\n" << TextCodec::EncodeUtf8(texts);
    EXPECT_NE(texts.find(L"  Save to: " + std::wstring(Wide(picked).GetString()) + L"\n"), std::wstring::npos)
        << TextCodec::EncodeUtf8(texts);

    ASSERT_EQ(window->TorrentListe().Windows().size(), 1u);
    CTorrentDiagramm* added = window->TorrentListe().Windows().front();
    // Choosing High Priority gives the torrent priority 2 and also saves 2 as the last priority.
    EXPECT_EQ(added->m_nPriority, 2);
    EXPECT_EQ(window->Settings().nLastPriority, 2);
    // The destination is stored with a trailing slash, and libtorrent reports the same path as the
    // save path.
    EXPECT_EQ(window->Settings().strLastDestination, Wide(picked + "/"));
    EXPECT_EQ(added->m_Handle.status(lt::torrent_handle::query_save_path).save_path, picked + "/");
}

TEST_F(DestinationBrowserFixture, UnwritableFolderGreysOutOk) {
    const std::string bytes = MakeTorrentBytes(sourceDir);
    std::string locked = startDir + "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    if (::access(locked.c_str(), W_OK) == 0) {
        // The super-user writes anywhere but on a read-only file system.
        locked = "/proc/sys";
        if (::access(locked.c_str(), W_OK) == 0) GTEST_SKIP() << "no folder this user cannot write";
    }
    // The trailing slash matches the stored form of a destination; LoadSettings re-reads it, so
    // the browser opens on the locked folder.
    app.WriteProfileStringW(L"Configuration", L"Last Destination", Wide(locked + "/"));
    window->LoadSettings();
    // lockedOk starts true and writableOk false, so a script that never runs fails both checks.
    bool lockedOk = true, writableOk = false;
    std::wstring lockedText;
    script = [&](CDestinationBrowser& b) {
        auto* tree = static_cast<CTreeCtrl*>(b.GetDlgItem(10000));
        ASSERT_TRUE(WaitFor([&] { return b.Folders().GetFolder() == Wide(locked); }));
        lockedOk = b.GetDlgItem(IDOK)->IsWindowEnabled() != FALSE;
        lockedText = TreeTexts(*tree);
        DialogTests::Screenshot(b, "destination-browser-unwritable");
        // Switching to a writable folder must enable OK again, which shows the greying follows the
        // folder.
        ASSERT_TRUE(b.Folders().SetFolder(Wide(startDir)));
        ASSERT_TRUE(WaitFor([&] { return b.GetDlgItem(IDOK)->IsWindowEnabled() != FALSE; }));
        writableOk = true;
        // Cancel makes Add return false, and no torrent may be added.
        b.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    };
    EXPECT_FALSE(Add(bytes));
    EXPECT_FALSE(lockedOk);
    EXPECT_TRUE(writableOk);
    EXPECT_NE(lockedText.find(L"Save to: Destination is not writeable"), std::wstring::npos)
        << TextCodec::EncodeUtf8(lockedText);
    EXPECT_TRUE(window->TorrentListe().Windows().empty());
    EXPECT_TRUE(window->Session()->get_torrents().empty());
    ::chmod((startDir + "locked").c_str(), 0700);
}

TEST_F(DestinationBrowserFixture, MagnetLinkAsksForFolderAndPriorityOnly) {
    const std::string picked = startDir + "magnet";
    std::filesystem::create_directories(picked);
    // hasTree starts true, so the check fails if the script never runs.
    bool hasTree = true;
    script = [&](CDestinationBrowser& b) {
        // A magnet link has no metadata yet, so the browser shows no tree control.
        hasTree = b.GetDlgItem(10000) != nullptr;
        ASSERT_TRUE(b.Folders().SetFolder(Wide(picked)));
        ASSERT_TRUE(WaitFor([&] { return b.Folders().GetFolder() == Wide(picked); }));
        // After clicking button 10012 the torrent's priority is 0.
        ClickControl(b, 10012);
        ASSERT_TRUE(WaitFor([&] { return b.IsDlgButtonChecked(10012) == BST_CHECKED; }));
        DialogTests::Screenshot(b, "destination-browser-magnet");
        ClickControl(b, IDOK);
        WaitFor([&] { return !b.m_strFolder.IsEmpty(); });
    };
    // The link carries a 40-hex-digit info hash and a display name only.
    window->AddMagnetLink(L"magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=m");
    EXPECT_FALSE(hasTree);
    ASSERT_EQ(window->TorrentListe().Windows().size(), 1u);
    CTorrentDiagramm* added = window->TorrentListe().Windows().front();
    EXPECT_EQ(added->m_nPriority, 0);
    EXPECT_EQ(added->m_Handle.status(lt::torrent_handle::query_save_path).save_path, picked + "/");
}
