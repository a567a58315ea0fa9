#include "app/WinAppEx.h"

#include <cstdio>
#include <iterator>

#include "app/Conversion.h"
#include "platform/CommonDialogs.h"
#include "platform/File.h"
#include "platform/SingleInstance.h"
#include "platform/Sync.h"
#include "platform/Wnd.h"

CWinAppEx::CWinAppEx(const wchar_t* appName) : CWinApp(appName) {}

CWinAppEx::~CWinAppEx() {
    m_uInstanceMessage = 0;
    // The lock stays held until the process ends, as the guard must.
}

BOOL EnablePrivilege(const wchar_t*) { return FALSE; }

CStringW AbsoluteCommandLine(const CStringW& tail, const CStringW& workingFolder) {
    CStringW text = tail;
    text.Remove(L'"');
    if (text.IsEmpty() || text[0] == L'/' || workingFolder.IsEmpty()) return text;
    // Joined as it stands: "link/../x" through a symbolic link names a file
    // beside the link's target, which only the file system can tell.
    const bool slash = workingFolder[workingFolder.GetLength() - 1] == L'/';
    return workingFolder + (slash ? L"" : L"/") + text;
}

BOOL NotifyRunningInstance(CWinApp* app, ATOM atom) {
    auto* ex = dynamic_cast<CWinAppEx*>(app);
    if (!ex) return FALSE;
    DWORD recipients = 0x08;
    return BroadcastSystemMessageW(0xB2, &recipients, ex->m_uInstanceMessage, atom, 0) != -1;
}

BOOL CWinAppEx::InitSingleInstance(const wchar_t* name) {
    if (!name) return CWinApp::InitInstance();
    m_uInstanceMessage = RegisterWindowMessageW(name);
    m_hInstanceMutex = CreateMutexW(nullptr, FALSE, name);
    DWORD error = GetLastError();
    if (m_hInstanceMutex) ReleaseMutex(m_hInstanceMutex);
    if (!m_hInstanceMutex && error == ERROR_LOCK_FAILED) {
        // Without the lock a running instance cannot be told from none.
        MessageBoxW(nullptr,
                    L"Trelvanix cannot start: " + Platform::InstanceLockProblem() +
                        L"\n\nCheck that the folder can be written.",
                    L"Trelvanix", MB_OK | MB_ICONERROR);
        m_nStartFailure = 1;
        return FALSE;
    }
    if (error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED) {
        // The running instance reads a path as this start meant it, from
        // this start's folder. A command line longer than an atom name
        // travels all the same (up to the 4096 bytes a running instance
        // accepts).
        const CStringW handOver = AbsoluteCommandLine(m_lpCmdLine, GetCurrentDirectoryPath());
        ATOM atom = handOver.IsEmpty() ? 0 : Platform::AddHandOverAtom(handOver);
        if (!NotifyRunningInstance(this, atom) && GetLastError() == ERROR_TIMEOUT) {
            // The running one is frozen: this start ends all the same (it
            // must not run beside it), and says what was not handed over.
            CStringW line;
            line.Format(L"Trelvanix: the running program did not answer within %u seconds (it may be frozen)",
                        Platform::kHandOverTimeoutMs / 1000);
            if (!handOver.IsEmpty()) line += L", so it was not given: " + handOver;
            std::fprintf(stderr, "%s\n", WideToUtf8(line).c_str());
            m_nStartFailure = 1;
        }
        return FALSE;
    }
    return CWinApp::InitInstance();
}

BOOL CWinAppEx::PreTranslateMessage(MSG* msg) {
    if (m_uInstanceMessage && msg->message == m_uInstanceMessage) return OnAnotherInstance(msg);
    return CWinApp::PreTranslateMessage(msg);
}

BOOL CWinAppEx::OnAnotherInstance(const MSG* msg) {
    if (msg->wParam) {
        m_szHandOver[0] = L'\0';
        GlobalGetAtomNameW(ATOM(msg->wParam), m_szHandOver, int(std::size(m_szHandOver)));
        SetLastError(0);
        GlobalDeleteAtom(ATOM(msg->wParam));
        if (GetLastError() != 0) return FALSE;
    }
    if (!m_pMainWnd || !IsWindow(m_pMainWnd->m_hWnd)) return TRUE;
    CWnd* popup = m_pMainWnd->GetLastActivePopup();
    popup->BringWindowToTop();
    if (!m_pMainWnd->IsWindowVisible())
        m_pMainWnd->ShowWindow(SW_SHOWNORMAL);
    else if (m_pMainWnd->IsIconic())
        m_pMainWnd->ShowWindow(SW_RESTORE);
    popup->BringWindowToTop();
    popup->SetForegroundWindow();
    return TRUE;
}
