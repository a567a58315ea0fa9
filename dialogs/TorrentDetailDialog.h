// The details of one torrent, opened by its torrent window: trackers (with
// the address of each tracker's host, editable in place, with one login for
// all), the files to download, the upload and download limits, the seeding
// goal and the peer ratio. It works on a copy of the window's limits; OK
// hands everything to the engine and the window, Cancel changes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dialogs/TorrentDetailRules.h"
#include "gui/DateiListenAnsicht.h"
#include "gui/FarbKnopf.h"
#include "gui/ListEditCtrl.h"
#include "host/TorrentSettings.h"
#include "platform/Dialog.h"
#include "platform/ListCtrl.h"

class CTorrentDiagramm;

class CTorrentDetailDialog : public CDialog {
public:
    CTorrentDetailDialog(CTorrentDiagramm* torrentWindow, CWnd* parent);
    ~CTorrentDetailDialog() override;

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    // The tracker list's columns.
    enum { kColUrl = 0, kColIp = 1, kColTier = 2, kColUser = 3, kColPassword = 4 };

    // Starts the host lookup of a tracker row (its address in column 0);
    // a lookup still pending for the row is cancelled first.
    void StartHostLookup(const std::string& address, int row);
    // Cancels every pending lookup of the list.
    void CancelHostLookups();
    // The refresh timer's work (also called by tests and the bench).
    void Refresh();
    // The file selection at OK: checked files get the default priority,
    // unchecked ones none.
    void ApplyFileSelection();

    TrelvanixGrafik::CDateiListenAnsicht m_FileList;
    CListCtrl m_TrackerList;
    CLVEdit m_edit;
    int m_nEditColumn = -1;
    CTorrentDiagramm* m_pTorrentWindow = nullptr;
    std::vector<SDetailFileRow> m_FileRows;
    bool m_bSingleFile = false;
    UINT_PTR m_nTimerId = 0;
    bool m_bTrackersBeingEdited = false;
    int m_nSeedingChoice = 0;
    CFarbKnopf m_UploadDown, m_UploadUp, m_DownloadDown, m_DownloadUp;
    CStringW m_strUpload, m_strDownload, m_strSeedingTime, m_strSeedingRatio, m_strPeerRatio;
    STorrentDefaults m_Limits;

    // Which parts the opening filled; OK writes back only those.
    bool m_bTrackersFilled = false;
    bool m_bFilesFilled = false;
    bool m_bLimitsFilled = false;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    DECLARE_MESSAGE_MAP()

    void EnableSeedingFields();
    void OnSeedingByTime();
    void OnSeedingByRatio();
    void OnSelectAllFiles();
    void OnUnselectAllFiles();
    void OnUploadDown();
    void OnUploadUp();
    void OnDownloadDown();
    void OnDownloadUp();
    void OnSeedingTimeDown();
    void OnSeedingTimeUp();
    void OnSeedingRatioDown();
    void OnSeedingRatioUp();
    void OnPeerRatioDown();
    void OnPeerRatioUp();
    void OnOriginalTrackers();
    void OnTrackerDblClk(NMHDR* nm, LRESULT* result);
    void OnTrackerBeginLabelEdit(NMHDR* nm, LRESULT* result);
    void OnTrackerEndLabelEdit(NMHDR* nm, LRESULT* result);
    LRESULT OnHostLookupDone(WPARAM wParam, LPARAM lParam);

private:
    void FillTrackers();
    // Fills the file list from the torrent's metadata; false without it.
    bool FillFiles();
    void SetCaption();
    void ShowLimits();
    void StepText(int id, CStringW& member, const CStringW& text);
    // A step button: the limit in the edit one step up or down.
    enum class ELimit { Upload, Download, SeedingTime, SeedingRatio, PeerRatio };
    void StepLimit(ELimit which, bool up);
    int TrackerRowOfTask(UINT_PTR task) const;
    void CancelRowLookup(int row);
    void DeleteTrackerRow(int row);
    // The list row of a file (rows are indexed by file, not by text), or -1.
    int ListRowOfFile(int fileIndex);
    void SetTextOnChange(int id, CStringW& shown, const CStringW& text);
    CStringW m_strShownSwarm, m_strShownState;
    // Done bytes shown per file index (a row is rewritten only when they changed).
    std::vector<std::int64_t> m_ShownDone;
    std::vector<std::int64_t> m_FileProgress;
    std::vector<int> m_RowOfFile;
};
