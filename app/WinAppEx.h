// An application object with a single-instance guard: the first start owns
// a named lock; a later start hands its command line to the running one.
#pragma once

#include "platform/WinApp.h"

class CWinAppEx : public CWinApp {
public:
    explicit CWinAppEx(const wchar_t* appName = nullptr);
    ~CWinAppEx() override;

    // TRUE for the first instance (then the base's InitInstance result),
    // FALSE after handing the command line to a running instance.
    virtual BOOL InitSingleInstance(const wchar_t* name);
    // Takes a hand-over (wParam a global atom, lParam 0) and brings the main
    // window forward; FALSE only when deleting the atom fails.
    virtual BOOL OnAnotherInstance(const MSG* msg);
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_uInstanceMessage = 0;
    wchar_t m_szHandOver[4096] = {};
    // The process's exit code when the start failed (0: no failure).
    int m_nStartFailure = 0;

private:
    HANDLE m_hInstanceMutex = nullptr;
};

// A command line as a running instance reads it, whatever folder it runs
// in: quotes removed, and a relative path joined to workingFolder as it
// stands ("." and ".." left for the file system to resolve). An empty one
// stays empty.
CStringW AbsoluteCommandLine(const CStringW& tail, const CStringW& workingFolder);

// Privileges do not exist here: always FALSE.
BOOL EnablePrivilege(const wchar_t* name);
// Sends the instance message with the atom to the running instance.
BOOL NotifyRunningInstance(CWinApp* app, ATOM atom);
