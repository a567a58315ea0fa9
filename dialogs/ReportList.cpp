/*
 * Adds full-row selection and grid lines to the list's styles, then inserts the columns in span
 * order at indexes 0, 1, 2 and so on.
 */
#include "dialogs/ReportList.h"

void SetUpReportList(CListCtrl& list, std::span<const SReportColumn> columns) {
    list.SetExtendedStyle(list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    int i = 0;
    for (const SReportColumn& c : columns)
        list.InsertColumn(i++, c.title, c.format, c.width);
}
