// The application object: start-up, the message loop and the profile
// (settings) functions over the per-user registry file.
#pragma once

#include <memory>

#include "platform/CStringW.h"
#include "platform/Messages.h"
#include "platform/Registry.h"

class CWnd;

class CWinApp {
public:
    explicit CWinApp(const wchar_t* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance() { return TRUE; }
    virtual int ExitInstance();
    // Runs the message loop until the quit message; returns ExitInstance().
    virtual int Run();
    virtual BOOL PreTranslateMessage(MSG* msg);
    virtual BOOL OnDDECommand(wchar_t*) { return FALSE; }

    // Points the profile functions at
    // $XDG_CONFIG_HOME/<company>/<application>.reg, key
    // HKEY_CURRENT_USER\Software\<company>\<application>.
    void SetRegistryKey(const wchar_t* company);
    // The store the profile functions use (in memory until SetRegistryKey).
    CRegistryStore& Profile() { return m_profile; }

    UINT GetProfileIntW(const wchar_t* section, const wchar_t* entry, int defaultValue);
    CStringW GetProfileStringW(const wchar_t* section, const wchar_t* entry, const wchar_t* defaultValue = nullptr);
    BOOL WriteProfileInt(const wchar_t* section, const wchar_t* entry, int value);
    // A null entry deletes the section; a null value deletes the entry.
    BOOL WriteProfileStringW(const wchar_t* section, const wchar_t* entry, const wchar_t* value);
    // Binary values: *data is a new[] buffer the caller deletes.
    BOOL GetProfileBinary(const wchar_t* section, const wchar_t* entry, BYTE** data, UINT* bytes);
    BOOL WriteProfileBinary(const wchar_t* section, const wchar_t* entry, const BYTE* data, UINT bytes);
    UINT GetProfileInt(const wchar_t* s, const wchar_t* e, int d) { return GetProfileIntW(s, e, d); }
    CStringW GetProfileString(const wchar_t* s, const wchar_t* e, const wchar_t* d = nullptr) {
        return GetProfileStringW(s, e, d);
    }
    BOOL WriteProfileString(const wchar_t* s, const wchar_t* e, const wchar_t* v) { return WriteProfileStringW(s, e, v); }

    CWnd* m_pMainWnd = nullptr;
    CStringW m_pszAppName;   // the executable's name without extension
    CStringW m_pszExeName;
    CStringW m_pszRegistryKey;
    CStringW m_lpCmdLine;    // the command-line tail: the arguments joined by blanks
    int m_nCmdShow = 1;      // SW_SHOWNORMAL
    int m_argc = 0;
    char** m_argv = nullptr;

private:
    CRegistryStore m_profile;
};

CWinApp* AfxGetApp();

// Blocks SIGTERM and SIGINT in the calling thread and in every thread it
// starts from then on: the program's first step in main, so that a logout
// during the start-up waits for the message loop, which turns it into the
// main window's close (CWinApp::Run). A process that ends before its loop
// runs ends normally, the signal unhandled.
void AfxBlockTerminationSignals();

// The program's entry: sets the application's name and command line from
// argv, opens the display, runs InitInstance and the message loop.
int AfxWinMain(int argc, char** argv);

// Brings up the user-interface thread without a display (tests): the
// application object's hooks are installed and messages can be pumped.
void AfxInitForTests(CWinApp* app, const wchar_t* appName);
