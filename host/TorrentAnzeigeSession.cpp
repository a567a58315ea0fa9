// The main window's libtorrent session: construction, settings, alerts and
// the IP filter.
#include <optional>
#include <unordered_map>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/extensions/smart_ban.hpp>
#include <libtorrent/extensions/ut_metadata.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_status.hpp>

#include "database/DatenbankVerbindung.h"
#include "database/TorrentSuche.h"
#include "extensions/ChatMessageAlert.h"
#include "extensions/DhtPortPlugin.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "host/TorrentNames.h"
#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "extensions/ExtensionAlertQueue.h"
#include "extensions/ExtensionNames.h"
#include "extensions/DialGuard.h"
#include "extensions/GuardPlugins.h"
#include "extensions/PeerGuard.h"
#include "platform/File.h"
#include "platform/Sync.h"
#include "host/IpFilterData.h"
#include "host/SessionConfig.h"
#include "host/TestStep.h"
#include "extensions/SessionChatPlugin.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "extensions/TrelvanixPexPlugin.h"
#include "extensions/UtPexPlugin.h"
#include "app/VersionsInfo.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;

namespace {

constexpr size_t kMaxStateFile = size_t(16) << 20;

// The alerts the loop below acts on (or logs); every other one is passed over.
bool HandledAlert(int type) {
    switch (type) {
    case lt::torrent_finished_alert::alert_type:
    case lt::hash_failed_alert::alert_type:
    case lt::peer_ban_alert::alert_type:
    case lt::file_error_alert::alert_type:
    case lt::metadata_received_alert::alert_type:
    case lt::tracker_error_alert::alert_type:
    case lt::fastresume_rejected_alert::alert_type:
    case lt::url_seed_alert::alert_type:
    case lt::portmap_alert::alert_type:
    case lt::alerts_dropped_alert::alert_type:
    case lt::listen_failed_alert::alert_type:
    case lt::performance_alert::alert_type:
        return true;
    default:
        return false;
    }
}

bool ChangesTorrentState(int type) {
    return type == lt::state_changed_alert::alert_type || type == lt::torrent_paused_alert::alert_type ||
           type == lt::torrent_resumed_alert::alert_type;
}

} // namespace

void CTorrentAnzeige::LogIgnoredSettings(const std::vector<std::wstring>& names) {
    for (const std::wstring& name : names)
        if (m_IgnoredSettingsLogged.insert(name).second)
            AddLogLine(L"Setting not supported by this libtorrent version, ignored: " + CStringW(name));
}

void CTorrentAnzeige::SetTitleText(const CStringW& title) {
    SetTitle(title);
}

BOOL CTorrentAnzeige::CreateSession() {
    CVersionsInfo version;
    ConnectDatabase();
    try {
        m_pIpFilter = std::make_unique<lt::ip_filter>();
        LoadIpFilter(m_Settings.strDataFolder + L"IpAddress.FilterData");

        std::vector<std::wstring> ignored;
        lt::settings_pack pack =
            MakeSessionTunables(m_Settings, MakeUserAgent(version.m_nMajor, version.m_nMinor), ignored);
        pack.set_str(lt::settings_pack::peer_fingerprint,
                     lt::generate_fingerprint("TX", version.m_nMajor, int(version.m_nMinor),
                                              int(version.m_nBuild), int(version.m_nRevision)));
        // No DHT routers but the one the user names.
        pack.set_str(lt::settings_pack::dht_bootstrap_nodes, "");
        lt::session_params params(std::move(pack), {});
        if (m_Settings.bUseLTDHT && m_Settings.nDHTPort != 0) {
            // The library's DHT state of the last run ("lt_dht_state.txt").
            std::string state;
            if (ReadWholeFile(m_Settings.strDataFolder + L"lt_dht_state.txt", state, kMaxStateFile)) {
                try {
                    lt::session_params saved = lt::read_session_params(state, lt::session::save_dht_state);
                    params.dht_state = std::move(saved.dht_state);
                } catch (const std::exception&) {
                    // A damaged state starts the DHT without it.
                }
            }
        }
        m_pSession = std::make_unique<lt::session>(std::move(params));
        // The queue is emptied as soon as the engine fills it, not only at
        // the next timer run: with the peer log on, a fast download queues
        // thousands of alerts a second, and a full queue drops any alert.
        // The engine calls this on its own thread, when its queue was empty.
        const HWND window = m_hWnd;
        m_pSession->set_alert_notify([window] { ::PostMessageW(window, TXM_ALERTS_WAITING, 0, 0); });
        if (!m_Settings.bNoLANLimits) {
            // Limits apply to peers on the local network too.
            lt::ip_filter classes;
            classes.add_rule(lt::make_address("0.0.0.0"), lt::make_address("255.255.255.255"),
                             1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
            classes.add_rule(lt::make_address("::"),
                             lt::make_address("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"),
                             1u << static_cast<std::uint32_t>(lt::session::global_peer_class_id));
            m_pSession->set_peer_class_filter(classes);
        }
        m_pSession->set_ip_filter(*m_pIpFilter);

        AddExtensions();
        LogIgnoredSettings(ignored);

        // The program's own DHT node, unless the library's DHT is chosen. It
        // is started on the DHT port by ApplySessionSettings.
        if (!m_Settings.bUseLTDHT) {
            m_pDHTService = MakeDHTService();
            if (m_pDHTService) {
                std::string tag = "TX";
                tag += char(unsigned(version.m_nMajor) | 0x30);
                tag += char(unsigned(version.m_nMinor) | 0x30);
                m_pDHTService->SetVersion(tag);
                m_pDHTService->SetMainWindow(m_hWnd, TXM_LOG_LINE);
            }
        }

        // The country databases are read beside the start; the peer lists
        // that ask them come later.
        m_GeoIP.LoadInBackground([folder = m_Settings.strDataFolder](CGeoIPDatenbank& geo) {
            if (!geo.LoadCountryDb(folder + L"GeoIP.dat")) geo.LoadCountryDb(L"/usr/share/GeoIP/GeoIP.dat");
            if (!geo.LoadCountryV6Db(folder + L"GeoIPv6.dat"))
                geo.LoadCountryV6Db(L"/usr/share/GeoIP/GeoIPv6.dat");
            if (!geo.LoadAsNumDb(folder + L"GeoIPASNum.dat"))
                geo.LoadAsNumDb(L"/usr/share/GeoIP/GeoIPASNum.dat");
        });

        ApplySessionSettings();
        m_nRunningTorrents = 0;
        return TRUE;
    } catch (const std::exception& e) {
        AddLogLine(L"Fatal Error: Create session: " + Utf8ToWide(e.what()));
        m_pDHTService.reset();
        ReleaseSession();
        m_pIpFilter.reset();
        return FALSE;
    }
}

std::unique_ptr<TrelvanixDHT::CDHTService> CTorrentAnzeige::MakeDHTService() {
    return std::make_unique<TrelvanixDHT::CDHTService>();
}

void CTorrentAnzeige::AddExtensions() {
    using namespace TrelvanixExtension;
    // First the plugins that take the engine's alerts, in their one safe
    // order: the one that keeps peers from making the engine dial this host
    // or its network, then the guard that closes connections flooding us
    // with messages that serve no transfer (it sees every message before any
    // other plugin may take it). No plugin added after them takes alerts.
    m_pPeerGuard = std::make_shared<peer_guard_plugin>();
    add_guard_plugins(*m_pSession, std::make_shared<dial_guard_plugin>(), m_pPeerGuard);
    // The library's plugins and the program's, in this order. The engine no
    // longer has the old metadata ("lt Metadata") and tracker exchange
    // ("lt Tex") plugins: both are on by default, and switched off they are
    // what the engine does anyway, so neither is named as ignored. "uT Pex"
    // is the program's own form of ut_pex.
    if (m_Settings.bUTMetadata) m_pSession->add_extension(&lt::create_ut_metadata_plugin);
    if (m_Settings.bUTPex) m_pSession->add_extension(&create_ut_pex_plugin);
    if (m_Settings.bLTSmartBan) m_pSession->add_extension(&lt::create_smart_ban_plugin);
    if (m_Settings.bTXPex) m_pSession->add_extension(&create_trelvanix_pex_plugin);

    // The extensions' own events travel in a queue of their own beside the
    // session's alerts, under the same alert mask.
    m_pExtensionAlerts = std::make_shared<extension_alert_queue>();
    m_pExtensionAlerts->set_alert_mask(ProgramAlertMask());
    m_pChatPlugin = std::make_shared<session_chat_plugin>(*m_pSession, m_pExtensionAlerts);
    if (m_Settings.bLTChat) m_pSession->add_extension(m_pChatPlugin->factory());
    // The database query extension exists whatever its switch says (the
    // "Peer DB Query" dialog works on it); it joins the peers' connections
    // only when "TX DB" is on. Peers' queries are answered from the
    // database only when the program uses one; the search has a connection
    // of its own, opened at the first search.
    db_query_search search;
    std::function<void()> interrupt;
    if (m_Settings.bUseDatabase) {
        auto torrents =
            std::make_shared<CTorrentSuche>(m_Settings.strDatabaseURL, m_Settings.nDatabasePort,
                                            m_Settings.strDatabaseUser, m_Settings.strDatabasePassword);
        search = [torrents](const std::string& name, const std::string& hash, unsigned limit) {
            return torrents->Search(name, hash, limit);
        };
        interrupt = [torrents] { torrents->Interrupt(); };
    }
    m_pDBQueryPlugin = std::make_shared<STXDBAbfrageSessionPlugin>(
        *m_pSession, m_pExtensionAlerts, search, STXDBAbfrageSessionPlugin::clock::now, interrupt);
    if (m_Settings.bTXDB) m_pSession->add_extension(m_pDBQueryPlugin->factory());
    // Peers that run a DHT node learn the own node's port (none while the
    // library's DHT is chosen: the engine announces its own then).
    if (!m_Settings.bUseLTDHT) {
        auto port =
            std::make_shared<dht_port_plugin>([] { return TrelvanixDHT::CDHTService::RunningPort(); });
        m_pSession->add_extension(port->factory());
    }

    // Every connection remembers the extension names its peer announced.
    m_pExtensionNames = std::make_shared<extension_names_plugin>();
    m_pSession->add_extension(m_pExtensionNames->factory());
}

void CTorrentAnzeige::ApplyDHTSettings(unsigned listenPort) {
    if (!m_pDHTService) return;
    if (m_Settings.nDHTPort == 0) {
        // Switched off: the node comes back at the next start.
        m_pDHTService.reset();
        return;
    }
    const WORD port = WORD(m_Settings.nDHTPort);
    if (TrelvanixDHT::GetSockAddrPort(m_pDHTService->GetBindAddress()) == port) return;
    m_pDHTService->Start(L"0.0.0.0", L"0.0.0.0", port, WORD(listenPort));
    m_pDHTService->LoadNodeList(m_Settings.strDataFolder);
    if (!m_Settings.strDHTBootstrap.IsEmpty()) m_pDHTService->AddBootstrapNode(m_Settings.strDHTBootstrap);
}

void CTorrentAnzeige::ApplySessionSettings() {
    if (!m_pSession) return;
    std::vector<std::wstring> ignored;

    unsigned port = m_pSession->listen_port();
    m_nListenPort = port;
    if (port < unsigned(m_Settings.nMinPort) || port > unsigned(m_Settings.nMaxPort)) {
        lt::settings_pack listen;
        SetListenRange(listen, m_Settings.nMinPort, m_Settings.nMaxPort);
        m_pSession->apply_settings(std::move(listen));
        port = m_pSession->listen_port(); // runs after the listen sockets were opened
        m_nListenPort = port;
        if (port == 0) {
            CStringW title;
            title.Format(L"No available port between %u to %u", unsigned(m_Settings.nMinPort),
                         unsigned(m_Settings.nMaxPort));
            SetTitleText(title);
            return;
        }
        lt::settings_pack lsd;
        lsd.set_bool(lt::settings_pack::enable_lsd, m_Settings.bUseLSD);
        m_pSession->apply_settings(std::move(lsd));
    }

    // UPnP: the port-mapping worker (a running one is stopped first).
    if (m_Settings.bUPnPPortForwarding) {
        StopUPnPWorker();
        StartUPnPWorker();
    }

    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_natpmp, m_Settings.bUsePMP);

    // The program's DHT node is started or moved to a new port here. Without
    // it the library's DHT runs when "Use LT DHT" is set.
    ApplyDHTSettings(port);
    if (!m_pDHTService && m_Settings.bUseLTDHT && m_Settings.nDHTPort != 0) {
        try {
            pack.set_int(lt::settings_pack::dht_max_peers_reply, 50);
            pack.set_int(lt::settings_pack::dht_search_branching, 5);
            pack.set_int(lt::settings_pack::dht_max_fail_count, 20);
            std::string router = DhtRouterFromBootstrap(m_Settings.strDHTBootstrap);
            if (!router.empty()) pack.set_str(lt::settings_pack::dht_bootstrap_nodes, router);
            pack.set_bool(lt::settings_pack::enable_dht, true);
            m_bLibraryDhtRunning = true;
        } catch (const std::exception& e) {
            AddLogLine(Utf8ToWide(e.what()));
            m_bLibraryDhtRunning = false;
        }
    }

    const STorrentDefaults& d = m_TorrentDefaults;
    m_nBalancedUploadLimit = d.nSessionUploadLimit < 4096 ? 4096 : d.nSessionUploadLimit;
    SetSessionLimits(pack, m_Settings, d.nSessionUploadLimit, d.nSessionDownloadLimit, ignored);
    m_bPeerLogOn = PeerLogWanted();
    pack.set_int(lt::settings_pack::alert_mask, ProgramAlertMask(m_bPeerLogOn));
    m_pSession->apply_settings(std::move(pack));
    if (m_pExtensionAlerts) m_pExtensionAlerts->set_alert_mask(ProgramAlertMask());
    LogIgnoredSettings(ignored);

    if (m_pDHTService)
        m_pDHTService->SetRateLimits(m_Settings.fMaxDHTUploadRate, m_Settings.fMaxDHTDownloadRate);

    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        w->SetRateFullScales(d.nSessionUploadLimit, d.nSessionDownloadLimit);
}

bool CTorrentAnzeige::PeerLogWanted() const {
    // PORT messages reach the node there. Its socket opens late when its
    // port was busy at the start.
    if (m_pDHTService && TrelvanixDHT::CDHTService::RunningPort() != 0) return true;
    return std::any_of(m_TorrentListe.Windows().begin(), m_TorrentListe.Windows().end(),
                       [](const CTorrentDiagramm* w) { return w->MayAnswerHashRequests(); });
}

void CTorrentAnzeige::FollowPeerLog() {
    const bool wanted = PeerLogWanted();
    if (!m_pSession || wanted == m_bPeerLogOn) return;
    m_bPeerLogOn = wanted;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask, ProgramAlertMask(wanted));
    m_pSession->apply_settings(std::move(pack));
}

void CTorrentAnzeige::PeerLogForAdded(const CTorrentDiagramm& window) {
    // The engine takes the new mask before the torrent's start, which
    // reaches it later the same way. Only this window is asked: a load adds
    // thousands.
    if (!m_pSession || m_bPeerLogOn || !window.MayAnswerHashRequests()) return;
    m_bPeerLogOn = true;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_mask, ProgramAlertMask(true));
    m_pSession->apply_settings(std::move(pack));
}

// ---- alerts ------------------------------------------------------------------------

namespace {
// The longest alert text a log line takes (characters).
constexpr int kMaxAlertText = 2000;
} // namespace

void CTorrentAnzeige::LogAlert(const CStringW& text, CTorrentDiagramm* window) {
    AddLogLine(text);
    if (window) window->WriteLogFile(m_strLastLogLine);
}

LRESULT CTorrentAnzeige::OnAlertsWaiting(WPARAM, LPARAM) {
    // During a download the engine queues alerts without pause, and a queue
    // emptied at every notice wakes this thread for a handful each time.
    // Runs keep a short gap instead; the engine does not call again until
    // the queue is emptied, and the gap fills a fraction of the queue.
    if (m_bAlertRunDue) return 0;
    const DWORD since = timeGetTime() - m_dwLastAlertRun;
    if (since < kAlertRunGapMs && m_hWnd) {
        m_bAlertRunDue = true;
        SetTimer(AlertTimerId(), kAlertRunGapMs - since, nullptr);
        return 0;
    }
    m_dwLastAlertRun = timeGetTime();
    ProcessAlerts(kAlertRunMs);
    return 0;
}

void CTorrentAnzeige::OnAlertTimer() {
    KillTimer(AlertTimerId());
    m_bAlertRunDue = false;
    m_dwLastAlertRun = timeGetTime();
    ProcessAlerts(kAlertRunMs);
}

void CTorrentAnzeige::ProcessAlerts() {
    ProcessAlerts(0);
}

void CTorrentAnzeige::ProcessAlerts(DWORD budgetMs) {
    if (!m_pSession) return;
    // The next pop would free the alerts a handler further up still reads.
    if (m_bProcessingAlerts) {
        m_bAlertsWaiting = true;
        return;
    }
    m_bProcessingAlerts = true;
    struct SDone {
        CTorrentAnzeige& w;
        ~SDone() {
            w.m_bProcessingAlerts = false;
            w.m_TrackerLooks.clear();
            w.HandOverIpFilter();
            // The engine calls again only once its queue was empty.
            if (w.m_bAlertsWaiting && w.m_pSession) {
                w.m_bAlertsWaiting = false;
                ::PostMessageW(w.m_hWnd, TXM_ALERTS_WAITING, 0, 0);
            }
        }
    } done{*this};
    // While the saved torrents load in steps, what needs a torrent's window
    // waits for the load's end (HandleAlert keeps it); once the load has
    // ended, what waited comes first.
    const bool loading = m_pLoadSteps != nullptr;
    if (loading) m_bAlertsHeldForLoad = true;
    const DWORD start = timeGetTime();
    if (!loading && !HandleHeldAlerts(start, budgetMs)) {
        m_bAlertsWaiting = true;
        return;
    }
    // A handler that closed the window released the session, and with it
    // the alerts it gave.
    if (!m_pSession) return;
    // The alerts a run left over come next; they stay valid until the
    // next pop.
    bool popped = false;
    for (;;) {
        if (m_nNextAlert >= m_PendingAlerts.size()) {
            if (popped) break;
            m_PendingAlerts.clear();
            m_nNextAlert = 0;
            m_pSession->pop_alerts(&m_PendingAlerts);
            // The engine's account of a torrent's trackers, asked for once
            // after the pop, holds what every alert popped reported.
            m_TrackerLooks.clear();
            popped = true;
            continue;
        }
        // Thousands of alerts (a start with thousands of torrents) are
        // handled in runs of a few ms each; the next run comes as a message.
        if (budgetMs && DWORD(timeGetTime() - start) >= budgetMs) {
            m_bAlertsWaiting = true;
            return;
        }
        HandleAlert(m_PendingAlerts[m_nNextAlert++]);
        const bool held = HeldAtTestStep("alerts: alert handled");
        if (!m_pSession) return;
        if (held) {
            m_bAlertsWaiting = true;
            return;
        }
    }
    if (loading) return;
    ProcessExtensionAlerts();
    if (m_bSleepDecisionDue) {
        m_bSleepDecisionDue = false;
        UpdateSleepInhibitor();
    }
}

void CTorrentAnzeige::HandleLeftoverAlerts() {
    HandleHeldAlerts(timeGetTime(), 0, false);
    while (m_nNextAlert < m_PendingAlerts.size())
        HandleAlert(m_PendingAlerts[m_nNextAlert++]);
    m_PendingAlerts.clear();
    m_nNextAlert = 0;
    HandOverIpFilter();
}

void CTorrentAnzeige::HandOverIpFilter() {
    if (!m_bIpFilterChanged) return;
    m_bIpFilterChanged = false;
    try {
        if (m_pSession && m_pIpFilter) m_pSession->set_ip_filter(*m_pIpFilter);
    } catch (const std::exception& e) {
        AddLogLine(L"IP filter not handed to the session: " + Utf8ToWide(e.what()));
    }
}

// A torrent's alert as its handling needs it: kept by value while the saved
// torrents load (the alert itself is freed by the next pop).
struct CTorrentAnzeige::STorrentAlert {
    // What a tracker error is judged by (JudgeTrackerFailure).
    struct SReport {
        std::string tracker; // as the engine lists it
        lt::tcp::endpoint local;
        lt::protocol_version version = lt::protocol_version::V1;
        std::uint64_t failure = 0;
        bool answer = false; // the tracker's own failure, not the network's (IsAnswer)
    };
    int type = 0;
    lt::torrent_handle handle;
    CStringW text;
    CStringW tracker;   // a tracker error's tracker
    lt::address banned; // a peer ban's address
    std::optional<SReport> report; // a tracker error not judged yet
};

struct CTorrentAnzeige::SHeldAlerts {
    // The alerts a load keeps: their texts and a share for each record, in
    // characters; what comes beyond is counted and dropped. (The engine's
    // queue, which held them before, takes 20,000 alerts.)
    static constexpr size_t kMaxChars = kMaxHeldAlertChars;
    static constexpr size_t kRecordChars = 64;
    std::vector<STorrentAlert> alerts;
    size_t next = 0;
    size_t chars = 0;
    unsigned dropped = 0;
    // The newest status of each torrent.
    std::unordered_map<lt::torrent_handle, lt::torrent_status> statuses;
};

void CTorrentAnzeige::SHeldAlertsEnd::operator()(SHeldAlerts* held) const {
    delete held;
}

struct CTorrentAnzeige::STrackerFailure {
    STorrentAlert alert; // with its report
    bool waiting = false;
    DWORD since = 0; // when it began to wait
};

struct CTorrentAnzeige::SWaitingTrackerFailures {
    // Beyond this many (or with a tracker address longer than an alert's
    // text) a failure is judged at once, as though no other announce were
    // under way.
    static constexpr size_t kMax = 256;
    // A tracker answers in a moment; an announce that takes longer (one
    // from an address whose packets go astray waits for the engine's
    // time-out, half a minute and more) does not hold the line longer.
    static constexpr DWORD kMaxWaitMs = 5000;
    std::vector<STrackerFailure> failures;
};

void CTorrentAnzeige::SWaitingTrackerFailuresEnd::operator()(SWaitingTrackerFailures* waiting) const {
    delete waiting;
}

CTorrentAnzeige::SHeldForLoad CTorrentAnzeige::HeldForLoad() const {
    SHeldForLoad counts;
    if (const SHeldAlerts* held = m_pHeldAlerts.get())
        counts = {held->alerts.size() - held->next, held->chars, held->statuses.size(), held->dropped};
    return counts;
}

void CTorrentAnzeige::HoldForLoad(STorrentAlert&& alert) {
    if (!m_pHeldAlerts) m_pHeldAlerts.reset(new SHeldAlerts);
    SHeldAlerts& held = *m_pHeldAlerts;
    const size_t chars = size_t(alert.text.GetLength()) + size_t(alert.tracker.GetLength()) +
                         (alert.report ? alert.report->tracker.size() : 0) + SHeldAlerts::kRecordChars;
    if (held.chars + chars > SHeldAlerts::kMaxChars) {
        ++held.dropped;
        return;
    }
    held.chars += chars;
    held.alerts.push_back(std::move(alert));
}

void CTorrentAnzeige::HoldForLoad(const std::vector<lt::torrent_status>& statuses) {
    if (statuses.empty()) return;
    if (!m_pHeldAlerts) m_pHeldAlerts.reset(new SHeldAlerts);
    for (const lt::torrent_status& st : statuses)
        m_pHeldAlerts->statuses.insert_or_assign(st.handle, st);
}

bool CTorrentAnzeige::HandleHeldAlerts(DWORD start, DWORD budgetMs, bool run) {
    if (!m_pHeldAlerts) return true;
    if (!m_pHeldAlerts->statuses.empty()) {
        std::vector<lt::torrent_status> statuses;
        statuses.reserve(m_pHeldAlerts->statuses.size());
        for (auto& entry : m_pHeldAlerts->statuses)
            statuses.push_back(std::move(entry.second));
        m_pHeldAlerts->statuses.clear();
        DeliverStatus(statuses);
    }
    // (A handler that closes the window takes what is left itself: the
    // record is handled from a copy, and the store asked for each time.)
    m_TrackerLooks.clear();
    while (m_pHeldAlerts && m_pHeldAlerts->next < m_pHeldAlerts->alerts.size()) {
        if (budgetMs && DWORD(timeGetTime() - start) >= budgetMs) return false;
        STorrentAlert alert = std::move(m_pHeldAlerts->alerts[m_pHeldAlerts->next++]);
        if (alert.report) {
            STrackerFailure failure{std::move(alert)};
            if (!JudgeTrackerFailure(std::move(failure))) continue;
            alert = std::move(failure.alert);
        }
        HandleTorrentAlert(alert);
        if (run && HeldAtTestStep("alerts: alert handled")) return !m_pHeldAlerts;
    }
    if (!m_pHeldAlerts) return true;
    if (const unsigned dropped = m_pHeldAlerts->dropped) {
        CStringW line;
        line.Format(L"%u torrent alerts dropped while the saved torrents loaded", dropped);
        AddLogLine(line);
    }
    m_pHeldAlerts.reset();
    return true;
}

void CTorrentAnzeige::HandleAlert(lt::alert* a) {
    // Each alert on its own: one that fails never loses the rest.
    try {
        // The peer log is asked for only for the PORT messages of peers;
        // no text is made of it.
        if (auto* log = lt::alert_cast<lt::peer_log_alert>(a)) {
            OnPeerLog(*log);
            return;
        }
        // The statistics come every run; their text (every counter) is
        // never shown, so it is not made.
        if (auto* stats = lt::alert_cast<lt::session_stats_alert>(a)) {
            OnSessionStats(*stats);
            return;
        }
        // The torrents whose status changed since the last run: each
        // window takes its own.
        if (auto* update = lt::alert_cast<lt::state_update_alert>(a)) {
            if (m_pLoadSteps)
                HoldForLoad(update->status);
            else
                DeliverStatus(update->status);
            return;
        }
        // The engine started, paused or moved a torrent on (under
        // "AutoManaged" it does so itself): whether the computer may sleep
        // is decided again once this run's alerts are handled.
        if (ChangesTorrentState(a->type())) {
            m_bSleepDecisionDue = true;
            return;
        }
        // Most alerts of a download (connections, pieces) are not handled
        // here: they are passed over before their text is made or their
        // window looked up.
        if (!HandledAlert(a->type())) return;
        // The engine announces from every local address: one that cannot
        // reach the tracker (an IPv6 address to an IPv4 tracker, say) skips
        // its announce, which is no failure of the tracker.
        const auto* te = lt::alert_cast<lt::tracker_error_alert>(a);
        if (te && te->error == lt::errors::announce_skipped) return;
        CStringW text;
        try {
            // Tracker messages, web-seed errors, torrent, file and client
            // names come from afar: one line each, no control characters.
            text = CleanRemoteText(a->message(), kMaxAlertText);
        } catch (const std::exception&) {
            text = L"alert message conversation error";
        }
        if (auto* ta = dynamic_cast<lt::torrent_alert*>(a)) {
            STorrentAlert alert{a->type(),  ta->handle,    std::move(text),
                                CStringW(), lt::address(), std::nullopt};
            if (auto* ban = lt::alert_cast<lt::peer_ban_alert>(a))
                alert.banned = ban->endpoint.address();
            if (te) {
                alert.tracker = CleanRemoteText(te->tracker_url(), kMaxAlertText);
                alert.report =
                    STorrentAlert::SReport{te->tracker_url(), te->local_endpoint, te->version,
                                           CTrackerErrorLines::FailureOf(te->error, te->failure_reason()),
                                           CTrackerErrorLines::IsAnswer(te->error)};
                // While the saved torrents load, the engine's thread is busy
                // with them: the failure is judged at the load's end.
                if (!m_pLoadSteps) {
                    STrackerFailure failure{std::move(alert)};
                    if (!JudgeTrackerFailure(std::move(failure))) return;
                    alert = std::move(failure.alert);
                }
            }
            if (m_pLoadSteps)
                HoldForLoad(std::move(alert));
            else
                HandleTorrentAlert(alert);
        } else if (auto* dropped = lt::alert_cast<lt::alerts_dropped_alert>(a)) {
            // A flood keeps the queue full: one line a minute says so.
            if (m_DroppedAlerts.Note(timeGetTime(), dropped->dropped_alerts)) AddLogLine(text);
        } else if (lt::alert_cast<lt::portmap_alert>(a) || lt::alert_cast<lt::listen_failed_alert>(a)) {
            AddLogLine(text);
        }
    } catch (const std::exception& e) {
        AddLogLine(L"Alert handling failed: " + Utf8ToWide(e.what()));
    }
}

size_t CTorrentAnzeige::WaitingTrackerFailures() const {
    return m_pWaitingTrackerFailures ? m_pWaitingTrackerFailures->failures.size() : 0;
}

const std::vector<lt::announce_entry>& CTorrentAnzeige::TrackersOf(const lt::torrent_handle& handle) {
    auto it = m_TrackerLooks.find(handle);
    if (it == m_TrackerLooks.end()) it = m_TrackerLooks.emplace(handle, handle.trackers()).first;
    return it->second;
}

bool CTorrentAnzeige::JudgeTrackerFailure(STrackerFailure&& f) {
    // A real failure (the tracker refuses the torrent, or no local address
    // gets through to it) is reported by each announce of the round and
    // makes one line. A time-out or refused connection of one local address
    // while the tracker answers another is that address's; a refusal of one
    // protocol version (or one address) while the tracker gives another
    // announce of the torrent its peers is no failure of the tracker either.
    // The engine's own account of the tracker's announces tells which.
    const STorrentAlert::SReport& r = *f.alert.report;
    auto others = CTrackerErrorLines::EOthers::Silent;
    try {
        others =
            CTrackerErrorLines::Others(TrackersOf(f.alert.handle), r.tracker, r.local, r.version, r.answer);
    } catch (const std::exception&) {
        // The torrent was removed meanwhile.
    }
    if (others == CTrackerErrorLines::EOthers::Answered) return false;
    if (others == CTrackerErrorLines::EOthers::Waiting) {
        if (!f.waiting) {
            f.waiting = true;
            f.since = timeGetTime();
        }
        if (!m_pWaitingTrackerFailures) m_pWaitingTrackerFailures.reset(new SWaitingTrackerFailures);
        if (DWORD(timeGetTime() - f.since) < SWaitingTrackerFailures::kMaxWaitMs &&
            m_pWaitingTrackerFailures->failures.size() < SWaitingTrackerFailures::kMax &&
            r.tracker.size() <= size_t(kMaxAlertText)) {
            m_pWaitingTrackerFailures->failures.push_back(std::move(f));
            return false;
        }
    }
    return m_TrackerErrorLines.Report(f.alert.handle, r.tracker, r.local, r.version, r.failure);
}

void CTorrentAnzeige::JudgeWaitingTrackerFailures() {
    if (!m_pWaitingTrackerFailures || m_pLoadSteps) return;
    std::vector<STrackerFailure> waiting = std::move(m_pWaitingTrackerFailures->failures);
    m_pWaitingTrackerFailures.reset();
    m_TrackerLooks.clear();
    for (STrackerFailure& f : waiting) {
        if (!f.alert.handle.is_valid()) continue;
        STorrentAlert alert = f.alert;
        if (JudgeTrackerFailure(std::move(f))) HandleTorrentAlert(alert);
    }
    m_TrackerLooks.clear();
}

void CTorrentAnzeige::HandleTorrentAlert(const STorrentAlert& a) {
    try {
        CTorrentDiagramm* w = m_TorrentListe.FindByHandle(a.handle);
        switch (a.type) {
        case lt::torrent_finished_alert::alert_type:
            if (!w) return;
            if (m_TorrentDefaults.nSeedingMode == 0)
                w->SetSeedingTime(std::uint32_t(m_TorrentDefaults.nSeedingTime), false);
            else if (w->m_Limits.nSeedingMode == 1)
                w->SetRatioGoal(m_TorrentDefaults.dSeedingRatio, false);
            if (m_Settings.bSuperSeeding)
                w->m_Handle.set_flags(lt::torrent_flags::super_seeding);
            else
                w->m_Handle.unset_flags(lt::torrent_flags::super_seeding);
            LogFinishedDownload(
                CleanRemoteText(WideToUtf8(RemoveUnderscoresFromFileName(w->GetTitle())), kMaxAlertText));
            break;
        case lt::peer_ban_alert::alert_type:
            LogAlert(a.text, w);
            // The session gets the filter once at the end of the run, not
            // a whole copy per ban; an address banned already changes nothing.
            if (m_pIpFilter && BlockAddress(*m_pIpFilter, a.banned)) m_bIpFilterChanged = true;
            break;
        case lt::file_error_alert::alert_type: {
            const bool exists = a.handle.is_valid();
            if (!w || w->TakeFileErrorLine(a.text))
                LogAlert(exists ? a.text : CStringW(L"Fatal file access error - torrent removed"), w);
            // When the engine stopped the torrent for it, so does its
            // window: its report of the stop starts the next queued torrent.
            if (w) w->NoticeFileError();
            break;
        }
        case lt::metadata_received_alert::alert_type:
            // The window's step notices the metadata as well (the engine
            // may drop this alert); the alert makes it sooner.
            AddLogLine(a.text);
            if (w) TakeMetadata(*w);
            if (w) w->WriteLogFile(m_strLastLogLine);
            break;
        case lt::tracker_error_alert::alert_type:
            LogAlert(L"Tracker '" + a.tracker + L"' from " + a.text, w);
            break;
        default: // hash failures, rejected resume data, web seeds, performance
            LogAlert(a.text, w);
            break;
        }
    } catch (const std::exception& e) {
        AddLogLine(L"Alert handling failed: " + Utf8ToWide(e.what()));
    }
}

void CTorrentAnzeige::DeliverStatus(const std::vector<lt::torrent_status>& statuses) {
    if (statuses.empty()) return;
    std::unordered_map<lt::torrent_handle, CTorrentDiagramm*> windows;
    windows.reserve(m_TorrentListe.Count());
    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        windows.emplace(w->m_Handle, w);
    for (const lt::torrent_status& st : statuses) {
        auto it = windows.find(st.handle);
        if (it != windows.end()) it->second->SetStatus(st);
    }
}

void CTorrentAnzeige::OnPeerLog(const lt::peer_log_alert& log) {
    if (log.direction != lt::peer_log_alert::incoming_message) return;
    const auto port = TrelvanixExtension::parse_dht_port_log(log.event_type, log.log_message());
    if (!port || TrelvanixDHT::CDHTService::RunningPort() == 0) return;
    // A peer's repeated PORT messages are dropped at once. Only torrents
    // with metadata have a table in the node; the torrent's window knows
    // whether it has it. Nothing here waits for the engine's network thread,
    // which may still be in the read that brought this PORT (with thousands
    // of messages behind it) while its alert queue fills: the handle gives
    // the hashes at once.
    const CTorrentDiagramm* w = m_TorrentListe.FindByHandle(log.handle);
    const auto node = m_DhtPortReceiver.accept(log.handle, log.endpoint, *port,
                                               [&] { return w && !w->m_bAwaitingMetadata; });
    if (!node) return;
    TrelvanixDHT::CDHTService::AddPeerNode(ProgramInfoHash(log.handle.info_hashes()), node->first,
                                           node->second);
}

void CTorrentAnzeige::ProcessExtensionAlerts() {
    if (!m_pExtensionAlerts) return;
    std::vector<std::unique_ptr<TrelvanixExtension::extension_alert>> alerts;
    m_pExtensionAlerts->pop_alerts(alerts);
    for (const auto& a : alerts) {
        try {
            HandleExtensionAlert(*a);
        } catch (const std::exception& e) {
            AddLogLine(L"Alert handling failed: " + Utf8ToWide(e.what()));
        }
    }
}

void CTorrentAnzeige::HandleExtensionAlert(const TrelvanixExtension::extension_alert& alert) {
    using namespace TrelvanixExtension;
    const auto* peerAlert = dynamic_cast<const extension_peer_alert*>(&alert);
    CTorrentDiagramm* w = peerAlert ? m_TorrentListe.FindByHandle(peerAlert->handle) : nullptr;
    // The texts are plain text already (the plugins removed control characters).
    if (const auto* chat = dynamic_cast<const chat_message_alert*>(&alert)) {
        LogAlert(Utf8ToWide(chat->endpoint.address().to_string()) + L": " + Utf8ToWide(chat->msg), w);
        return;
    }
    CStringW text;
    try {
        text = CleanRemoteText(alert.message(), kMaxAlertText);
    } catch (const std::exception&) {
        text = L"alert message conversation error";
    }
    LogAlert(text, w);
}

void CTorrentAnzeige::TakeMetadata(CTorrentDiagramm& w) {
    w.TakeMetadata(!m_Settings.bThisSessionOnly);
}

LRESULT CTorrentAnzeige::OnMetadataArrived(WPARAM, LPARAM lParam) {
    if (CTorrentDiagramm* w = ListedWindow(lParam)) TakeMetadata(*w);
    return 0;
}

// ---- IP filter ---------------------------------------------------------------------

void CTorrentAnzeige::BanGuardedPeers() {
    if (!m_pPeerGuard || !m_pIpFilter || !m_pSession) return;
    bool changed = false;
    // Most come through the ban alert as well, which blocked them already.
    for (const lt::address& address : m_pPeerGuard->take_banned())
        if (BlockAddress(*m_pIpFilter, address)) changed = true;
    if (changed) m_pSession->set_ip_filter(*m_pIpFilter);
}

bool CTorrentAnzeige::LoadIpFilter(const CStringW& path) {
    if (m_pDatenbank) {
        if (LoadIpFilterFromDatabase()) return true;
        AddLogLine(m_pDatenbank->GetErrorText());
        return false;
    }
    return LoadIpFilterFile(path);
}

bool CTorrentAnzeige::LoadIpFilterFile(const CStringW& path) {
    if (!m_pIpFilter) return false;
    std::string data;
    if (!ReadWholeFile(path, data, size_t(64) << 20)) return false;
    std::vector<CStringW> problems;
    ParseIpFilterData(data, *m_pIpFilter, &problems);
    for (const CStringW& p : problems)
        AddLogLine(L"IpAddress.FilterData: " + p);
    return true;
}

void CTorrentAnzeige::SaveIpFilter(const CStringW& path) {
    if (!m_pDatenbank) {
        SaveIpFilterFile(path);
        return;
    }
    if (!SaveIpFilterToDatabase()) AddLogLine(m_pDatenbank->GetErrorText());
}

void CTorrentAnzeige::SaveIpFilterFile(const CStringW& path) {
    if (m_Settings.bThisSessionOnly || !m_pIpFilter) return;
    CVersionsInfo version;
    CStringW header = L"Trelvanix " + version.GetVersionString();
    header.Replace(L"\r\n", L" ");
    if (!WriteFileAtomically(path, FormatIpFilterData(*m_pIpFilter, WideToUtf8(header))))
        AddLogLine(L"Could not save " + path);
}

LRESULT CTorrentAnzeige::OnBanPeerIp(WPARAM, LPARAM lParam) {
    const auto* ip = reinterpret_cast<const DWORD*>(lParam);
    if (!ip || !m_pSession || !m_pIpFilter) return 0;
    try {
        BlockAddress(*m_pIpFilter, lt::address_v4(ntohl(*ip)));
        m_pSession->set_ip_filter(*m_pIpFilter);
    } catch (const std::exception&) {
    }
    return 0;
}

LRESULT CTorrentAnzeige::OnBanPeerRange(WPARAM, LPARAM lParam) {
    const auto* ip = reinterpret_cast<const DWORD*>(lParam);
    if (!ip || !m_pSession || !m_pIpFilter) return 0;
    try {
        BlockRange24(*m_pIpFilter, ntohl(*ip));
        m_pSession->set_ip_filter(*m_pIpFilter);
    } catch (const std::exception&) {
    }
    return 0;
}
