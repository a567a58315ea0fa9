// Options page "Encryption" (the options dialog loads and saves its values).
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionVerschluesselung : public COptionPage {
public:
    explicit COptionVerschluesselung(CWnd* parent);

    SEncryptionValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

} // namespace TrelvanixOptionen
