// Options page "Encryption" (the options dialog loads and saves its values).
#pragma once

#include "dialogs/OptionValues.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"

namespace TrelvanixOptionen {

class COptionVerschluesselung : public CDialog {
public:
    explicit COptionVerschluesselung(CWnd* parent);

    SEncryptionValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

} // namespace TrelvanixOptionen
