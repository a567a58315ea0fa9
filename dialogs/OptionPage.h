// What every options page shares: a child dialog of the options dialog
// whose controls explain themselves with fixed tool tips.
#pragma once

#include "platform/Dialog.h"

namespace TrelvanixOptionen {

class COptionPage : public CDialog {
public:
    COptionPage(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}
    // CDialog's, then the tool tips.
    BOOL OnInitDialog() override;

protected:
    BOOL OnToolTipText(UINT id, NMHDR* nm, LRESULT* result);
    DECLARE_MESSAGE_MAP()
};

// Answers a tool tip request for a control of the dialog with this
// template: only for a tool named by its window, and only with a fixed
// text for that control. FALSE: no tip.
BOOL AnswerToolTip(int templateId, NMHDR* nm);

} // namespace TrelvanixOptionen
