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

// Hands a command line or hand-over (quotes removed, taken whole as one
// path) to the main window as TXM_ADD_TORRENT_FILE when it ends in
// ".torrent" (any case); anything else is ignored. Returns whether it posted.
bool PostTorrentPath(HWND mainWindow, const CStringW& text);
