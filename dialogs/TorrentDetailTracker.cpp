// The tracker list of the torrent detail dialog: in-place editing of any
// cell, one login for all rows, and the host lookup of each row's tracker.
#include <algorithm>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "dialogs/TorrentDetailDialog.h"
#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/HostLookup.h"

namespace lt = libtorrent;
using namespace TorrentDetail;

// Each row's item data holds its lookup task, with 0 meaning none. The row's old task is cancelled
// first, so one row never has two. When the address yields no host, the IP column keeps its old
// text.
void CTorrentDetailDialog::StartHostLookup(const std::string& address, int row) {
    if (row < 0 || row >= m_TrackerList.GetItemCount()) return;
    CancelRowLookup(row);
    std::optional<std::string> host = TrackerHost(address);
    if (!host) return;
    // The result comes back later as TXM_HOST_LOOKUP_DONE, with this task in wParam. A zero task
    // means the lookup could not be started.
    UINT_PTR task = Platform::LookupHostAddresses(GetSafeHwnd(), TXM_HOST_LOOKUP_DONE, *host);
    if (task) {
        m_TrackerList.SetItemData(row, task);
        m_TrackerList.SetItemText(row, kColIp, L"pending");
    } else {
        m_TrackerList.SetItemData(row, 0);
        m_TrackerList.SetItemText(row, kColIp, L"failed");
    }
}

int CTorrentDetailDialog::TrackerRowOfTask(UINT_PTR task) const {
    // Task 0 would match every row that has no lookup, so it is refused at the start.
    if (!task) return -1;
    for (int i = m_TrackerList.GetItemCount() - 1; i >= 0; --i)
        if (m_TrackerList.GetItemData(i) == task) return i;
    return -1;
}

void CTorrentDetailDialog::CancelRowLookup(int row) {
    UINT_PTR task = m_TrackerList.GetItemData(row);
    if (!task) return;
    // The item data is cleared after cancelling, so a later TrackerRowOfTask cannot find the row
    // again.
    Platform::CancelHostLookup(task);
    m_TrackerList.SetItemData(row, 0);
}

void CTorrentDetailDialog::CancelHostLookups() {
    // There are no rows to visit before the list window exists or after it is gone.
    if (!m_TrackerList.GetSafeHwnd()) return;
    for (int i = m_TrackerList.GetItemCount() - 1; i >= 0; --i)
        CancelRowLookup(i);
}

LRESULT CTorrentDetailDialog::OnHostLookupDone(WPARAM wParam, LPARAM lParam) {
    int row = TrackerRowOfTask(UINT_PTR(wParam));
    if (row < 0) return 0; // the row went meanwhile
    const auto* answer = reinterpret_cast<const Platform::SHostLookupResult*>(lParam);
    CStringW text = L"failed";
    if (answer && answer->ok) {
        // The first IPv4 address, else the first IPv6 one.
        const std::string address = answer->PreferredAddress();
        // A successful answer with no address shows "error", to set it apart from a failed one.
        text = address.empty() ? CStringW(L"error") : Utf8ToWide(address);
    }
    m_TrackerList.SetItemText(row, kColIp, text);
    // Clearing the task marks the row as done. A late duplicate answer then finds no row.
    m_TrackerList.SetItemData(row, 0);
    return 0;
}

void CTorrentDetailDialog::OnTrackerDblClk(NMHDR*, LRESULT* result) {
    *result = 0;
    POINT cursor;
    GetCursorPos(&cursor);
    m_TrackerList.ScreenToClient(&cursor);
    int row = m_TrackerList.HitTest(CPoint(cursor));
    if (row < 0) {
        row = m_TrackerList.InsertItem(m_TrackerList.GetItemCount(), L"http://");
        m_TrackerList.SetItemText(row, kColTier, L"0");
    }
    // The flag is set before EditLabel, because the begin-edit notification arrives inside that
    // call.
    m_bTrackersBeingEdited = true;
    if (!m_TrackerList.EditLabel(row)) m_bTrackersBeingEdited = false; // refused: no cell under the pointer
}

void CTorrentDetailDialog::OnTrackerBeginLabelEdit(NMHDR* nm, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(nm);
    *result = TRUE;
    POINT cursor;
    GetCursorPos(&cursor);
    m_TrackerList.ScreenToClient(&cursor);
    int row = info->item.iItem;
    CRect label;
    if (!m_TrackerList.GetItemRect(row, &label, LVIR_LABEL)) return;
    int column = -1;
    int left = label.left;
    // The label rectangle is the URL column. Beyond it, the bands of columns 1 to kColPassword are
    // laid end to end from label.right, using their widths, to find the cell under the pointer.
    if (label.PtInRect(cursor)) {
        column = kColUrl;
    } else {
        int right = label.right;
        for (int k = 1; k <= kColPassword; ++k) {
            CRect band(right, label.top, right + m_TrackerList.GetColumnWidth(k), label.bottom);
            if (band.PtInRect(cursor)) {
                column = k;
                left = band.left;
                break;
            }
            right = band.right;
        }
    }
    if (column < 0) return;
    CEdit* edit = m_TrackerList.GetEditControl();
    if (!edit || !m_edit.SubclassWindow(edit->GetSafeHwnd())) return;
    // The subclassed edit is moved to the chosen cell's left edge, one pixel above the label, and
    // filled with that cell's text.
    m_edit.m_x = left;
    m_edit.m_y = label.top - 1;
    m_edit.SetWindowTextW(m_TrackerList.GetItemText(row, column));
    m_nEditColumn = column;
    *result = FALSE;
}

void CTorrentDetailDialog::DeleteTrackerRow(int row) {
    if (row < 0 || row >= m_TrackerList.GetItemCount()) return;
    // The row's lookup is cancelled before the row, and the task it holds, are deleted.
    CancelRowLookup(row);
    m_TrackerList.DeleteItem(row);
}

void CTorrentDetailDialog::OnTrackerEndLabelEdit(NMHDR* nm, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFOW*>(nm);
    int row = info->item.iItem;
    int column = m_nEditColumn;
    // A null pszText means the edit was cancelled. Nothing is stored then, but the cleanup below
    // always runs.
    if (info->item.pszText && column >= 0 && row >= 0 && row < m_TrackerList.GetItemCount()) {
        CStringW text(info->item.pszText);
        if (column == kColUser || column == kColPassword) {
            // The engine has one tracker login per torrent: every row shows it.
            for (int i = 0; i < m_TrackerList.GetItemCount(); ++i)
                m_TrackerList.SetItemText(i, column, text);
        } else if (column == kColUrl && text.IsEmpty()) {
            DeleteTrackerRow(row);
        } else {
            // Tier and other cells change only this row. A new URL also starts a lookup of its
            // host.
            m_TrackerList.SetItemText(row, column, text);
            // Only a new address is looked up, and only its host.
            if (column == kColUrl) StartHostLookup(WideToUtf8(text), row);
        }
    }
    // The column, the subclass and the flag are reset on every path, including cancel.
    m_nEditColumn = -1;
    if (m_edit.GetSafeHwnd()) m_edit.UnsubclassWindow();
    m_bTrackersBeingEdited = false;
    *result = FALSE;
}

void CTorrentDetailDialog::OnOriginalTrackers() {
    if (!m_pTorrentWindow) return;
    try {
        // The torrent's own tracker list replaces the edited rows. An invalid or absent torrent
        // file leaves the list unchanged.
        std::shared_ptr<const lt::torrent_info> ti = m_pTorrentWindow->m_Handle.torrent_file();
        if (!ti || !ti->is_valid()) return;
        // Lookups are cancelled before DeleteAllItems, because the task ids live in the rows' item
        // data.
        CancelHostLookups();
        m_TrackerList.DeleteAllItems();
        for (const lt::announce_entry& t : ti->trackers()) {
            // Each tracker is inserted at row 0, so the list ends up in the reverse of the
            // torrent's order.
            int row = m_TrackerList.InsertItem(0, Utf8ToWide(t.url));
            CStringW tier;
            tier.Format(L"%u", unsigned(t.tier));
            m_TrackerList.SetItemText(row, kColTier, tier);
            StartHostLookup(t.url, row);
        }
        m_bTrackersFilled = true;
    } catch (const std::exception&) {
    }
}
