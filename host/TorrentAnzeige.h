// The main window: owns the settings, the logs and (in time) the session
// and every torrent window.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include <libtorrent/fwd.hpp>
#include <libtorrent/sha1_hash.hpp>

#include "dht/DHTTypes.h"
#include "extensions/DhtPortPlugin.h"
#include "host/DestinationLookup.h"
#include "host/GeoIPDatenbank.h"
#include "host/PeerStore.h"
#include "host/PreloadedFiles.h"
#include "platform/PowerInhibitor.h"
#include "platform/TrayIcon.h"
#include "host/TimerRules.h"
#include "host/Platsch.h"
#include "host/TorrentListe.h"
#include "host/TorrentSettings.h"
#include "host/TrackerErrorLines.h"
#include "host/UpdateCheck.h"
#include "gui/TrelvanixFenster.h"
#include "host/TrelvanixMessages.h"

class CDatenbankVerbindung;
class CTorrentDiagramm;
struct SDatenbankTorrent;
class CTorrentDownloadWorker;
class CUPnPWorker;
namespace TrelvanixDHT {
class CDHTService;
}
namespace TrelvanixExtension {
class extension_alert;
class extension_alert_queue;
class extension_names_plugin;
class peer_guard_plugin;
class session_chat_plugin;
class STXDBAbfrageSessionPlugin;
} // namespace TrelvanixExtension

// The session figures the timer shows, from the session's statistics counters.
struct SSessionFigures {
    double uploadRate = 0, downloadRate = 0;               // bytes/s with protocol overhead
    double payloadUploadRate = 0, payloadDownloadRate = 0; // bytes/s
    std::uint64_t totalPayloadDownload = 0, totalPayloadUpload = 0;
    int numPeers = 0;
    bool hasIncomingConnections = false;
};

class CTorrentAnzeige : public TrelvanixGrafik::CTrelvanixFenster {
public:
    using SSettings = STorrentAnzeigeSettings;

    CTorrentAnzeige();
    ~CTorrentAnzeige() override;

    void LoadSettings();
    void ApplySettings();
    // After OK of the options dialog: re-reads and re-applies the settings
    // (limits, ports, DHT, encryption, proxies, LSD), pauses every torrent
    // when "AutoManaged" changed, sets the active limits, starts queued
    // torrents and logs which values read once per run changed.
    void ApplyOptions(bool autoManagedBefore);
    bool IsOptionsDialogOpen() const { return m_bOptionsOpen; }

    // The session (created by the creation handler).
    BOOL CreateSession();
    void ApplySessionSettings();
    void ProcessAlerts();
    libtorrent::session* Session() const { return m_pSession.get(); }

    // The program's own DHT node (null while it does not run) and the copy
    // of its statistics the timer keeps.
    TrelvanixDHT::CDHTService* DHTService() const { return m_pDHTService.get(); }
    const TrelvanixDHT::SDHTStatistics& DHTStatistics() const { return m_DHTStatistics; }
    // The program's extensions: peer chat, and the names peers announce.
    const std::shared_ptr<TrelvanixExtension::session_chat_plugin>& ChatPlugin() const {
        return m_pChatPlugin;
    }
    const std::shared_ptr<TrelvanixExtension::extension_names_plugin>& ExtensionNames() const {
        return m_pExtensionNames;
    }
    // The database query extension (made with the session; it takes part
    // in the peers' connections only while "TX DB" is on).
    const std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin>& DBQueryPlugin() const {
        return m_pDBQueryPlugin;
    }

    // The IP filter and its file.
    bool LoadIpFilter(const CStringW& path);
    bool LoadIpFilterFile(const CStringW& path);
    void SaveIpFilter(const CStringW& path);
    void SaveIpFilterFile(const CStringW& path);
    const libtorrent::ip_filter* IpFilter() const { return m_pIpFilter.get(); }

    // Loading and saving the torrents.
    bool LoadTorrents(const CStringW& queuePath);
    bool SaveSessionState();
    // Ends what reaches the session from other threads (the UPnP worker,
    // the database query extension's worker), then deletes the session.
    // Every end of the session goes this way.
    void ReleaseSession();
    // The engine's peer log is asked for while the own DHT node has its
    // socket (a busy port opens later), and while a torrent may answer v2
    // hash requests: the peer guard looks at the backlog of a peer that
    // asks for hashes at each request's log line, before the engine answers
    // the next. Switched at every timer run, and on as a torrent that may
    // answer them is added (before it starts).
    void FollowPeerLog();
    void PeerLogForAdded(const CTorrentDiagramm& window);
    bool PeerLogWanted() const;
    // The figures of the last statistics the session reported.
    const SSessionFigures& SessionFigures() const { return m_Figures; }
    const CRateCurves& RateCurves() const { return m_Curves; }
    const CStringW& InfoText() const { return m_strInfoText; }
    const CStringW& StatusText() const { return m_strStatusText; }
    const CStringW& TrayTip() const { return m_strTrayTip; }
    int BalancedUploadLimit() const { return m_nBalancedUploadLimit; }

    // Adding torrents.
    bool AddTorrentFile(const CStringW& path, bool deleteSource);
    // A magnet link (the folder is chosen as for a file) or a typed info hash
    // with a tracker address and a save folder given as a full path or from
    // "~/" (TypedSaveFolder); a refused folder sets problem to why.
    void AddMagnetLink(const CStringW& link);
    bool AddTorrentHash(const CStringW& hashText, const CStringW& tracker, const CStringW& saveFolder,
                        CStringW* problem = nullptr);
    // As AddTorrentHash; a refusal is shown as "Failed to add Torrent: " + the
    // hash text, and on a second line why the folder was refused.
    void AddTorrentHashAndReport(const CStringW& hashText, const CStringW& tracker,
                                 const CStringW& saveFolder);
    // The UPnP port-mapping worker.
    void StartUPnPWorker();
    void StopUPnPWorker();
    bool RestartUPnPWorker();
    bool IsUPnPWorkerRunning() const;
    CStringW GetUPnPExternalAddress() const;
    // Cancels the running downloads of .torrent files; false when one still
    // runs after ms.
    bool CancelDownloads(DWORD ms);
    bool ChooseDestination(const CStringW& name, const libtorrent::torrent_info* torrent);
    // Places the torrent windows (switched: the view was just changed).
    void ArrangeTorrentWindows(bool switched = false);
    // Gives a new torrent window the size the arrangement will give it, so
    // that its first layout happens now: arranging thousands of restored
    // windows then only moves them.
    void SizeForArrangement(CTorrentDiagramm* window);
    void DrawRateCurves(CDC* dc);
    // Non-client messages of the skinned frame.
    LRESULT OnNcHitTest(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcLButtonDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcRButtonDown(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcMouseMove(WPARAM wParam, LPARAM lParam);
    LRESULT OnNcLButtonUp(WPARAM wParam, LPARAM lParam);
    void StartQueuedTorrents(CTorrentDiagramm* skip);

    // The text the frame shows as the title.
    void SetTitleText(const CStringW& title);
    const CStringW& TitleText() const { return m_strTitle; }

    CTorrentListe& TorrentListe() { return m_TorrentListe; }
    const CGeoIPDatenbank& GeoIP() const { return m_GeoIP; }

    // Logging (user-interface thread only; other threads post TXM_LOG_LINE).
    void AddLogLine(const CStringW& text);
    void WriteMainLogLine(const CStringW& line);
    void LogFinishedDownload(const CStringW& text);
    void WriteDownloadsLogLine(const CStringW& text);
    void DrawLogLines(CDC* dc);

    const SSettings& Settings() const { return m_Settings; }
    const STorrentDefaults& TorrentDefaults() const { return m_TorrentDefaults; }
    const CStringW& MainLogPath() const { return m_strMainLogFile; }
    const std::deque<CStringW>& RecentLogLines() const { return m_RecentLogLines; }
    const CStringW& LastLogLine() const { return m_strLastLogLine; }
    int RunningTorrents() const { return m_nRunningTorrents; }
    // The saved torrents of the start are all listed (the load has ended).
    bool SavedTorrentsLoaded() const { return m_bTorrentsLoaded && !m_pLoadSteps; }
    // What waits for the end of the load: the torrents' alerts, kept up to
    // kMaxHeldAlertChars characters (their texts and trackers, and a share
    // for each record) and counted beyond, and the newest status of each
    // torrent.
    static constexpr size_t kMaxHeldAlertChars = size_t(1) << 20;
    struct SHeldForLoad {
        size_t alerts = 0, chars = 0, statuses = 0;
        unsigned dropped = 0;
    };
    SHeldForLoad HeldForLoad() const;
    // Tracker failures waiting for the tracker's other announces to end.
    size_t WaitingTrackerFailures() const;
    bool IsSleepInhibited() const { return m_PowerInhibitor.IsHeld(); }
    // What the last decision on sleep said (the lock is held only where
    // the system has one): the program is busy and refuses to sleep.
    bool RefusesSleep() const { return m_bRefusesSleep; }
    bool ClosedCleanly() const { return m_bCleanShutdown; }
    // The database link (null without "Use Database" or when it failed).
    CDatenbankVerbindung* DatabaseLink() const { return m_pDatenbank; }
    // The worker that stores what stopped torrents leave (null without the link).
    const CPeerStore* PeerStore() const { return m_pPeerStore.get(); }

    // Message handlers.
    LRESULT OnAddTorrentFile(WPARAM wParam, LPARAM lParam);
    LRESULT OnDownloadTorrentUrl(WPARAM wParam, LPARAM lParam);
    LRESULT OnHostLookupDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnTrayNotify(WPARAM wParam, LPARAM lParam);
    LRESULT OnBanPeerIp(WPARAM wParam, LPARAM lParam);
    LRESULT OnBanPeerRange(WPARAM wParam, LPARAM lParam);
    LRESULT OnLoadTorrents(WPARAM wParam, LPARAM lParam);
    LRESULT OnLoadTorrentFromDb(WPARAM wParam, LPARAM lParam);
    LRESULT OnArrangeWindows(WPARAM wParam, LPARAM lParam);
    LRESULT OnRemoveTorrent(WPARAM wParam, LPARAM lParam);
    LRESULT OnTorrentStopped(WPARAM wParam, LPARAM lParam);
    LRESULT OnTorrentStarted(WPARAM wParam, LPARAM lParam);
    LRESULT OnLogLine(WPARAM wParam, LPARAM lParam);
    LRESULT OnAlertsWaiting(WPARAM wParam, LPARAM lParam);
    // TXM_METADATA_ARRIVED: a torrent window's step saw its metadata.
    LRESULT OnMetadataArrived(WPARAM wParam, LPARAM lParam);
    LRESULT OnTaskbarCreated(WPARAM wParam, LPARAM lParam);
    LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam);

protected:
    void OnTimer(UINT_PTR id) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnClose() override;
    void OnPaint() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;
    void OnSize(UINT type, int cx, int cy) override;
    void OnVScroll(UINT code, UINT position, CWnd* bar) override;
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point) override;
    void OnMouseMove(UINT flags, CPoint point) override;
    void OnLButtonDown(UINT flags, CPoint point) override;
    void OnLButtonDblClk(UINT flags, CPoint point) override;
    // Minimising: to the tray when there is one, else the window iconifies.
    void MinimizeToTray();
    void LeaveTray();
    void OpenHomepage();

public:
    bool IsHiddenInTray() const { return m_bHiddenInTray; }
    const CTrayIcon& TrayIcon() const { return m_TrayIcon; }
    void AddTrayIcon(const CStringW& tip);
    void RemoveTrayIcon();
    void SetTrayTip(const CStringW& text);

protected:
    void ScrollTo(int thumb);
    void OnRButtonDown(UINT flags, CPoint point) override;

public:
    // The main menu's commands.
    enum : UINT {
        IDC_ADD_TORRENT_FILE = 1,
        IDC_ADD_TORRENT_HASH = 2,
        IDC_MAKE_TORRENT = 3,
        IDC_OPTIONS = 4,
        IDC_CLEAR_BANS = 5,
        IDC_CHECK_UPDATE = 6,
        IDC_PAUSE_ALL = 7,
        IDC_DIAGRAM = 8,
        IDC_VIEW = 9,
        IDC_ADD_TORRENT_URL = 10,
        IDC_LOCAL_DB_QUERY = 11,
        IDC_PEER_DB_QUERY = 12,
        IDC_SHOW_LOG = 13,
        IDC_DHT_STATUS = 14,
    };
    void OnAddTorrentFileCommand();
    void OnAddTorrentHashCommand();
    void OnAddTorrentUrlCommand();
    void OnMakeTorrentCommand();
    void OnPauseAllCommand();
    void OnOptionsCommand();
    void OnClearBansCommand();
    void OnDiagramCommand();
    void OnViewCommand();
    void OnLocalDbQueryCommand();
    void OnPeerDbQueryCommand();
    void OnCheckUpdateCommand();
    // Asks the maker's version file whether a newer build exists (answer in the log).
    void CheckForUpdate();
    const CUpdateCheck& UpdateCheck() const { return m_UpdateCheck; }
    void OnShowLogCommand();
    void OnDhtStatusCommand();

protected:

    // Holds the sleep inhibitor exactly while a suspend would be refused.
    void UpdateSleepInhibitor();
    // Runs the options dialog modally on the destination list file; IDOK or
    // IDCANCEL.
    virtual INT_PTR RunOptionsDialog(const CStringW& destinationsFile);
    // Makes the program's own DHT node (not yet started).
    virtual std::unique_ptr<TrelvanixDHT::CDHTService> MakeDHTService();
    // A new torrent window (its window not yet created) in this window's
    // colour scheme, font and base colour, with the database link, the
    // extensions and the gauges' full scales.
    CTorrentDiagramm* NewTorrentWindow(const CStringW& fileName);

    DECLARE_MESSAGE_MAP()

private:
    // Logs once per run that this engine version has no such setting.
    void LogIgnoredSettings(const std::vector<std::wstring>& names);
    // An alert's line: the main log, and the torrent window's log when there is one.
    void LogAlert(const CStringW& text, CTorrentDiagramm* window);
    void OnSessionStats(const libtorrent::session_stats_alert& alert);
    // The timer's steps (TorrentAnzeigeTimer.cpp).
    SSessionFigures TakeSessionFigures();
    void RefreshListenLine(const SSessionFigures& s);
    void ReactToExternalAddress(const CStringW& external);
    void ReadDHTStatistics();
    void BalanceAndShowRates(const SSessionFigures& s, double uploadTotal, double downloadTotal);
    void ReannounceWhenIdle(int numPeers);
    void UpdateStatusAndTitle(STitleParts& title);
    // Gives each torrent window its status from the run's bulk report.
    void DeliverStatus(const std::vector<libtorrent::torrent_status>& statuses);
    // The events of the program's own extensions, beside the library's alerts.
    void ProcessExtensionAlerts();
    // A PORT message of a peer, for the own DHT node.
    void OnPeerLog(const libtorrent::peer_log_alert& log);
    // The metadata step of a window whose torrent's metadata arrived (once,
    // whether the alert or the window's step noticed it first).
    void TakeMetadata(CTorrentDiagramm& w);
    // The peers the engine banned, as the guard saw them (the ban alert may
    // have been dropped), into the IP filter; the session gets the filter
    // once when any was new. The timer's run.
    void BanGuardedPeers();
    void HandleExtensionAlert(const TrelvanixExtension::extension_alert& alert);
    // Adds the program's plugins and the library's, as the settings say.
    void AddExtensions();
    // Starts the own DHT node on the DHT port, or moves it to a new one.
    void ApplyDHTSettings(unsigned listenPort);
    // The own DHT node forgets the window's torrent.
    void RemoveFromDHTNode(CTorrentDiagramm* window);
    // Before a removal writes the rows of the window's torrent: the records
    // of its stops on the worker (CPeerStore::Settle), a wait past the
    // bound logged.
    void SettleStopRecords(CTorrentDiagramm* window, bool removalWritesState);
    // What the close takes at most for saving the torrents: the stop
    // records still queued and the resume data together.
    static constexpr DWORD kCloseSaveMs = 60000;

    // Adding a .torrent file, step by step; a step that fails has said why.
    struct SAddition;
    bool CopyTorrentFile(SAddition& add);
    bool CreateTorrentWindow(SAddition& add);
    bool DecodeTorrentFile(SAddition& add);
    bool ChooseTorrentDestination(SAddition& add);
    bool AddToSession(SAddition& add);
    CTorrentDiagramm* ListAddedWindow(SAddition& add);
    // Takes the new window away again (from the list, when listed).
    void DropAddedWindow(SAddition& add, bool deleteStoredData = false);
    void StartAddedTorrent(CTorrentDiagramm& window, SAddition& add);
    // Takes back what a given-up add created, and only that.
    void UndoAddition(SAddition& add);
    // Whether a listed torrent or a queue-file section has the info hash.
    // Whether a torrent of that hash is kept already (listed in another
    // window than except, or in the queue file).
    bool IsStoredTorrent(const std::string& hash, const CTorrentDiagramm* except = nullptr);
    // Adding without metadata: the window, the duplicate check, the session.
    CTorrentDiagramm* CreateIntakeWindow(const CStringW& fileName);
    bool RaiseListedTorrent(const libtorrent::sha1_hash& hash);
    // autoManaged: the torrent is added automatically managed (a magnet
    // link's always, a typed hash's as "AutoManaged" says).
    bool AddIntakeTorrent(CTorrentDiagramm* window, libtorrent::add_torrent_params params,
                          const libtorrent::sha1_hash& hash, const wchar_t* failure, bool autoManaged);
    void StartAddedTorrent(CTorrentDiagramm* window);

    // The window, when it is (still) one of the list's.
    CTorrentDiagramm* ListedWindow(LPARAM lParam);
    void RestoreCommonSteps(CTorrentDiagramm* window);
    // Each listed window's queue priority (automatically managed torrents).
    void ApplyQueuePriorities();
    // Loading the data folder's saved torrents in steps (wParam
    // kLoadInSteps of TXM_LOAD_TORRENTS), each holding the window thread for
    // about kLoadStepMs. Begin: false when there is nothing to load. Step:
    // true once the load has ended (with `all`, every remaining step runs,
    // waiting for the engine).
    struct SLoadSteps;
    struct SLoadStepsEnd {
        void operator()(SLoadSteps* steps) const;
    };
    static constexpr WPARAM kLoadInSteps = 1;
    static constexpr DWORD kLoadStepMs = 10;
    bool BeginFolderLoad(const CStringW& queuePath);
    bool LoadStep(bool all);
    void RestoreSavedTorrent(SLoadSteps& steps, const std::string& file);
    // Hands each restored window the handle of its torrent from the engine's
    // answer; a window whose torrent was not added, or is held by a listed
    // window already, is deleted (its entry set to null).
    void GiveRestoredHandles(SLoadSteps& steps, std::vector<libtorrent::torrent_status> answer);
    // The end of the load at start: the windows placed.
    void ShowLoadedTorrents();
    // A load under way runs to its end now: before every command that adds
    // torrents or changes all of them (an add, "Pause All", the options),
    // and before the close.
    void FinishLoadingSavedTorrents();
    std::unique_ptr<SLoadSteps, SLoadStepsEnd> m_pLoadSteps;
    bool m_bLoadCompleted = false;
    // The listen port the last settings opened.
    unsigned m_nListenPort = 0;
    // The database link (TorrentAnzeigeDatenbank.cpp): made at start when
    // "Use Database" is on; an unreachable server is logged and the run
    // keeps its torrents in the data folder.
    void ConnectDatabase();
    void CloseDatabase();
    CTorrentDiagramm* NewRestoredWindow(const CStringW& fileName);
    bool LoadTorrentsFromDatabase();
    CTorrentDiagramm* LoadTorrentFromDatabaseRow(const SDatenbankTorrent& rows);
    bool LoadIpFilterFromDatabase();
    bool SaveIpFilterToDatabase();

    SSettings m_Settings;
    STorrentDefaults m_TorrentDefaults;
    CStringW m_strMainLogFile;
    int m_nRunningTorrents = 0;
    std::deque<CStringW> m_RecentLogLines;
    int m_nGaugeAreaBottom = 0; // the log lines are drawn below it
    CStringW m_strLastLogLine;
    CPowerInhibitor m_PowerInhibitor;
    bool m_bRefusesSleep = false;
    bool m_bPeerLogOn = false; // the session's alert mask asks for the peer log
    // The engine changed a torrent's state: sleep is decided again after
    // the alerts of this run.
    bool m_bSleepDecisionDue = false;
    bool m_bTorrentsLoaded = false;
    bool m_bOptionsOpen = false;

    CTorrentListe m_TorrentListe;
    CPlatsch m_DropTarget;
    CTrayIcon m_TrayIcon;
    bool m_bHiddenInTray = false;
    std::unique_ptr<libtorrent::ip_filter> m_pIpFilter;
    std::unique_ptr<libtorrent::session> m_pSession;
    std::unique_ptr<CTorrentDownloadWorker> m_pDownloads;
    std::unique_ptr<CUPnPWorker> m_pUPnPWorker;
    CUpdateCheck m_UpdateCheck; // the version check's worker
    CDatenbankVerbindung* m_pDatenbank = nullptr; // the database link joins with the database's torrent store
    CDestinationLookups m_DestinationLookups; // the save-folder browser's, on the link
    std::unique_ptr<CPeerStore> m_pPeerStore; // what stopped torrents leave, while the link exists
    std::shared_ptr<TrelvanixExtension::extension_alert_queue> m_pExtensionAlerts;
    std::shared_ptr<TrelvanixExtension::session_chat_plugin> m_pChatPlugin;
    std::shared_ptr<TrelvanixExtension::extension_names_plugin> m_pExtensionNames;
    std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> m_pDBQueryPlugin;
    std::shared_ptr<TrelvanixExtension::peer_guard_plugin> m_pPeerGuard;
    TrelvanixExtension::dht_port_receiver m_DhtPortReceiver;
    CDroppedAlertsLine m_DroppedAlerts;
    CTrackerErrorLines m_TrackerErrorLines;
    std::unique_ptr<TrelvanixDHT::CDHTService> m_pDHTService;
    TrelvanixDHT::SDHTStatistics m_DHTStatistics;
    bool m_bLibraryDhtRunning = false;
    // Handles alerts for at most budgetMs (0: all); what is left waits for
    // the next run, which a posted TXM_ALERTS_WAITING brings.
    void ProcessAlerts(DWORD budgetMs);
    void HandleAlert(libtorrent::alert* alert);
    // The alerts a bounded run left, before something else pops the queue.
    void HandleLeftoverAlerts();
    // Hands the filter to the session when the session's own bans changed
    // it since (once per alert run: each hand-over copies the whole filter).
    void HandOverIpFilter();
    bool m_bIpFilterChanged = false;
    std::vector<libtorrent::alert*> m_PendingAlerts;
    size_t m_nNextAlert = 0;
    static constexpr DWORD kAlertRunMs = 10;
    // ProcessAlerts runs; a second call from a nested message loop waits.
    bool m_bProcessingAlerts = false;
    bool m_bAlertsWaiting = false;
    // While the saved torrents load in steps, a restored torrent's window is
    // listed only at the load's end: the torrents' alerts and statuses wait
    // for it here (bounded), with the events of the program's extensions and
    // the sleep decision; the rest (the peers' PORT messages in the peer log
    // above all) is handled as it comes. The load's end runs what waited.
    struct STorrentAlert;
    struct SHeldAlerts;
    struct SHeldAlertsEnd {
        void operator()(SHeldAlerts* held) const;
    };
    std::unique_ptr<SHeldAlerts, SHeldAlertsEnd> m_pHeldAlerts;
    bool m_bAlertsHeldForLoad = false;
    void HoldForLoad(STorrentAlert&& alert);
    void HoldForLoad(const std::vector<libtorrent::torrent_status>& statuses);
    // Handles what waited for the load's end, first of all; false when the
    // budget (from start, 0: none) ran out before the end, or a test held
    // the run (run: an alert run's, not the close's, which takes all).
    bool HandleHeldAlerts(DWORD start, DWORD budgetMs, bool run = true);
    void HandleTorrentAlert(const STorrentAlert& alert);
    // Tracker failures of one local address and protocol version while
    // another announce of the tracker is under way: what that one gets
    // decides whether they are a line (judged at the timer's runs, and not
    // while the saved torrents load).
    struct SWaitingTrackerFailures;
    struct SWaitingTrackerFailuresEnd {
        void operator()(SWaitingTrackerFailures* waiting) const;
    };
    std::unique_ptr<SWaitingTrackerFailures, SWaitingTrackerFailuresEnd> m_pWaitingTrackerFailures;
    // A tracker error's alert, with what it is judged by.
    struct STrackerFailure;
    // True when the failure makes a line now.
    bool JudgeTrackerFailure(STrackerFailure&& failure);
    void JudgeWaitingTrackerFailures();
    // The engine's account of a torrent's trackers, asked for once per run
    // of alerts (a look copies every tracker of the torrent).
    const std::vector<libtorrent::announce_entry>& TrackersOf(const libtorrent::torrent_handle& handle);
    std::unordered_map<libtorrent::torrent_handle, std::vector<libtorrent::announce_entry>> m_TrackerLooks;
    // The engine's notices run the alert loop at most once per gap; a
    // notice inside the gap sets the timer for its end.
    static constexpr DWORD kAlertRunGapMs = 20;
    UINT_PTR AlertTimerId() const { return reinterpret_cast<UINT_PTR>(this) + 1; }
    void OnAlertTimer();
    bool m_bAlertRunDue = false;
    DWORD m_dwLastAlertRun = 0;
    UINT_PTR m_nTimerId = 0;
    int m_nBalancedUploadLimit = 4096;
    CGeoIPDatenbank m_GeoIP;
    // The saved torrents' files, read while the session starts.
    CPreloadedFiles m_PreloadedFiles;
    std::set<std::wstring> m_IgnoredSettingsLogged;

    // Timer state.
    STimerCounters m_TimerCounters; // never reset: the blocks keep their phase
    CStringW m_strLastExternalAddress;
    DWORD m_nLastForcedReannounce = 0;
    SSessionFigures m_Figures;
    double m_dStatsTime = 0; // seconds of the last statistics
    std::uint64_t m_nStatsSent = 0, m_nStatsReceived = 0, m_nStatsSentPayload = 0, m_nStatsReceivedPayload = 0;
    CRateCurves m_Curves;
    CStringW m_strTrayTip;
    double m_RateBars[8] = {};
    bool m_bLedIncoming = false, m_bLedDht = false;
    // Set by the saving close when every torrent was saved: only then the
    // next run trusts the resume data.
    bool m_bCleanShutdown = false;
};
