/*
 * Binds eight extension check boxes to m_Values and loads and saves them through the application.
 * Unlike most pages, its Load takes no section.
 */
#include "dialogs/OptionErweiterung.h"

#include "platform/DataExchange.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

COptionErweiterung::COptionErweiterung(CWnd* parent) : COptionPage(179, parent) {}

void COptionErweiterung::DoDataExchange(CDataExchange* dx) {
    DDX_Check(dx, 1114, m_Values.ltChat);
    DDX_Check(dx, 1111, m_Values.txPex);
    DDX_Check(dx, 1112, m_Values.utPex);
    DDX_Check(dx, 1113, m_Values.utMetadata);
    DDX_Check(dx, 1110, m_Values.ltMetadata);
    DDX_Check(dx, 1115, m_Values.txDb);
    DDX_Check(dx, 1116, m_Values.ltSmartBan);
    DDX_Check(dx, 1117, m_Values.ltTex);
}

void COptionErweiterung::LoadSettings() {
    m_Values.Load(*AfxGetApp());
    // Puts the loaded values into the check boxes, so the page's window must exist.
    UpdateData(FALSE);
}

void COptionErweiterung::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

} // namespace TrelvanixOptionen
