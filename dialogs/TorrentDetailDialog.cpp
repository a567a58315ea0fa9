/*
 * Fills one torrent's properties dialog from its torrent window's handle and writes the user's
 * changes back on OK. OnInitDialog fills the trackers, files, caption and limits in separate
 * steps, each guarded so that a failing step leaves the others usable. Flags record which parts
 * were filled, and OK writes back only those. A one-second timer runs Refresh, which lists the
 * files when metadata arrives late, rewrites changed progress, swarm and state texts, and selects
 * verified trackers. The step buttons go through a table that edits m_Limits, a copy of the
 * window's limits that OK copies back before ApplyLimits.
 */
#include "dialogs/TorrentDetailDialog.h"

#include <algorithm>
#include <cmath>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dialogs/ReportList.h"
#include "gui/Diagramm.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/DataExchange.h"
#include "platform/HostLookup.h"
#include "platform/Icon.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;
using namespace TorrentDetail;

namespace {
// Timer id used by SetTimer, OnTimer and the KillTimer calls in OnOK and OnDestroy.
constexpr UINT_PTR kRefreshTimer = 1;
// Profile section that holds the tracker column widths under the keys TL01 to TL05, and the file
// list's column settings.
constexpr const wchar_t* kSection = L"Configuration";
} // namespace

// Each limit has a down and an up step button; the tracker list 1013 sends double clicks and label
// edits to the in-place editing handlers.
BEGIN_MESSAGE_MAP(CTorrentDetailDialog, CDialog)
ON_BN_CLICKED(1026, &CTorrentDetailDialog::OnOriginalTrackers)
ON_BN_CLICKED(1029, &CTorrentDetailDialog::OnSelectAllFiles)
ON_BN_CLICKED(1033, &CTorrentDetailDialog::OnUnselectAllFiles)
ON_BN_CLICKED(1066, &CTorrentDetailDialog::OnUploadDown)
ON_BN_CLICKED(1068, &CTorrentDetailDialog::OnUploadUp)
ON_BN_CLICKED(1071, &CTorrentDetailDialog::OnDownloadDown)
ON_BN_CLICKED(1072, &CTorrentDetailDialog::OnDownloadUp)
ON_BN_CLICKED(1074, &CTorrentDetailDialog::OnSeedingTimeDown)
ON_BN_CLICKED(1075, &CTorrentDetailDialog::OnSeedingTimeUp)
ON_BN_CLICKED(1076, &CTorrentDetailDialog::OnSeedingByTime)
ON_BN_CLICKED(1079, &CTorrentDetailDialog::OnSeedingRatioDown)
ON_BN_CLICKED(1082, &CTorrentDetailDialog::OnSeedingRatioUp)
ON_BN_CLICKED(1084, &CTorrentDetailDialog::OnSeedingByRatio)
ON_BN_CLICKED(1088, &CTorrentDetailDialog::OnPeerRatioDown)
ON_BN_CLICKED(1090, &CTorrentDetailDialog::OnPeerRatioUp)
ON_NOTIFY(NM_DBLCLK, 1013, &CTorrentDetailDialog::OnTrackerDblClk)
ON_NOTIFY(LVN_BEGINLABELEDITW, 1013, &CTorrentDetailDialog::OnTrackerBeginLabelEdit)
ON_NOTIFY(LVN_ENDLABELEDITW, 1013, &CTorrentDetailDialog::OnTrackerEndLabelEdit)
ON_MESSAGE(TXM_HOST_LOOKUP_DONE, &CTorrentDetailDialog::OnHostLookupDone)
END_MESSAGE_MAP()

CTorrentDetailDialog::CTorrentDetailDialog(CTorrentDiagramm* torrentWindow, CWnd* parent)
    : CDialog(135, parent), m_pTorrentWindow(torrentWindow) {
    // Without a torrent window the limits stay default-constructed; every fill step, Refresh and
    // OK also check m_pTorrentWindow for null.
    if (torrentWindow) m_Limits = torrentWindow->m_Limits;
}

CTorrentDetailDialog::~CTorrentDetailDialog() {
    // Pending lookups are cancelled here as well, whichever way the dialog was closed.
    CancelHostLookups();
}

void CTorrentDetailDialog::DoDataExchange(CDataExchange* dx) {
    // Attaches the file list, the tracker list and the four coloured step buttons to their
    // controls; the text and radio exchanges below run on each UpdateData.
    DDX_Control(dx, 1016, m_FileList);
    DDX_Control(dx, 1013, m_TrackerList);
    DDX_Control(dx, 1066, m_UploadDown);
    DDX_Control(dx, 1068, m_UploadUp);
    DDX_Control(dx, 1071, m_DownloadDown);
    DDX_Control(dx, 1072, m_DownloadUp);
    DDX_Text(dx, 1064, m_strUpload);
    DDX_Text(dx, 1070, m_strDownload);
    DDX_Text(dx, 1073, m_strSeedingTime);
    DDX_Text(dx, 1077, m_strSeedingRatio);
    DDX_Text(dx, 1086, m_strPeerRatio);
    // Radio group starting at 1076: index 0 means seeding by time and 1 means by ratio, matching
    // OnSeedingByTime and OnSeedingByRatio.
    DDX_Radio(dx, 1076, m_nSeedingChoice);
}

BOOL CTorrentDetailDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(LoadAppIcon(128), TRUE);
    CWinApp* app = AfxGetApp();

    // The tracker list's column widths as the last OK left them.
    SReportColumn columns[] = {{L"Tracker URL", LVCFMT_LEFT, 295},
                               {L"IP", LVCFMT_CENTER, 115},
                               {L"Tier", LVCFMT_RIGHT, 33},
                               {L"User", LVCFMT_LEFT, 20},
                               {L"Password", LVCFMT_LEFT, 20}};
    // A stored width is clamped to 10..4096, so a saved 0 shows as 10 and 99999 as 4096; without
    // an app object the defaults are used.
    for (int i = 0; i < 5; ++i) {
        CStringW key;
        key.Format(L"TL%02d", i + 1);
        if (app) columns[i].width = int(app->GetProfileIntW(kSection, key, columns[i].width));
        columns[i].width = std::clamp(columns[i].width, 10, 4096);
    }
    SetUpReportList(m_TrackerList, columns);
    // The file list's defaults can be replaced by whatever LoadColumnSettings restores from the
    // same section.
    m_FileList.InsertColumn(0, L"File", LVCFMT_LEFT, 250);
    m_FileList.InsertColumn(1, L"Size", LVCFMT_RIGHT, 80);
    m_FileList.InsertColumn(2, L"%", LVCFMT_RIGHT, 50);
    m_FileList.LoadColumnSettings(kSection);

    // Each part is filled on its own: a torrent that has gone leaves the
    // others usable, and OK writes back only what was shown.
    try {
        FillTrackers();
        // Set only when FillTrackers did not throw, so OK never replaces the engine's trackers
        // with a half-filled list.
        m_bTrackersFilled = true;
    } catch (const std::exception&) {
    }
    try {
        // FillFiles sets m_bFilesFilled itself, and only when metadata exists; without metadata,
        // Refresh tries again on each tick.
        FillFiles();
    } catch (const std::exception&) {
    }
    try {
        SetCaption();
    } catch (const std::exception&) {
    }
    ShowLimits();
    // ShowLimits is not guarded; the limits count as filled once it returns.
    m_bLimitsFilled = true;

    if (m_pTorrentWindow) {
        // Clamped before it indexes Colors(); for example, a state of 7 uses set 4.
        int state = std::clamp(m_pTorrentWindow->GetDisplayState(), 0, 4);
        const auto& set = TrelvanixGrafik::CDiagramm::Colors()[size_t(state)];
        m_UploadDown.SetColors(set.uploadSwept, set.uploadEmpty);
        m_UploadUp.SetColors(set.uploadSwept, set.uploadEmpty);
        m_DownloadDown.SetColors(set.downloadSwept, set.downloadEmpty);
        m_DownloadUp.SetColors(set.downloadSwept, set.downloadEmpty);
    }
    // Pushes the texts that ShowLimits put into the members, and the seeding choice, out to the
    // controls.
    UpdateData(FALSE);
    // Sorting can move rows away from the indexes stored in m_RowOfFile; ListRowOfFile detects
    // this through the item data and rebuilds the map.
    m_FileList.Sort();
    // A nonzero m_nTimerId tells OnDestroy that the timer still has to be killed.
    m_nTimerId = SetTimer(kRefreshTimer, 1000, nullptr);
    return TRUE;
}

void CTorrentDetailDialog::FillTrackers() {
    if (!m_pTorrentWindow) return;
    std::vector<lt::announce_entry> trackers = m_pTorrentWindow->m_Handle.trackers();
    for (const lt::announce_entry& t : trackers) {
        // Inserted at the top: the list shows the engine's order reversed,
        // and OK reads it from the bottom up.
        int row = m_TrackerList.InsertItem(0, Utf8ToWide(t.url));
        CStringW tier;
        // The tier is cast to unsigned to match the %u format.
        tier.Format(L"%u", unsigned(t.tier));
        m_TrackerList.SetItemText(row, kColTier, tier);
        // Each tracker row gets its own host lookup, which stays pending until it completes or is
        // cancelled.
        StartHostLookup(t.url, row);
    }
}

bool CTorrentDetailDialog::FillFiles() {
    if (!m_pTorrentWindow) return false;
    lt::torrent_handle& h = m_pTorrentWindow->m_Handle;
    std::shared_ptr<const lt::torrent_info> ti = h.torrent_file();
    // No metadata yet: nothing is listed and m_bFilesFilled stays false, so Refresh retries later.
    if (!ti || !ti->is_valid()) return false;
    const lt::file_storage& fs = ti->files();
    const int count = fs.num_files();
    // Check boxes appear only with more than one file, because a single file has nothing to
    // deselect.
    m_FileList.SetExtendedStyle(m_FileList.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES |
                                (count > 1 ? DWORD(LVS_EX_CHECKBOXES) : 0));
    // Files that ExcludedFiles reports for the current piece priorities start unchecked.
    std::vector<bool> excluded = ExcludedFiles(fs, h.get_piece_priorities());
    // All three tables are indexed by file index, padding files included, so the engine's per-file
    // progress lines up with them; -1 in m_ShownDone forces the first refresh to write every row,
    // and -1 in m_RowOfFile means the file has no row.
    m_FileRows.assign(size_t(count), SDetailFileRow());
    m_ShownDone.assign(size_t(count), -1);
    m_RowOfFile.assign(size_t(count), -1);
    for (lt::file_index_t f : fs.file_range()) {
        int index = static_cast<int>(f);
        SDetailFileRow& r = m_FileRows[size_t(index)];
        // The name the engine holds: the one the torrent's files were given
        // when it was added (or renamed to since), whatever the underscore
        // option says now.
        r.name = Utf8ToWide(fs.file_path(f));
        r.size = fs.file_size(f);
        r.progress = 0;
        r.fileIndex = index;
        // A padding file keeps its record but gets no row, so its m_RowOfFile entry stays -1.
        if (fs.pad_file_at(f)) continue;
        int row = m_FileList.InsertItem(m_FileList.GetItemCount(), r.name);
        // Item data points into m_FileRows; ListRowOfFile and ApplyFileSelection find a row's file
        // through it.
        m_FileList.SetItemData(row, reinterpret_cast<UINT_PTR>(&r));
        m_RowOfFile[size_t(index)] = row;
        if (count > 1) m_FileList.SetCheck(row, excluded[size_t(index)] ? FALSE : TRUE);
        CStringW size;
        // The size column shows plain bytes.
        size.Format(L"%lld", static_cast<long long>(r.size));
        m_FileList.SetItemText(row, 1, size);
    }
    // With exactly one file the select buttons are disabled, and m_bSingleFile makes their
    // handlers and ApplyFileSelection return at once.
    if (count == 1) {
        GetDlgItem(1029)->EnableWindow(FALSE);
        GetDlgItem(1033)->EnableWindow(FALSE);
        m_bSingleFile = true;
    }
    m_bFilesFilled = true;
    return true;
}

void CTorrentDetailDialog::SetCaption() {
    if (!m_pTorrentWindow) return;
    std::shared_ptr<const lt::torrent_info> ti = m_pTorrentWindow->m_Handle.torrent_file();
    // Without valid metadata the caption shows the info hash in hex in place of the name.
    CStringW name =
        ti && ti->is_valid() ? Utf8ToShownText(ti->name()) : Utf8ToWide(m_pTorrentWindow->GetInfoHashHex());
    SetWindowTextW(name + L" Properties");
}

void CTorrentDetailDialog::ShowLimits() {
    m_strUpload = RateText(m_Limits.nUploadLimit);
    m_strDownload = RateText(m_Limits.nDownloadLimit);
    m_strSeedingTime = SeedingTimeText(m_Limits.nSeedingTime);
    m_strSeedingRatio = RatioText(m_Limits.dSeedingRatio);
    m_strPeerRatio = RatioText(m_Limits.dPeerRatio);
    // A stored mode other than 0 or 1 leaves the radio choice at its current value.
    if (m_Limits.nSeedingMode == 0 || m_Limits.nSeedingMode == 1) m_nSeedingChoice = m_Limits.nSeedingMode;
    EnableSeedingFields();
}

void CTorrentDetailDialog::EnableSeedingFields() {
    // Any other value (DDX_Radio reads -1 when no button is checked) leaves the enabling as it is.
    if (m_nSeedingChoice != 0 && m_nSeedingChoice != 1) return;
    // By time enables the seeding-time edit 1073 and its buttons and disables the ratio edit 1077
    // and its buttons; by ratio does the reverse.
    BOOL time = m_nSeedingChoice == 0;
    for (int id : {1073, 1074, 1075})
        if (CWnd* c = GetDlgItem(id)) c->EnableWindow(time);
    for (int id : {1077, 1079, 1082})
        if (CWnd* c = GetDlgItem(id)) c->EnableWindow(!time);
}

void CTorrentDetailDialog::OnSeedingByTime() {
    // The edits are read first, so that the UpdateData(FALSE) below puts back what the user typed
    // and not the older member values.
    UpdateData(TRUE);
    m_nSeedingChoice = 0;
    EnableSeedingFields();
    UpdateData(FALSE);
}

void CTorrentDetailDialog::OnSeedingByRatio() {
    UpdateData(TRUE);
    m_nSeedingChoice = 1;
    EnableSeedingFields();
    UpdateData(FALSE);
}

void CTorrentDetailDialog::OnSelectAllFiles() {
    // With a single file there are no check boxes to set.
    if (m_bSingleFile) return;
    for (int i = m_FileList.GetItemCount() - 1; i >= 0; --i)
        m_FileList.SetCheck(i, TRUE);
}

void CTorrentDetailDialog::OnUnselectAllFiles() {
    if (m_bSingleFile) return;
    for (int i = m_FileList.GetItemCount() - 1; i >= 0; --i)
        m_FileList.SetCheck(i, FALSE);
}

// A step shows its result in its own edit only: what the user typed into
// the other edits stays.
void CTorrentDetailDialog::StepText(int id, CStringW& member, const CStringW& text) {
    member = text;
    SetDlgItemText(id, member);
}

namespace {

// What a step button works on: its edit, the text kept for the edit, and
// how a step turns the edit's text into the new limit and shows it.
struct SLimitStep {
    int edit;
    // The dialog member kept for the edit, which receives the stepped text so that a later
    // UpdateData(FALSE) does not restore the old value.
    CStringW CTorrentDetailDialog::*shown;
    // The captureless lambdas below convert to this pointer; each one stores the new limit in the
    // copy and returns the text to show.
    CStringW (*step)(STorrentDefaults& limits, const CStringW& typed, bool up);
};

// In the order of CTorrentDetailDialog::ELimit.
const SLimitStep kLimitSteps[] = {
    {1064, &CTorrentDetailDialog::m_strUpload,
     [](STorrentDefaults& l, const CStringW& t, bool up) {
         l.nUploadLimit = StepRate(t, l.nSessionUploadLimit, up);
         return RateText(l.nUploadLimit);
     }},
    {1070, &CTorrentDetailDialog::m_strDownload,
     [](STorrentDefaults& l, const CStringW& t, bool up) {
         l.nDownloadLimit = StepRate(t, l.nSessionDownloadLimit, up);
         return RateText(l.nDownloadLimit);
     }},
    {1073, &CTorrentDetailDialog::m_strSeedingTime,
     [](STorrentDefaults& l, const CStringW& t, bool up) {
         l.nSeedingTime = StepSeedingTime(t, up);
         return SeedingTimeText(l.nSeedingTime);
     }},
    {1077, &CTorrentDetailDialog::m_strSeedingRatio,
     [](STorrentDefaults& l, const CStringW& t, bool up) {
         l.dSeedingRatio = StepSeedingRatio(t, up);
         return RatioText(l.dSeedingRatio);
     }},
    {1086, &CTorrentDetailDialog::m_strPeerRatio,
     [](STorrentDefaults& l, const CStringW& t, bool up) {
         l.dPeerRatio = StepPeerRatio(t, up);
         return RatioText(l.dPeerRatio);
     }},
};

} // namespace

void CTorrentDetailDialog::StepLimit(ELimit which, bool up) {
    // ELimit's value indexes kLimitSteps directly, so the enum and the table must stay in the same
    // order.
    const SLimitStep& s = kLimitSteps[size_t(which)];
    CStringW typed;
    // The step starts from the edit's current text, so a value typed but not yet exchanged is the
    // one stepped.
    GetDlgItemText(s.edit, typed);
    // The lambda updates m_Limits and returns the text, which StepText stores in the member and
    // shows in the edit.
    StepText(s.edit, this->*s.shown, s.step(m_Limits, typed, up));
}

void CTorrentDetailDialog::OnUploadDown() {
    StepLimit(ELimit::Upload, false);
}
void CTorrentDetailDialog::OnUploadUp() {
    StepLimit(ELimit::Upload, true);
}
void CTorrentDetailDialog::OnDownloadDown() {
    StepLimit(ELimit::Download, false);
}
void CTorrentDetailDialog::OnDownloadUp() {
    StepLimit(ELimit::Download, true);
}
void CTorrentDetailDialog::OnSeedingTimeDown() {
    StepLimit(ELimit::SeedingTime, false);
}
void CTorrentDetailDialog::OnSeedingTimeUp() {
    StepLimit(ELimit::SeedingTime, true);
}
void CTorrentDetailDialog::OnSeedingRatioDown() {
    StepLimit(ELimit::SeedingRatio, false);
}
void CTorrentDetailDialog::OnSeedingRatioUp() {
    StepLimit(ELimit::SeedingRatio, true);
}
void CTorrentDetailDialog::OnPeerRatioDown() {
    StepLimit(ELimit::PeerRatio, false);
}
void CTorrentDetailDialog::OnPeerRatioUp() {
    StepLimit(ELimit::PeerRatio, true);
}

void CTorrentDetailDialog::OnTimer(UINT_PTR id) {
    // Timer ids other than the refresh timer are ignored.
    if (id == kRefreshTimer) Refresh();
}

void CTorrentDetailDialog::Refresh() {
    if (!m_pTorrentWindow) return;
    // Every engine call is inside one try: a throwing call ends this tick quietly, and the next
    // tick tries again.
    try {
        lt::torrent_handle& h = m_pTorrentWindow->m_Handle;
        if (!h.is_valid()) return;
        // Empty flags ask only for the basic status, which includes has_metadata, flags and
        // is_seeding used below.
        lt::torrent_status st = h.status(lt::status_flags_t{});
        if (!st.has_metadata) return;
        if (!m_bFilesFilled) {
            // The metadata came while the dialog was open: the files are
            // listed now, every one checked as the engine has them. A single
            // file has nothing to choose: its list is greyed with its buttons.
            if (FillFiles()) {
                if (m_bSingleFile) m_FileList.EnableWindow(FALSE);
                SetCaption();
                m_FileList.Sort();
            }
        }
        if (m_bFilesFilled) {
            // Piece granularity counts only whole pieces per file, which costs less than
            // byte-exact progress.
            h.file_progress(m_FileProgress, lt::torrent_handle::piece_granularity);
            // The smaller size bounds the loop, so a progress vector of another length cannot
            // index past m_FileRows or m_ShownDone.
            const size_t count = std::min(m_FileProgress.size(), m_FileRows.size());
            for (size_t f = 0; f < count; ++f) {
                std::int64_t done = m_FileProgress[f];
                if (m_ShownDone[f] == done) continue; // the row shows it already
                m_ShownDone[f] = done;
                int row = ListRowOfFile(int(f));
                if (row < 0) continue; // padding: no row
                SDetailFileRow& r = m_FileRows[f];
                double progress = 0;
                // ProgressText returns the column text and sets progress, which the record keeps.
                CStringW text = ProgressText(done, r.size, progress);
                r.progress = progress;
                m_FileList.SetItemText(row, 2, text);
            }
        }
        // The swarm and state texts reach their controls only when they changed.
        SetTextOnChange(1020, m_strShownSwarm, SwarmText(st, m_pTorrentWindow->m_bGotDhtPeers));
        // Skipped while a tracker cell is being edited, so the selection changes below leave the
        // edit alone.
        if (!m_bTrackersBeingEdited) {
            for (const lt::announce_entry& t : h.trackers()) {
                // Rows are matched by URL text rather than by index, because the list is reversed
                // and its cells can be edited.
                if (t.url.empty()) continue;
                CStringW url = Utf8ToWide(t.url);
                bool verified = t.verified;
                for (int i = 0; i < m_TrackerList.GetItemCount(); ++i) {
                    if (m_TrackerList.GetItemText(i, kColUrl) != url) continue;
                    UINT state = m_TrackerList.GetItemState(i, LVIS_SELECTED | LVIS_FOCUSED);
                    // A verified tracker's row becomes selected and focused and is scrolled into
                    // view, and a row that was only selected also gains focus; an unverified row
                    // loses its selection.
                    if (verified && state != (LVIS_SELECTED | LVIS_FOCUSED)) {
                        m_TrackerList.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED,
                                                   LVIS_SELECTED | LVIS_FOCUSED);
                        m_TrackerList.EnsureVisible(i, FALSE);
                    } else if (!verified && (state & LVIS_SELECTED)) {
                        m_TrackerList.SetItemState(i, 0, LVIS_SELECTED);
                    }
                }
            }
        }
        // Paused takes precedence over seeding; any other state shows as loading.
        const wchar_t* state = (st.flags & lt::torrent_flags::paused) ? L"Torrent is paused"
                               : st.is_seeding                        ? L"Torrent is seeding"
                                                                      : L"Torrent is loading";
        SetTextOnChange(1018, m_strShownState, state);
    } catch (const std::exception&) {
    }
}

// shown holds the last text written, so equal text skips the control update.
void CTorrentDetailDialog::SetTextOnChange(int id, CStringW& shown, const CStringW& text) {
    if (shown == text) return;
    shown = text;
    SetDlgItemText(id, text);
}

int CTorrentDetailDialog::ListRowOfFile(int fileIndex) {
    if (fileIndex < 0 || size_t(fileIndex) >= m_RowOfFile.size()) return -1;
    int row = m_RowOfFile[size_t(fileIndex)];
    if (row < 0) return -1; // a file the list does not show
    const SDetailFileRow* record = &m_FileRows[size_t(fileIndex)];
    // Fast path: the stored row still holds this file's record.
    if (row < m_FileList.GetItemCount() &&
        reinterpret_cast<const SDetailFileRow*>(m_FileList.GetItemData(row)) == record)
        return row;
    // The list was sorted since: the rows are looked up once more.
    m_RowOfFile.assign(m_FileRows.size(), -1);
    // One pass over the item data rebuilds the row of every file; files without a row stay -1.
    for (int i = 0; i < m_FileList.GetItemCount(); ++i) {
        auto* r = reinterpret_cast<const SDetailFileRow*>(m_FileList.GetItemData(i));
        if (r && r->fileIndex >= 0 && size_t(r->fileIndex) < m_RowOfFile.size())
            m_RowOfFile[size_t(r->fileIndex)] = i;
    }
    return m_RowOfFile[size_t(fileIndex)];
}

void CTorrentDetailDialog::OnOK() {
    // The timer stops first, and clearing m_nTimerId keeps OnDestroy from killing it again.
    KillTimer(kRefreshTimer);
    m_nTimerId = 0;
    CDialog::OnOK();
    if (CWinApp* app = AfxGetApp()) {
        for (int i = 0; i < 5; ++i) {
            CStringW key;
            key.Format(L"TL%02d", i + 1);
            // Widths are saved even when nothing else is written back; OnInitDialog reads them
            // from the same keys.
            app->WriteProfileInt(kSection, key, m_TrackerList.GetColumnWidth(i));
        }
    }
    m_FileList.SaveColumnSettings(kSection);
    // Without a torrent window only the column settings are kept.
    if (!m_pTorrentWindow) {
        CancelHostLookups();
        return;
    }
    lt::torrent_handle& h = m_pTorrentWindow->m_Handle;

    std::vector<lt::announce_entry> trackers;
    // Trackers are written back only if they were listed at opening; otherwise replace_trackers
    // would receive an empty list and drop every tracker.
    if (m_bTrackersFilled) {
        if (m_TrackerList.GetItemCount() > 0) {
            try {
                // One login for all trackers, taken from the top row's user and password cells; a
                // failure here does not stop the rest.
                h.set_tracker_login(WideToUtf8(m_TrackerList.GetItemText(0, kColUser)),
                                    WideToUtf8(m_TrackerList.GetItemText(0, kColPassword)));
            } catch (const std::exception&) {
            }
        }
        // Read bottom up to restore the engine's order: engine trackers A, B, C are shown as C, B,
        // A and rebuilt as A, B, C.
        for (int i = m_TrackerList.GetItemCount() - 1; i >= 0; --i) {
            std::string url = WideToUtf8(m_TrackerList.GetItemText(i, kColUrl));
            if (url.empty()) continue;
            // An unusable address is logged, cut to 200 bytes, and left out instead of being given
            // to the engine.
            if (!IsUsableTrackerAddress(url)) {
                m_pTorrentWindow->Log(L"Tracker address not usable, left out: " +
                                      Utf8ToWide(url.substr(0, 200)));
                continue;
            }
            lt::announce_entry e(url);
            e.tier = std::uint8_t(TierFromText(m_TrackerList.GetItemText(i, kColTier)));
            trackers.push_back(std::move(e));
        }
    }
    try {
        // The order matters: the limits reach the window before ApplyLimits reads them, and an
        // exception skips every later step.
        if (m_bTrackersFilled) h.replace_trackers(trackers);
        if (m_bLimitsFilled) {
            // A radio choice that is not set keeps the stored seeding mode.
            if (m_nSeedingChoice == 0 || m_nSeedingChoice == 1) m_Limits.nSeedingMode = m_nSeedingChoice;
            // The values come from the member strings, so text typed by hand wins over the last
            // step's result.
            m_Limits.nUploadLimit = RateFromText(m_strUpload);
            m_Limits.nDownloadLimit = RateFromText(m_strDownload);
            m_Limits.dPeerRatio = PeerRatioFromText(m_strPeerRatio);
            m_Limits.nSeedingTime = SeedingTimeFromText(m_strSeedingTime);
            m_Limits.dSeedingRatio = SeedingRatioFromText(m_strSeedingRatio);
            m_pTorrentWindow->m_Limits = m_Limits;
        }
        ApplyFileSelection();
        if (m_bLimitsFilled) m_pTorrentWindow->ApplyLimits();
    } catch (const std::exception&) {
    }
    CancelHostLookups();
}

void CTorrentDetailDialog::ApplyFileSelection() {
    if (!m_bFilesFilled || m_bSingleFile || !m_pTorrentWindow) return;
    lt::torrent_handle& h = m_pTorrentWindow->m_Handle;
    std::shared_ptr<const lt::torrent_info> ti = h.torrent_file();
    // Stops when the file count no longer matches the records, because their indexes would then
    // name other files.
    if (!ti || ti->num_files() < 2 || size_t(ti->num_files()) != m_FileRows.size()) return;
    // Every file the list does not show (padding) keeps the priority it has.
    std::vector<lt::download_priority_t> priorities = h.get_file_priorities();
    // resize adds entries only when the engine returned fewer priorities than there are files.
    priorities.resize(m_FileRows.size(), lt::default_priority);
    for (int i = 0; i < m_FileList.GetItemCount(); ++i) {
        // Each row's file is found through its record, so the row order after sorting does not
        // matter.
        auto* r = reinterpret_cast<SDetailFileRow*>(m_FileList.GetItemData(i));
        if (!r || r->fileIndex < 0 || size_t(r->fileIndex) >= priorities.size()) continue;
        priorities[size_t(r->fileIndex)] = m_FileList.GetCheck(i) ? lt::default_priority : lt::dont_download;
    }
    h.prioritize_files(priorities);
}

void CTorrentDetailDialog::OnCancel() {
    // Cancel writes nothing back; only the lookups are stopped.
    CancelHostLookups();
    CDialog::OnCancel();
}

void CTorrentDetailDialog::OnDestroy() {
    // Killed only if still running; OK has already cleared m_nTimerId.
    if (m_nTimerId) KillTimer(kRefreshTimer);
    m_nTimerId = 0;
    CancelHostLookups();
    // The in-place editor, if still attached, is detached before the dialog's windows are
    // destroyed.
    if (m_edit.GetSafeHwnd()) m_edit.UnsubclassWindow();
    CDialog::OnDestroy();
}
