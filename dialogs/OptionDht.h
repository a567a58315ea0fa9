// Options page "DHT": the program's own node or the library's, its port, bootstrap node and rates.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionDht : public COptionPage {
public:
    explicit COptionDht(CWnd* parent);
    void LoadSettings(const wchar_t* section);
    void SaveSettings();

    SDhtValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnUseLibraryDht();
    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixOptionen
