// Options page "Visual": the folder of the colour-scheme files.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionFarbSchema : public COptionPage {
public:
    explicit COptionFarbSchema(CWnd* parent);
    void LoadSettings(const wchar_t* section);
    void SaveSettings();

    SVisualValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnOpenPath();
    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixOptionen
