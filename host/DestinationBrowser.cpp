/*
 * Runs the save-folder dialog and fills its details tree. OnInitDialog binds the controls and,
 * when a torrent is given, fills the tree through FillDestinationTree and starts the optional
 * database lookup with this window as its target. It then sets the priority buttons and selects
 * the start folder. OnFolderChanged keeps the OK button and the Save-to items in step with the
 * chosen folder, and OnOK checks the folder once more before closing. The lookup's answer comes
 * back as the kLookupDone message and is added under the Database item. The tree, its item handles
 * and the initialised flag live in the caller's SDestinationChoice, which the dialog holds by
 * reference.
 */
#include "host/DestinationBrowser.h"

#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "host/DestinationLookup.h"
#include "host/DestinationRules.h"
#include "host/TorrentNames.h"
#include "host/TorrentSettings.h"
#include "platform/DataExchange.h"
#include "platform/File.h"
#include "platform/Paths.h"

namespace lt = libtorrent;

namespace {

// Set by SetOpenHook and run at the end of OnInitDialog; being one global, it applies to every
// browser opened after it is set until it is replaced.
CDestinationBrowser::OpenHook g_openHook;

constexpr int kTreeId = 10000;
constexpr int kTitleId = 10001;
constexpr int kFoldersId = 10002;
// CheckRadioButton in OnInitDialog takes the range from kHighId to kLowId, so these three IDs must
// stay consecutive and in this order.
constexpr int kHighId = 10010, kNormalId = 10011, kLowId = 10012;
// The database lookup's result, posted to the browser.
constexpr UINT kLookupDone = WM_APP + 0x40;

// Formats a branch title with its count, e.g. L"Files (%u)" and 3 give "Files (3)"; the count is
// passed as unsigned to match %u.
CStringW Counted(const wchar_t* format, std::size_t n) {
    CStringW text;
    text.Format(format, unsigned(n));
    return text;
}

// A folder the torrent can be saved into: readable, writable and its free
// space known.
bool UsableFolder(const CStringW& folder, ULONGLONG& available) {
    // available is written only when every check passes; an empty folder is refused before any
    // system call.
    if (folder.IsEmpty()) return false;
    const std::string path = WideToUtf8(folder);
    // access takes a narrow path, hence the UTF-8 conversion; on a folder X_OK is the right to
    // enter it, so a folder that can be listed but not entered is refused.
    if (::access(path.c_str(), R_OK | W_OK | X_OK) != 0) return false;
    return GetDiskFreeSpaceExW(folder, &available, nullptr, nullptr) != FALSE;
}

// A file's path as the tree shows it, in place: up to its first NUL (where
// the wide text would end), the underscores of its name made spaces when
// the settings say so. '/' and '_' are single bytes in UTF-8 and in
// Windows-1252 alike, so this is RemoveUnderscoresFromFileName on the bytes.
void ShownFilePath(std::string& path) {
    const std::size_t end = path.find('\0');
    if (end != std::string::npos) path.resize(end);
    if (!g_bRemoveUnderscoresFromFileNames) return;
    // Only the last component changes: "my_dir/a_b.txt" becomes "my_dir/a b.txt".
    const std::size_t slash = path.rfind('/');
    for (std::size_t i = slash == std::string::npos ? 0 : slash + 1; i < path.size(); ++i)
        if (path[i] == '_') path[i] = ' ';
}

} // namespace

void FillDestinationTree(SDestinationChoice& choice, const lt::torrent_info& torrent) {
    CTreeCtrl& tree = choice.tree;
    // The view takes the rows back once, when they are all in.
    struct SRedrawOff {
        CTreeCtrl& t;
        // Redraw is off for the whole fill and the destructor turns it back on, so it returns
        // however the function is left, including the early return and after an exception.
        explicit SRedrawOff(CTreeCtrl& t) : t(t) { t.SetRedraw(FALSE); }
        ~SRedrawOff() { t.SetRedraw(TRUE); }
    } redrawOff(tree);
    // root stays null when the first insertion throws; the handlers then add nothing and the
    // function returns before the Save-to items, leaving saveTo and databaseItem null, which
    // OnFolderChanged and OnLookupDone check.
    HTREEITEM root = nullptr;
    try {
        root = tree.InsertItem(RemoveUnderscoresFromFileName(Utf8ToWide(torrent.name())), kImageRoot,
                               kImageRoot);
        const lt::file_storage& files = torrent.files();
        HTREEITEM branch = tree.InsertItem(Counted(L"Files (%u)", std::size_t(files.num_files())),
                                           kImageBranch, kImageBranch, root);
        // A run of paths, then their rows at once, as the engine's UTF-8 with
        // no round trip through wide text: the same rows (the tree reads
        // bytes that are not UTF-8 as wide text does), with no work per row
        // beside the tree's own. The runs go from the last file to the
        // first, each in front of the one before; a run's paths are still
        // in the cache when their rows take them.
        constexpr int kRun = 512;
        std::vector<std::string> paths;
        paths.reserve(kRun);
        // Runs of kRun indices are taken from the top: for 1200 files, begin is 688, then 176,
        // then 0, giving the runs [688,1200), [176,688) and [0,176).
        for (int end = files.num_files(); end > 0;) {
            const int begin = end > kRun ? end - kRun : 0;
            paths.clear();
            for (int i = begin; i < end; ++i) {
                const lt::file_index_t f(i);
                // Pad files get no row, so a run may hand InsertItems fewer than kRun paths.
                if (files.pad_file_at(f)) continue;
                paths.push_back(files.file_path(f));
                ShownFilePath(paths.back());
            }
            tree.InsertItems(paths, kImageDetail, branch);
            end = begin;
        }
        const std::vector<lt::announce_entry>& trackers = torrent.trackers();
        if (!trackers.empty()) {
            branch = tree.InsertItem(Counted(L"Trackers (%u)", trackers.size()), kImageTracker, kImageTracker,
                                     root);
            for (const lt::announce_entry& t : trackers)
                tree.InsertItem(Utf8ToWide(t.url), kImageTracker, kImageTracker, branch);
        }
        const auto& nodes = torrent.nodes();
        if (!nodes.empty()) {
            branch = tree.InsertItem(Counted(L"DHT bootstrap nodes (%u)", nodes.size()), kImageTracker,
                                     kImageTracker, root);
            // Each node is a host and port pair, shown as the host followed by ':' and the decimal
            // port.
            for (const auto& [host, port] : nodes) {
                CStringW port_;
                port_.Format(L":%u", unsigned(port));
                tree.InsertItem(Utf8ToWide(host) + port_, kImageTracker, kImageTracker, branch);
            }
        }
        const std::vector<lt::web_seed_entry>& seeds = torrent.web_seeds();
        if (!seeds.empty()) {
            branch =
                tree.InsertItem(Counted(L"URL Seeds (%u)", seeds.size()), kImageTracker, kImageTracker, root);
            for (const lt::web_seed_entry& s : seeds)
                tree.InsertItem(Utf8ToWide(s.url), kImageTracker, kImageTracker, branch);
        }
        if (torrent.priv()) tree.InsertItem(L"Private", kImageRemark, kImageRemark, root);
        if (!torrent.creator().empty())
            tree.InsertItem(L"Created by " + Utf8ToWide(torrent.creator()), kImageDetail, kImageDetail, root);
        const CStringW date = CreationDateText(std::int64_t(torrent.creation_date()));
        // CreationDateText gives empty text for no date (0) or one outside its range, so this row
        // appears only for a date it can show.
        if (!date.IsEmpty()) tree.InsertItem(L"Created on " + date, kImageDetail, kImageDetail, root);
        if (!torrent.comment().empty())
            tree.InsertItem(L"Comment: " + Utf8ToWide(torrent.comment()), kImageDetail, kImageDetail, root);
    } catch (const std::exception& e) {
        // Rows inserted before the failure stay in place; the error becomes one remark row under
        // the root.
        if (root)
            tree.InsertItem(L"Torrent parsing error: " + Utf8ToWide(e.what()), kImageRemark, kImageRemark,
                            root);
    } catch (...) {
        if (root) tree.InsertItem(L"Fatal torrent parsing error", kImageRemark, kImageRemark, root);
    }
    if (!root) return;
    // The Database item exists only when a lookup can be started; OnInitDialog checks it before
    // starting one and OnLookupDone adds its rows under it.
    if (choice.startLookup) choice.databaseItem = tree.InsertItem(L"Database", kImageDatabase, kImageDatabase, root);
    // The Save-to texts are placeholders here; OnFolderChanged writes the folder and space texts
    // once a folder is selected.
    choice.saveTo = tree.InsertItem(L"Save to: ", kImageBranch, kImageBranch, root);
    choice.spaceAvailable = tree.InsertItem(L"Space available", kImageDetail, kImageDetail, choice.saveTo);
    choice.spaceRequired = tree.InsertItem(L"Space required", kImageDetail, kImageDetail, choice.saveTo);
    tree.Expand(root, TVE_EXPAND);
    tree.Expand(choice.saveTo, TVE_EXPAND);
}

BEGIN_MESSAGE_MAP(CDestinationBrowser, CDialog)
ON_FCN_SELCHANGE(kFoldersId, &CDestinationBrowser::OnFolderChanged)
ON_MESSAGE(kLookupDone, &CDestinationBrowser::OnLookupDone)
END_MESSAGE_MAP()

CDestinationBrowser::CDestinationBrowser(CWnd* parent, SDestinationChoice& choice)
    : CDialog(choice.torrent ? 190 : 191, parent), m_Choice(choice) {}

INT_PTR CDestinationBrowser::DoModal() {
    CStringW chosen;
    bool answered = false;
    // When the platform's folder hook answers, no window is created: no answer means Cancel;
    // otherwise the hook's folder is the result, and the priority buttons are never bound.
    if (Platform::AskFolderHook(m_Choice.title, m_Choice.startFolder, chosen, answered)) {
        m_bAnsweredByHook = true;
        if (!answered) return IDCANCEL;
        m_strFolder = chosen;
        return IDOK;
    }
    return CDialog::DoModal();
}

void CDestinationBrowser::SetOpenHook(OpenHook hook) {
    g_openHook = std::move(hook);
}

void CDestinationBrowser::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, kFoldersId, m_Folders);
    DDX_Control(dx, kHighId, m_Choice.high);
    DDX_Control(dx, kNormalId, m_Choice.normal);
    DDX_Control(dx, kLowId, m_Choice.low);
    // Only a torrent binds the tree; for a magnet link it stays unattached, and every other use of
    // it is guarded by the torrent pointer or by its item handles.
    if (m_Choice.torrent) DDX_Control(dx, kTreeId, m_Choice.tree);
}

BOOL CDestinationBrowser::OnInitDialog() {
    CDialog::OnInitDialog();
    SetDlgItemText(kTitleId, m_Choice.title);
    if (m_Choice.torrent) {
        m_Images.Create(16, 16, ILC_COLOR32 | ILC_MASK, 6, 0);
        // The icons are added in the order of the kImage enum, whose values serve as image indices
        // throughout the tree.
        for (UINT icon : {183u, 184u, 182u, 185u, 186u, 187u})
            m_Images.AddIcon(icon);
        m_Choice.tree.SetImageList(&m_Images, TVSIL_NORMAL);
        FillDestinationTree(m_Choice, *m_Choice.torrent);
        // databaseItem is set only when startLookup is present and the fill got past the root.
        if (m_Choice.databaseItem && m_Choice.startLookup) {
            // The lookup key is the hash ProgramInfoHash picks from the torrent's info hashes,
            // turned into hex text by InfoHashHex.
            const lt::sha1_hash hash = ProgramInfoHash(m_Choice.torrent->info_hashes());
            m_Choice.startLookup(InfoHashHex(reinterpret_cast<const unsigned char*>(hash.data())), m_hWnd,
                                 kLookupDone);
        }
    }
    // initialPriority 2 selects High, 0 selects Low, and any other value selects Normal.
    const int checked = m_Choice.initialPriority == 2   ? kHighId
                        : m_Choice.initialPriority == 0 ? kLowId
                                                        : kNormalId;
    CheckRadioButton(kHighId, kLowId, checked);
    // Set before a folder is selected, so that OnFolderChanged, which ignores calls made before
    // this point, does its work from here on.
    m_Choice.initialised = true;
    // If the control refuses the start folder, the home folder is selected instead.
    if (!m_Folders.SetFolder(m_Choice.startFolder)) m_Folders.SetFolder(GetHomeFolder());
    // Sets OK and the Save-to items for whichever folder is now selected.
    OnFolderChanged();
    // The hook runs last, on a dialog that is fully set up.
    if (g_openHook) g_openHook(*this);
    return TRUE;
}

void CDestinationBrowser::OnFolderChanged() {
    // Change notifications that arrive before OnInitDialog finishes its setup are ignored.
    if (!m_Choice.initialised) return;
    const CStringW folder = m_Folders.GetFolder();
    ULONGLONG available = 0;
    CWnd* ok = GetDlgItem(IDOK);
    // Magnet links, and fills that failed before the Save-to items, have no tree items to update.
    const bool tree = m_Choice.torrent && m_Choice.saveTo;
    // An unusable folder disables OK and, with a tree, replaces the Save-to text; the two space
    // rows keep their previous texts.
    if (!UsableFolder(folder, available)) {
        if (ok) ok->EnableWindow(FALSE);
        if (tree) m_Choice.tree.SetItemText(m_Choice.saveTo, L"Save to: Destination is not writeable");
        return;
    }
    if (ok) ok->EnableWindow(TRUE);
    if (!tree) return;
    m_Choice.tree.SetItemText(m_Choice.saveTo, L"Save to: " + folder);
    m_Choice.tree.SetItemText(m_Choice.spaceRequired, SpaceRequiredText(m_Choice.required));
    m_Choice.tree.SetItemText(m_Choice.spaceAvailable, SpaceAvailableText(available, m_Choice.required));
}

LRESULT CDestinationBrowser::OnLookupDone(WPARAM, LPARAM lParam) {
    // lParam carries the result posted by the lookup thread; this handler only reads it.
    const auto* result = reinterpret_cast<const SDestinationLookupResult*>(lParam);
    HTREEITEM item = m_Choice.databaseItem;
    // A missing result, no Database item or a tree window that no longer exists ends here, and the
    // lookup is not marked done.
    if (!result || !item || !m_Choice.tree.GetSafeHwnd()) return 0;
    CTreeCtrl& tree = m_Choice.tree;
    switch (result->outcome) {
    case SDestinationLookupResult::kNotFound:
        tree.InsertItem(L"Not found", kImageDetail, kImageDetail, item);
        break;
    case SDestinationLookupResult::kFound:
        for (const CStringW* text : {&result->lastFinished, &result->savedTo, &result->name})
            tree.InsertItem(*text, kImageDetail, kImageDetail, item);
        // A found record switches the Database item to the remark image.
        tree.SetItemImage(item, kImageRemark, kImageRemark);
        break;
    default: // nothing to show: a row that cannot be read, a failed lookup
        break;
    }
    // Every outcome that passes the checks above is expanded and flagged done, including
    // kUnreadable and kFailed, which add no rows.
    tree.Expand(item, TVE_EXPAND);
    m_bLookupDone = true;
    return 0;
}

void CDestinationBrowser::OnOK() {
    const CStringW folder = m_Folders.GetFolder();
    ULONGLONG available = 0;
    // The folder may have changed since it was chosen.
    if (!UsableFolder(folder, available)) {
        // Shows the folder as not writeable and disables OK instead of closing.
        OnFolderChanged();
        return;
    }
    // m_strFolder is set only here and on DoModal's hook path.
    m_strFolder = folder;
    EndDialog(IDOK);
}
