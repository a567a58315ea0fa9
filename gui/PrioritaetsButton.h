// A radio or check button that remembers whether it was checked when its
// window was destroyed, so that the owner reads the choice after the
// dialog has closed.
#pragma once

#include "platform/Controls.h"

class CPrioritaetsButton : public CButton {
public:
    bool WasChecked() const { return m_bCheckedAtDestroy; }

protected:
    void OnDestroy() override;

private:
    bool m_bCheckedAtDestroy = false;
};
