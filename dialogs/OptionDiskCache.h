// Options page "Disk Cache" (the options dialog loads and saves its value).
#pragma once

#include "dialogs/OptionValues.h"
#include "platform/Controls.h"
#include "platform/Dialog.h"

namespace TrelvanixOptionen {

class COptionDiskCache : public CDialog {
public:
    explicit COptionDiskCache(CWnd* parent);

    SDiskCacheValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

} // namespace TrelvanixOptionen
