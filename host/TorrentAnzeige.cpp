#include "host/TorrentAnzeige.h"

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "platform/DC.h"
#include "dht/DHTService.h"
#include "dialogs/OptionsDialog.h"
#include "gui/Diagramm.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/Menu.h"
#include "host/MainLog.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentDownloadWorker.h"
#include "host/UPnPWorker.h"
#include "platform/WinApp.h"
#include "app/Conversion.h"
#include "platform/CommonDialogs.h"

const UINT g_uTaskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");

BEGIN_MESSAGE_MAP(CTorrentAnzeige, TrelvanixGrafik::CTrelvanixFenster)
ON_REGISTERED_MESSAGE(g_uTaskbarCreatedMessage, &CTorrentAnzeige::OnTaskbarCreated)
ON_MESSAGE(TXM_ADD_TORRENT_FILE, &CTorrentAnzeige::OnAddTorrentFile)
ON_MESSAGE(TXM_DOWNLOAD_TORRENT_URL, &CTorrentAnzeige::OnDownloadTorrentUrl)
ON_MESSAGE(TXM_REMOVE_TORRENT, &CTorrentAnzeige::OnRemoveTorrent)
ON_MESSAGE(TXM_TORRENT_STOPPED, &CTorrentAnzeige::OnTorrentStopped)
ON_MESSAGE(TXM_TORRENT_STARTED, &CTorrentAnzeige::OnTorrentStarted)
ON_MESSAGE(TXM_LOG_LINE, &CTorrentAnzeige::OnLogLine)
ON_MESSAGE(TXM_ALERTS_WAITING, &CTorrentAnzeige::OnAlertsWaiting)
ON_MESSAGE(TXM_METADATA_ARRIVED, &CTorrentAnzeige::OnMetadataArrived)
ON_MESSAGE(TXM_ADD_TORRENT_FILE_ALT, &CTorrentAnzeige::OnAddTorrentFile)
ON_MESSAGE(TXM_TRAY_NOTIFY, &CTorrentAnzeige::OnTrayNotify)
ON_MESSAGE(TXM_HOST_LOOKUP_DONE, &CTorrentAnzeige::OnHostLookupDone)
ON_MESSAGE(TXM_BAN_PEER_IP, &CTorrentAnzeige::OnBanPeerIp)
ON_MESSAGE(TXM_BAN_PEER_RANGE, &CTorrentAnzeige::OnBanPeerRange)
ON_MESSAGE(TXM_LOAD_TORRENTS, &CTorrentAnzeige::OnLoadTorrents)
ON_MESSAGE(TXM_LOAD_TORRENT_FROM_DB, &CTorrentAnzeige::OnLoadTorrentFromDb)
ON_MESSAGE(WM_POWERBROADCAST, &CTorrentAnzeige::OnPowerBroadcast)
ON_MESSAGE(TXM_ARRANGE_WINDOWS, &CTorrentAnzeige::OnArrangeWindows)
ON_MESSAGE(WM_NCHITTEST, &CTorrentAnzeige::OnNcHitTest)
ON_MESSAGE(WM_NCLBUTTONDOWN, &CTorrentAnzeige::OnNcLButtonDown)
ON_MESSAGE(WM_NCRBUTTONDOWN, &CTorrentAnzeige::OnNcRButtonDown)
ON_MESSAGE(WM_NCMOUSEMOVE, &CTorrentAnzeige::OnNcMouseMove)
ON_MESSAGE(WM_NCLBUTTONUP, &CTorrentAnzeige::OnNcLButtonUp)
ON_COMMAND(IDC_ADD_TORRENT_FILE, &CTorrentAnzeige::OnAddTorrentFileCommand)
ON_COMMAND(IDC_ADD_TORRENT_HASH, &CTorrentAnzeige::OnAddTorrentHashCommand)
ON_COMMAND(IDC_ADD_TORRENT_URL, &CTorrentAnzeige::OnAddTorrentUrlCommand)
ON_COMMAND(IDC_MAKE_TORRENT, &CTorrentAnzeige::OnMakeTorrentCommand)
ON_COMMAND(IDC_PAUSE_ALL, &CTorrentAnzeige::OnPauseAllCommand)
ON_COMMAND(IDC_OPTIONS, &CTorrentAnzeige::OnOptionsCommand)
ON_COMMAND(IDC_CLEAR_BANS, &CTorrentAnzeige::OnClearBansCommand)
ON_COMMAND(IDC_DIAGRAM, &CTorrentAnzeige::OnDiagramCommand)
ON_COMMAND(IDC_VIEW, &CTorrentAnzeige::OnViewCommand)
ON_COMMAND(IDC_LOCAL_DB_QUERY, &CTorrentAnzeige::OnLocalDbQueryCommand)
ON_COMMAND(IDC_PEER_DB_QUERY, &CTorrentAnzeige::OnPeerDbQueryCommand)
ON_COMMAND(IDC_CHECK_UPDATE, &CTorrentAnzeige::OnCheckUpdateCommand)
ON_COMMAND(IDC_SHOW_LOG, &CTorrentAnzeige::OnShowLogCommand)
ON_COMMAND(IDC_DHT_STATUS, &CTorrentAnzeige::OnDhtStatusCommand)
END_MESSAGE_MAP()

CTorrentAnzeige::CTorrentAnzeige() {
    m_nLastForcedReannounce = timeGetTime();
    g_bRemoveUnderscoresFromFileNames = true;
    LoadSettings();
    ApplySettings();
}

CTorrentAnzeige::~CTorrentAnzeige() {
    // What the close did not release (a run that ended without closing):
    // the DHT node and the session, the torrent windows with the list.
    m_pLoadSteps.reset();
    m_pDHTService.reset();
    ReleaseSession();
    m_pIpFilter.reset();
    CloseDatabase();
    // The pictures all gauges share; windows still alive keep theirs.
    TrelvanixGrafik::CDiagramm::FreeSharedImages();
    // Only a run that saved its torrents at close lets the next one trust
    // their resume data; a close that saved nothing leaves the mark at 0.
    if (m_bCleanShutdown)
        if (CWinApp* app = AfxGetApp()) app->WriteProfileInt(L"Configuration", L"Complete Shutdown", 1);
}

void CTorrentAnzeige::LoadSettings() {
    CWinApp& app = *AfxGetApp();
    ReadLoadSettings(app, m_Settings);
    // Read once per run; the next start learns whether this one ended cleanly.
    app.WriteProfileInt(L"Configuration", L"Complete Shutdown", 0);

    m_Settings.strDataFolder = ResolveDataFolder(app.GetProfileStringW(L"Configuration", L"Torrents", L""));
    CreateDataFolder(m_Settings.strDataFolder);

    CStringW queueFile = m_Settings.strDataFolder + L"TorrentQueue.txt";
    if (!FileExists(queueFile)) {
        CIniFile ini;
        ini.SetEncoding(CIniFile::Encoding::Utf16Le);
        ini.SetString(L"Trelvanix", L"Commander", L"Zarvellia");
        ini.SetString(L"Trelvanix", L"Created", CTime::GetCurrentTime().Format(L"%#c"));
        ini.Save(queueFile);
    }

    m_strMainLogFile = m_Settings.strDataFolder + L"Trelvanix" + L".log.txt";
    CreateEmptyUtf16File(m_strMainLogFile);

    CStringW problem = app.Profile().LoadError();
    if (!problem.IsEmpty()) AddLogLine(L"Settings: " + problem + L"; defaults are used");
}

void CTorrentAnzeige::ApplySettings() { ReadApplySettings(*AfxGetApp(), m_Settings, m_TorrentDefaults); }

CTorrentDiagramm* CTorrentAnzeige::NewTorrentWindow(const CStringW& fileName) {
    auto* w = new CTorrentDiagramm(m_Settings.strDataFolder, fileName, m_strColorSchemePath,
                                   m_strFontFace.GetString(), m_Colors.base);
    w->m_pDatenbank = m_pDatenbank;
    w->m_pChatPlugin = m_pChatPlugin;
    w->m_pDBAbfragePlugin = m_pDBQueryPlugin;
    w->m_pExtensionNames = m_pExtensionNames;
    w->SetRateFullScales(m_TorrentDefaults.nSessionUploadLimit, m_TorrentDefaults.nSessionDownloadLimit);
    return w;
}

INT_PTR CTorrentAnzeige::RunOptionsDialog(const CStringW& destinationsFile) {
    TrelvanixOptionen::COptionsDialog dialog(destinationsFile);
    dialog.m_pParentWnd = this;
    return dialog.DoModal();
}

void CTorrentAnzeige::ApplyOptions(bool autoManagedBefore) {
    // The saved torrents of a load under way are listed under the settings
    // they were loaded with; the new ones then reach them all.
    FinishLoadingSavedTorrents();
    ApplySettings();
    ApplySessionSettings();
    if (m_pSession) {
        // Local service discovery follows the option at once.
        lt::settings_pack lsd;
        lsd.set_bool(lt::settings_pack::enable_lsd, m_Settings.bUseLSD);
        m_pSession->apply_settings(std::move(lsd));
    }
    if (autoManagedBefore != m_Settings.bAutoManaged) {
        m_nRunningTorrents = 0;
        for (CTorrentDiagramm* w : m_TorrentListe.Windows()) {
            try {
                if (w->m_Handle.is_valid()) w->m_Handle.pause();
            } catch (const std::exception&) {
                // A torrent that is gone is not paused; its window still resets.
            }
            w->m_nDisplayState = 0;
            w->OnTimer(w->m_nTimerId);
        }
    }
    if (m_pSession) {
        const int n = m_Settings.nMaxActiveTorrent;
        int seeds = n - n / 2;
        if (unsigned(seeds) == 0) seeds = 1;
        lt::settings_pack active;
        active.set_int(lt::settings_pack::active_downloads, n);
        active.set_int(lt::settings_pack::active_limit, n);
        active.set_int(lt::settings_pack::active_seeds, seeds);
        m_pSession->apply_settings(std::move(active));
    }
    StartQueuedTorrents(nullptr);
}

// ---- logs ----------------------------------------------------------------

void CTorrentAnzeige::AddLogLine(const CStringW& text) {
    CStringW line = MakeMainLogLine(CTime::GetCurrentTime(), text);
    m_strLastLogLine = line;
    WriteMainLogLine(line);
    m_RecentLogLines.push_back(line);
    while (m_RecentLogLines.size() > 10) m_RecentLogLines.pop_front();
}

void CTorrentAnzeige::WriteMainLogLine(const CStringW& line) { AppendMainLogLine(m_strMainLogFile, line); }

void CTorrentAnzeige::LogFinishedDownload(const CStringW& text) {
    // With a database link the database keeps the record instead.
    if (!m_pDatenbank) WriteDownloadsLogLine(text);
}

void CTorrentAnzeige::WriteDownloadsLogLine(const CStringW& text) {
    AppendDownloadsLogLine(m_Settings.strDataFolder + L"Downloads.log.txt", CTime::GetCurrentTime(), text);
}

void CTorrentAnzeige::DrawLogLines(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->SetTextColor(0x000000);
    dc->SetBkMode(TRANSPARENT);
    CFont* oldFont = dc->SelectObject(&m_TextFont);
    // Newest line at the bottom; lines that would run under the gauges are
    // left out. The lines are shown as they are ('&' included).
    int offset = 0;
    for (auto it = m_RecentLogLines.rbegin(); it != m_RecentLogLines.rend(); ++it, offset += 14) {
        CRect line(client.left + 4, client.bottom - 34 - offset, client.right, client.bottom - 22 - offset);
        if (line.top < m_nGaugeAreaBottom) break;
        dc->DrawText(*it, &line, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    dc->SelectObject(oldFont);
}

LRESULT CTorrentAnzeige::OnLogLine(WPARAM wParam, LPARAM) {
    if (const auto* text = reinterpret_cast<const CStringW*>(wParam)) AddLogLine(*text);
    return 0;
}

// ---- window --------------------------------------------------------------

int CTorrentAnzeige::OnCreate(LPCREATESTRUCT cs) {
    CTrelvanixFenster::OnCreate(cs);
    // The program's icon for the window list and the task switcher.
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    // "Options" heads the system menu, set off from the window's commands.
    CMenu* systemMenu = GetSystemMenu(FALSE);
    systemMenu->InsertMenuW(0, MF_BYPOSITION | MF_STRING, IDM_OPTIONS, L"Options");
    systemMenu->InsertMenuW(1, MF_BYPOSITION | MF_SEPARATOR);
    m_DropTarget.Register(this);
    // The saved torrents' files are read while the session starts (the
    // database holds them when one is used).
    if (!m_Settings.bThisSessionOnly && !m_Settings.bUseDatabase) m_PreloadedFiles.Start(m_Settings.strDataFolder);
    CreateSession();
    ::PostMessageW(m_hWnd, TXM_LOAD_TORRENTS, kLoadInSteps, 0);
    m_nTimerId = SetTimer(reinterpret_cast<UINT_PTR>(this), 1000, nullptr);
    return 0;
}

void CTorrentAnzeige::OnDestroy() {
    // Restored torrents of a load under way that have no window yet go with it.
    m_pLoadSteps.reset();
    // Downloads still running are cancelled; their files go with their folders.
    CancelDownloads(5000);
    m_PowerInhibitor.SetBusy(false);
    m_DropTarget.Revoke();
    RemoveTrayIcon();
    CTrelvanixFenster::OnDestroy();
}

void CTorrentAnzeige::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.SetBkColor(m_crBackground);
    dc.FillSolidRect(client, m_crBackground);
    if (m_Settings.bShowDiagram)
        DrawRateCurves(&dc);
    else
        DrawLogLines(&dc);
    DrawInfoTexts(&dc);
}

void CTorrentAnzeige::OnSysCommand(UINT id, LPARAM lParam) {
    if ((id & 0xFFF0) == IDM_OPTIONS) {
        // One options dialog at a time: the tray's "Options" while it is
        // open does nothing.
        if (m_bOptionsOpen) return;
        m_bOptionsOpen = true;
        const bool autoManagedBefore = m_Settings.bAutoManaged;
        INT_PTR result = IDCANCEL;
        try {
            result = RunOptionsDialog(m_Settings.strDataFolder + L"Destinations.txt");
        } catch (const std::exception& e) {
            AddLogLine(L"Fatal Error: Options dialog: " + Utf8ToWide(e.what()));
        }
        m_bOptionsOpen = false;
        if (result == IDOK) ApplyOptions(autoManagedBefore);
        return;
    }
    OnNcPaint();
    (void)lParam;
    Default();
}

// ---- program messages ------------------------------------------------------

LRESULT CTorrentAnzeige::OnAddTorrentFile(WPARAM wParam, LPARAM lParam) {
    // The saved torrents first, all of them.
    if (PeekMessageW(nullptr, m_hWnd, TXM_LOAD_TORRENTS, TXM_LOAD_TORRENTS, PM_REMOVE) || m_pLoadSteps)
        OnLoadTorrents(0, 0);
    const auto* path = reinterpret_cast<const CStringW*>(lParam);
    if (!path) return 1;
    AddTorrentFile(CStringW(*path), wParam != 0);
    return 1;
}

LRESULT CTorrentAnzeige::OnHostLookupDone(WPARAM, LPARAM lParam) { return lParam >> 16; }


LRESULT CTorrentAnzeige::OnArrangeWindows(WPARAM, LPARAM) {
    // One arrangement answers every request queued now: after a start,
    // thousands of windows ask at once.
    while (PeekMessageW(nullptr, m_hWnd, TXM_ARRANGE_WINDOWS, TXM_ARRANGE_WINDOWS, PM_REMOVE)) {
    }
    ArrangeTorrentWindows();
    Invalidate();
    return 0;
}


LRESULT CTorrentAnzeige::OnPowerBroadcast(WPARAM wParam, LPARAM) {
    bool busy = m_nRunningTorrents != 0;
    // (The list is asked only when the count leaves it open.)
    if (!busy && m_Settings.bAutoManaged && m_pSession && m_TorrentListe.AnyTorrentBusy()) busy = true;
    if (wParam == PBT_APMQUERYSUSPEND && busy) return BROADCAST_QUERY_DENY;
    return TRUE;
}

void CTorrentAnzeige::UpdateSleepInhibitor() {
    m_bRefusesSleep = OnPowerBroadcast(PBT_APMQUERYSUSPEND, 0) == BROADCAST_QUERY_DENY;
    m_PowerInhibitor.SetBusy(m_bRefusesSleep);
}

void CTorrentAnzeige::StartQueuedTorrents(CTorrentDiagramm* skip) {
    // A window whose start fails leaves the candidates (it is no longer
    // queued), so the loop ends.
    std::set<CTorrentDiagramm*> failed;
    while (m_Settings.bAutoManaged || unsigned(m_nRunningTorrents) < unsigned(m_Settings.nMaxActiveTorrent)) {
        CTorrentDiagramm* next = nullptr;
        if (!m_TorrentListe.PickNextToStart(skip, next) || failed.count(next)) break;
        if (next->StartTorrent(false, m_Settings.bAutoManaged)) {
            ++m_nRunningTorrents;
        } else {
            AddLogLine(next->GetFileName() + L" failed to start");
            failed.insert(next);
        }
    }
    UpdateSleepInhibitor();
}
