// The main window: owns the settings, the logs and (in time) the session
// and every torrent window.
#pragma once

#include <deque>

#include "PowerInhibitor.h"
#include "TorrentSettings.h"
#include "TrelvanixFenster.h"
#include "TrelvanixMessages.h"

class CTorrentAnzeige : public TrelvanixGrafik::CTrelvanixFenster {
public:
    using SSettings = STorrentAnzeigeSettings;

    CTorrentAnzeige();
    ~CTorrentAnzeige() override;

    void LoadSettings();
    void ApplySettings();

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
    int OnCreate(LPCREATESTRUCT cs) override;
    void OnDestroy() override;
    void OnClose() override;
    void OnPaint() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;

    // Holds the sleep inhibitor exactly while a suspend would be refused.
    void UpdateSleepInhibitor();

    DECLARE_MESSAGE_MAP()

private:
    SSettings m_Settings;
    STorrentDefaults m_TorrentDefaults;
    CStringW m_strMainLogFile;
    int m_nRunningTorrents = 0;
    std::deque<CStringW> m_RecentLogLines;
    CStringW m_strLastLogLine;
    CPowerInhibitor m_PowerInhibitor;
    bool m_bTorrentsLoaded = false;
};
