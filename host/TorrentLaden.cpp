// The main window's timer, loading the saved torrents at start, the
// torrent windows' reports, and the ordered close.
#include <algorithm>
#include <filesystem>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/Sync.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/UPnPWorker.h"
#include "host/TorrentNames.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;

// Listen and peer info is refreshed when this reaches 0, after which it is set back to 10.
// Starting at 0, the first run refreshes, and then every eleventh run does.
int CTorrentAnzeige::s_nListenCounter = 0;
// Decremented before the test, so starting at 6 the sixth run reaches 0. That run balances the
// upload limit, updates the bars and repaints the curves; the cycle then restarts at 6.
int CTorrentAnzeige::s_nCurveCounter = 6;

namespace {

// Counter indices are looked up by name once. find_metric_idx gives -1 for an unknown name, and
// the range check in OnSessionStats turns that into 0.
struct SMetricIndices {
    int sent = lt::find_metric_idx("net.sent_bytes");
    int sentOverhead = lt::find_metric_idx("net.sent_ip_overhead_bytes");
    int received = lt::find_metric_idx("net.recv_bytes");
    int receivedOverhead = lt::find_metric_idx("net.recv_ip_overhead_bytes");
    int sentPayload = lt::find_metric_idx("net.sent_payload_bytes");
    int receivedPayload = lt::find_metric_idx("net.recv_payload_bytes");
    int peers = lt::find_metric_idx("peer.num_peers_connected");
    int incoming = lt::find_metric_idx("net.has_incoming_connections");
};

// A function-local static, built on first use, so the name lookups run only once.
const SMetricIndices& Metrics() {
    static const SMetricIndices m;
    return m;
}

// Seconds since the clock's epoch as a double; only differences between two results are used.
double Seconds(lt::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

} // namespace

// ---- timer ---------------------------------------------------------------------------

void CTorrentAnzeige::OnSessionStats(const lt::session_stats_alert& alert) {
    // Turns the session's cumulative byte counters into rates by comparing them with the previous
    // sample stored in the m_nStats members and m_dStatsTime. The totals and peer figures are
    // copied as they are.
    const SMetricIndices& m = Metrics();
    auto counters = alert.counters();
    // An index outside the counter array (including -1) reads as 0.
    auto value = [&](int i) { return i >= 0 && i < int(counters.size()) ? std::uint64_t(counters[i]) : 0ull; };
    std::uint64_t sent = value(m.sent) + value(m.sentOverhead);
    std::uint64_t received = value(m.received) + value(m.receivedOverhead);
    std::uint64_t sentPayload = value(m.sentPayload), receivedPayload = value(m.receivedPayload);
    double now = Seconds(alert.timestamp());
    double dt = now - m_dStatsTime;
    // Sending 1,000,000 bytes in 2 s gives 500,000 B/s. std::min turns a counter that went
    // backwards into 0 instead of an unsigned wrap. A sample less than 0.05 s after the last keeps
    // both the old rates and the old baseline.
    if (m_dStatsTime > 0 && dt > 0.05) {
        m_Figures.uploadRate = double(sent - std::min(sent, m_nStatsSent)) / dt;
        m_Figures.downloadRate = double(received - std::min(received, m_nStatsReceived)) / dt;
        m_Figures.payloadUploadRate = double(sentPayload - std::min(sentPayload, m_nStatsSentPayload)) / dt;
        m_Figures.payloadDownloadRate =
            double(receivedPayload - std::min(receivedPayload, m_nStatsReceivedPayload)) / dt;
    }
    // The first sample only sets the baseline; rates start with the second.
    if (m_dStatsTime == 0 || dt > 0.05) {
        m_dStatsTime = now;
        m_nStatsSent = sent;
        m_nStatsReceived = received;
        m_nStatsSentPayload = sentPayload;
        m_nStatsReceivedPayload = receivedPayload;
    }
    m_Figures.totalPayloadDownload = receivedPayload;
    m_Figures.totalPayloadUpload = sentPayload;
    m_Figures.numPeers = int(value(m.peers));
    m_Figures.hasIncomingConnections = value(m.incoming) != 0;
}

// The timer id is the object's address, and any other id goes to Default. The timer is killed
// first and armed again at the end with the current interval, so runs never overlap. A changed
// interval applies from the next run, and an exception still re-arms.
void CTorrentAnzeige::OnTimer(UINT_PTR id) {
    if (id != reinterpret_cast<UINT_PTR>(this)) {
        Default();
        return;
    }
    KillTimer(m_nTimerId);
    STitleParts title;
    title.autoManaged = m_Settings.bAutoManaged;
    title.running = m_nRunningTorrents;
    title.maxActive = m_Settings.nMaxActiveTorrent;
    try {
        SSessionFigures s;
        if (m_pSession) {
            // Alerts are processed before new stats are posted, so s holds the figures from an
            // earlier run's stats alert. With no session, s keeps its default figures.
            ProcessAlerts();
            // The figures come with the next run's alerts.
            m_pSession->post_session_stats();
            s = m_Figures;
        }
        if (s_nListenCounter == 0) {
            s_nListenCounter = 10;
            // The port reads 0 when no session exists.
            const unsigned listenPort = m_pSession ? unsigned(m_pSession->listen_port()) : 0u;
            CStringW external;
            CStringW info;
            if (IsUPnPWorkerRunning()) {
                external = GetUPnPExternalAddress();
                info.Format(L"Listening on external %s:%u", external.GetString(), listenPort);
            } else {
                info.Format(L"Listening on local port %u", listenPort);
            }
            CStringW peers;
            peers.Format(L" Peers: %u", unsigned(s.numPeers));
            info += peers;
            if (info != m_strInfoText) {
                m_strInfoText = info;
                Invalidate(FALSE);
            }
            if (external != m_strLastExternalAddress) {
                m_strLastExternalAddress = external;
                AddLogLine(L"Ip address change to " + external);
                if (!external.IsEmpty() && external != L"0.0.0.0") {
                    if (m_Settings.bUPnPPortForwarding) RestartUPnPWorker();
                    if (m_pDHTService) m_pDHTService->SetExternalAddress(external);
                    // At most one forced reannounce every 30 s (30000 ms). The DWORD subtraction
                    // stays correct across timeGetTime wraparound. The timestamp is updated even
                    // when ReannounceAll returns false.
                    if (DWORD(timeGetTime() - m_nLastForcedReannounce) > 30000) {
                        if (m_TorrentListe.ReannounceAll())
                            AddLogLine(L"Ip address change to " + external + L" - reannounce enforced");
                        m_nLastForcedReannounce = timeGetTime();
                    }
                }
            }
        } else {
            --s_nListenCounter;
        }

        // The program's own DHT node's traffic counts into the totals.
        if (m_pDHTService) {
            m_pDHTService->GetStatistics(m_DHTStatistics);
        } else {
            // Only the rates are zeroed. query_seen and the info hash counts keep whatever
            // m_DHTStatistics held before.
            m_DHTStatistics.upload_rate = m_DHTStatistics.download_rate = 0;
            m_DHTStatistics.messages_sent_per_second = m_DHTStatistics.messages_received_per_second = 0;
        }
        const double dhtUpload = m_DHTStatistics.upload_rate, dhtDownload = m_DHTStatistics.download_rate;
        double uploadTotal = s.uploadRate + dhtUpload;
        double downloadTotal = s.downloadRate + dhtDownload;

        bool sixth = false;
        if (--s_nCurveCounter <= 0) {
            s_nCurveCounter = 6;
            sixth = true;
            int limit = m_TorrentDefaults.nSessionUploadLimit;
            int balanced = BalanceUploadLimit(limit, m_nBalancedUploadLimit, uploadTotal);
            // New settings go to the session only when the balanced value changed; with no
            // session, m_nBalancedUploadLimit stays unchanged and is recomputed next time.
            if (balanced != m_nBalancedUploadLimit && m_pSession) {
                m_nBalancedUploadLimit = balanced;
                lt::settings_pack pack;
                pack.set_int(lt::settings_pack::upload_rate_limit, balanced);
                m_pSession->apply_settings(std::move(pack));
            }
            // The values come in pairs of measured value and limit: payload and total upload
            // against the upload limit, the same for download, then connected peers against the
            // maximum connections.
            double bars[8] = {s.payloadUploadRate,
                              uploadTotal,
                              double(limit),
                              s.payloadDownloadRate,
                              downloadTotal,
                              double(m_TorrentDefaults.nSessionDownloadLimit),
                              double(s.numPeers),
                              double(unsigned(m_Settings.nMaxConnections))};
            // The skinned frame draws these bars and lamps.
            std::copy(bars, bars + 8, m_RateBars);
            m_bLedIncoming = s.hasIncomingConnections;
            m_bLedDht = m_DHTStatistics.query_seen != 0;
        }
        if (m_Settings.bShowDiagram) {
            float values[CRateCurves::Count] = {float(s.numPeers), float(uploadTotal), float(downloadTotal),
                                                float(dhtUpload), float(dhtDownload)};
            // Every run adds a point; sixth marks the run that also repaints.
            m_Curves.AddRun(values, sixth);
            if (sixth) Invalidate(FALSE);
        }
        // While the peer count reads 0, including with no session, at most one forced reannounce
        // happens per 30 minutes (1800000 ms). It shares its timestamp with the reannounce after
        // an address change.
        if (s.numPeers == 0 && DWORD(timeGetTime() - m_nLastForcedReannounce) > 1800000) {
            if (m_TorrentListe.ReannounceAll()) AddLogLine(L"0 peers - reannounce enforced");
            m_nLastForcedReannounce = timeGetTime();
        }
        title.hasSession = m_pSession != nullptr;
        title.totalPayloadDownload = s.totalPayloadDownload;
        title.totalPayloadUpload = s.totalPayloadUpload;
        title.running = m_nRunningTorrents;

        // The tray tip is rebuilt only when the last log line changed and is not empty. At this
        // point title lacks the database and DHT fields set below.
        if (m_strLastLogLine != m_strStatusText) {
            m_strStatusText = m_strLastLogLine;
            // The skinned frame redraws its status line; the tray shows the tip.
            if (!m_strStatusText.IsEmpty()) m_strTrayTip = MakeTorrentsHead(title) + L"\n" + m_strStatusText;
        }
        // A database link is pinged here once the database module exists.
        title.database = m_pDatenbank != nullptr;
        title.dhtNode = m_pDHTService != nullptr;
        title.dhtInfoHashes = m_DHTStatistics.info_hash_count;
        title.dhtInfoHashCap = m_DHTStatistics.info_hash_cap;
        title.libraryDht = m_bLibraryDhtRunning;
        SetTitleText(MakeMainTitle(title));
    } catch (const std::exception&) {
        // The run ends here; the next one comes all the same.
    }
    m_nTimerId = SetTimer(reinterpret_cast<UINT_PTR>(this), UINT(m_Settings.nIntervall), nullptr);
}

// ---- loading -------------------------------------------------------------------------

LRESULT CTorrentAnzeige::OnLoadTorrents(WPARAM, LPARAM) {
    // Guarded by m_bTorrentsLoaded, so repeated load messages return 1 without loading twice.
    if (m_bTorrentsLoaded) return 1;
    m_bTorrentsLoaded = true;
    AddLogLine(L"Loading the saved torrents");
    LoadTorrents(m_Settings.strDataFolder + L"TorrentQueue.txt");
    ArrangeTorrentWindows();
    Invalidate(TRUE);
    return 1;
}

void CTorrentAnzeige::RestoreCommonSteps(CTorrentDiagramm* w) {
    // State 3 restores the seeding goal from the window's limits: mode 0 a time and mode 1 a
    // ratio; any other mode is only logged.
    if (w->m_nDisplayState == 3) {
        if (w->m_Limits.nSeedingMode == 0)
            w->SetSeedingTime(std::uint32_t(w->m_Limits.nSeedingTime), false);
        else if (w->m_Limits.nSeedingMode == 1)
            w->SetRatioGoal(w->m_Limits.dSeedingRatio, false);
        else
            AddLogLine(L"unknown seeding mode for " + w->GetFileName());
    }
    POINT at{-200, -200};
    w->Create(L"START", &at, this, m_Settings.bSimpleDisplay);
    m_TorrentListe.Add(w);
    // Only windows saved as running (2) or state 3, and not done, are started, under the same
    // limit as a newly added torrent. Windows come in file name order, so earlier names get the
    // free slots first.
    if ((m_Settings.bAutoManaged || unsigned(m_nRunningTorrents) < unsigned(m_Settings.nMaxActiveTorrent)) &&
        (w->m_nDisplayState == 2 || w->m_nDisplayState == 3) && !w->m_bDone) {
        if (w->StartTorrent(false, m_Settings.bAutoManaged))
            ++m_nRunningTorrents;
        else
            AddLogLine(w->GetFileName() + L" failed to start");
    }
    w->m_bAddedPaused = false; // from here on only the engine knows
    // A torrent whose seeding goal was reached keeps its done flag, so it
    // stays stopped across the restart.
    try {
        if (w->m_Handle.is_valid()) w->m_Handle.set_max_uploads(m_Settings.nMaxUploadsPerTorrent);
    } catch (const std::exception&) {
    }
}

// Returns false for a run that keeps nothing (bThisSessionOnly), a folder without .torrent copies,
// or an exception. An unreadable queue file is only logged, and each window restores from whatever
// was loaded.
bool CTorrentAnzeige::LoadTorrents(const CStringW& queuePath) {
    if (m_Settings.bThisSessionOnly) return false;
    try {
        // Every .torrent copy of the data folder (the suffix in any case),
        // in name order.
        std::vector<std::string> files;
        std::error_code ec;
        // The error_code forms are used, so an unreadable folder just ends the loop. Names shorter
        // than 8 characters are skipped, and "A.TORRENT" matches after lowercasing. std::sort
        // compares bytes, so uppercase names come before lowercase ones.
        for (const auto& e : std::filesystem::directory_iterator(PathToNative(m_Settings.strDataFolder), ec)) {
            std::string name = e.path().filename().string();
            if (name.size() < 8 || !e.is_regular_file(ec)) continue;
            std::string suffix = name.substr(name.size() - 8);
            std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
            if (suffix == ".torrent") files.push_back(name);
        }
        if (files.empty()) return false;
        std::sort(files.begin(), files.end());

        CIniFile queue;
        CStringW error;
        if (!queue.Load(queuePath, &error)) AddLogLine(L"The queue file cannot be read: " + error);
        for (const std::string& file : files) {
            auto* w = new CTorrentDiagramm(m_Settings.strDataFolder, Utf8ToWide(file), CStringW(), L"Arial",
                                           0x5A4646);
            w->m_Limits = m_TorrentDefaults;
            w->m_pDatenbank = m_pDatenbank;
            w->m_pChatPlugin = m_pChatPlugin;
            w->m_pDBAbfragePlugin = m_pDBAbfragePlugin;
            w->SetRateFullScales(m_TorrentDefaults.nSessionUploadLimit, m_TorrentDefaults.nSessionDownloadLimit);
            w->m_pSession = m_pSession.get();
            bool restored = false;
            try {
                // A window that fails to restore, or throws, is not listed yet, so it is deleted
                // right here along with the log line.
                restored = w->RestoreFromQueueDocument(queue, m_Settings.bCompleteShutdown);
                w->GetInfoHashHex();
            } catch (const std::exception&) {
                restored = false;
            }
            if (!restored) {
                AddLogLine(L"Could not restore the torrent " + Utf8ToWide(file) + L" (" + w->m_strRestoreError +
                           L"); it is skipped");
                delete w;
                continue;
            }
            RestoreCommonSteps(w);
        }
        // After all windows are listed, each lays itself out again, StartQueuedTorrents fills the
        // remaining slots, and in auto-managed mode the queue priorities are applied.
        for (CTorrentDiagramm* w : m_TorrentListe.Windows()) w->m_bRelayout = true;
        StartQueuedTorrents(nullptr);
        if (m_Settings.bAutoManaged)
            for (CTorrentDiagramm* w : m_TorrentListe.Windows()) w->ApplyQueuePriority();
        return true;
    } catch (const std::exception& e) {
        AddLogLine(L"Loading the saved torrents failed: " + Utf8ToWide(e.what()));
        return false;
    }
}

// ---- the torrent windows' reports -----------------------------------------------------------

CTorrentDiagramm* CTorrentAnzeige::ListedWindow(LPARAM lParam) {
    // The pointer from lParam is used only after it is found in the list; a report from a window
    // that was already removed yields null.
    auto* w = reinterpret_cast<CTorrentDiagramm*>(lParam);
    const auto& list = m_TorrentListe.Windows();
    return std::find(list.begin(), list.end(), w) != list.end() ? w : nullptr;
}

LRESULT CTorrentAnzeige::OnTorrentStarted(WPARAM, LPARAM) {
    // Only counts. The window in lParam is not checked.
    ++m_nRunningTorrents;
    UpdateSleepInhibitor();
    return 1;
}

// The counter drops, never below 0, even when the window is no longer listed. StartQueuedTorrents
// then gets that window, or null.
LRESULT CTorrentAnzeige::OnTorrentStopped(WPARAM wParam, LPARAM lParam) {
    CTorrentDiagramm* w = ListedWindow(lParam);
    if (w) {
        if (!m_Settings.bThisSessionOnly) w->WriteFinalStatus(true, false);
        // A complete torrent needs no more peers from the program's own DHT node.
        if (wParam == 3) RemoveFromDHTNode(w);
        if (wParam == 4) AddLogLine(w->GetFileName() + L" failed");
    }
    if (m_nRunningTorrents > 0) --m_nRunningTorrents;
    StartQueuedTorrents(w);
    UpdateSleepInhibitor();
    return 1;
}

// An invalid handle only unlists the window. Otherwise, paused is read while the window still
// exists, and the final status is written unless the run keeps nothing or the torrent is paused in
// state 3. The handle is copied first, and w is not touched after Remove.
LRESULT CTorrentAnzeige::OnRemoveTorrent(WPARAM, LPARAM lParam) {
    CTorrentDiagramm* w = ListedWindow(lParam);
    if (!w) return 0;
    try {
        if (!w->m_Handle.is_valid()) {
            m_TorrentListe.Remove(w, true);
            ArrangeTorrentWindows();
            OnNcPaint();
            Invalidate(TRUE);
            return 1;
        }
        bool paused = bool(w->m_Handle.flags() & lt::torrent_flags::paused);
        if (!m_Settings.bThisSessionOnly && !(paused && w->m_nDisplayState == 3)) w->WriteFinalStatus(false, true);
        lt::torrent_handle handle = w->m_Handle;
        RemoveFromDHTNode(w);
        m_TorrentListe.Remove(w, true);
        ArrangeTorrentWindows();
        OnNcPaint();
        Invalidate(TRUE);
        if (m_pSession) m_pSession->remove_torrent(handle);
        // A paused torrent is not counted as running, so removing it leaves the counter alone.
        if (m_nRunningTorrents > 0 && !paused) --m_nRunningTorrents;
        StartQueuedTorrents(nullptr);
        UpdateSleepInhibitor();
        return 1;
    } catch (const std::exception&) {
        AddLogLine(L"failed to remove torrent");
        return 0;
    }
}

// ---- close ---------------------------------------------------------------------------------

void CTorrentAnzeige::OnClose() {
    // The window is disabled and the timer killed first, so no timer run or input overlaps the
    // save. Resume data is written before SaveSessionState resets the session; a run that keeps
    // nothing pauses all torrents instead. m_bCleanShutdown is set before DestroyWindow.
    EnableWindow(FALSE);
    KillTimer(m_nTimerId);
    if (m_Settings.bThisSessionOnly) {
        m_TorrentListe.PauseAll();
    } else if (m_TorrentListe.Count() > 0) {
        if (!m_TorrentListe.SaveAllResumeData(m_Settings.strDataFolder + L"TorrentQueue.txt"))
            AddLogLine(L"Not every torrent could be saved");
    }
    SaveSessionState();
    CWinApp& app = *AfxGetApp();
    app.WriteProfileInt(L"Configuration", L"Intervall", m_Settings.nIntervall);
    app.WriteProfileStringW(L"Configuration", L"Torrents", m_Settings.strDataFolder);
    app.WriteProfileStringW(L"Configuration", L"Last Destination", m_Settings.strLastDestination);
    app.WriteProfileInt(L"Configuration", L"Show Diagram", m_Settings.bShowDiagram ? 1 : 0);
    app.WriteProfileInt(L"Configuration", L"Last Priority", m_Settings.nLastPriority);
    app.WriteProfileInt(L"Configuration", L"Simple Display", m_Settings.bSimpleDisplay ? 1 : 0);
    m_bCleanShutdown = true;
    DestroyWindow();
}

void CTorrentAnzeige::RemoveFromDHTNode(CTorrentDiagramm* w) {
    try {
        // Removes the same ProgramInfoHash that AddTorrentFile gives the window, and only while
        // the handle is valid.
        if (m_pDHTService && w->m_Handle.is_valid())
            m_pDHTService->RemoveInfoHash(ProgramInfoHash(w->m_Handle.info_hashes()));
    } catch (const std::exception&) {
        // The torrent is gone already.
    }
}

bool CTorrentAnzeige::SaveSessionState() {
    try {
        // The program's own DHT node takes precedence: its node list is saved, unless the run
        // keeps nothing, and the node is destroyed. Otherwise the library's DHT state goes to
        // lt_dht_state.txt, even in a run that keeps nothing.
        if (m_pDHTService) {
            // The nodes the program's own DHT node knows, for the next start.
            if (!m_Settings.bThisSessionOnly && !m_pDHTService->SaveNodeList(m_Settings.strDataFolder))
                AddLogLine(L"Could not save the DHT node list");
            m_pDHTService.reset();
        } else if (m_pSession && m_bLibraryDhtRunning) {
            lt::session_params state = m_pSession->session_state(lt::session::save_dht_state);
            std::vector<char> bytes = lt::write_session_params_buf(state, lt::session::save_dht_state);
            WriteFileAtomically(m_Settings.strDataFolder + L"lt_dht_state.txt",
                                std::string_view(bytes.data(), bytes.size()));
        }
    } catch (const std::exception&) {
    }
    // Runs even when the DHT step threw. The IP filter is saved after the session is gone, and
    // false is returned only when this block throws.
    try {
        // The UPnP worker removes its port mappings before the session goes.
        StopUPnPWorker();
        m_pSession.reset();
        SaveIpFilter(m_Settings.strDataFolder + L"IpAddress.FilterData");
        m_pIpFilter.reset();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
