// Options page "Connection": rate limits, ports, connection limits and port
// mapping.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionVerbindung : public COptionPage {
public:
    explicit COptionVerbindung(CWnd* parent);
    void LoadSettings(const wchar_t* section);
    void SaveSettings();
    BOOL OnInitDialog() override;

    SConnectionValues m_Values;
    CComboBox m_AddressBox;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnUPnP();
    void ApplyEnabling();
    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixOptionen
