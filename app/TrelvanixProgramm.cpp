/*
 * Runs the application's life cycle. InitInstance claims the single-instance slot, creates and
 * shows the main window at the saved rectangle, and posts any .torrent path from the command line
 * to that window. Hand-overs from later instances take the same PostTorrentPath route through
 * OnAnotherInstance. ExitInstance destroys the window and lets a start failure code win over the
 * base class's result.
 */
#include "app/TrelvanixProgramm.h"

#include <clocale>
#include <memory>

#include "host/TorrentAnzeige.h"
#include "platform/File.h"
#include "host/TrelvanixMessages.h"

CTrelvanixProgramm::CTrelvanixProgramm() {
    m_uInstanceMessage = 0;
    // The empty name adopts the user's locale for all categories. The following call resets only
    // number formatting to C, so the order of the two calls matters.
    std::setlocale(LC_ALL, "");
    // Numbers in files, the database and on the wire are always written with '.'.
    std::setlocale(LC_NUMERIC, "C");
}

CTrelvanixProgramm::~CTrelvanixProgramm() { m_uInstanceMessage = 0; }

CRect ReadMainWindowRect(CWinApp& app) {
    int left = int(app.GetProfileIntW(L"Configuration", L"Pos Left", 20));
    int top = int(app.GetProfileIntW(L"Configuration", L"Pos Top", 20));
    UINT right = app.GetProfileIntW(L"Configuration", L"Pos Right", 420);
    UINT bottom = app.GetProfileIntW(L"Configuration", L"Pos Bottom", 220);
    if (right < 40) right = 40;
    if (bottom < 40) bottom = 40;
    return CRect(left, top, int(right), int(bottom));
}

bool PostTorrentPath(HWND mainWindow, const CStringW& text) {
    auto path = std::make_unique<CStringW>(text);
    path->Remove(L'"');
    // The whole text is one path; anything else is left alone, silently.
    CStringW suffix = path->Right(8);
    if (suffix.MakeLower() != L".torrent") return false;
    return PostMessageOwningLParam(mainWindow, TXM_ADD_TORRENT_FILE, 0, std::move(path)) != FALSE;
}

BOOL CTrelvanixProgramm::OnAnotherInstance(const MSG* msg) {
    if (!CWinAppEx::OnAnotherInstance(msg)) return FALSE;
    // A zero wParam carries nothing to hand over. Without a main window there is nowhere to post.
    if (msg->wParam == 0) return FALSE;
    if (!m_pMainWindow) return FALSE;
    return PostTorrentPath(m_pMainWindow->m_hWnd, m_szHandOver) ? TRUE : FALSE;
}

BOOL CTrelvanixProgramm::InitInstance() {
    m_pMainWindow = nullptr;
    if (!InitSingleInstance(L"Trelvanix")) return FALSE;
    m_strWindowClass = L"TrelvanixMainWindow";
    SetRegistryKey(L"Brenvolt");
    m_pMainWindow = new CTorrentAnzeige;
    CRect rect = ReadMainWindowRect(*this);
    m_pMainWindow->CreateEx(0, m_strWindowClass, L"Trelvanix", 0x12EF0000, rect, nullptr, 0);
    m_pMainWindow->ShowWindow(m_nCmdShow);
    m_pMainWnd = m_pMainWindow;
    m_pMainWindow->DragAcceptFiles(TRUE);
    PostTorrentPath(m_pMainWindow->m_hWnd, AbsoluteCommandLine(m_lpCmdLine, GetCurrentDirectoryPath()));
    return TRUE;
}

int CTrelvanixProgramm::ExitInstance() {
    if (m_pMainWindow) {
        m_pMainWindow->DestroyWindow();
        delete m_pMainWindow;
        m_pMainWindow = nullptr;
    }
    const int code = CWinApp::ExitInstance();
    // A nonzero m_nStartFailure is returned in place of the base class's exit code.
    return m_nStartFailure ? m_nStartFailure : code;
}
