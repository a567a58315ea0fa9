// Adding torrents by web address, magnet link and info hash.
#include <algorithm>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "dht/DHTService.h"
#include "dialogs/TorrentDetailRules.h"
#include "platform/CommonDialogs.h"
#include "platform/File.h"
#include "platform/Paths.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentDownloadWorker.h"
#include "host/TorrentLinks.h"
#include "host/TorrentNames.h"

namespace lt = libtorrent;

namespace {

// What stands in the data folder for a torrent until its metadata arrives.
constexpr char kPlaceholder[] = "Trelvanix: temporary";

// Removes the link's trackers and web seeds that IsOutsideLinkUrl refuses
// (a tracker with its tier); returns how many went.
size_t DropLocalLinkHosts(lt::add_torrent_params& params) {
    size_t dropped = 0;
    for (size_t i = params.trackers.size(); i-- > 0;) {
        if (IsOutsideLinkUrl(params.trackers[i])) continue;
        params.trackers.erase(params.trackers.begin() + std::ptrdiff_t(i));
        if (i < params.tracker_tiers.size())
            params.tracker_tiers.erase(params.tracker_tiers.begin() + std::ptrdiff_t(i));
        ++dropped;
    }
    return dropped +
           std::erase_if(params.url_seeds, [](const std::string& url) { return !IsOutsideLinkUrl(url); });
}

} // namespace

LRESULT CTorrentAnzeige::OnDownloadTorrentUrl(WPARAM, LPARAM lParam) {
    const auto* posted = reinterpret_cast<const CStringW*>(lParam);
    if (!posted) return 0;
    CStringW address = *posted;
    address.Trim();
    switch (ClassifyTorrentLink(address)) {
    case ETorrentLinkKind::Magnet:
        AddMagnetLink(address);
        return 1;
    case ETorrentLinkKind::Web:
        if (!m_pDownloads) m_pDownloads = std::make_unique<CTorrentDownloadWorker>(m_hWnd);
        m_pDownloads->Start(address);
        return 1;
    default:
        AddLogLine(address + L" download failed (no server connection)");
        return 0;
    }
}

CTorrentDiagramm* CTorrentAnzeige::CreateIntakeWindow(const CStringW& fileName) {
    // The saved torrents of a load under way keep their places before the new one.
    FinishLoadingSavedTorrents();
    auto* window = NewTorrentWindow(fileName);
    window->m_Limits = m_TorrentDefaults;
    m_TorrentListe.Add(window);
    POINT at{-200, -200};
    if (!window->Create(L"Torrent", &at, this, m_Settings.bSimpleDisplay)) {
        m_TorrentListe.Remove(window, false);
        return nullptr;
    }
    return window;
}

bool CTorrentAnzeige::RaiseListedTorrent(const lt::sha1_hash& hash) {
    if (!m_pSession) return false;
    lt::torrent_handle existing = m_pSession->find_torrent(hash);
    if (!existing.is_valid()) return false;
    AddLogLine(L"duplicate torrent");
    if (CTorrentDiagramm* w = m_TorrentListe.FindByHandle(existing)) w->BringWindowToTop();
    return true;
}

void CTorrentAnzeige::StartAddedTorrent(CTorrentDiagramm* window) {
    window->ApplyQueuePriority();
    window->m_nDisplayState = 1;
    window->m_bRelayout = true;
    if ((m_Settings.bAutoManaged || unsigned(m_nRunningTorrents) < unsigned(m_Settings.nMaxActiveTorrent)) &&
        !m_Settings.bThisSessionOnly) {
        if (window->StartTorrent(false, m_Settings.bAutoManaged)) {
            window->m_nDisplayState = 2;
            ++m_nRunningTorrents;
            UpdateSleepInhibitor();
        } else {
            AddLogLine(window->GetFileName() + L" failed to start");
        }
    }
    if (!m_Settings.bThisSessionOnly && m_pDatenbank)
        window->RecordNewTorrent(std::string(), "Unknown");
    else if (!m_Settings.bThisSessionOnly &&
        !window->SaveToQueueFile(m_Settings.strDataFolder + L"TorrentQueue.txt", window->m_nDisplayState,
                                 lt::entry()))
        AddLogLine(L"failed to safe metadata for " + window->GetFileName());
}

// Adds a torrent without metadata to the session for a new window; on
// failure the window is gone and the reason logged.
bool CTorrentAnzeige::AddIntakeTorrent(CTorrentDiagramm* window, lt::add_torrent_params params,
                                       const lt::sha1_hash& hash, const wchar_t* failure, bool autoManaged) {
    window->m_nPriority = m_Settings.nLastPriority;
    window->m_pSession = m_pSession.get();
    window->GetInfoHashHex(reinterpret_cast<const unsigned char*>(hash.data()));
    params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
    if (autoManaged)
        params.flags |= lt::torrent_flags::auto_managed;
    else
        params.flags &= ~lt::torrent_flags::auto_managed;
    try {
        window->m_Handle = m_pSession->add_torrent(std::move(params));
        window->m_bAwaitingMetadata = true;
        PeerLogForAdded(*window);
    } catch (const lt::system_error& e) {
        m_TorrentListe.Remove(window, false);
        AddLogLine(e.code() == lt::errors::duplicate_torrent ? CStringW(L"duplicate torrent")
                                                             : Utf8ToWide(e.what()));
        return false;
    } catch (const std::exception& e) {
        m_TorrentListe.Remove(window, false);
        AddLogLine(Utf8ToWide(e.what()));
        return false;
    }
    if (!window->m_Handle.is_valid()) {
        m_TorrentListe.Remove(window, false);
        AddLogLine(failure);
        return false;
    }
    // The placeholder keeps the torrent's name in the data folder; the
    // metadata replaces it when it arrives.
    if (!WriteFileAtomically(m_Settings.strDataFolder + window->GetFileName(), kPlaceholder)) {
        m_pSession->remove_torrent(window->m_Handle);
        m_TorrentListe.Remove(window, false);
        AddLogLine(L"torrent file error");
        return false;
    }
    window->m_Handle.set_max_uploads(m_Settings.nMaxUploadsPerTorrent);
    return true;
}

void CTorrentAnzeige::AddMagnetLink(const CStringW& link) {
    if (!m_pSession) return;
    lt::error_code ec;
    lt::add_torrent_params params = lt::parse_magnet_uri(WideToUtf8(link), ec);
    // A tracker address with control characters (a "%0A" in "tr=") is
    // refused: no tracker has one, and it would go into the queue file.
    const bool trackersPlain =
        std::none_of(params.trackers.begin(), params.trackers.end(), [](const std::string& t) {
            return std::any_of(t.begin(), t.end(),
                               [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
        });
    if (ec || !params.info_hashes.has_v1() || !trackersPlain) {
        AddLogLine(L"Magnet link not added: " + link);
        return;
    }
    const lt::sha1_hash hash = params.info_hashes.v1;
    if (RaiseListedTorrent(hash)) return;
    // The link's peers ("x.pe") are named by whoever wrote the link: none
    // on this host or its network (local peers come by local peer
    // discovery), none that is no single host.
    const size_t listed = params.peers.size();
    std::erase_if(params.peers, [](const lt::tcp::endpoint& peer) {
        return !IsDialableOutsidePeer(peer.address(), peer.port());
    });
    if (params.peers.size() != listed) {
        CStringW skipped;
        skipped.Format(L"Magnet link: %u peers on this host, its network or of no single host skipped",
                       unsigned(listed - params.peers.size()));
        AddLogLine(skipped);
    }
    // Its trackers ("tr") and web seeds ("ws") as well: a request to a
    // router's or a local service's page would go out when the torrent
    // starts. The user may still add such a tracker in the torrent's details.
    if (const size_t dropped = DropLocalLinkHosts(params)) {
        CStringW skipped;
        skipped.Format(
            L"Magnet link: %u trackers and web seeds on this host, its network or of no single host skipped",
            unsigned(dropped));
        AddLogLine(skipped);
    }

    const CStringW fileName =
        Utf8ToWide(InfoHashHex(reinterpret_cast<const unsigned char*>(hash.data())) + ".Torrent");
    CTorrentDiagramm* window = CreateIntakeWindow(fileName);
    if (!window) {
        AddLogLine(L"Could not create window");
        return;
    }
    ArrangeTorrentWindows();
    Invalidate(TRUE);
    BringWindowToTop();
    if (!ChooseDestination(L"Magnet Link", nullptr)) {
        m_TorrentListe.Remove(window, false);
        return;
    }
    params.save_path = WideToUtf8(m_Settings.strLastDestination);
    if (!AddIntakeTorrent(window, std::move(params), hash, L"Magnet link not added", true)) return;
    window->SetTotalSize(10000);
    StartAddedTorrent(window);
    if (m_pDHTService) {
        try {
            m_pDHTService->AddInfoHash(hash, false, true);
        } catch (const std::exception&) {
        }
    }
}

bool CTorrentAnzeige::AddTorrentHash(const CStringW& hashText, const CStringW& tracker,
                                     const CStringW& saveFolder, CStringW* problem) {
    try {
        std::array<std::uint8_t, 20> bytes{};
        if (!ParseInfoHashText(hashText, bytes)) return false;
        CStringW folder, why;
        if (!TypedSaveFolder(saveFolder, GetHomeFolder(), folder, why)) {
            if (problem) *problem = why;
            return false;
        }
        if (!m_pSession) return false;
        lt::sha1_hash hash(reinterpret_cast<const char*>(bytes.data()));
        if (RaiseListedTorrent(hash)) return false;

        const CStringW fileName = Utf8ToWide(InfoHashHex(bytes.data()) + ".Torrent");
        CTorrentDiagramm* window = CreateIntakeWindow(fileName);
        if (!window) return false;
        ArrangeTorrentWindows();
        Invalidate(TRUE);

        lt::add_torrent_params params;
        CStringW trackerText = tracker;
        trackerText.Trim();
        // The dialog's first text, a scheme alone ("http://"), names no tracker.
        if (const std::string trackerUrl = WideToUtf8(trackerText); TorrentDetail::TrackerHost(trackerUrl))
            params.trackers.push_back(trackerUrl);
        params.info_hashes = lt::info_hash_t(hash);
        params.name = "TODO";
        params.save_path = WideToUtf8(folder);
        if (!AddIntakeTorrent(window, std::move(params), hash, L"duplicate torrent", m_Settings.bAutoManaged))
            return false;
        StartAddedTorrent(window);
        if (m_pDHTService) m_pDHTService->AddInfoHash(hash, true, true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void CTorrentAnzeige::AddTorrentHashAndReport(const CStringW& hashText, const CStringW& tracker,
                                              const CStringW& saveFolder) {
    CStringW problem;
    if (!AddTorrentHash(hashText, tracker, saveFolder, &problem))
        MessageBoxW(this, L"Failed to add Torrent: " + hashText + (problem.IsEmpty() ? L"" : L"\n" + problem),
                    L"Trelvanix", MB_OK);
}

bool CTorrentAnzeige::CancelDownloads(DWORD ms) {
    return !m_pDownloads || m_pDownloads->CancelAll(ms);
}
