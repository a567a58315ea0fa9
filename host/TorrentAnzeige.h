// The main window: owns the settings, the logs and (in time) the session
// and every torrent window.
#pragma once

#include <array>
#include <deque>
#include <memory>
#include <set>
#include <string>

#include <libtorrent/fwd.hpp>

#include "GeoIPDatenbank.h"
#include "PowerInhibitor.h"
#include "TorrentListe.h"
#include "TorrentSettings.h"
#include "TrelvanixFenster.h"
#include "TrelvanixMessages.h"

class CDatenbankVerbindung;
class CTorrentDiagramm;
namespace TrelvanixDHT {
class CDHTService;
}
namespace TrelvanixExtension {
class session_chat_plugin;
struct STXDBAbfrageSessionPlugin;
} // namespace TrelvanixExtension

class CTorrentAnzeige : public TrelvanixGrafik::CTrelvanixFenster {
public:
    using SSettings = STorrentAnzeigeSettings;

    CTorrentAnzeige();
    ~CTorrentAnzeige() override;

    void LoadSettings();
    void ApplySettings();

    // The session (created by the creation handler).
    BOOL CreateSession();
    void ApplySessionSettings();
    void ProcessAlerts();
    libtorrent::session* Session() const { return m_pSession.get(); }

    // The IP filter and its file.
    bool LoadIpFilter(const CStringW& path);
    bool LoadIpFilterFile(const CStringW& path);
    void SaveIpFilter(const CStringW& path);
    void SaveIpFilterFile(const CStringW& path);
    const libtorrent::ip_filter* IpFilter() const { return m_pIpFilter.get(); }

    // Adding torrents.
    bool AddTorrentFile(const CStringW& path, bool deleteSource);
    bool ChooseDestination(const CStringW& name, const libtorrent::torrent_info* torrent);
    void ArrangeTorrentWindows();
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
    bool IsSleepInhibited() const { return m_PowerInhibitor.IsHeld(); }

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
    LRESULT OnTaskbarCreated(WPARAM wParam, LPARAM lParam);
    LRESULT OnPowerBroadcast(WPARAM wParam, LPARAM lParam);

protected:
    void OnTimer(UINT_PTR id) override;
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnClose() override;
    void OnPaint() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;

    // Holds the sleep inhibitor exactly while a suspend would be refused.
    void UpdateSleepInhibitor();

    DECLARE_MESSAGE_MAP()

private:
    // Logs once per run that this engine version has no such setting.
    void LogIgnoredSettings(const std::vector<std::wstring>& names);
    // An alert's line: the main log, and the torrent window's log when there is one.
    void LogAlert(const CStringW& text, CTorrentDiagramm* window);

    SSettings m_Settings;
    STorrentDefaults m_TorrentDefaults;
    CStringW m_strMainLogFile;
    int m_nRunningTorrents = 0;
    std::deque<CStringW> m_RecentLogLines;
    CStringW m_strLastLogLine;
    CPowerInhibitor m_PowerInhibitor;
    bool m_bTorrentsLoaded = false;

    CTorrentListe m_TorrentListe;
    std::unique_ptr<libtorrent::ip_filter> m_pIpFilter;
    std::unique_ptr<libtorrent::session> m_pSession;
    CDatenbankVerbindung* m_pDatenbank = nullptr; // the database comes with its own issue
    std::shared_ptr<TrelvanixExtension::session_chat_plugin> m_pChatPlugin;
    std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> m_pDBAbfragePlugin;
    TrelvanixDHT::CDHTService* m_pDHTService = nullptr; // the program's own DHT node, once it exists
    bool m_bLibraryDhtRunning = false;
    UINT_PTR m_nTimerId = 0;
    int m_nBalancedUploadLimit = 4096;
    CGeoIPDatenbank m_GeoIP;
    CStringW m_strTitle;
    std::set<std::wstring> m_IgnoredSettingsLogged;
};
