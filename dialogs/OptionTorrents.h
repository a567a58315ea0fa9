// Options page "Torrents": active torrents and the default seeding goal.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionTorrents : public COptionPage {
public:
    explicit COptionTorrents(CWnd* parent);
    void LoadSettings(const wchar_t* section);
    void SaveSettings();

    STorrentValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnSeedingTime();
    void OnSeedingRatio();
    void OnAutoManaged();
    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixOptionen
