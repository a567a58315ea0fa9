/*
 * Builds a .torrent file from a list of files, trackers with tiers, DHT nodes, web seeds, a
 * comment, a target name and a piece size. These are loaded from and saved to
 * SMakeTorrentSettings. OnMake copies all of them into an SMakeTorrentInput and starts RunWorker
 * on its own thread, with an SMakeTorrentWorkerState shared through a shared_ptr. The worker only
 * posts messages back: progress merged through one atomic flag, the chosen piece size, the
 * outcome, and any message text. It then marks itself finished under the mutex. Cancel, OK, the
 * destructor and program dismissal wait for the worker or set its abort flag before the dialog
 * goes. List edits and deletions are deferred through posted messages.
 */
#include "dialogs/TorrentErzeugen.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "app/VersionsInfo.h"
#include "dialogs/MakeTorrentSettings.h"
#include "dialogs/MakeTorrentWorker.h"
#include "dialogs/ReportList.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/DataExchange.h"
#include "platform/Icon.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/Notify.h"
#include "platform/WinApp.h"

using namespace MakeTorrent;

namespace {

// The dialog's own messages from its worker and its lists.
enum : UINT {
    WM_MT_PROGRESS = WM_USER + 0x120,   // the progress in the worker state changed
    WM_MT_PIECE_SIZE = WM_USER + 0x121, // wParam: the automatic piece size
    WM_MT_DONE = WM_USER + 0x122,       // lParam: SMakeTorrentOutcome
    WM_MT_DELETE_ITEM = WM_USER + 0x123, // wParam: list id, lParam: row
    WM_MT_EDIT_ITEM = WM_USER + 0x124,   // wParam: list id, lParam: row
};

// Ids start at 1 because TrackPopupMenu with TPM_RETURNCMD returns 0 when nothing is chosen. The
// tier ids must stay in order: OnRClickTrackers indexes its choice characters by id - ID_TIER_0.
enum : UINT { ID_DELETE = 1, ID_TIER_0, ID_TIER_1, ID_TIER_2, ID_TIER_UP, ID_TIER_DOWN };

} // namespace

// Shared by the dialog and its worker; outlives either of them.
struct SMakeTorrentWorkerState {
    SMakeTorrentJob job;
    // This is the window all worker messages are posted to. It is set before the thread starts.
    HWND dialog = nullptr;
    // Written by the worker through the sink and read by OnWorkerProgress on the user-interface
    // thread.
    std::atomic<int> range{0};
    std::atomic<int> position{0};
    // At most one progress message waits in the queue.
    std::atomic<bool> progressPending{false};
    // Guards finished. ended is signalled once finished is set.
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;

    void PostProgress() {
        // Only the call that flips the flag from false to true posts. OnWorkerProgress clears it,
        // so a burst of updates becomes one message that reads the latest range and position.
        if (!progressPending.exchange(true)) ::PostMessageW(dialog, WM_MT_PROGRESS, 0, 0);
    }
};

namespace {

// Runs on the worker thread. It only stores atomics and posts messages, and never touches a window
// directly.
class CPostingSink : public IMakeTorrentSink {
public:
    explicit CPostingSink(SMakeTorrentWorkerState& state) : m_state(state) {}
    void PieceSizeChosen(unsigned pieceSize) override {
        ::PostMessageW(m_state.dialog, WM_MT_PIECE_SIZE, WPARAM(pieceSize), 0);
    }
    void Range(int pieces) override {
        m_state.range.store(pieces);
        // A new range restarts the bar at position 0.
        m_state.position.store(0);
        m_state.PostProgress();
    }
    void Position(int piece) override {
        m_state.position.store(piece);
        m_state.PostProgress();
    }

private:
    SMakeTorrentWorkerState& m_state;
};

// The state arrives as its own shared_ptr copy, so it stays alive even when the dialog has let go
// of it.
void RunWorker(std::shared_ptr<SMakeTorrentWorkerState> state, SMakeTorrentInput input) {
    // Below the user-interface thread: hashing must not make the desktop lag.
    const int tid = int(::gettid());
    // Priority is set on this thread's id only. A nice value of 5 or higher is left as it is.
    const int nice = getpriority(PRIO_PROCESS, id_t(tid));
    if (nice < 5) setpriority(PRIO_PROCESS, id_t(tid), 5);

    SMakeTorrentOutcome outcome;
    try {
        CPostingSink sink(*state);
        outcome = MakeTorrentFile(input, state->job, sink);
    } catch (...) {
        // Any exception gives an empty outcome. The error text is left out when the abort flag is
        // set, so a requested stop shows no error.
        outcome = SMakeTorrentOutcome{};
        if (!state->job.abort.load()) outcome.message = L"Failed to make torrent file. (Error level 2)";
    }
    if (!outcome.made && state->job.abort.load()) {
        // After an abort that made nothing, the bar is reset to 0.
        state->position.store(0);
        state->PostProgress();
    }
    CStringW message = outcome.message;
    // The outcome is posted before the message text, so the Make button is enabled again before
    // any message box.
    PostMessageOwningLParam(state->dialog, WM_MT_DONE, 0, std::make_unique<SMakeTorrentOutcome>(outcome));
    if (!message.IsEmpty())
        PostMessageOwningLParam(state->dialog, TXM_MAKE_TORRENT_MESSAGE, 0, std::make_unique<CStringW>(message));
    // finished is set last, after every post, and under the mutex. IsHashing and WaitForWorker
    // read it under the same lock.
    std::lock_guard<std::mutex> lock(state->mutex);
    state->finished = true;
    state->ended.notify_all();
}

} // namespace

// The list ids here are the ones ListById maps: 1013 trackers, 1081 nodes, 1021 web seeds, 1016
// files.
BEGIN_MESSAGE_MAP(CTorrentErzeugen, CDialog)
ON_BN_CLICKED(1032, &CTorrentErzeugen::OnAddFile)
ON_BN_CLICKED(1034, &CTorrentErzeugen::OnAddFolder)
ON_BN_CLICKED(1035, &CTorrentErzeugen::OnClearList)
ON_BN_CLICKED(1038, &CTorrentErzeugen::OnMake)
ON_BN_CLICKED(1040, &CTorrentErzeugen::OnChooseFileName)
ON_BN_CLICKED(1053, &CTorrentErzeugen::OnPieceSizeUp)
ON_BN_CLICKED(1055, &CTorrentErzeugen::OnPieceSizeDown)
ON_NOTIFY(NM_DBLCLK, 1013, &CTorrentErzeugen::OnDblClkTrackers)
ON_NOTIFY(NM_DBLCLK, 1081, &CTorrentErzeugen::OnDblClkNodes)
ON_NOTIFY(NM_DBLCLK, 1021, &CTorrentErzeugen::OnDblClkWebSeeds)
ON_NOTIFY(NM_RCLICK, 1013, &CTorrentErzeugen::OnRClickTrackers)
ON_NOTIFY(NM_RCLICK, 1016, &CTorrentErzeugen::OnRClickFiles)
ON_NOTIFY(LVN_ENDLABELEDITW, 1013, &CTorrentErzeugen::OnEndEditTrackers)
ON_NOTIFY(LVN_ENDLABELEDITW, 1081, &CTorrentErzeugen::OnEndEditNodes)
ON_NOTIFY(LVN_ENDLABELEDITW, 1021, &CTorrentErzeugen::OnEndEditWebSeeds)
ON_MESSAGE(TXM_MAKE_TORRENT_MESSAGE, &CTorrentErzeugen::OnMakeTorrentMessage)
ON_MESSAGE(WM_MT_PROGRESS, &CTorrentErzeugen::OnWorkerProgress)
ON_MESSAGE(WM_MT_PIECE_SIZE, &CTorrentErzeugen::OnWorkerPieceSize)
ON_MESSAGE(WM_MT_DONE, &CTorrentErzeugen::OnWorkerDone)
ON_MESSAGE(WM_MT_DELETE_ITEM, &CTorrentErzeugen::OnDeleteListItem)
ON_MESSAGE(WM_MT_EDIT_ITEM, &CTorrentErzeugen::OnEditListItem)
END_MESSAGE_MAP()

CTorrentErzeugen::CTorrentErzeugen(CWnd* parent) : CDialog(136, parent) {}

CTorrentErzeugen::~CTorrentErzeugen() {
    // Sets the abort flag and joins, so the thread cannot outlive the dialog's members.
    StopWorker();
}

void CTorrentErzeugen::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, 1016, m_FileList);
    DDX_Control(dx, 1013, m_TrackerList);
    DDX_Control(dx, 1081, m_NodeList);
    DDX_Control(dx, 1021, m_WebSeedList);
    DDX_Control(dx, 1036, m_Comment);
    DDX_Control(dx, 1039, m_FileName);
    DDX_Control(dx, 1037, m_Progress);
    DDX_Control(dx, 1032, m_AddFileButton);
    DDX_Control(dx, 1034, m_AddFolderButton);
    DDX_Control(dx, 1035, m_ClearListButton);
    // The Private check box is read into m_nPrivate by UpdateData(TRUE) in OnMake.
    DDX_Check(dx, 1087, m_nPrivate);
}

BOOL CTorrentErzeugen::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(LoadAppIcon(128), TRUE);
    SMakeTorrentSettings settings;
    settings.Load(*AfxGetApp());
    // SaveSettings only writes after this point, so a dialog that never initialised does not store
    // its empty lists.
    m_bSettingsLoaded = true;

    SetUpReportList(m_FileList, {{L"File", LVCFMT_LEFT, settings.fileColumns[0]},
                                 {L"Size", LVCFMT_LEFT, settings.fileColumns[1]}});
    SetUpReportList(m_TrackerList, {{L"URL", LVCFMT_LEFT, settings.trackerColumns[0]},
                                    {L"Tier", LVCFMT_LEFT, settings.trackerColumns[1]}});
    SetUpReportList(m_NodeList, {{L"Ip address : Port", LVCFMT_LEFT, settings.nodeColumn}});
    SetUpReportList(m_WebSeedList, {{L"URL", LVCFMT_LEFT, settings.webSeedColumn}});

    for (size_t i = 0; i < settings.trackers.size(); ++i) {
        // Each stored tracker is a pair of URL and tier, placed in columns 0 and 1.
        const int row = m_TrackerList.InsertItem(int(i), settings.trackers[i].first);
        m_TrackerList.SetItemText(row, 1, settings.trackers[i].second);
    }
    for (size_t i = 0; i < settings.nodes.size(); ++i)
        m_NodeList.InsertItem(int(i), settings.nodes[i]);
    for (size_t i = 0; i < settings.webSeeds.size(); ++i)
        m_WebSeedList.InsertItem(int(i), settings.webSeeds[i]);

    m_nPieceSizeIndex = settings.pieceIndex;
    ShowPieceSize();
    m_Comment.SetWindowTextW(settings.comment);
    m_FileName.SetWindowTextW(settings.fileName);
    m_strLastFolder = settings.lastFolder;
    m_pAddFileDialog = std::make_unique<CFileDialog>(
        TRUE, L"Torrent", nullptr, OFN_HIDEREADONLY | OFN_EXPLORER, L"All Files (*.*)|*.*||", this);

    // The end of the program (a logout, Ctrl+C) waits for the worker: it
    // reads files the program may be about to let go of.
    Platform::AddDismissHandler(&m_Worker, [this] { StopWorker(); });
    return TRUE;
}

// ---- files -----------------------------------------------------------------

void CTorrentErzeugen::ShowFiles() {
    // The whole list is rebuilt. Each row's item data is its index in m_Files, and sizes show as
    // plain decimal bytes.
    m_FileList.DeleteAllItems();
    for (size_t i = 0; i < m_Files.size(); ++i) {
        const int row = m_FileList.InsertItem(int(i), m_Files[i].name);
        CStringW size;
        size.Format(L"%llu", static_cast<unsigned long long>(m_Files[i].size));
        m_FileList.SetItemText(row, 1, size);
        m_FileList.SetItemData(row, UINT_PTR(i));
    }
}

void CTorrentErzeugen::AfterFileListChange(bool afterDeletion) {
    // The files are normalised before they are shown, and the count text in 1051 follows.
    NormaliseFileList(m_Files, m_bSingleFile, afterDeletion);
    ShowFiles();
    SetDlgItemText(1051, FileCountText(m_Files.size()));
}

void CTorrentErzeugen::OnAddFile() {
    if (!m_pAddFileDialog || m_pAddFileDialog->DoModal() != IDOK) return;
    const CStringW path = m_pAddFileDialog->GetPathName();
    std::uint64_t size = 0;
    // An empty reason means the file may be added, and size is filled in.
    const CStringW why = CheckFileToAdd(path, &size);
    if (!why.IsEmpty()) {
        AfxMessageBox(why, MB_OK | MB_ICONWARNING);
        return;
    }
    // Splits at the last '/': the name after it, and the base folder including the slash. With no
    // slash, the name is the whole path and the base is empty.
    const int slash = path.ReverseFind(L'/');
    SMakeTorrentFile file{path.Mid(slash + 1), path.Left(slash + 1), size};
    if (FileRefusedFromRoot(m_bSingleFile, file.base)) {
        AfxMessageBox(L"Multiplie files must be located within a subfolder.\n(Cannot be added from a root folder)");
        return;
    }
    // By full path: the listed names start at the files' common folder.
    if (const int listed = ListedFileIndex(m_Files, path); listed >= 0) {
        m_FileList.EnsureVisible(listed, FALSE);
        AfxMessageBox(L"File already in list.");
        return;
    }
    m_Files.push_back(file);
    AfterFileListChange(false);
}

void CTorrentErzeugen::OnAddFolder() {
    CStringW chosen;
    if (!BrowseForFolder(this, L"Select folder", m_strLastFolder, chosen)) return;
    if (chosen.IsEmpty()) return;
    // A trailing '/' is added, so the stored last folder and the walk both see a folder path
    // ending in '/'.
    if (chosen.Right(1) != L"/") chosen += L"/";
    m_strLastFolder = chosen;
    SFolderWalk walk = WalkFolder(chosen, m_Files);
    // On a walk error nothing is added, not even files found before the error.
    if (!walk.error.IsEmpty()) {
        AfxMessageBox(walk.error, MB_OK | MB_ICONWARNING);
        return;
    }
    m_Files.insert(m_Files.end(), walk.files.begin(), walk.files.end());
    AfterFileListChange(false);
}

void CTorrentErzeugen::OnClearList() {
    m_Files.clear();
    // Clearing restores the single-file state directly, without NormaliseFileList.
    m_bSingleFile = true;
    ShowFiles();
    SetDlgItemText(1051, FileCountText(0));
}

void CTorrentErzeugen::OnRClickFiles(NMHDR*, LRESULT* result) {
    if (result) *result = 0;
    const int row = RowUnderPointer(m_FileList);
    // The row is checked against m_Files because ShowFiles inserts the rows in m_Files order.
    if (row < 0 || size_t(row) >= m_Files.size()) return;
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenuW(MF_STRING, ID_DELETE, L"Delete");
    menu.SetDefaultItem(ID_DELETE);
    POINT at{0, 0};
    GetCursorPos(&at);
    if (menu.TrackPopupMenu(TPM_RETURNCMD, at.x, at.y, this) != ID_DELETE) return;
    m_Files.erase(m_Files.begin() + row);
    AfterFileListChange(true);
}

// ---- trackers, nodes, web seeds -------------------------------------------

CListCtrl* CTorrentErzeugen::ListById(int id) {
    switch (id) {
    case 1013:
        return &m_TrackerList;
    case 1081:
        return &m_NodeList;
    case 1021:
        return &m_WebSeedList;
    case 1016:
        return &m_FileList;
    default:
        // Unknown ids give nullptr, so posted edit and delete messages for other controls do
        // nothing.
        return nullptr;
    }
}

// Uses the current pointer position, not the one in the notification. column gets the subitem, or
// -1 when no row is hit.
int CTorrentErzeugen::RowUnderPointer(CListCtrl& list, int* column) {
    POINT at{0, 0};
    GetCursorPos(&at);
    list.ScreenToClient(&at);
    LVHITTESTINFO hit{};
    hit.pt = at;
    const int row = list.SubItemHitTest(&hit);
    if (column) *column = row >= 0 ? hit.iSubItem : -1;
    return row;
}

void CTorrentErzeugen::EditOrAppend(CListCtrl& list, const wchar_t* newText, const wchar_t* newTier) {
    int row = RowUnderPointer(list);
    if (row < 0) {
        // A click on empty space appends a row with the default text, plus a tier when one is
        // given, and that row is edited.
        row = list.InsertItem(list.GetItemCount(), newText);
        if (newTier) list.SetItemText(row, 1, newTier);
    }
    // Started once the double click has been handled, so its release does
    // not take the focus from the edit box.
    ::PostMessageW(m_hWnd, WM_MT_EDIT_ITEM, WPARAM(list.GetDlgCtrlID()), LPARAM(row));
}

void CTorrentErzeugen::OnDblClkTrackers(NMHDR*, LRESULT* result) {
    EditOrAppend(m_TrackerList, L"http://", L"0");
    if (result) *result = 0;
}

void CTorrentErzeugen::OnDblClkNodes(NMHDR*, LRESULT* result) {
    EditOrAppend(m_NodeList, L"1.1.1.1", nullptr);
    if (result) *result = 0;
}

void CTorrentErzeugen::OnDblClkWebSeeds(NMHDR*, LRESULT* result) {
    EditOrAppend(m_WebSeedList, L"http://", nullptr);
    if (result) *result = 0;
}

void CTorrentErzeugen::EndEdit(NMHDR* nm, LRESULT* result, bool checkTrackerPrefix) {
    auto* di = reinterpret_cast<NMLVDISPINFOW*>(nm);
    *result = FALSE;
    if (!di->item.pszText) return; // cancelled
    const CStringW text(di->item.pszText);
    const WPARAM list = WPARAM(nm->idFrom);
    if (text.IsEmpty()) {
        ::PostMessageW(m_hWnd, WM_MT_DELETE_ITEM, list, LPARAM(di->item.iItem));
        return;
    }
    *result = TRUE; // the text is kept as typed
    // A tracker without the expected prefix is still kept. The beep and a reopened editor ask for
    // a change.
    if (checkTrackerPrefix && !HasTrackerPrefix(text)) {
        MessageBeep(MB_ICONWARNING);
        ::PostMessageW(m_hWnd, WM_MT_EDIT_ITEM, list, LPARAM(di->item.iItem));
    }
}

void CTorrentErzeugen::OnEndEditTrackers(NMHDR* nm, LRESULT* result) {
    EndEdit(nm, result, true);
}
void CTorrentErzeugen::OnEndEditNodes(NMHDR* nm, LRESULT* result) {
    EndEdit(nm, result, false);
}
void CTorrentErzeugen::OnEndEditWebSeeds(NMHDR* nm, LRESULT* result) {
    EndEdit(nm, result, false);
}

LRESULT CTorrentErzeugen::OnDeleteListItem(WPARAM wParam, LPARAM lParam) {
    // The row is checked against the current count, because the list may have changed since the
    // message was posted.
    if (CListCtrl* list = ListById(int(wParam)); list && int(lParam) < list->GetItemCount())
        list->DeleteItem(int(lParam));
    return 0;
}

LRESULT CTorrentErzeugen::OnEditListItem(WPARAM wParam, LPARAM lParam) {
    if (CListCtrl* list = ListById(int(wParam)); list && int(lParam) < list->GetItemCount())
        list->EditLabel(int(lParam));
    return 0;
}

void CTorrentErzeugen::OnRClickTrackers(NMHDR*, LRESULT* result) {
    if (result) *result = 0;
    int column = -1;
    const int row = RowUnderPointer(m_TrackerList, &column);
    if (row < 0) return;
    CMenu menu;
    menu.CreatePopupMenu();
    // A right click on the tier column offers tier choices; any other column offers Delete.
    if (column == 1) {
        menu.AppendMenuW(MF_STRING, ID_TIER_0, L"0");
        menu.AppendMenuW(MF_STRING, ID_TIER_1, L"1");
        menu.AppendMenuW(MF_STRING, ID_TIER_2, L"2");
        menu.AppendMenuW(MF_STRING, ID_TIER_UP, L"+");
        menu.AppendMenuW(MF_STRING, ID_TIER_DOWN, L"-");
        menu.SetDefaultItem(ID_TIER_1);
    } else {
        menu.AppendMenuW(MF_STRING, ID_DELETE, L"Delete");
        menu.SetDefaultItem(ID_DELETE);
    }
    POINT at{0, 0};
    GetCursorPos(&at);
    const UINT id = menu.TrackPopupMenu(TPM_RETURNCMD, at.x, at.y, this);
    if (id == ID_DELETE) {
        m_TrackerList.DeleteItem(row);
        return;
    }
    // The order matches ID_TIER_0 through ID_TIER_DOWN, so id - ID_TIER_0 picks the character.
    const wchar_t choices[] = {L'0', L'1', L'2', L'+', L'-'};
    if (id >= ID_TIER_0 && id <= ID_TIER_DOWN)
        m_TrackerList.SetItemText(row, 1, TierAfterChoice(m_TrackerList.GetItemText(row, 1), choices[id - ID_TIER_0]));
}

// ---- .torrent name and piece size ------------------------------------------

void CTorrentErzeugen::OnChooseFileName() {
    CStringW current;
    m_FileName.GetWindowTextW(current);
    // The current path is split so the chooser opens with its name and, when there is a '/', its
    // folder.
    const int slash = current.ReverseFind(L'/');
    CFileDialog chooser(FALSE, nullptr, current.Mid(slash + 1), OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        L"Torrent Files (*.torrent)|*.torrent||", this);
    if (slash >= 0) chooser.m_strInitialFolder = current.Left(slash + 1);
    if (chooser.DoModal() != IDOK) return;
    m_FileName.SetWindowTextW(WithTorrentSuffix(chooser.GetPathName()));
}

void CTorrentErzeugen::ShowPieceSize() {
    // The same control shows the worker's automatic size in brackets while making.
    SetDlgItemText(1056, PieceSizeText(m_nPieceSizeIndex));
}

void CTorrentErzeugen::OnPieceSizeUp() {
    m_nPieceSizeIndex = PieceIndexUp(m_nPieceSizeIndex);
    ShowPieceSize();
}

void CTorrentErzeugen::OnPieceSizeDown() {
    m_nPieceSizeIndex = PieceIndexDown(m_nPieceSizeIndex);
    ShowPieceSize();
}

// ---- making ----------------------------------------------------------------

void CTorrentErzeugen::ReadLists(std::vector<std::pair<CStringW, CStringW>>& trackers, std::vector<CStringW>& nodes,
                                 std::vector<CStringW>& webSeeds) {
    // The lists are appended to and never cleared. Both callers pass empty vectors.
    for (int i = 0; i < m_TrackerList.GetItemCount(); ++i)
        trackers.emplace_back(m_TrackerList.GetItemText(i, 0), m_TrackerList.GetItemText(i, 1));
    for (int i = 0; i < m_NodeList.GetItemCount(); ++i)
        nodes.push_back(m_NodeList.GetItemText(i, 0));
    for (int i = 0; i < m_WebSeedList.GetItemCount(); ++i)
        webSeeds.push_back(m_WebSeedList.GetItemText(i, 0));
}

bool CTorrentErzeugen::IsHashing() const {
    // With no worker ever started, this is false. Otherwise it stays true until RunWorker sets
    // finished.
    if (!m_pWorkerState) return false;
    std::lock_guard<std::mutex> lock(m_pWorkerState->mutex);
    return !m_pWorkerState->finished;
}

bool CTorrentErzeugen::AbortRequested() const {
    // Set before its worker starts: the worker's own hooks may read it.
    return m_pWorkerState && m_pWorkerState->job.abort.load();
}

void CTorrentErzeugen::OnMake() {
    // A running worker is left alone. A finished one is joined first, because assigning to a
    // joinable std::thread ends the program.
    if (IsHashing()) return;
    if (m_Worker.joinable()) m_Worker.join();
    UpdateData(TRUE);

    SMakeTorrentInput input;
    input.files = m_Files;
    ReadLists(input.trackers, input.nodes, input.webSeeds);
    input.priv = m_nPrivate != 0;
    m_Comment.GetWindowTextW(input.comment);
    m_FileName.GetWindowTextW(input.target);
    input.pieceIndex = m_nPieceSizeIndex;
    input.creator = L"Trelvanix " + CVersionsInfo().GetVersionString();
    // With no files, nothing starts and the Make button stays enabled.
    if (input.files.empty()) return; // nothing to make

    // Make stays disabled until OnWorkerDone turns it back on.
    if (CWnd* make = GetDlgItem(1038)) make->EnableWindow(FALSE);
    auto state = std::make_shared<SMakeTorrentWorkerState>();
    state->dialog = m_hWnd;
    // All state fields are set before the thread starts, and the thread reads them without the
    // lock.
    state->job.afterPiece = m_AfterPiece;
    m_pWorkerState = state;
    m_Worker = std::thread(RunWorker, state, std::move(input));
}

LRESULT CTorrentErzeugen::OnWorkerProgress(WPARAM, LPARAM) {
    if (!m_pWorkerState) return 0;
    // The flag is cleared before the values are read, so any later update posts a fresh message.
    m_pWorkerState->progressPending.store(false);
    m_Progress.SetRange32(0, m_pWorkerState->range.load());
    m_Progress.SetPos(m_pWorkerState->position.load());
    return 0;
}

LRESULT CTorrentErzeugen::OnWorkerPieceSize(WPARAM wParam, LPARAM) {
    CStringW text;
    // The automatic piece size replaces the index text in brackets, for example "[262144]".
    text.Format(L"[%u]", unsigned(wParam));
    SetDlgItemText(1056, text);
    return 0;
}

LRESULT CTorrentErzeugen::OnWorkerDone(WPARAM, LPARAM lParam) {
    // The hash goes to 1049 only when a file was made. The button is enabled again either way.
    if (const auto* outcome = reinterpret_cast<const SMakeTorrentOutcome*>(lParam); outcome && outcome->made)
        SetDlgItemText(1049, outcome->hash);
    if (CWnd* make = GetDlgItem(1038)) make->EnableWindow(TRUE);
    return 0;
}

LRESULT CTorrentErzeugen::OnMakeTorrentMessage(WPARAM, LPARAM lParam) {
    if (const auto* text = reinterpret_cast<const CStringW*>(lParam)) AfxMessageBox(*text, MB_OK);
    return 0;
}

bool CTorrentErzeugen::WaitForWorker(int ms) {
    if (!m_pWorkerState) return true;
    {
        std::unique_lock<std::mutex> lock(m_pWorkerState->mutex);
        if (!m_pWorkerState->ended.wait_for(lock, std::chrono::milliseconds(ms),
                                            [&] { return m_pWorkerState->finished; }))
            return false;
    }
    if (m_Worker.joinable()) m_Worker.join();
    return true;
}

void CTorrentErzeugen::StopWorker() {
    // The dismiss handler is removed first; the join then blocks until RunWorker returns.
    Platform::RemoveDismissHandler(&m_Worker);
    if (m_pWorkerState) m_pWorkerState->job.abort.store(true);
    if (m_Worker.joinable()) m_Worker.join();
}

// ---- closing ---------------------------------------------------------------

void CTorrentErzeugen::SaveSettings() {
    // The settings are rebuilt from the controls and saved as a whole.
    if (!m_bSettingsLoaded) return;
    SMakeTorrentSettings settings;
    settings.fileColumns[0] = m_FileList.GetColumnWidth(0);
    settings.fileColumns[1] = m_FileList.GetColumnWidth(1);
    settings.trackerColumns[0] = m_TrackerList.GetColumnWidth(0);
    settings.trackerColumns[1] = m_TrackerList.GetColumnWidth(1);
    settings.nodeColumn = m_NodeList.GetColumnWidth(0);
    settings.webSeedColumn = m_WebSeedList.GetColumnWidth(0);
    ReadLists(settings.trackers, settings.nodes, settings.webSeeds);
    m_FileName.GetWindowTextW(settings.fileName);
    m_Comment.GetWindowTextW(settings.comment);
    settings.lastFolder = m_strLastFolder;
    settings.pieceIndex = m_nPieceSizeIndex;
    if (!settings.Save(*AfxGetApp())) AfxMessageBox(L"The make-torrent settings could not be saved.", MB_OK | MB_ICONERROR);
    // The file list and the add-file dialog are released once the settings are stored.
    m_Files.clear();
    m_pAddFileDialog.reset();
}

void CTorrentErzeugen::OnCancel() {
    // A running worker gets half a second to end by itself; otherwise it is
    // asked to stop and the dialog stays open until a later Cancel.
    if (!WaitForWorker(500)) {
        // WaitForWorker only returns false when a worker state exists, so this dereference has a
        // state to reach.
        m_pWorkerState->job.abort.store(true);
        return;
    }
    SaveSettings();
    EndDialog(IDCANCEL);
}

void CTorrentErzeugen::OnOK() {
    // The worker reads what the dialog holds: it never ends under it.
    if (IsHashing()) {
        // While hashing, OK takes the Cancel path: a short wait, then a stop request.
        OnCancel();
        return;
    }
    if (m_Worker.joinable()) m_Worker.join();
    SaveSettings();
    EndDialog(IDOK);
}
