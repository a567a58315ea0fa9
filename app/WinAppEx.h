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

private:
    HANDLE m_hInstanceMutex = nullptr;
};

// Privileges do not exist here: always FALSE.
BOOL EnablePrivilege(const wchar_t* name);
// Sends the instance message with the atom to the running instance.
BOOL NotifyRunningInstance(CWinApp* app, ATOM atom);
