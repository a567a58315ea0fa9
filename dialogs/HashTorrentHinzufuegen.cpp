/*
 * A dialog that collects an info hash, a tracker address and a save folder. The last two start
 * from the application's profile and are written back to it only when OK succeeds.
 */
#include "dialogs/HashTorrentHinzufuegen.h"

#include "platform/CommonDialogs.h"
#include "platform/DataExchange.h"
#include "platform/Icon.h"
#include "platform/Paths.h"
#include "platform/WinApp.h"

BEGIN_MESSAGE_MAP(CHashTorrentHinzufuegen, CDialog)
ON_BN_CLICKED(1048, &CHashTorrentHinzufuegen::OnChooseFolder)
END_MESSAGE_MAP()

CHashTorrentHinzufuegen::CHashTorrentHinzufuegen(CWnd* parent) : CDialog(141, parent) {
    CWinApp* app = AfxGetApp();
    m_strTrackerUrl =
        app ? app->GetProfileStringW(L"Configuration", L"HTH Tracker Url", L"http://") : CStringW(L"http://");
    const CStringW downloads = GetDownloadsFolder();
    m_strSavePath = app ? app->GetProfileStringW(L"Configuration", L"HTH Save Path", downloads) : downloads;
}

BOOL CHashTorrentHinzufuegen::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(LoadAppIcon(128), TRUE);
    return TRUE;
}

void CHashTorrentHinzufuegen::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, 1044, m_strInfoHash);
    DDX_Text(dx, 1046, m_strTrackerUrl);
    DDX_Text(dx, 1047, m_strSavePath);
}

void CHashTorrentHinzufuegen::OnOK() {
    if (!UpdateData(TRUE)) return;
    // The profile is written after EndDialog; the members still hold the values UpdateData read.
    EndDialog(IDOK);
    if (CWinApp* app = AfxGetApp()) {
        app->WriteProfileString(L"Configuration", L"HTH Tracker Url", m_strTrackerUrl);
        app->WriteProfileString(L"Configuration", L"HTH Save Path", m_strSavePath);
    }
}

void CHashTorrentHinzufuegen::OnChooseFolder() {
    // Reads the edits first so typed changes survive the UpdateData(FALSE) below; a cancelled or
    // empty choice leaves the path as it was.
    UpdateData(TRUE);
    CStringW chosen;
    if (!BrowseForFolder(this, L"Select destination folder", m_strSavePath, chosen) || chosen.IsEmpty())
        return;
    m_strSavePath = WithTrailingSlash(chosen);
    UpdateData(FALSE);
}
