// Loading the saved torrents at start, the torrent windows' reports, and
// the ordered close.
#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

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
#include "host/TestStep.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"
#include "platform/WinApp.h"

namespace lt = libtorrent;

// ---- loading -------------------------------------------------------------------------

LRESULT CTorrentAnzeige::OnLoadTorrents(WPARAM wParam, LPARAM) {
    // wParam kLoadInSteps (the creation handler's and the steps' own): the
    // saved torrents of the data folder load in short steps, so that the
    // window answers while thousands of them start; 0: everything now.
    const bool inSteps = wParam == kLoadInSteps;
    if (m_pLoadSteps) {
        if (LoadStep(!inSteps)) ShowLoadedTorrents();
        return 1;
    }
    if (m_bTorrentsLoaded) return 1;
    m_bTorrentsLoaded = true;
    const CStringW queuePath = m_Settings.strDataFolder + L"TorrentQueue.txt";
    // The listing helper's message takes the first step.
    if (inSteps && !m_pDatenbank && !m_Settings.bThisSessionOnly && BeginFolderLoad(queuePath)) return 1;
    LoadTorrents(queuePath);
    ShowLoadedTorrents();
    return 1;
}

void CTorrentAnzeige::ShowLoadedTorrents() {
    m_PreloadedFiles.Clear();
    ArrangeTorrentWindows();
    Invalidate(TRUE);
    if (m_bAlertsHeldForLoad && !m_pLoadSteps) {
        m_bAlertsHeldForLoad = false;
        ::PostMessageW(m_hWnd, TXM_ALERTS_WAITING, 0, 0);
    }
}

void CTorrentAnzeige::FinishLoadingSavedTorrents() {
    if (m_pLoadSteps) OnLoadTorrents(0, 0);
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
    SizeForArrangement(w);
    m_TorrentListe.Add(w);
    PeerLogForAdded(*w);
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
            if (m_Settings.bAutoManaged) ApplyQueuePriorities();
            return true;
        }
    } catch (const std::exception& e) {
        AddLogLine(L"Loading the saved torrents failed: " + Utf8ToWide(e.what()));
        return false;
    }
    if (!m_pLoadSteps && !BeginFolderLoad(queuePath)) return false;
    while (!LoadStep(true)) {
    }
    return m_bLoadCompleted;
}

void CTorrentAnzeige::ApplyQueuePriorities() {
    if (!m_pSession) return;
    // One question to the engine for every torrent's flags and queue place,
    // then the windows in their order.
    std::map<lt::torrent_handle, std::pair<lt::torrent_flags_t, lt::queue_position_t>> places;
    try {
        for (const lt::torrent_status& st :
             m_pSession->get_torrent_status([](const lt::torrent_status&) { return true; }, {}))
            places.emplace(st.handle, std::make_pair(st.flags, st.queue_position));
    } catch (const std::exception&) {
        return; // the session is gone
    }
    for (CTorrentDiagramm* w : m_TorrentListe.Windows()) {
        auto it = places.find(w->m_Handle);
        if (it != places.end()) w->ApplyQueuePriority(it->second.first, it->second.second);
    }
}

// ---- loading the data folder's torrents in steps -------------------------------------

// Every torrent is restored first and handed to the engine at once without
// waiting for it; one question from a helper thread, which the engine
// answers after every add, brings each added torrent's handle; then the
// windows are set up in the files' order, and the queue's turn ends the
// load. Each step takes the window thread for about kLoadStepMs.
struct CTorrentAnzeige::SLoadSteps {
    // A helper thread of the load. Its answer is ready before the load step it
    // posts runs (a step that found it not yet ready would wait for a message
    // that never comes); the thread is joined when the load ends. The step
    // that starts it ends there: the load is one run of steps, each posting
    // at most the next, which a held step (host/TestStep.h) ends.
    template <class T>
    struct SHelper {
        std::future<T> answer;
        std::thread thread;
        template <class Work>
        void Start(Work work, HWND window, WPARAM step) {
            std::packaged_task<T()> task(std::move(work));
            answer = task.get_future();
            thread = std::thread([task = std::move(task), window, step]() mutable {
                task();
                ::PostMessageW(window, TXM_LOAD_TORRENTS, step, 0);
            });
        }
        bool Ready() const { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
        ~SHelper() {
            if (thread.joinable()) thread.join();
        }
    };
    // What the load starts from, gathered by a helper thread.
    struct SFolderListing {
        std::vector<std::string> files; // the .torrent copies, in name order
        CIniFile queue;
        bool queueRead = true;
        CStringW queueError;
        // The torrents the session held before: not this load's.
        std::set<lt::torrent_handle> before;
        std::set<lt::info_hash_t> held;
        std::string sessionError;
    };
    SHelper<SFolderListing> listing;
    bool listed = false;
    SFolderListing start;
    size_t nextFile = 0;
    // The restored windows in the files' order (null: dropped), each with
    // the info hash of its add (none: the window added nothing). Those
    // from nextWindow on belong to the load until they are listed.
    std::vector<CTorrentDiagramm*> windows;
    std::vector<std::optional<lt::info_hash_t>> hashes;
    size_t nextWindow = 0;
    bool handlesGiven = false;
    // The engine's answer: every torrent it holds that it did not before.
    SHelper<std::vector<lt::torrent_status>> added;
    bool stepPosted = false;

    ~SLoadSteps() {
        // (The helpers end with their members: they must not outlive the
        // load they answer.)
        for (size_t i = nextWindow; i < windows.size(); ++i)
            delete windows[i];
    }
};

void CTorrentAnzeige::SLoadStepsEnd::operator()(SLoadSteps* steps) const {
    delete steps;
}

bool CTorrentAnzeige::BeginFolderLoad(const CStringW& queuePath) {
    if (m_Settings.bThisSessionOnly) return false;
    auto steps = std::make_unique<SLoadSteps>();
    m_bLoadCompleted = false;
    // Listing the folder, reading the queue file and asking the engine take
    // a while with thousands of torrents: a helper does it.
    steps->listing.Start([folder = m_Settings.strDataFolder, queuePath, session = m_pSession.get()] {
        SLoadSteps::SFolderListing l;
        // Every .torrent copy of the data folder (the suffix in any case),
        // in name order.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(PathToNative(folder), ec)) {
            std::string name = e.path().filename().string();
            if (name.size() < 8 || !e.is_regular_file(ec)) continue;
            std::string suffix = name.substr(name.size() - 8);
            std::transform(suffix.begin(), suffix.end(), suffix.begin(), ::tolower);
            if (suffix == ".torrent") l.files.push_back(name);
        }
        std::sort(l.files.begin(), l.files.end());
        if (!l.files.empty()) {
            l.queueRead = l.queue.Load(queuePath, &l.queueError);
            try {
                if (session)
                    for (const lt::torrent_status& st :
                         session->get_torrent_status([](const lt::torrent_status&) { return true; }, {})) {
                        l.before.insert(st.handle);
                        l.held.insert(st.info_hashes);
                    }
            } catch (const std::exception& e) {
                l.sessionError = e.what();
            }
        }
        return l;
    }, m_hWnd, kLoadInSteps);
    m_pLoadSteps.reset(steps.release());
    return true;
}

bool CTorrentAnzeige::LoadStep(bool all) {
    SLoadSteps& l = *m_pLoadSteps;
    l.stepPosted = false;
    const DWORD start = timeGetTime();
    auto timeLeft = [&] { return all || DWORD(timeGetTime() - start) < kLoadStepMs; };
    auto nextStep = [&] {
        if (l.stepPosted) return;
        l.stepPosted = true;
        ::PostMessageW(m_hWnd, TXM_LOAD_TORRENTS, kLoadInSteps, 0);
    };
    if (!l.listed) {
        if (!all && !l.listing.Ready())
            return false; // the helper posts the next step
        l.start = l.listing.answer.get();
        l.listed = true;
        if (l.start.files.empty()) {
            m_pLoadSteps.reset();
            return true;
        }
        if (!l.start.queueRead) AddLogLine(L"The queue file cannot be read: " + l.start.queueError);
        if (!l.start.sessionError.empty()) {
            AddLogLine(L"Loading the saved torrents failed: " + Utf8ToWide(l.start.sessionError));
            m_pLoadSteps.reset();
            return true;
        }
    }
    const std::vector<std::string>& files = l.start.files;
    try {
        // Restoring: the files come from the preloading worker, waited for
        // a step's time at most.
        while (l.nextFile < files.size() && timeLeft()) {
            if (!all &&
                !m_PreloadedFiles.WaitReady(kLoadStepMs - std::min(kLoadStepMs, timeGetTime() - start)))
                break;
            RestoreSavedTorrent(l, files[l.nextFile++]);
            if (!all && HeldAtTestStep("load: torrent restored")) return false;
        }
        if (l.nextFile < files.size()) {
            nextStep();
            return false;
        }
        if (!l.handlesGiven) {
            if (!l.added.answer.valid()) {
                // The engine's thread handles calls in order: this answer
                // comes after every add, with each added torrent's handle.
                // A helper waits for it, so that the window thread does not.
                lt::session* session = m_pSession.get();
                std::set<lt::torrent_handle> before = l.start.before;
                l.added.Start([session, before = std::move(before)] {
                    std::vector<lt::torrent_status> answer;
                    if (session)
                        answer = session->get_torrent_status(
                            [&](const lt::torrent_status& st) { return before.count(st.handle) == 0; }, {});
                    return answer;
                }, m_hWnd, kLoadInSteps);
                // Its message takes the next step, even when the answer is
                // there at once: a step going on now would leave that
                // message to start a second run of steps beside this one.
                if (!all) return false;
            }
            if (!all && !l.added.Ready()) return false;
            l.handlesGiven = true;
            try {
                GiveRestoredHandles(l, l.added.answer.get());
            } catch (const std::exception& e) {
                AddLogLine(L"Adding the saved torrents failed: " + Utf8ToWide(e.what()));
                for (CTorrentDiagramm*& w : l.windows) {
                    delete w;
                    w = nullptr;
                }
            }
            m_PreloadedFiles.Clear();
        }
        // The windows, in the files' order.
        while (l.nextWindow < l.windows.size() && timeLeft()) {
            CTorrentDiagramm* w = l.windows[l.nextWindow++];
            if (w) RestoreCommonSteps(w);
            if (w && !all && HeldAtTestStep("load: window listed")) return false;
        }
        // The engine reports the started torrents' state before their
        // windows' first steps would have to ask it.
        if (m_pSession) m_pSession->post_torrent_updates({});
        if (l.nextWindow < l.windows.size()) {
            nextStep();
            return false;
        }
    } catch (const std::exception& e) {
        AddLogLine(L"Loading the saved torrents failed: " + Utf8ToWide(e.what()));
        m_pLoadSteps.reset();
        return true;
    }
    m_pLoadSteps.reset();
    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        w->m_bRelayout = true;
    StartQueuedTorrents(nullptr);
    if (m_Settings.bAutoManaged) ApplyQueuePriorities();
    m_bLoadCompleted = true;
    return true;
}

void CTorrentAnzeige::RestoreSavedTorrent(SLoadSteps& l, const std::string& file) {
    CTorrentDiagramm* w = NewRestoredWindow(Utf8ToWide(file));
    w->m_pPreloaded = &m_PreloadedFiles;
    w->m_bBatchAdd = true;
    bool restored = false;
    try {
        restored = w->RestoreFromQueueDocument(l.start.queue, m_Settings.bCompleteShutdown);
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
        return;
    }
    std::optional<lt::info_hash_t> hash;
    if (w->m_BatchAdd && m_pSession) {
        hash = w->m_BatchAdd->ti->info_hashes();
        m_pSession->async_add_torrent(std::move(*w->m_BatchAdd));
    }
    w->m_BatchAdd.reset();
    l.windows.push_back(w);
    l.hashes.push_back(hash);
}

void CTorrentAnzeige::GiveRestoredHandles(SLoadSteps& l, std::vector<lt::torrent_status> answer) {
    // A torrent that a listed window holds already (added beside the load)
    // is never given to a restored window too: removing one of the two
    // windows would take it from the other.
    std::set<lt::torrent_handle> listed;
    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        listed.insert(w->m_Handle);
    std::map<lt::info_hash_t, lt::torrent_handle> added;
    for (const lt::torrent_status& st : answer) {
        if (listed.count(st.handle))
            l.start.held.insert(st.info_hashes);
        else
            added.emplace(st.info_hashes, st.handle);
    }
    for (size_t i = 0; i < l.windows.size(); ++i) {
        if (!l.hashes[i]) continue;
        CTorrentDiagramm*& w = l.windows[i];
        const lt::info_hash_t& hash = *l.hashes[i];
        auto found = added.find(hash);
        if (found == added.end()) {
            // A second copy of a torrent held already or earlier in this
            // load, or one the engine refused for another reason.
            const bool duplicate = l.start.held.count(hash) != 0;
            AddLogLine(L"Could not restore the torrent " + w->GetFileName() + L" (" +
                       (duplicate ? Utf8ToWide(lt::error_code(lt::errors::duplicate_torrent).message())
                                  : CStringW(L"the engine refused it")) +
                       L"); it is skipped");
            delete w;
            w = nullptr;
            continue;
        }
        w->m_Handle = found->second;
        l.start.held.insert(hash);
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
    try {
        if (!w->m_Handle.is_valid()) {
            SettleStopRecords(w, false);
            m_TorrentListe.Remove(w, true);
            ArrangeTorrentWindows();
            OnNcPaint();
            Invalidate(TRUE);
            return 1;
        }
        bool paused = bool(w->m_Handle.flags() & lt::torrent_flags::paused);
        // A finished torrent that is paused keeps the state its stop wrote.
        const bool writeState = !m_Settings.bThisSessionOnly && !(paused && w->m_nDisplayState == 3);
        SettleStopRecords(w, writeState);
        if (writeState) w->WriteFinalStatus(false, true);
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

void CTorrentAnzeige::SettleStopRecords(CTorrentDiagramm* w, bool removalWritesState) {
    // An earlier stop's record of this torrent must not land after the
    // removal's rows; the records of other torrents do not hold the window.
    if (!m_pPeerStore || m_pPeerStore->Settle(w->GetInfoHashHex(), removalWritesState)) return;
    w->Log(L"the database did not store the stop within " +
           CStringW(std::to_wstring(CPeerStore::kSettleWait.count() / 1000)) +
           L" s; the removal goes on, and the stop's record is tried again after it" +
           (removalWritesState ? L" without its state" : L""));
}

// ---- close ---------------------------------------------------------------------------------

void CTorrentAnzeige::OnClose() {
    // Every saved torrent is listed before they are saved again.
    FinishLoadingSavedTorrents();
    // Saving takes the engine's alerts itself.
    HandleLeftoverAlerts();
    EnableWindow(FALSE);
    KillTimer(m_nTimerId);
    bool everyTorrentSaved = true;
    if (m_Settings.bThisSessionOnly) {
        m_TorrentListe.PauseAll();
    } else if (m_TorrentListe.Count() > 0) {
        if (m_pDatenbank) AddLogLine(L"Saving to database ...");
        // The stops first, then the save; both within the save's time.
        const DWORD saveStart = timeGetTime();
        if (m_pPeerStore && !m_pPeerStore->Drain(CPeerStore::clock::now() + CPeerStore::kCloseWait))
            m_pPeerStore->GiveUp();
        const DWORD spent = std::min<DWORD>(timeGetTime() - saveStart, kCloseSaveMs);
        CStringW queueProblem;
        if (!m_TorrentListe.SaveAllResumeData(m_pDatenbank ? CStringW()
                                                           : m_Settings.strDataFolder + L"TorrentQueue.txt",
                                              kCloseSaveMs - spent, &queueProblem)) {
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

void CTorrentAnzeige::ReleaseSession() {
    // The UPnP worker removes its port mappings before the session goes.
    StopUPnPWorker();
    // A peer's query still searching the database ends now: its answer
    // would go to the session.
    if (m_pDBQueryPlugin) m_pDBQueryPlugin->stop();
    m_pSession.reset();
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
        ReleaseSession();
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
