// The make-torrent dialog: the files to include, trackers with their tiers,
// bootstrap nodes, web seeds, a comment, the private flag, the piece size
// and the name of the .torrent file. "Make" runs the hashing worker on its
// own thread with a snapshot of the dialog; the worker reports back only by
// posted messages. The dialog never ends while its worker runs: Cancel (and
// OK) during hashing asks the worker to stop and keeps the dialog open.
#pragma once

#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "dialogs/MakeTorrentRules.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"
#include "platform/ListCtrl.h"
#include "platform/ProgressCtrl.h"

struct SMakeTorrentWorkerState;
class CFileDialog;

class CTorrentErzeugen : public CDialog {
public:
    explicit CTorrentErzeugen(CWnd* parent = nullptr);
    ~CTorrentErzeugen() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // True from "Make" until its worker has ended.
    bool IsHashing() const;
    // True once the running worker has been asked to stop.
    bool AbortRequested() const;
    // The listed files, in list order.
    const std::vector<MakeTorrent::SMakeTorrentFile>& Files() const { return m_Files; }

    // Tests and the program's test steps: runs on the worker thread after
    // each hashed piece of every later "Make".
    std::function<void(int piece)> m_AfterPiece;

    CListCtrl m_FileList;
    CListCtrl m_TrackerList;
    CListCtrl m_NodeList;
    CListCtrl m_WebSeedList;
    CEdit m_Comment;
    CEdit m_FileName;
    CProgressCtrl m_Progress;
    CButton m_AddFileButton;
    CButton m_AddFolderButton;
    CButton m_ClearListButton;
    int m_nPrivate = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnAddFile();
    void OnAddFolder();
    void OnClearList();
    void OnMake();
    void OnChooseFileName();
    void OnPieceSizeUp();
    void OnPieceSizeDown();
    void OnDblClkTrackers(NMHDR* nm, LRESULT* result);
    void OnDblClkNodes(NMHDR* nm, LRESULT* result);
    void OnDblClkWebSeeds(NMHDR* nm, LRESULT* result);
    void OnRClickTrackers(NMHDR* nm, LRESULT* result);
    void OnRClickFiles(NMHDR* nm, LRESULT* result);
    void OnEndEditTrackers(NMHDR* nm, LRESULT* result);
    void OnEndEditNodes(NMHDR* nm, LRESULT* result);
    void OnEndEditWebSeeds(NMHDR* nm, LRESULT* result);
    LRESULT OnMakeTorrentMessage(WPARAM wParam, LPARAM lParam);
    LRESULT OnWorkerProgress(WPARAM wParam, LPARAM lParam);
    LRESULT OnWorkerPieceSize(WPARAM wParam, LPARAM lParam);
    LRESULT OnWorkerDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnDeleteListItem(WPARAM wParam, LPARAM lParam);
    LRESULT OnEditListItem(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    CListCtrl* ListById(int id);
    // The row under the pointer (and its column), -1 on empty space.
    int RowUnderPointer(CListCtrl& list, int* column = nullptr);
    void EditOrAppend(CListCtrl& list, const wchar_t* newText, const wchar_t* newTier);
    void EndEdit(NMHDR* nm, LRESULT* result, bool checkTrackerPrefix);
    void ShowFiles();
    void AfterFileListChange(bool afterDeletion);
    void ShowPieceSize();
    // The trackers (URL, tier text), nodes and web seeds in list order.
    void ReadLists(std::vector<std::pair<CStringW, CStringW>>& trackers, std::vector<CStringW>& nodes,
                   std::vector<CStringW>& webSeeds);
    // Waits up to ms for the worker to end; true when there is none left.
    bool WaitForWorker(int ms);
    void StopWorker();
    void SaveSettings();

    std::vector<MakeTorrent::SMakeTorrentFile> m_Files;
    bool m_bSingleFile = true;
    CStringW m_strLastFolder;
    // "Add File"'s chooser: one for the dialog's life, so that it opens
    // where the last file was chosen.
    std::unique_ptr<CFileDialog> m_pAddFileDialog;
    unsigned m_nPieceSizeIndex = MakeTorrent::kAutoPieceIndex;
    std::shared_ptr<SMakeTorrentWorkerState> m_pWorkerState;
    std::thread m_Worker;
    bool m_bSettingsLoaded = false;
};
