// Small helpers the option pages share.
#pragma once

#include <initializer_list>

#include "dialogs/OptionRules.h"
#include "platform/DataExchange.h"
#include "platform/Dialog.h"

namespace TrelvanixOptionen {

// Enables or disables the page's controls with these ids.
inline void EnableItems(CDialog& page, std::initializer_list<int> ids, bool enable) {
    for (int id : ids)
        if (CWnd* w = page.GetDlgItem(id)) w->EnableWindow(enable ? TRUE : FALSE);
}

// DDX_Text for an int with a range check from the page's rules.
inline void DDX_IntInRange(CDataExchange* dx, int id, int& value, const SRange& range) {
    DDX_Text(dx, id, value);
    DDV_MinMaxLongLong(dx, value, range.min, range.max);
}

} // namespace TrelvanixOptionen
