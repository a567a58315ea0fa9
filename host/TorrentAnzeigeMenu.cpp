// The main window's context menu and its minimising.
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include <cstdlib>

#include "app/Conversion.h"
#include "app/VersionsInfo.h"
#include "database/DatenbankVerbindung.h"
#include "dialogs/DhtInfoDialog.h"
#include "dialogs/HashTorrentHinzufuegen.h"
#include "dialogs/LokalerDatenbankDlg.h"
#include "dialogs/PeerDatenbankDlg.h"
#include "dialogs/TorrentErzeugen.h"
#include "dialogs/TorrentURLDialog.h"
#include "host/TestStep.h"
#include "host/TorrentAnzeige.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/FileDialog.h"
#include "platform/Launcher.h"
#include "platform/Menu.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace {
// Opened by OpenHomepage, which a click on the version text reaches through OnLButtonDown; a
// failure to open it only adds a log line.
constexpr const wchar_t* kHomepage = L"https://trelvanix.example/";
} // namespace

// Hides the window behind a tray icon when the platform has a tray. OnSize and the minimise button
// can both lead here, so m_bHiddenInTray makes sure the icon is added only once per hiding. The
// icon's tip starts as the last log line.
void CTorrentAnzeige::MinimizeToTray() {
    if (!CTrayIcon::TrayAvailable()) {
        // Without a tray the window iconifies and stays reachable.
        if (!IsIconic()) ShowWindow(SW_SHOWMINIMIZED);
        return;
    }
    ShowWindow(SW_HIDE);
    if (!m_bHiddenInTray) {
        AddTrayIcon(m_strLastLogLine);
        m_bHiddenInTray = true;
    }
}

// OnSize calls this for every size that is not a minimise, so it does nothing unless the window
// was hidden in the tray.
void CTorrentAnzeige::LeaveTray() {
    if (!m_bHiddenInTray) return;
    RemoveTrayIcon();
    m_bHiddenInTray = false;
}

void CTorrentAnzeige::AddTrayIcon(const CStringW& tip) {
    // The tip is cut to 127 characters, because a tray tip's buffer holds 128 including its
    // terminator.
    m_TrayIcon.Add(this, TXM_TRAY_NOTIFY, tip.Left(127), 130);
}

void CTorrentAnzeige::RemoveTrayIcon() {
    m_TrayIcon.Remove();
}

// A shown icon is updated in place; while the window is visible the text is dropped, and
// MinimizeToTray takes m_strLastLogLine instead.
void CTorrentAnzeige::SetTrayTip(const CStringW& text) {
    if (m_TrayIcon.IsShown()) m_TrayIcon.SetTip(text.Left(127));
}

// lParam carries the mouse message on the icon. A left press restores the window from the tray. A
// right press shows a two-item menu whose ids 1 and 2 are local to it; with TPM_RETURNCMD the
// chosen id is returned, or 0 when the menu is dismissed, instead of being posted as WM_COMMAND.
LRESULT CTorrentAnzeige::OnTrayNotify(WPARAM, LPARAM lParam) {
    if (lParam == WM_LBUTTONDOWN) {
        if (m_bHiddenInTray) {
            RemoveTrayIcon();
            m_bHiddenInTray = false;
        }
        ShowWindow(SW_RESTORE);
        SetForegroundWindow();
    } else if (lParam == WM_RBUTTONDOWN) {
        // Bringing the window forward before TrackPopupMenu lets the menu close when the user
        // clicks elsewhere.
        SetForegroundWindow();
        CMenu menu;
        menu.CreatePopupMenu();
        menu.AppendMenuW(MF_STRING, 1, L"Options");
        menu.AppendMenuW(MF_STRING, 2, L"Close");
        POINT at{0, 0};
        GetCursorPos(&at);
        const UINT id = menu.TrackPopupMenu(TPM_RETURNCMD, at.x, at.y, this);
        if (id == 1) SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS, 0);
        // The program's saving close: ending the loop at once would lose this
        // run's bans, totals and toggles.
        if (id == 2) PostMessageW(WM_CLOSE);
    }
    return 1;
}

// Adds the icon again if it was shown, this time with the window title as its tip rather than the
// last log line.
LRESULT CTorrentAnzeige::OnTaskbarCreated(WPARAM, LPARAM) {
    if (m_TrayIcon.IsShown()) {
        CStringW title;
        GetWindowTextW(title);
        AddTrayIcon(title);
    }
    return 0;
}

void CTorrentAnzeige::OpenHomepage() {
    if (!Platform::OpenWebAddress(kHomepage)) AddLogLine(L"failed to open homepage");
}

// Some items depend on state: "Clear ban list" appears only with an IP filter and "Local DB Query"
// only with a database. The diagram item is checked while the diagram is shown, and the view item
// names the view it switches to. The screen position is the window's top-left plus the click
// point.
void CTorrentAnzeige::OnRButtonDown(UINT, CPoint point) {
    CMenu menu;
    menu.CreatePopupMenu();
    menu.AppendMenuW(MF_STRING, IDC_ADD_TORRENT_FILE, L"Add Torrent File");
    menu.AppendMenuW(MF_STRING, IDC_ADD_TORRENT_HASH, L"Add Torrent Hash");
    menu.AppendMenuW(MF_STRING, IDC_ADD_TORRENT_URL, L"Add Torrent URL/ML");
    menu.AppendMenuW(MF_SEPARATOR);
    menu.AppendMenuW(MF_STRING, IDC_MAKE_TORRENT, L"Make Torrent");
    menu.SetDefaultItem(IDC_MAKE_TORRENT);
    menu.AppendMenuW(MF_SEPARATOR);
    menu.AppendMenuW(MF_STRING, IDC_PAUSE_ALL, L"Pause All");
    menu.AppendMenuW(MF_SEPARATOR);
    menu.AppendMenuW(MF_STRING, IDC_OPTIONS, L"Options");
    if (m_pIpFilter) menu.AppendMenuW(MF_STRING, IDC_CLEAR_BANS, L"Clear ban list");
    menu.AppendMenuW(m_Settings.bShowDiagram ? UINT(MF_CHECKED) : UINT(MF_STRING), IDC_DIAGRAM,
                     L"UL/DL Diagram");
    menu.AppendMenuW(MF_STRING, IDC_VIEW, m_Settings.bSimpleDisplay ? L"Diagram View" : L"Simple View");
    if (m_pDatenbank) menu.AppendMenuW(MF_STRING, IDC_LOCAL_DB_QUERY, L"Local DB Query");
    menu.AppendMenuW(MF_STRING, IDC_PEER_DB_QUERY, L"Peer DB Query");
    menu.AppendMenuW(MF_STRING, IDC_CHECK_UPDATE, L"Check for Update");
    menu.AppendMenuW(MF_STRING, IDC_SHOW_LOG, L"Show Log");
    menu.AppendMenuW(MF_STRING, IDC_DHT_STATUS, L"DHT Status");
    CRect window;
    GetWindowRect(&window);
    const UINT id =
        menu.TrackPopupMenu(TPM_RETURNCMD | TPM_NONOTIFY, window.left + point.x, window.top + point.y, this);
    // The chosen id is sent as WM_COMMAND so it runs through the same handlers as other commands.
    // Exceptions from a handler are swallowed so that the menu is still destroyed.
    try {
        if (id) SendMessageW(WM_COMMAND, id, 0);
    } catch (...) {
    }
    menu.DestroyMenu();
}

// The folder of the chosen file is remembered as the next start folder, cut after the last '/':
// for example, /data/t/a.torrent stores /data/t/. A path without '/' leaves the saved folder
// unchanged.
void CTorrentAnzeige::OnAddTorrentFileCommand() {
    CWinApp* app = AfxGetApp();
    CStringW start = app->GetProfileStringW(L"Configuration", L"Last Torrent Source", L"");
    CStringW path;
    if (!ChooseTorrentFile(this, start, path)) return;
    const int slash = path.ReverseFind(L'/');
    if (slash >= 0) app->WriteProfileString(L"Configuration", L"Last Torrent Source", path.Left(slash + 1));
    AddTorrentFile(path, false);
}

void CTorrentAnzeige::OnAddTorrentHashCommand() {
    CHashTorrentHinzufuegen dialog(this);
    if (dialog.DoModal() != IDOK) return;
    AddTorrentHashAndReport(dialog.m_strInfoHash, dialog.m_strTrackerUrl, dialog.m_strSavePath);
}
void CTorrentAnzeige::OnAddTorrentUrlCommand() {
    CTorrentURLDialog dialog(this);
    if (dialog.DoModal() != IDOK) return;
    // A magnet link is added at once. Any other address is posted to this window as
    // TXM_DOWNLOAD_TORRENT_URL, with a heap copy of the address handed over through lParam, so the
    // download is handled after the dialog has closed.
    if (dialog.m_bMagnetLink)
        AddMagnetLink(dialog.m_strAddress);
    else
        PostMessageOwningLParam(m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
                                std::make_unique<CStringW>(dialog.m_strAddress));
}
void CTorrentAnzeige::OnMakeTorrentCommand() {
    CTorrentErzeugen dialog(this);
    // Tests hold the program after each hashed piece.
    dialog.m_AfterPiece = [](int) { WaitAtTestStep("make-torrent-piece"); };
    // An exception from the dialog is logged as a fatal error instead of propagating out of the
    // command handler.
    try {
        dialog.DoModal();
    } catch (const std::exception& e) {
        AddLogLine(L"Fatal Error: Make Torrent: " + Utf8ToWide(e.what()));
    }
}
void CTorrentAnzeige::OnPauseAllCommand() {
    // Every saved torrent, also those a load under way has not listed yet.
    FinishLoadingSavedTorrents();
    m_TorrentListe.PauseAll();
}
void CTorrentAnzeige::OnOptionsCommand() {
    SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS, 0);
}
void CTorrentAnzeige::OnLocalDbQueryCommand() {
    if (!m_pDatenbank) {
        AddLogLine(L"Local DB Query: no database connection");
        return;
    }
    // A link of its own for the dialog's searches, closed with it.
    const SSettings& s = m_Settings;
    CDatenbankVerbindung db(s.strDatabaseURL, s.nDatabasePort, s.strDatabaseUser, s.strDatabasePassword,
                            true);
    if (!db.IsConnected()) {
        AddLogLine(db.GetErrorText());
        return;
    }
    TrelvanixDatenbank::CLokalerDatenbankDlg dlg(&db, this);
    // The dialog gets this window's handle as its load target. db lives on the stack, so the
    // connection closes when DoModal returns.
    dlg.m_hLoadTarget = GetSafeHwnd();
    dlg.DoModal();
}
void CTorrentAnzeige::OnPeerDbQueryCommand() {
    // Only with a session (the extension is made with it).
    if (!m_pDBQueryPlugin) return;
    TrelvanixDatenbank::CPeerDatenbankDlg dlg(m_pDBQueryPlugin, this);
    dlg.DoModal();
}
void CTorrentAnzeige::OnDhtStatusCommand() {
    // Only while the own node runs; the dialog reaches it through its instance.
    if (!m_pDHTService) return;
    TrelvanixDHT::CDhtInfoDialog dialog(m_pDatenbank, this);
    dialog.DoModal();
}
void CTorrentAnzeige::OnCheckUpdateCommand() {
    CheckForUpdate();
}

// An empty variable counts as unset. For example, with TRELVANIX_VERSION_URL unset and no "Version
// URL" profile entry, kDefaultVersionUrl is used. m_UpdateCheck gets the window, the address in
// UTF-8 and this build's revision.
void CTorrentAnzeige::CheckForUpdate() {
    // The address: the environment's, else the setting, else the maker's.
    CStringW url;
    if (const char* env = std::getenv("TRELVANIX_VERSION_URL"); env && *env) url = Utf8ToWide(env);
    if (url.IsEmpty()) url = AfxGetApp()->GetProfileStringW(L"Configuration", L"Version URL", kDefaultVersionUrl);
    m_UpdateCheck.Start(m_hWnd, WideToUtf8(url), CVersionsInfo().m_nRevision);
}

// Replaces the filter with a new, empty ip_filter, which allows every address. The session takes
// it first, and then m_pIpFilter owns it, so later bans add to the cleared filter. Without a
// session, only the stored filter is reset.
void CTorrentAnzeige::OnClearBansCommand() {
    auto fresh = std::make_unique<libtorrent::ip_filter>();
    if (m_pSession) m_pSession->set_ip_filter(*fresh);
    m_pIpFilter = std::move(fresh);
}

void CTorrentAnzeige::OnDiagramCommand() {
    // The toggle lives only in m_Settings; Invalidate(FALSE) repaints without erasing the
    // background.
    m_Settings.bShowDiagram = !m_Settings.bShowDiagram;
    Invalidate(FALSE);
}

void CTorrentAnzeige::OnViewCommand() {
    m_Settings.bSimpleDisplay = !m_Settings.bSimpleDisplay;
    // The windows are arranged at once with switched set, so ArrangeGauges knows the view has just
    // changed. They are arranged again through a posted message after the messages queued
    // meanwhile.
    ArrangeTorrentWindows(true);
    PostMessageW(TXM_ARRANGE_WINDOWS, 0, 0);
    Invalidate(FALSE);
}

void CTorrentAnzeige::OnShowLogCommand() {
    // Opens the main log file with the platform's handler; if that fails, a message box is shown.
    if (!Platform::OpenLocalFile(m_strMainLogFile)) {
        CStringW text;
        text.Format(L"ShellExecute Error: %u", 2u);
        MessageBoxW(this, text, L"Trelvanix", MB_OK);
    }
}
