#include "gui/DateiListenAnsicht.h"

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
    if (!a || !b) return 1;
    switch (column) {
    case 0: {
        int c = std::wcscmp(a->name.GetString(), b->name.GetString());
        return c == 0 ? 0 : (c > 0 ? d : -d);
    }
    case 1:
        return std::uint64_t(a->size) > std::uint64_t(b->size) ? d : -d;
    case 2:
        return a->progress > b->progress ? d : -d;
    default:
        return 0;
    }
}

void CDateiListenAnsicht::LoadColumnSettings(const wchar_t* section) {
    int count = GetHeaderCtrl()->GetItemCount();
    if (count <= 0) return;
    CWinApp* app = AfxGetApp();
    for (int i = count - 1; i >= 0; --i) {
        CStringW key;
        key.Format(L"FL%02u", unsigned(i));
        int width = app ? int(app->GetProfileInt(section, key, 50)) : 50;
        width = std::clamp(width, 10, 4096);
        SendMessageW(LVM_SETCOLUMNWIDTH, WPARAM(i), LPARAM(width));
    }
    m_nSortColumn = app ? int(app->GetProfileInt(section, L"FL Sort Column", 0)) : 0;
    m_nSortDirection = app ? int(app->GetProfileInt(section, L"FL Sort Direction", 1)) : 1;
    if (m_nSortDirection != 1 && m_nSortDirection != -1) m_nSortDirection = 1;
    UpdateSortArrows();
}

void CDateiListenAnsicht::SaveColumnSettings(const wchar_t* section) {
    CWinApp* app = AfxGetApp();
    if (!app) return;
    app->WriteProfileInt(section, L"FL Sort Column", m_nSortColumn);
    app->WriteProfileInt(section, L"FL Sort Direction", m_nSortDirection);
    for (int i = GetHeaderCtrl()->GetItemCount() - 1; i >= 0; --i) {
        CStringW key;
        key.Format(L"FL%02u", unsigned(i));
        app->WriteProfileInt(section, key, GetColumnWidth(i));
    }
}

void CDateiListenAnsicht::Sort() {
    if (m_nSortColumn < 0 || m_nSortColumn > 2) return;
    SendMessageW(LVM_SORTITEMS, reinterpret_cast<WPARAM>(this), reinterpret_cast<LPARAM>(&CompareCallback));
}

void CDateiListenAnsicht::UpdateSortArrows() {
    CHeaderCtrl* header = GetHeaderCtrl();
    for (int i = 0; i < header->GetItemCount(); ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        header->GetItem(i, &item);
        item.fmt &= ~int(HDF_SORTUP | HDF_SORTDOWN);
        if (i == m_nSortColumn) item.fmt |= int(m_nSortDirection == 1 ? HDF_SORTUP : HDF_SORTDOWN);
        header->SetItem(i, &item);
    }
}

void CDateiListenAnsicht::OnColumnClick(NMHDR* nm, LRESULT* result) {
    auto* lv = reinterpret_cast<NMLISTVIEW*>(nm);
    if (lv->iSubItem == m_nSortColumn) {
        m_nSortDirection = -m_nSortDirection;
    } else {
        m_nSortColumn = lv->iSubItem;
        m_nSortDirection = 1;
    }
    UpdateSortArrows();
    Sort();
    *result = 0;
}

} // namespace TrelvanixGrafik
