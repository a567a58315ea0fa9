/*
 * Binds the DHT port, rates, bootstrap node and library-DHT box to m_Values, loaded and saved
 * through the application. The rate fields are disabled while the library's DHT is checked.
 */
#include "dialogs/OptionDht.h"

#include "dialogs/OptionPageHelpers.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionDht, COptionPage)
ON_BN_CLICKED(1085, &COptionDht::OnUseLibraryDht)
END_MESSAGE_MAP()

COptionDht::COptionDht(CWnd* parent) : COptionPage(170, parent) {}

void COptionDht::DoDataExchange(CDataExchange* dx) {
    // The port is checked against kPortOrZeroRange.
    DDX_IntInRange(dx, 1009, m_Values.port, kPortOrZeroRange);
    DDX_Text(dx, 1012, m_Values.uploadRate);
    DDX_Text(dx, 1015, m_Values.downloadRate);
    DDX_Text(dx, 1069, m_Values.bootstrap);
    DDX_Check(dx, 1085, m_Values.useLibraryDht);
}

void COptionDht::LoadSettings(const wchar_t* section) {
    m_Values.Load(*AfxGetApp(), section);
    UpdateData(FALSE);
    // Called directly so the rate fields follow the loaded check box without a click.
    OnUseLibraryDht();
}

void COptionDht::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

void COptionDht::OnUseLibraryDht() {
    EnableItems(*this, {1012, 1015}, IsDlgButtonChecked(1085) != BST_CHECKED);
}

} // namespace TrelvanixOptionen
