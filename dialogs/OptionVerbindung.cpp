/*
 * The Connection page checks the rate, port and connection numbers against their ranges. It offers
 * this host's addresses in a list for the UPnP forward address, and the list is enabled only while
 * the UPnP box is checked.
 */
#include "dialogs/OptionVerbindung.h"

#include "dialogs/OptionPageHelpers.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionVerbindung, COptionPage)
ON_BN_CLICKED(1025, &COptionVerbindung::OnUPnP)
END_MESSAGE_MAP()

COptionVerbindung::COptionVerbindung(CWnd* parent) : COptionPage(168, parent) {}

// The addresses are added before the first exchange so that DoDataExchange can select the stored
// one among them.
BOOL COptionVerbindung::OnInitDialog() {
    COptionPage::OnInitDialog();
    for (const CStringW& address : LocalAddresses())
        m_AddressBox.AddString(address);
    UpdateData(FALSE);
    return TRUE;
}

void COptionVerbindung::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, 1050, m_AddressBox);
    DDX_IntInRange(dx, 1008, m_Values.connections, kConnectionsRange);
    DDX_IntInRange(dx, 1001, m_Values.uploadRate, kRateRange);
    DDX_IntInRange(dx, 1002, m_Values.downloadRate, kRateRange);
    DDX_IntInRange(dx, 1003, m_Values.minPort, kPortRange);
    DDX_IntInRange(dx, 1004, m_Values.maxPort, kPortRange);
    DDX_IntInRange(dx, 1005, m_Values.minPort2, kPortRange);
    DDX_IntInRange(dx, 1006, m_Values.maxPort2, kPortRange);
    DDX_IntInRange(dx, 1010, m_Values.halfOpen, kHalfOpenRange);
    DDX_Check(dx, 1025, m_Values.upnp);
    DDX_Check(dx, 1028, m_Values.lsd);
    DDX_Check(dx, 1031, m_Values.pmp);
    DDX_Check(dx, 1029, m_Values.noLanLimits);
    // Without the box's window, the forward address is neither read nor shown.
    if (!m_AddressBox.m_hWnd) return;
    if (dx->m_bSaveAndValidate) {
        // No selection keeps the loaded address.
        const int sel = m_AddressBox.GetCurSel();
        if (sel >= 0) m_AddressBox.GetLBText(sel, m_Values.forwardIp);
    } else {
        std::vector<CStringW> entries;
        for (int i = 0; i < m_AddressBox.GetCount(); ++i) {
            CStringW text;
            m_AddressBox.GetLBText(i, text);
            entries.push_back(text);
        }
        m_AddressBox.SetCurSel(ChooseForwardAddressEntry(entries, m_Values.forwardIp));
    }
}

void COptionVerbindung::LoadSettings(const wchar_t* section) {
    m_Values.Load(*AfxGetApp(), section);
    UpdateData(FALSE);
    // Runs after the exchange so that the list follows the loaded UPnP box.
    ApplyEnabling();
}

void COptionVerbindung::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

void COptionVerbindung::OnUPnP() {
    ApplyEnabling();
}

void COptionVerbindung::ApplyEnabling() {
    // Reads the check box rather than m_Values.upnp, so a click takes effect before any exchange.
    EnableItems(*this, {1050}, IsDlgButtonChecked(1025) == BST_CHECKED);
}

} // namespace TrelvanixOptionen
