// Options page "Proxy": the peer, tracker and web seed proxies.
#pragma once

#include "dialogs/OptionPage.h"
#include "dialogs/OptionValues.h"
#include "platform/Controls.h"

namespace TrelvanixOptionen {

class COptionProxy : public COptionPage {
public:
    explicit COptionProxy(CWnd* parent);
    void LoadSettings();
    void SaveSettings();
    CComboBox m_TypeLists[3];

    SProxyValues m_Values;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnPeerType();
    void OnTrackerType();
    void OnWebType();
    void ApplyEnabling(int group);
    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixOptionen
