// The report lists of the dialogs: full-row selection and grid lines (on
// top of the extended styles the list has), then the columns in order.
#pragma once

#include <initializer_list>
#include <span>

#include "platform/ListCtrl.h"

struct SReportColumn {
    const wchar_t* title;
    int format; // LVCFMT_LEFT, LVCFMT_CENTER, LVCFMT_RIGHT
    int width;
};

void SetUpReportList(CListCtrl& list, std::span<const SReportColumn> columns);
inline void SetUpReportList(CListCtrl& list, std::initializer_list<SReportColumn> columns) {
    SetUpReportList(list, std::span<const SReportColumn>(columns.begin(), columns.size()));
}
