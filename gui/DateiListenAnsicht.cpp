/*
 * Sorts a list control whose item data are SDetailFileRow pointers. A header click toggles the
 * sort column and direction through the shared list helpers, redraws the arrows and resorts with
 * LVM_SORTITEMS. That message's sort parameter carries the control, so the static Compare can read
 * the current column and direction. Column widths and sort state load and save under the prefix
 * "FL".
 */
#include "gui/DateiListenAnsicht.h"
#include "gui/ListColumnSettings.h"

#include <algorithm>
#include <cwchar>

#include "platform/WinApp.h"

namespace TrelvanixGrafik {

namespace {
int CompareCallback(LPARAM a, LPARAM b, LPARAM list) {
    auto* self = reinterpret_cast<CDateiListenAnsicht*>(list);
    return CDateiListenAnsicht::Compare(self->GetSortColumn(), reinterpret_cast<const SDetailFileRow*>(a),
                                        reinterpret_cast<const SDetailFileRow*>(b), self->GetSortDirection());
}
} // namespace

BEGIN_MESSAGE_MAP(CDateiListenAnsicht, CListCtrl)
ON_NOTIFY_REFLECT(LVN_COLUMNCLICK, &CDateiListenAnsicht::OnColumnClick)
END_MESSAGE_MAP()

int CDateiListenAnsicht::Compare(int column, const SDetailFileRow* a, const SDetailFileRow* b, int d) {
    // A missing row sorts after the other in either direction.
    if (!a || !b) return 1;
    switch (column) {
    case 0: {
        int c = std::wcscmp(a->name.GetString(), b->name.GetString());
        return c == 0 ? 0 : (c > 0 ? d : -d);
    }
    case 1:
        // Sizes compare as unsigned, so a negative size ranks above every non-negative one.
        return std::uint64_t(a->size) > std::uint64_t(b->size) ? d : -d;
    case 2:
        return a->progress > b->progress ? d : -d;
    default:
        return 0;
    }
}

void CDateiListenAnsicht::LoadColumnSettings(const wchar_t* section) {
    // Skipped while the header has no columns, so load only after inserting them.
    if (GetHeaderCtrl()->GetItemCount() <= 0) return;
    LoadListColumnSettings(*this, section, L"FL", m_nSortColumn, m_nSortDirection);
    UpdateSortArrows();
}

void CDateiListenAnsicht::SaveColumnSettings(const wchar_t* section) {
    SaveListColumnSettings(*this, section, L"FL", m_nSortColumn, m_nSortDirection);
}

void CDateiListenAnsicht::Sort() {
    // Compare knows only columns 0 to 2.
    if (m_nSortColumn < 0 || m_nSortColumn > 2) return;
    SendMessageW(LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CompareCallback));
}

void CDateiListenAnsicht::UpdateSortArrows() {
    ShowListSortArrows(*this, m_nSortColumn, m_nSortDirection);
}

void CDateiListenAnsicht::OnColumnClick(NMHDR* nm, LRESULT* result) {
    ToggleListSortColumn(reinterpret_cast<NMLISTVIEW*>(nm)->iSubItem, m_nSortColumn, m_nSortDirection);
    UpdateSortArrows();
    Sort();
    *result = 0;
}

} // namespace TrelvanixGrafik
