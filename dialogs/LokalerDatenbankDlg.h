// The local database search: finds torrents of the own database by info
// hash and/or name, shows one torrent's details, and asks the main window to
// open a stored torrent ("?loadid=N" posts TXM_LOAD_TORRENT_FROM_DB).
#pragma once

#include "platform/DHtmlDialog.h"

class CDatenbankVerbindung;

namespace TrelvanixDatenbank {

class CLokalerDatenbankDlg : public CDHtmlDialog {
public:
    // The connection stays the caller's.
    CLokalerDatenbankDlg(CDatenbankVerbindung* db, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    CStringW m_strInfoHash;
    CStringW m_strName;
    // Where TXM_LOAD_TORRENT_FROM_DB goes; the application's main window
    // when null.
    HWND m_hLoadTarget = nullptr;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnNavigateComplete(const CStringW& url) override;
    void OnButtonSearch();
    void OnButtonOK();

private:
    void ShowDetails(DWORD id);
    CDatenbankVerbindung* m_pDatenbank;
};

} // namespace TrelvanixDatenbank

namespace TrelvanixDatenbank {
// The window's place from "<prefix> Pos Left/Top/Right/Bottom" of section
// "Database" (the current edges by default), kept on the screen and at
// least 100 pixels wide and high.
void RestoreDialogPlace(CWnd& wnd, const wchar_t* prefix);
// Stores the place, unless the window's left or top edge is at 0 or less.
void StoreDialogPlace(CWnd& wnd, const wchar_t* prefix);
} // namespace TrelvanixDatenbank
