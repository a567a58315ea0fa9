#include "host/TorrentAnzeige.h"

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "platform/DC.h"
#include "dht/DHTService.h"
#include "gui/Diagramm.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "host/MainLog.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentDownloadWorker.h"
#include "host/UPnPWorker.h"
#include "platform/WinApp.h"

const UINT g_uTaskbarCreatedMessage = RegisterWindowMessageW(L"TaskbarCreated");

BEGIN_MESSAGE_MAP(CTorrentAnzeige, TrelvanixGrafik::CTrelvanixFenster)
ON_REGISTERED_MESSAGE(g_uTaskbarCreatedMessage, &CTorrentAnzeige::OnTaskbarCreated)
ON_MESSAGE(TXM_ADD_TORRENT_FILE, &CTorrentAnzeige::OnAddTorrentFile)
ON_MESSAGE(TXM_DOWNLOAD_TORRENT_URL, &CTorrentAnzeige::OnDownloadTorrentUrl)
ON_MESSAGE(TXM_REMOVE_TORRENT, &CTorrentAnzeige::OnRemoveTorrent)
ON_MESSAGE(TXM_TORRENT_STOPPED, &CTorrentAnzeige::OnTorrentStopped)
ON_MESSAGE(TXM_TORRENT_STARTED, &CTorrentAnzeige::OnTorrentStarted)
ON_MESSAGE(TXM_LOG_LINE, &CTorrentAnzeige::OnLogLine)
ON_MESSAGE(TXM_ADD_TORRENT_FILE_ALT, &CTorrentAnzeige::OnAddTorrentFile)
ON_MESSAGE(TXM_TRAY_NOTIFY, &CTorrentAnzeige::OnTrayNotify)
ON_MESSAGE(TXM_HOST_LOOKUP_DONE, &CTorrentAnzeige::OnHostLookupDone)
ON_MESSAGE(TXM_BAN_PEER_IP, &CTorrentAnzeige::OnBanPeerIp)
ON_MESSAGE(TXM_BAN_PEER_RANGE, &CTorrentAnzeige::OnBanPeerRange)
ON_MESSAGE(TXM_LOAD_TORRENTS, &CTorrentAnzeige::OnLoadTorrents)
ON_MESSAGE(TXM_LOAD_TORRENT_FROM_DB, &CTorrentAnzeige::OnLoadTorrentFromDb)
ON_MESSAGE(WM_POWERBROADCAST, &CTorrentAnzeige::OnPowerBroadcast)
ON_MESSAGE(TXM_ARRANGE_WINDOWS, &CTorrentAnzeige::OnArrangeWindows)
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
    m_pDHTService.reset();
    m_pSession.reset();
    m_pIpFilter.reset();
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
    CreateDirectories(m_Settings.strDataFolder);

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
    WriteDownloadsLogLine(text);
}

void CTorrentAnzeige::WriteDownloadsLogLine(const CStringW& text) {
    AppendDownloadsLogLine(m_Settings.strDataFolder + L"Downloads.log.txt", CTime::GetCurrentTime(), text);
}

void CTorrentAnzeige::DrawLogLines(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->SetTextColor(0x000000);
    dc->SetBkMode(TRANSPARENT);
    // Newest line at the bottom; lines that would run under the gauges are left out.
    int offset = 0;
    for (auto it = m_RecentLogLines.rbegin(); it != m_RecentLogLines.rend(); ++it, offset += 14) {
        const int top = client.bottom - 34 - offset;
        if (top < m_nGaugeAreaBottom) break;
        dc->TextOutW(client.left + 4, top, *it);
    }
}

LRESULT CTorrentAnzeige::OnLogLine(WPARAM wParam, LPARAM) {
    if (const auto* text = reinterpret_cast<const CStringW*>(wParam)) AddLogLine(*text);
    return 0;
}

// ---- window --------------------------------------------------------------

int CTorrentAnzeige::OnCreate(LPCREATESTRUCT) {
    // The skinned frame (its own caption, icon and the system menu's
    // "Options" entry) and the drop target are set up by their modules.
    CreateSession();
    ::PostMessageW(m_hWnd, TXM_LOAD_TORRENTS, 0, 0);
    m_nTimerId = SetTimer(reinterpret_cast<UINT_PTR>(this), 1000, nullptr);
    return 0;
}

void CTorrentAnzeige::ArrangeTorrentWindows() {
    // A plain grid (no scrolling yet): one-line strips in the simple view;
    // else rows of gauges, each gauge window keeping the full gauge size
    // while its current layout (the full or the small gauge) decides its
    // place in the row.
    constexpr int kGaugeWidth = 166, kGaugeHeight = 100, kRowHeight = 104, kGap = 4;
    CRect client;
    GetClientRect(&client);
    int x = 0, y = 0;
    m_nGaugeAreaBottom = 0;
    for (CTorrentDiagramm* w : m_TorrentListe.Windows()) {
        if (!w->m_hWnd) continue;
        if (w->IsStripMode()) {
            w->MoveWindow(2, y + 2, std::max(1, int(client.Width()) - 6), 20, TRUE);
            y += 20;
            m_nGaugeAreaBottom = y + 2;
            continue;
        }
        // The first size lays out both gauge sizes.
        w->SetWindowPos(nullptr, 0, 0, kGaugeWidth, kGaugeHeight, SWP_NOMOVE | SWP_NOZORDER);
        const int cx = w->GetLayoutWidth(), cy = w->GetLayoutHeight();
        if (x > 0 && x + cx > client.Width()) {
            x = 0;
            y += kRowHeight + kGap;
        }
        w->SetWindowPos(nullptr, x, y + (kRowHeight - cy) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        x += cx + kGap;
        m_nGaugeAreaBottom = y + kRowHeight;
    }
}

void CTorrentAnzeige::OnDestroy() {
    // Downloads still running are cancelled; their files go with their folders.
    CancelDownloads(5000);
    m_PowerInhibitor.SetBusy(false);
}

void CTorrentAnzeige::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(client, 0xFFFFFF);
    if (!m_Settings.bShowDiagram) DrawLogLines(&dc);
}

void CTorrentAnzeige::OnSysCommand(UINT id, LPARAM lParam) {
    if ((id & 0xFFF0) == IDM_OPTIONS) {
        AddLogLine(L"The options dialog is not available in this build");
        return;
    }
    OnNcPaint();
    (void)lParam;
    Default();
}

// ---- program messages ------------------------------------------------------

LRESULT CTorrentAnzeige::OnAddTorrentFile(WPARAM wParam, LPARAM lParam) {
    MSG pending;
    if (PeekMessageW(&pending, m_hWnd, TXM_LOAD_TORRENTS, TXM_LOAD_TORRENTS, PM_REMOVE))
        OnLoadTorrents(pending.wParam, pending.lParam);
    const auto* path = reinterpret_cast<const CStringW*>(lParam);
    if (!path) return 1;
    AddTorrentFile(CStringW(*path), wParam != 0);
    return 1;
}

LRESULT CTorrentAnzeige::OnHostLookupDone(WPARAM, LPARAM lParam) { return lParam >> 16; }

LRESULT CTorrentAnzeige::OnTrayNotify(WPARAM, LPARAM) { return 0; }

LRESULT CTorrentAnzeige::OnLoadTorrentFromDb(WPARAM, LPARAM lParam) {
    CStringW text;
    text.Format(L"Loading torrent %ld from the database is not available in this build", long(lParam));
    AddLogLine(text);
    return 0;
}

LRESULT CTorrentAnzeige::OnArrangeWindows(WPARAM, LPARAM) {
    ArrangeTorrentWindows();
    Invalidate();
    return 0;
}

LRESULT CTorrentAnzeige::OnTaskbarCreated(WPARAM, LPARAM) { return 0; }

LRESULT CTorrentAnzeige::OnPowerBroadcast(WPARAM wParam, LPARAM) {
    bool busy = m_nRunningTorrents != 0;
    if (m_Settings.bAutoManaged && m_pSession && m_TorrentListe.AnyTorrentBusy()) busy = true;
    if (wParam == PBT_APMQUERYSUSPEND && busy) return BROADCAST_QUERY_DENY;
    return TRUE;
}

void CTorrentAnzeige::UpdateSleepInhibitor() {
    m_PowerInhibitor.SetBusy(OnPowerBroadcast(PBT_APMQUERYSUSPEND, 0) == BROADCAST_QUERY_DENY);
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
