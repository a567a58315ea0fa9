// Options page "Visual": the folder of the colour-scheme files.
#pragma once

#include "dialogs/OptionValues.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"

namespace TrelvanixOptionen {

class COptionFarbSchema : public CDialog {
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
