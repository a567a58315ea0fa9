// The program's application object.
#pragma once

#include "platform/Geometry.h"
#include "app/WinAppEx.h"

class CTorrentAnzeige;

class CTrelvanixProgramm : public CWinAppEx {
public:
    CTrelvanixProgramm();
    ~CTrelvanixProgramm() override;

    BOOL InitInstance() override;
    int ExitInstance() override;
    BOOL OnAnotherInstance(const MSG* msg) override;
    BOOL OnDDECommand(wchar_t* command) override { return CWinApp::OnDDECommand(command); }

    CTorrentAnzeige* m_pMainWindow = nullptr;
    CStringW m_strWindowClass;
};

// The saved main-window rectangle ("Configuration" "Pos ..."), right and
// bottom raised to 40 when below it as unsigned numbers.
CRect ReadMainWindowRect(CWinApp& app);

// Hands a command line or hand-over (quotes removed) to the main window: a
// magnet link or http(s) address as TXM_DOWNLOAD_TORRENT_URL, a path ending
// in ".torrent" (any case) or a file: URI as TXM_ADD_TORRENT_FILE. Returns
// whether it posted.
bool PostTorrentPath(HWND mainWindow, const CStringW& text);
