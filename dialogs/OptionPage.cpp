/*
 * Base of every option page: it turns tool tips on when the dialog initialises. Each tip request
 * is answered from OptionToolTip's fixed table, keyed by the page's template id and the control's
 * id.
 */
#include "dialogs/OptionPage.h"

#include <cwchar>

#include "dialogs/OptionRules.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionPage, CDialog)
ON_NOTIFY_EX(TTN_NEEDTEXTW, 0, &COptionPage::OnToolTipText)
END_MESSAGE_MAP()

BOOL COptionPage::OnInitDialog() {
    CDialog::OnInitDialog();
    EnableToolTips(TRUE);
    return TRUE;
}

BOOL COptionPage::OnToolTipText(UINT, NMHDR* nm, LRESULT* result) {
    *result = 0;
    // Whether a tip was given is the return value; *result stays 0 either way.
    return AnswerToolTip(int(m_nIDTemplate), nm);
}

BOOL AnswerToolTip(int templateId, NMHDR* nm) {
    auto* info = reinterpret_cast<NMTTDISPINFOW*>(nm);
    // idFrom is a window handle only with TTF_IDISHWND, so other tools get no tip.
    if (!(info->uFlags & TTF_IDISHWND)) return FALSE;
    CWnd* control = CWnd::FromHandle(reinterpret_cast<HWND>(nm->idFrom));
    const wchar_t* text = control ? OptionToolTip(templateId, int(control->GetDlgCtrlID())) : nullptr;
    if (!text) return FALSE;
    // Copies at most room-1 characters and terminates, so a longer text is cut to fit szText.
    const size_t room = sizeof info->szText / sizeof info->szText[0];
    std::wcsncpy(info->szText, text, room - 1);
    info->szText[room - 1] = 0;
    return TRUE;
}

} // namespace TrelvanixOptionen
