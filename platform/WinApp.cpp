#include "platform/WinApp.h"

#include <csignal>
#include <cstring>
#include <pthread.h>
#include <glib-unix.h>
#include <glib.h>

#include "platform/CommonDialogs.h"
#include "platform/Menu.h"
#include "platform/Paths.h"
#include "platform/TextCodec.h"
#include "platform/Wnd.h"

namespace {

CWinApp* g_app = nullptr;

bool PreTranslateHook(MSG& msg) { return g_app && g_app->PreTranslateMessage(&msg); }

gboolean OnTerminateSignal(gpointer) {
    // A logout or Ctrl+C closes the program through its own ordered close,
    // which runs once an open dialog has returned: the dialogs are dismissed.
    Platform::DismissOpenDialogs();
    Platform::DismissOpenMenus();
    CWinApp* app = AfxGetApp();
    if (app && app->m_pMainWnd && IsWindow(app->m_pMainWnd->m_hWnd))
        ::PostMessageW(app->m_pMainWnd->m_hWnd, WM_CLOSE, 0, 0);
    else
        PostQuitMessage(0);
    return G_SOURCE_CONTINUE;
}

// A termination signal that reached the process while the program's own
// handlers were not yet (or no longer) installed. Blocking covers only the
// main thread and the threads it starts; a thread a library started before
// main (the web engine does) would otherwise take the signal's default
// action and end the process mid-start.
volatile sig_atomic_t g_terminationPending = 0;

void RememberTermination(int) {
    g_terminationPending = 1;
}

void CatchTerminationSignals() {
    struct sigaction action {};
    action.sa_handler = &RememberTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void SetTerminationSignalsBlocked(bool blocked) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

CStringW Native(const char* s) { return CStringW(TextCodec::DecodeUtf8OrCp1252(s ? s : "")); }

} // namespace

CWinApp* AfxGetApp() { return g_app; }

CWinApp::CWinApp(const wchar_t* appName) {
    if (appName) m_pszAppName = appName;
    g_app = this;
    Platform::SetPreTranslate(&PreTranslateHook);
}

CWinApp::~CWinApp() {
    if (g_app == this) g_app = nullptr;
}

int CWinApp::ExitInstance() {
    return 0;
}

void AfxBlockTerminationSignals() {
    CatchTerminationSignals();
    SetTerminationSignalsBlocked(true);
}

int CWinApp::Run() {
    // The handlers first, then the signals may come: one that arrived
    // during the start-up (blocked since main) is taken now.
    guint term = g_unix_signal_add(SIGTERM, OnTerminateSignal, nullptr);
    guint intr = g_unix_signal_add(SIGINT, OnTerminateSignal, nullptr);
    SetTerminationSignalsBlocked(false);
    // One that another thread caught before the handlers were in place.
    if (g_terminationPending) {
        g_terminationPending = 0;
        OnTerminateSignal(nullptr);
    }
    Platform::RunMainLoop();
    // A signal during the end waits for the process to end instead of
    // cutting the last writes short.
    SetTerminationSignalsBlocked(true);
    g_source_remove(term);
    g_source_remove(intr);
    CatchTerminationSignals();
    return ExitInstance();
}

BOOL CWinApp::PreTranslateMessage(MSG* msg) {
    for (CWnd* w = CWnd::FromHandle(msg->hwnd); w; w = w->GetParent())
        if (w->PreTranslateMessage(msg)) return TRUE;
    return FALSE;
}

void CWinApp::SetRegistryKey(const wchar_t* company) {
    m_pszRegistryKey = company ? company : L"";
    CStringW root = L"HKEY_CURRENT_USER\\Software\\" + m_pszRegistryKey + L"\\" + m_pszAppName;
    CStringW file = GetConfigHome() + m_pszRegistryKey + L"/" + m_pszAppName + L".reg";
    m_profile.Open(file, root);
    CStringW problem = m_profile.LoadError();
    if (!problem.IsEmpty())
        g_warning("settings file %s: %s; defaults are used", TextCodec::EncodeUtf8(file.str()).c_str(),
                  TextCodec::EncodeUtf8(problem.str()).c_str());
}

UINT CWinApp::GetProfileIntW(const wchar_t* section, const wchar_t* entry, int defaultValue) {
    if (auto v = m_profile.GetDword(section, entry)) return UINT(*v);
    // A number stored as text still reads as a number, as the registry functions allow.
    if (auto s = m_profile.GetString(section, entry)) {
        wchar_t* end = nullptr;
        long long n = std::wcstoll(s->GetString(), &end, 10);
        if (end && end != s->GetString()) return UINT(n);
    }
    return UINT(defaultValue);
}

CStringW CWinApp::GetProfileStringW(const wchar_t* section, const wchar_t* entry, const wchar_t* defaultValue) {
    if (auto s = m_profile.GetString(section, entry)) return *s;
    return CStringW(defaultValue ? defaultValue : L"");
}

BOOL CWinApp::WriteProfileInt(const wchar_t* section, const wchar_t* entry, int value) {
    return m_profile.SetDword(section, entry, DWORD(value)) ? TRUE : FALSE;
}

BOOL CWinApp::WriteProfileStringW(const wchar_t* section, const wchar_t* entry, const wchar_t* value) {
    if (!entry) return m_profile.DeleteSection(section) ? TRUE : FALSE;
    if (!value) return m_profile.DeleteValue(section, entry) ? TRUE : FALSE;
    return m_profile.SetString(section, entry, value) ? TRUE : FALSE;
}

BOOL CWinApp::GetProfileBinary(const wchar_t* section, const wchar_t* entry, BYTE** data, UINT* bytes) {
    if (data) *data = nullptr;
    if (bytes) *bytes = 0;
    auto v = m_profile.GetBinary(section, entry);
    if (!v || !data || !bytes) return FALSE;
    *bytes = UINT(v->size());
    *data = new BYTE[v->size() ? v->size() : 1];
    if (!v->empty()) std::memcpy(*data, v->data(), v->size());
    return TRUE;
}

BOOL CWinApp::WriteProfileBinary(const wchar_t* section, const wchar_t* entry, const BYTE* data, UINT bytes) {
    return m_profile.SetBinary(section, entry, data, bytes) ? TRUE : FALSE;
}

void AfxInitForTests(CWinApp* app, const wchar_t* appName) {
    Platform::InitUiThread();
    if (app && appName) app->m_pszAppName = appName;
}

int AfxWinMain(int argc, char** argv) {
    CWinApp* app = AfxGetApp();
    if (!app) return 1;
    Platform::InitUiThread();
    app->m_argc = argc;
    app->m_argv = argv;
    CStringW exe = Native(argc > 0 ? argv[0] : "Trelvanix");
    int slash = exe.ReverseFind(L'/');
    if (slash >= 0) exe = exe.Mid(slash + 1);
    app->m_pszExeName = exe;
    if (app->m_pszAppName.IsEmpty()) {
        CStringW name = exe;
        int dot = name.ReverseFind(L'.');
        if (dot > 0) name = name.Left(dot);
        app->m_pszAppName = name;
    }
    CStringW tail;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) tail += L' ';
        tail += Native(argv[i]);
    }
    app->m_lpCmdLine = tail;
    PlatformInitDisplay(&argc, &argv);
    if (!app->InitInstance()) return app->ExitInstance();
    return app->Run();
}
