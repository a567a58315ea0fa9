// Options page "Database": the optional MySQL store.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

// LoadSettings fills m_Values and the controls, DoDataExchange moves values between the controls
// and m_Values, and SaveSettings writes m_Values back through the application.
class COptionDatenbank : public COptionPage {
public:
    explicit COptionDatenbank(CWnd* parent);
    void LoadSettings(const wchar_t* section);
    void SaveSettings();

    SDatabaseValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnUseDatabase();
    void ApplyEnabling();
    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixOptionen
