/*
 * Keeps the colour-scheme folder in one edit box. A browse button fills it from a folder browser,
 * ending the chosen path with a slash.
 */
#include "dialogs/OptionFarbSchema.h"

#include "platform/CommonDialogs.h"
#include "platform/DataExchange.h"
#include "platform/Paths.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionFarbSchema, COptionPage)
ON_BN_CLICKED(1067, &COptionFarbSchema::OnOpenPath)
END_MESSAGE_MAP()

COptionFarbSchema::COptionFarbSchema(CWnd* parent) : COptionPage(175, parent) {}

void COptionFarbSchema::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, 1065, m_Values.schemeFolder);
}

void COptionFarbSchema::LoadSettings(const wchar_t* section) {
    m_Values.Load(*AfxGetApp(), section);
    UpdateData(FALSE);
}

void COptionFarbSchema::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

void COptionFarbSchema::OnOpenPath() {
    CStringW start;
    GetDlgItemText(1065, start);
    // An empty box starts the browser in the scheme folder under the data home.
    if (start.IsEmpty()) start = GetDataHome() + L"Trelvanix/Color Schemes/";
    CStringW chosen;
    // Cancelling leaves the box unchanged.
    if (!BrowseForFolder(this, L"Select color scheme folder", start, chosen)) return;
    // Appends '/' only when it is missing, so an empty choice is written as empty.
    if (!chosen.IsEmpty() && chosen[chosen.GetLength() - 1] != L'/') chosen += L'/';
    SetDlgItemText(1065, chosen);
}

} // namespace TrelvanixOptionen
