// Options page "Extensions": the session's peer-protocol extensions.
#pragma once

#include "dialogs/OptionValues.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"

namespace TrelvanixOptionen {

class COptionErweiterung : public CDialog {
public:
    explicit COptionErweiterung(CWnd* parent);
    void LoadSettings();
    void SaveSettings();

    SExtensionValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

} // namespace TrelvanixOptionen
