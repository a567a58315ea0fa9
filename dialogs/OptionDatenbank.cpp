/*
 * Binds the database page's user, password, server, port and two check boxes to m_Values, and
 * loads and saves them through the application object. The connection fields are greyed while "use
 * database" is off. LoadSettings pushes values into the controls and then reads the check box
 * back, so it needs the page's window to exist.
 */
#include "dialogs/OptionDatenbank.h"

#include "dialogs/OptionPageHelpers.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionDatenbank, COptionPage)
ON_BN_CLICKED(1027, &COptionDatenbank::OnUseDatabase)
END_MESSAGE_MAP()

COptionDatenbank::COptionDatenbank(CWnd* parent) : COptionPage(172, parent) {}

void COptionDatenbank::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, 1022, m_Values.user);
    DDX_Text(dx, 1024, m_Values.password);
    DDX_Text(dx, 1017, m_Values.server);
    DDX_Text(dx, 1019, m_Values.port);
    // A port outside kPortRange fails validation, so the page's values are not accepted.
    DDV_MinMaxLongLong(dx, m_Values.port, kPortRange.min, kPortRange.max);
    DDX_Check(dx, 1027, m_Values.useDatabase);
    DDX_Check(dx, 1028, m_Values.torrentsViaDatabase);
}

void COptionDatenbank::LoadSettings(const wchar_t* section) {
    // DatabaseClientAvailable tries to load the client library, and its answer travels with the
    // values.
    m_Values.Load(*AfxGetApp(), section, DatabaseClientAvailable());
    UpdateData(FALSE);
    // Without the client library the box stays off and disabled.
    EnableItems(*this, {1027}, m_Values.clientAvailable);
    // Runs after UpdateData, so the dependent fields follow the check box as it was just set.
    ApplyEnabling();
}

void COptionDatenbank::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

void COptionDatenbank::OnUseDatabase() {
    ApplyEnabling();
}

void COptionDatenbank::ApplyEnabling() {
    // Reads the check box itself rather than m_Values, so a click takes effect before any
    // UpdateData(TRUE).
    EnableItems(*this, {1017, 1019, 1022, 1024, 1028}, IsDlgButtonChecked(1027) == BST_CHECKED);
}

} // namespace TrelvanixOptionen
