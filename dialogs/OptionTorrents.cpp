#include "dialogs/OptionTorrents.h"

#include "dialogs/OptionPageHelpers.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionTorrents, COptionPage)
ON_BN_CLICKED(1078, &COptionTorrents::OnSeedingTime)
ON_BN_CLICKED(1080, &COptionTorrents::OnSeedingRatio)
ON_BN_CLICKED(1101, &COptionTorrents::OnAutoManaged)
END_MESSAGE_MAP()

COptionTorrents::COptionTorrents(CWnd* parent) : COptionPage(169, parent) {}

void COptionTorrents::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, 1005, m_Values.seedingTime);
    DDX_IntInRange(dx, 1006, m_Values.activeTorrents, kActiveTorrentsRange);
    DDX_Text(dx, 1007, m_Values.seedingRatio);
    DDX_Radio(dx, 1078, m_Values.seedingMode);
    DDX_Text(dx, 1011, m_Values.uploadsPerTorrent);
    DDX_Text(dx, 1014, m_Values.peerRatio);
    DDX_Check(dx, 1101, m_Values.autoManaged);
    DDX_Check(dx, 1118, m_Values.superSeeding);
}

void COptionTorrents::LoadSettings(const wchar_t* section) {
    m_Values.Load(*AfxGetApp(), section);
    UpdateData(FALSE);
    const bool byTime = m_Values.seedingMode == 0;
    EnableItems(*this, {1005}, byTime);
    EnableItems(*this, {1007}, !byTime);
    OnAutoManaged();
}

void COptionTorrents::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

void COptionTorrents::OnSeedingTime() {
    EnableItems(*this, {1005}, true);
    EnableItems(*this, {1007}, false);
}

void COptionTorrents::OnSeedingRatio() {
    EnableItems(*this, {1005}, false);
    EnableItems(*this, {1007}, true);
}

void COptionTorrents::OnAutoManaged() {
    // Every field is taken over first, so a number out of its range (a
    // stored one too, at the end of loading) is warned about at once. The
    // enabling follows the box itself: a failed check leaves the member
    // as it was.
    UpdateData(TRUE);
    EnableItems(*this, {1102, 1103, 1011}, IsDlgButtonChecked(1101) != BST_CHECKED);
}

} // namespace TrelvanixOptionen
