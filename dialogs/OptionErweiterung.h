// Options page "Extensions": the session's peer-protocol extensions.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionErweiterung : public COptionPage {
public:
    explicit COptionErweiterung(CWnd* parent);
    void LoadSettings();
    void SaveSettings();

    SExtensionValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

} // namespace TrelvanixOptionen
