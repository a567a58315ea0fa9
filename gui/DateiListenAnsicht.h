// The sortable list of a torrent's files ("File", "Size", "%"): a header
// click sorts by that column (again: the other way round) with an arrow in
// the header; widths and sort order are kept in the registry ("FL%02u",
// "FL Sort Column", "FL Sort Direction"). Item data: SDetailFileRow*.
#pragma once

#include <cstdint>

#include "platform/ListCtrl.h"

struct SDetailFileRow {
    CStringW name;
    std::int64_t size = 0;
    double progress = 0; // percent
    int fileIndex = 0;
};

namespace TrelvanixGrafik {

class CDateiListenAnsicht : public CListCtrl {
public:
    CDateiListenAnsicht() = default;

    void LoadColumnSettings(const wchar_t* section);
    void SaveColumnSettings(const wchar_t* section);
    void Sort();
    void UpdateSortArrows();

    static int Compare(int column, const SDetailFileRow* a, const SDetailFileRow* b, int direction);
    int GetSortColumn() const { return m_nSortColumn; }
    int GetSortDirection() const { return m_nSortDirection; }

protected:
    void OnColumnClick(NMHDR* nm, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    int m_nSortColumn = 0;
    int m_nSortDirection = 1;
};

} // namespace TrelvanixGrafik
