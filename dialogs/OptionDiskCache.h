// Options page "Disk Cache" (the options dialog loads and saves its value).
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionDiskCache : public COptionPage {
public:
    explicit COptionDiskCache(CWnd* parent);

    SDiskCacheValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
};

} // namespace TrelvanixOptionen
