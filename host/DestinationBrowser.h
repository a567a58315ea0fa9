// The folder browser in which the user chooses where a new torrent is saved
// and its priority. For a .torrent file it shows the torrent's files,
// trackers, DHT nodes, web seeds, creator, date and comment, and the space
// required and available in the chosen folder; for a magnet link only the
// folders and the priority. A folder that cannot be written disables OK.
// With a database link the tree also shows what the database knows of the
// torrent, looked up on a worker thread while the browser is open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "gui/PrioritaetsButton.h"
#include "platform/Dialog.h"
#include "platform/FolderCtrl.h"
#include "platform/ImageList.h"
#include "platform/TreeCtrl.h"

namespace libtorrent {
class torrent_info;
}

// What the browser is given and what it leaves behind: the priority
// buttons remember their state when the dialog closes.
struct SDestinationChoice {
    CStringW startFolder;       // selected when the browser opens
    std::uint64_t required = 0; // the torrent's total size (0 for a magnet link)
    CPrioritaetsButton high, normal, low;
    int initialPriority = 1;                           // 0 low, 1 normal, 2 high
    const libtorrent::torrent_info* torrent = nullptr; // null for a magnet link
    CStringW title;
    CTreeCtrl tree;
    HTREEITEM spaceAvailable = nullptr, spaceRequired = nullptr, saveTo = nullptr;
    bool initialised = false;
    // With a database: starts the lookup of the info hash (40 upper-case
    // hexadecimal digits) whose result is posted to the window as the
    // message (lParam SDestinationLookupResult). Empty without a database.
    std::function<void(const std::string& infoHash, HWND target, UINT message)> startLookup;
    HTREEITEM databaseItem = nullptr; // "Database", with a database

    // The priority the buttons chose: 2 high, 0 low, else 1.
    int ChosenPriority() const { return high.WasChecked() ? 2 : low.WasChecked() ? 0 : 1; }
};

// Tree images, in the image list's order.
enum { kImageRoot = 0, kImageTracker, kImageDetail, kImageBranch, kImageDatabase, kImageRemark };

// Fills the tree with the torrent's details, the "Database" item when the
// record can start a lookup, and the "Save to: " branch (whose items it
// keeps in the record). Texts of the metadata are plain
// text; a failure while reading them becomes a remark item.
void FillDestinationTree(SDestinationChoice& choice, const libtorrent::torrent_info& torrent);

class CDestinationBrowser : public CDialog {
public:
    CDestinationBrowser(CWnd* parent, SDestinationChoice& choice);
    // After IDOK: the chosen folder (no trailing '/').
    CStringW m_strFolder;

    // A folder hook of the tests answers in place of the dialog (the
    // priority then stays as it was).
    INT_PTR DoModal() override;
    bool AnsweredByHook() const { return m_bAnsweredByHook; }

    CFolderCtrl& Folders() { return m_Folders; }
    // Whether the database lookup's answer has reached the tree.
    bool LookupDone() const { return m_bLookupDone; }
    // Tests act in the dialog: the hook runs once it has been set up.
    using OpenHook = std::function<void(CDestinationBrowser&)>;
    static void SetOpenHook(OpenHook hook);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnFolderChanged();
    // The database lookup's result (lParam SDestinationLookupResult).
    LRESULT OnLookupDone(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    SDestinationChoice& m_Choice;
    CFolderCtrl m_Folders;
    CImageList m_Images;
    bool m_bAnsweredByHook = false;
    bool m_bLookupDone = false;
};
