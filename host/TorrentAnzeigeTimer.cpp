// The main window's timer: alerts and session figures, the listen line,
// the external address, upload balancing, rate bars and curves, forced
// reannounces and the title.
#include <algorithm>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>

#include "dht/DHTService.h"
#include "database/DatenbankVerbindung.h"
#include "host/TorrentAnzeige.h"
#include "platform/Sync.h"

namespace lt = libtorrent;

namespace {

// Indices of the counters this file reads from a session_stats_alert, each looked up by its metric
// name; find_metric_idx gives -1 for a name the engine does not know, and the reader in
// OnSessionStats turns any index outside the counter array into a zero.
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

// Built on the first call only; a function-local static is initialised once even if two threads
// get here together.
const SMetricIndices& Metrics() {
    static const SMetricIndices m;
    return m;
}

// Seconds since the clock's epoch, so only the difference between two such values has a meaning.
double Seconds(lt::time_point t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

} // namespace

// Turns the engine's running byte counters into rates by comparing them with the snapshot taken at
// an earlier alert. Example: 1,000,000 bytes sent at 10.0 s and 1,250,000 at 10.5 s give
// (1,250,000 - 1,000,000) / 0.5 = 500,000 bytes per second.
void CTorrentAnzeige::OnSessionStats(const lt::session_stats_alert& alert) {
    const SMetricIndices& m = Metrics();
    auto counters = alert.counters();
    // An index of -1 or past the array's end reads as 0, so a missing metric gives zero rates and
    // totals instead of a bad read.
    auto value = [&](int i) {
        return i >= 0 && i < int(counters.size()) ? std::uint64_t(counters[i]) : 0ull;
    };
    // The full figures add the IP overhead; the payload figures count the torrents' data only.
    std::uint64_t sent = value(m.sent) + value(m.sentOverhead);
    std::uint64_t received = value(m.received) + value(m.receivedOverhead);
    std::uint64_t sentPayload = value(m.sentPayload), receivedPayload = value(m.receivedPayload);
    double now = Seconds(alert.timestamp());
    double dt = now - m_dStatsTime;
    // A snapshot must exist already, and the two alerts must be more than 0.05 s apart; closer
    // alerts keep the last rates rather than dividing by a tiny interval.
    if (m_dStatsTime > 0 && dt > 0.05) {
        // If a counter is below its snapshot, std::min makes the difference 0 instead of letting
        // the unsigned subtraction wrap round.
        m_Figures.uploadRate = double(sent - std::min(sent, m_nStatsSent)) / dt;
        m_Figures.downloadRate = double(received - std::min(received, m_nStatsReceived)) / dt;
        m_Figures.payloadUploadRate = double(sentPayload - std::min(sentPayload, m_nStatsSentPayload)) / dt;
        m_Figures.payloadDownloadRate =
            double(receivedPayload - std::min(receivedPayload, m_nStatsReceivedPayload)) / dt;
    }
    // The snapshot moves only on the first alert or after a long enough interval, so an alert that
    // comes too soon is measured from the older snapshot next time.
    if (m_dStatsTime == 0 || dt > 0.05) {
        m_dStatsTime = now;
        m_nStatsSent = sent;
        m_nStatsReceived = received;
        m_nStatsSentPayload = sentPayload;
        m_nStatsReceivedPayload = receivedPayload;
    }
    // The totals are the counters themselves, not differences, so they are correct even on the
    // first alert.
    m_Figures.totalPayloadDownload = receivedPayload;
    m_Figures.totalPayloadUpload = sentPayload;
    m_Figures.numPeers = int(value(m.peers));
    m_Figures.hasIncomingConnections = value(m.incoming) != 0;
}

// Two timers arrive here: the alert timer, and the main timer whose id is this object's address;
// any other id goes to the default handling.
void CTorrentAnzeige::OnTimer(UINT_PTR id) {
    if (id == AlertTimerId()) {
        OnAlertTimer();
        return;
    }
    if (id != reinterpret_cast<UINT_PTR>(this)) {
        Default();
        return;
    }
    // The main timer is stopped for the run and set again at its end, so the interval counts from
    // the end of the work and a changed interval setting takes effect at the next run.
    KillTimer(m_nTimerId);
    STitleParts title;
    title.autoManaged = m_Settings.bAutoManaged;
    title.running = m_nRunningTorrents;
    title.maxActive = m_Settings.nMaxActiveTorrent;
    try {
        // The figures come from the stats alert of an earlier run; this call asks the engine for
        // new ones.
        const SSessionFigures s = TakeSessionFigures();
        JudgeWaitingTrackerFailures();
        BanGuardedPeers();
        const CStringW dropped = m_DroppedAlerts.Take(timeGetTime());
        if (!dropped.IsEmpty()) AddLogLine(dropped);
        // The listen line is refreshed only on the runs TakeListenRun picks from the shared run
        // counters.
        if (TakeListenRun(m_TimerCounters)) RefreshListenLine(s);
        // The program's own DHT node's traffic counts into the totals.
        ReadDHTStatistics();
        FollowPeerLog();
        const double dhtUpload = m_DHTStatistics.upload_rate, dhtDownload = m_DHTStatistics.download_rate;
        const double uploadTotal = s.uploadRate + dhtUpload;
        const double downloadTotal = s.downloadRate + dhtDownload;
        // Asked once, so the balancing, the sleep decision and the curves all agree on the same
        // run.
        const bool sixth = TakeSixthRun(m_TimerCounters);
        if (sixth) BalanceAndShowRates(s, uploadTotal, downloadTotal);
        // The engine's alerts may have been dropped: sleep is decided again
        // every sixth run all the same.
        if (sixth) UpdateSleepInhibitor();
        if (m_Settings.bShowDiagram) {
            // The curves get every run's values, but the window is repainted only on the sixth
            // run.
            float values[CRateCurves::Count] = {float(s.numPeers), float(uploadTotal), float(downloadTotal),
                                                float(dhtUpload), float(dhtDownload)};
            m_Curves.AddRun(values, sixth);
            if (sixth) Invalidate(FALSE);
        }
        ReannounceWhenIdle(s.numPeers);
        // The running count is read again here because the alerts handled in this run may have
        // changed it.
        title.hasSession = m_pSession != nullptr;
        title.totalPayloadDownload = s.totalPayloadDownload;
        title.totalPayloadUpload = s.totalPayloadUpload;
        title.running = m_nRunningTorrents;
        UpdateStatusAndTitle(title);
    } catch (const std::exception&) {
        // The run ends here; the next one comes all the same.
    }
    // Reached after an exception too, so the timer always runs again.
    m_nTimerId = SetTimer(reinterpret_cast<UINT_PTR>(this), UINT(m_Settings.nIntervall), nullptr);
}

// Without a session, default figures. Otherwise the alerts are handled for at most kAlertRunMs,
// and the stats and torrent updates are requested for the next run.
SSessionFigures CTorrentAnzeige::TakeSessionFigures() {
    if (!m_pSession) return {};
    ProcessAlerts(kAlertRunMs);
    // The figures, and the status of every torrent that changed, come with
    // the next run's alerts.
    m_pSession->post_session_stats();
    m_pSession->post_torrent_updates({});
    return m_Figures;
}

void CTorrentAnzeige::RefreshListenLine(const SSessionFigures& s) {
    // While the saved torrents load, the engine's thread works through
    // thousands of adds, and a question would hold the window until it is
    // done: the port is the one the settings opened.
    unsigned listenPort = 0;
    // While the torrents load (m_pLoadSteps set), the port kept in m_nListenPort is used instead
    // of asking the engine.
    if (m_pSession) listenPort = m_pLoadSteps ? m_nListenPort : unsigned(m_pSession->listen_port());
    CStringW external;
    CStringW info;
    // The external address is known only while the UPnP worker runs; otherwise it stays empty.
    if (IsUPnPWorkerRunning()) {
        external = GetUPnPExternalAddress();
        info.Format(L"Listening on external %s:%u", external.GetString(), listenPort);
    } else {
        info.Format(L"Listening on local port %u", listenPort);
    }
    CStringW peers;
    peers.Format(L" Peers: %u", unsigned(s.numPeers));
    info += peers;
    // The info line is repainted only when its text changed.
    if (info != m_strInfoText) {
        m_strInfoText = info;
        Invalidate(FALSE);
    }
    // When the worker stops, the address becomes empty, differs from the last one, and is logged
    // as a change.
    if (external != m_strLastExternalAddress) ReactToExternalAddress(external);
}

void CTorrentAnzeige::ReactToExternalAddress(const CStringW& external) {
    m_strLastExternalAddress = external;
    AddLogLine(L"Ip address change to " + external);
    // An empty or all-zero address is logged but triggers nothing else.
    if (external.IsEmpty() || external == L"0.0.0.0") return;
    if (m_Settings.bUPnPPortForwarding) RestartUPnPWorker();
    if (m_pDHTService) m_pDHTService->SetExternalAddress(external);
    // The unsigned subtraction stays correct when timeGetTime wraps round; at most one forced
    // reannounce per 30 seconds, and the time is noted even when ReannounceAll returns false.
    if (DWORD(timeGetTime() - m_nLastForcedReannounce) > 30000) {
        if (m_TorrentListe.ReannounceAll())
            AddLogLine(L"Ip address change to " + external + L" - reannounce enforced");
        m_nLastForcedReannounce = timeGetTime();
    }
}

// Without the program's DHT node, its rates and message counts are zero and add nothing to the
// totals.
void CTorrentAnzeige::ReadDHTStatistics() {
    if (m_pDHTService) {
        m_pDHTService->GetStatistics(m_DHTStatistics);
    } else {
        m_DHTStatistics.upload_rate = m_DHTStatistics.download_rate = 0;
        m_DHTStatistics.messages_sent_per_second = m_DHTStatistics.messages_received_per_second = 0;
    }
}

void CTorrentAnzeige::BalanceAndShowRates(const SSessionFigures& s, double uploadTotal,
                                          double downloadTotal) {
    int limit = m_TorrentDefaults.nSessionUploadLimit;
    // The new limit is passed to the session only when the balanced value changes, not on every
    // sixth run.
    int balanced = BalanceUploadLimit(limit, m_nBalancedUploadLimit, uploadTotal);
    if (balanced != m_nBalancedUploadLimit && m_pSession) {
        m_nBalancedUploadLimit = balanced;
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::upload_rate_limit, balanced);
        m_pSession->apply_settings(std::move(pack));
    }
    // Eight values in pairs of rate and scale: payload upload, total upload, upload limit, payload
    // download, total download, download limit, peers and maximum connections.
    double bars[8] = {s.payloadUploadRate, uploadTotal,
                      double(limit),       s.payloadDownloadRate,
                      downloadTotal,       double(m_TorrentDefaults.nSessionDownloadLimit),
                      double(s.numPeers),  double(unsigned(m_Settings.nMaxConnections))};
    // The skinned frame draws these bars and lamps.
    std::copy(bars, bars + 8, m_RateBars);
    m_bLedIncoming = s.hasIncomingConnections;
    // The DHT lamp is lit when the node's statistics report a query seen.
    m_bLedDht = m_DHTStatistics.query_seen != 0;
    SetRateBars(bars[0], bars[1], bars[2], bars[3], bars[4], bars[5], bars[6], bars[7]);
    SetStatusLeds(m_bLedIncoming, m_bLedDht);
}

// Only with no peers and more than 30 minutes (1,800,000 ms) since the last forced reannounce, a
// time shared with the reannounce on an address change.
void CTorrentAnzeige::ReannounceWhenIdle(int numPeers) {
    if (numPeers != 0 || DWORD(timeGetTime() - m_nLastForcedReannounce) <= 1800000) return;
    if (m_TorrentListe.ReannounceAll()) AddLogLine(L"0 peers - reannounce enforced");
    m_nLastForcedReannounce = timeGetTime();
}

void CTorrentAnzeige::UpdateStatusAndTitle(STitleParts& title) {
    // The status text follows the latest log line and is redrawn only when that line changed.
    if (m_strLastLogLine != m_strStatusText) {
        m_strStatusText = m_strLastLogLine;
        DrawStatusText(nullptr);
    }
    // Every run: the tip of the tray icon follows the torrents' count and
    // the latest line while the window is hidden there.
    if (!m_strStatusText.IsEmpty()) {
        m_strTrayTip = MakeTorrentsHead(title) + L"\n" + m_strStatusText;
        SetTrayTip(m_strTrayTip);
    }
    // The keep-alive of the database link (it asks the server at most every
    // five minutes).
    if (m_pDatenbank && !m_pDatenbank->Ping()) AddLogLine(L"Database connection lost.");
    title.database = m_pDatenbank != nullptr;
    title.dhtNode = m_pDHTService != nullptr;
    title.dhtInfoHashes = m_DHTStatistics.info_hash_count;
    title.dhtInfoHashCap = m_DHTStatistics.info_hash_cap;
    title.libraryDht = m_bLibraryDhtRunning;
    // The title is built from the parts OnTimer filled and the database and DHT parts set here.
    SetTitleText(MakeMainTitle(title));
}
