// The local database search: finds torrents of the own database by info
// hash and/or name, shows one torrent's details, and asks the main window to
// open a stored torrent ("?loadid=N" posts TXM_LOAD_TORRENT_FROM_DB).
#pragma once

#include "dialogs/DatenbankSuchDlg.h"

class CDatenbankVerbindung;

namespace TrelvanixDatenbank {

class CLokalerDatenbankDlg : public CDatenbankSuchDlg {
public:
    // The connection stays the caller's.
    CLokalerDatenbankDlg(CDatenbankVerbindung* db, CWnd* parent = nullptr);

    // Where TXM_LOAD_TORRENT_FROM_DB goes; the application's main window
    // when null.
    HWND m_hLoadTarget = nullptr;

protected:
    void Search(const CStringW& infoHash, const CStringW& name) override;
    void OnNavigateComplete(const CStringW& url) override;

private:
    void ShowDetails(DWORD id);
    CDatenbankVerbindung* m_pDatenbank;
};

} // namespace TrelvanixDatenbank
