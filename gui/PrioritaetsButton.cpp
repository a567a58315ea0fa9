/*
 * Saves the check state on destroy, so WasChecked answers afterwards.
 */
#include "gui/PrioritaetsButton.h"

void CPrioritaetsButton::OnDestroy() {
    m_bCheckedAtDestroy = SendMessageW(BM_GETCHECK) == BST_CHECKED;
    CButton::OnDestroy();
}
