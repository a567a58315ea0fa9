// Loading the saved torrents at start, the torrent windows' reports, and
// the ordered close.
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "platform/File.h"
#include "platform/Messages.h"
#include "platform/IniFile.h"
#include "platform/Sync.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;

// ---- loading -------------------------------------------------------------------------

LRESULT CTorrentAnzeige::OnLoadTorrents(WPARAM, LPARAM) {
    if (m_bTorrentsLoaded) return 1;
    m_bTorrentsLoaded = true;
    AddLogLine(L"Loading the saved torrents");
    LoadTorrents(m_Settings.strDataFolder + L"TorrentQueue.txt");
    m_PreloadedFiles.Clear();
    ArrangeTorrentWindows();
    Invalidate(TRUE);
    return 1;
}

void CTorrentAnzeige::RestoreCommonSteps(CTorrentDiagramm* w) {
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
    if ((m_Settings.bAutoManaged || unsigned(m_nRunningTorrents) < unsigned(m_Settings.nMaxActiveTorrent)) &&
        (w->m_nDisplayState == 2 || w->m_nDisplayState == 3) && !w->m_bDone) {
        if (w->StartTorrent(false, m_Settings.bAutoManaged))
            ++m_nRunningTorrents;
        else
            AddLogLine(w->GetFileName() + L" failed to start");
    } else {
        // Not started now: it waits in the queue. A torrent whose seeding
        // goal stopped it in the last run is among them and seeds again
        // when its turn comes.
        w->m_bDone = false;
    }
    w->m_bAddedPaused = false; // from here on only the engine knows
    // Its upload slots came with its add.
    try {
        if (w->m_Handle.is_valid() && w->m_nMaxUploadsAtAdd != m_Settings.nMaxUploadsPerTorrent)
            w->m_Handle.set_max_uploads(m_Settings.nMaxUploadsPerTorrent);
    } catch (const std::exception&) {
    }
}

bool CTorrentAnzeige::LoadTorrents(const CStringW& queuePath) {
    if (m_Settings.bThisSessionOnly) return false;
    try {
        if (m_pDatenbank) {
            LoadTorrentsFromDatabase();
            for (CTorrentDiagramm* w : m_TorrentListe.Windows()) w->m_bRelayout = true;
            StartQueuedTorrents(nullptr);
            if (m_Settings.bAutoManaged)
                for (CTorrentDiagramm* w : m_TorrentListe.Windows()) w->ApplyQueuePriority();
            return true;
        }
        // Every .torrent copy of the data folder (the suffix in any case),
        // in name order.
        std::vector<std::string> files;
        std::error_code ec;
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
        // Every torrent is read first, then all are added to the engine at
        // once (one wait for its thread instead of one per torrent), then
        // the windows are set up in the files' order.
        std::vector<CTorrentDiagramm*> restoredWindows;
        for (const std::string& file : files) {
            auto* w = new CTorrentDiagramm(m_Settings.strDataFolder, Utf8ToWide(file), CStringW(), L"Arial",
                                           0x5A4646);
            w->m_Limits = m_TorrentDefaults;
            w->m_pDatenbank = m_pDatenbank;
            w->m_pChatPlugin = m_pChatPlugin;
            w->m_pDBAbfragePlugin = m_pDBAbfragePlugin;
            w->SetRateFullScales(m_TorrentDefaults.nSessionUploadLimit, m_TorrentDefaults.nSessionDownloadLimit);
            w->m_pSession = m_pSession.get();
            w->m_nMaxUploadsAtAdd = m_Settings.nMaxUploadsPerTorrent;
            w->m_pPreloaded = &m_PreloadedFiles;
            w->m_bBatchAdd = true;
            bool restored = false;
            try {
                restored = w->RestoreFromQueueDocument(queue, m_Settings.bCompleteShutdown);
                w->GetInfoHashHex();
            } catch (const std::exception&) {
                restored = false;
            }
            w->m_pPreloaded = nullptr;
            w->m_bBatchAdd = false;
            if (!restored) {
                AddLogLine(L"Could not restore the torrent " + Utf8ToWide(file) + L" (" + w->m_strRestoreError +
                           L"); it is skipped");
                delete w;
                continue;
            }
            restoredWindows.push_back(w);
        }
        m_PreloadedFiles.Clear();
        try {
            AddRestoredBatch(restoredWindows);
        } catch (const std::exception& e) {
            AddLogLine(L"Adding the saved torrents failed: " + Utf8ToWide(e.what()));
            for (CTorrentDiagramm*& w : restoredWindows) {
                delete w;
                w = nullptr;
            }
        }
        for (CTorrentDiagramm* w : restoredWindows) {
            if (!w) continue;
            RestoreCommonSteps(w);
        }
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

void CTorrentAnzeige::AddRestoredBatch(std::vector<CTorrentDiagramm*>& windows) {
    if (!m_pSession) return;
    // The torrents the session holds already are not this batch's.
    std::set<lt::torrent_handle> before;
    std::set<lt::info_hash_t> held;
    for (const lt::torrent_status& st :
         m_pSession->get_torrent_status([](const lt::torrent_status&) { return true; }, {})) {
        before.insert(st.handle);
        held.insert(st.info_hashes);
    }
    std::vector<lt::info_hash_t> hashes(windows.size());
    for (size_t i = 0; i < windows.size(); ++i) {
        CTorrentDiagramm* w = windows[i];
        if (!w->m_BatchAdd) continue;
        hashes[i] = w->m_BatchAdd->ti->info_hashes();
        m_pSession->async_add_torrent(std::move(*w->m_BatchAdd));
    }
    // The engine's thread handles calls in order: this answer comes after
    // every add, with each added torrent's handle.
    std::map<lt::info_hash_t, lt::torrent_handle> added;
    for (const lt::torrent_status& st : m_pSession->get_torrent_status(
             [&](const lt::torrent_status& st) { return before.count(st.handle) == 0; }, {}))
        added.emplace(st.info_hashes, st.handle);
    for (size_t i = 0; i < windows.size(); ++i) {
        CTorrentDiagramm* w = windows[i];
        if (!w->m_BatchAdd) continue;
        w->m_BatchAdd.reset();
        auto found = added.find(hashes[i]);
        if (found == added.end()) {
            // A second copy of a torrent held already or earlier in this
            // batch, or one the engine refused for another reason.
            const bool duplicate = held.count(hashes[i]) != 0;
            AddLogLine(L"Could not restore the torrent " + w->GetFileName() + L" (" +
                       (duplicate ? Utf8ToWide(lt::error_code(lt::errors::duplicate_torrent).message())
                                  : CStringW(L"the engine refused it")) +
                       L"); it is skipped");
            delete w;
            windows[i] = nullptr;
            continue;
        }
        w->m_Handle = found->second;
        held.insert(hashes[i]);
        added.erase(found); // a second copy of the same torrent gets none
    }
}

// ---- the torrent windows' reports -----------------------------------------------------------

CTorrentDiagramm* CTorrentAnzeige::ListedWindow(LPARAM lParam) {
    auto* w = reinterpret_cast<CTorrentDiagramm*>(lParam);
    const auto& list = m_TorrentListe.Windows();
    return std::find(list.begin(), list.end(), w) != list.end() ? w : nullptr;
}

LRESULT CTorrentAnzeige::OnTorrentStarted(WPARAM, LPARAM) {
    ++m_nRunningTorrents;
    UpdateSleepInhibitor();
    return 1;
}

LRESULT CTorrentAnzeige::OnTorrentStopped(WPARAM wParam, LPARAM lParam) {
    CTorrentDiagramm* w = ListedWindow(lParam);
    if (w) {
        if (!m_Settings.bThisSessionOnly) {
            // Into the database on the worker: a slow server does not hold the window.
            SPeerStoreJob job;
            if (!w->m_pDatenbank || !m_pPeerStore)
                w->WriteFinalStatus(true, false);
            else if (w->MakeStopRecord(job))
                m_pPeerStore->Add(std::move(job));
        }
        // A complete torrent needs no more peers from the program's own DHT node.
        if (wParam == 3) RemoveFromDHTNode(w);
        if (wParam == 4) AddLogLine(w->GetFileName() + L" failed");
    }
    if (m_nRunningTorrents > 0) --m_nRunningTorrents;
    StartQueuedTorrents(w);
    UpdateSleepInhibitor();
    return 1;
}

LRESULT CTorrentAnzeige::OnRemoveTorrent(WPARAM, LPARAM lParam) {
    CTorrentDiagramm* w = ListedWindow(lParam);
    if (!w) return 0;
    // An earlier stop's record must not land after the removal's.
    if (m_pPeerStore) m_pPeerStore->Drain();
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
    EnableWindow(FALSE);
    KillTimer(m_nTimerId);
    bool everyTorrentSaved = true;
    if (m_Settings.bThisSessionOnly) {
        m_TorrentListe.PauseAll();
    } else if (m_TorrentListe.Count() > 0) {
        if (m_pDatenbank) AddLogLine(L"Saving to database ...");
        if (m_pPeerStore) m_pPeerStore->Drain(); // the stops first, then the save
        CStringW queueProblem;
        if (!m_TorrentListe.SaveAllResumeData(m_pDatenbank ? CStringW()
                                                           : m_Settings.strDataFolder + L"TorrentQueue.txt",
                                              60000, &queueProblem)) {
            if (!queueProblem.IsEmpty()) AddLogLine(queueProblem);
            AddLogLine(L"Not every torrent could be saved");
            everyTorrentSaved = false;
        }
    }
    SaveSessionState();
    CWinApp& app = *AfxGetApp();
    app.WriteProfileInt(L"Configuration", L"Intervall", m_Settings.nIntervall);
    app.WriteProfileStringW(L"Configuration", L"Torrents", m_Settings.strDataFolder);
    app.WriteProfileStringW(L"Configuration", L"Last Destination", m_Settings.strLastDestination);
    app.WriteProfileInt(L"Configuration", L"Show Diagram", m_Settings.bShowDiagram ? 1 : 0);
    app.WriteProfileInt(L"Configuration", L"Last Priority", m_Settings.nLastPriority);
    app.WriteProfileInt(L"Configuration", L"Simple Display", m_Settings.bSimpleDisplay ? 1 : 0);
    // Resume data that is missing or older than the files must not be
    // trusted at the next start.
    m_bCleanShutdown = everyTorrentSaved;
    // What the torrent windows logged while they were saved waits in the
    // queue; the window's destruction would drop it, so it is written now.
    MSG queued;
    while (PeekMessageW(&queued, m_hWnd, TXM_LOG_LINE, TXM_LOG_LINE, PM_NOREMOVE)) {
        // The text belongs to the queued message: copied before it goes.
        const auto* text = reinterpret_cast<const CStringW*>(queued.wParam);
        const CStringW line = text ? *text : CStringW();
        PeekMessageW(nullptr, m_hWnd, TXM_LOG_LINE, TXM_LOG_LINE, PM_REMOVE);
        if (text) AddLogLine(line);
    }
    DestroyWindow();
}

void CTorrentAnzeige::RemoveFromDHTNode(CTorrentDiagramm* w) {
    try {
        if (m_pDHTService && w->m_Handle.is_valid())
            m_pDHTService->RemoveInfoHash(ProgramInfoHash(w->m_Handle.info_hashes()));
    } catch (const std::exception&) {
        // The torrent is gone already.
    }
}

bool CTorrentAnzeige::SaveSessionState() {
    try {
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
    try {
        // The UPnP worker removes its port mappings before the session goes.
        StopUPnPWorker();
        // A peer's query still searching the database ends now: its answer
        // would go to the session.
        if (m_pDBQueryPlugin) m_pDBQueryPlugin->stop();
        m_pSession.reset();
        SaveIpFilter(m_Settings.strDataFolder + L"IpAddress.FilterData");
        m_pIpFilter.reset();
        // The torrent windows keep the link until they are deleted.
        for (CTorrentDiagramm* w : m_TorrentListe.Windows()) w->m_pDatenbank = nullptr;
        CloseDatabase();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}
