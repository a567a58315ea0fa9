// Column widths and sort order of a list kept in the settings under a key
// prefix ("FL" for the file list, "PI" for the peer list): "<prefix>NN" per
// column (widths 10..4096, default 50), "<prefix> Sort Column" and
// "<prefix> Sort Direction" (1 or -1).
#pragma once

class CListCtrl;

// Sets the stored widths on the list and reads the sort order.
void LoadListColumnSettings(CListCtrl& list, const wchar_t* section, const wchar_t* prefix, int& sortColumn,
                            int& sortDirection);
void SaveListColumnSettings(CListCtrl& list, const wchar_t* section, const wchar_t* prefix, int sortColumn,
                            int sortDirection);

// Shows the sort arrow on the sort column's header and clears the others.
void ShowListSortArrows(CListCtrl& list, int sortColumn, int sortDirection);
// A click on a column header: the same column turns the order round, another
// column sorts ascending by it.
void ToggleListSortColumn(int clickedColumn, int& sortColumn, int& sortDirection);
