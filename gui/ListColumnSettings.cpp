/*
 * Stores a list's column widths and sort order in the application profile and shows that sort
 * order on the header. Load sets each column width from its "<prefix>NN" key and reads the two
 * sort values, and Save writes the same keys back from the list. ToggleListSortColumn turns a
 * header click into a new sort column and direction, which ShowListSortArrows then marks on the
 * header.
 */
#include "gui/ListColumnSettings.h"

#include <algorithm>

#include "platform/ListCtrl.h"
#include "platform/WinApp.h"

namespace {

CStringW Key(const wchar_t* prefix, const wchar_t* rest) {
    return CStringW(prefix) + rest;
}

CStringW ColumnKey(const wchar_t* prefix, int column) {
    CStringW key;
    // The column number gets at least two digits: prefix "PI" with column 3 gives "PI03", and with
    // column 12 gives "PI12".
    key.Format(L"%s%02u", prefix, unsigned(column));
    return key;
}

} // namespace

void LoadListColumnSettings(CListCtrl& list, const wchar_t* section, const wchar_t* prefix, int& sortColumn,
                            int& sortDirection) {
    int count = list.GetHeaderCtrl()->GetItemCount();
    if (count <= 0) return;
    CWinApp* app = AfxGetApp();
    for (int i = count - 1; i >= 0; --i) {
        // Without an application object every column gets the default 50; a stored width of 2 is
        // raised to 10 by the clamp below.
        int width = app ? int(app->GetProfileInt(section, ColumnKey(prefix, i), 50)) : 50;
        width = std::clamp(width, 10, 4096);
        list.SendMessageW(LVM_SETCOLUMNWIDTH, WPARAM(i), LPARAM(width));
    }
    sortColumn = app ? int(app->GetProfileInt(section, Key(prefix, L" Sort Column"), 0)) : 0;
    sortDirection = app ? int(app->GetProfileInt(section, Key(prefix, L" Sort Direction"), 1)) : 1;
    // Any stored value other than -1 is read as ascending, so 0 or 5 both become 1.
    if (sortDirection != 1 && sortDirection != -1) sortDirection = 1;
}

void SaveListColumnSettings(CListCtrl& list, const wchar_t* section, const wchar_t* prefix, int sortColumn,
                            int sortDirection) {
    CWinApp* app = AfxGetApp();
    // Without an application object nothing at all is written.
    if (!app) return;
    app->WriteProfileInt(section, Key(prefix, L" Sort Column"), sortColumn);
    app->WriteProfileInt(section, Key(prefix, L" Sort Direction"), sortDirection);
    for (int i = list.GetHeaderCtrl()->GetItemCount() - 1; i >= 0; --i)
        app->WriteProfileInt(section, ColumnKey(prefix, i), list.GetColumnWidth(i));
}

void ShowListSortArrows(CListCtrl& list, int sortColumn, int sortDirection) {
    CHeaderCtrl* header = list.GetHeaderCtrl();
    for (int i = 0; i < header->GetItemCount(); ++i) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        header->GetItem(i, &item);
        // Both arrow flags are cleared on every column, so a sort column outside the header ends
        // up with no arrow anywhere.
        item.fmt &= ~int(HDF_SORTUP | HDF_SORTDOWN);
        if (i == sortColumn) item.fmt |= int(sortDirection == 1 ? HDF_SORTUP : HDF_SORTDOWN);
        header->SetItem(i, &item);
    }
}

void ToggleListSortColumn(int clickedColumn, int& sortColumn, int& sortDirection) {
    if (clickedColumn == sortColumn) {
        // Clicking the sort column again and again flips the direction: 1 becomes -1, then 1
        // again.
        sortDirection = -sortDirection;
    } else {
        sortColumn = clickedColumn;
        sortDirection = 1;
    }
}
