/*
 * Keeps the main window's torrent windows in the order they were added, owns them, and finds a
 * window from an engine handle through a handle-keyed index. Add and Remove keep the list, the
 * count and the index in step, and FindByHandle repairs the index when a window's handle has
 * changed. GetFirst and GetNext share m_Cursor, which Remove moves past a window it takes out.
 * SaveAllResumeData books each torrent's transfer, pauses the session, asks every torrent for
 * resume data, then collects the answers from the engine's alerts until all are in or the time
 * runs out. Only after that does it write the queue file, once.
 */
#include "host/TorrentListe.h"

#include <algorithm>
#include <unordered_set>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include "platform/IniFile.h"
#include "platform/Sync.h"
#include "host/TestStep.h"
#include "host/TorrentDiagramm.h"

namespace lt = libtorrent;

// The index maps hold raw pointers and are cleared first; the list owns every window and deletes
// each one.
CTorrentListe::~CTorrentListe() {
    m_ByHandle.clear();
    m_IndexedAs.clear();
    for (CTorrentDiagramm* w : m_Windows)
        delete w;
    m_Windows.clear();
}

// A window with no valid handle yet is listed but not indexed; FindByHandle's list scan enters it
// later. Always returns true.
bool CTorrentListe::Add(CTorrentDiagramm* window) {
    m_Windows.push_back(window);
    ++m_nCount;
    Index(window);
    return true;
}

// Unindex first, so the window's earlier handle no longer points to it. If the slot belongs to a
// window whose handle has since changed, that entry is dropped and this window takes the slot.
void CTorrentListe::Index(CTorrentDiagramm* window) const {
    if (window->m_Handle == lt::torrent_handle()) return;
    Unindex(window);
    auto [it, added] = m_ByHandle.emplace(window->m_Handle, window);
    if (!added) {
        // A window listed earlier keeps the handle while it still has it.
        if (it->second->m_Handle == window->m_Handle) return;
        m_IndexedAs.erase(it->second);
        it->second = window;
    }
    m_IndexedAs.emplace(window, window->m_Handle);
}

// The handle entry is erased only while it still names this window, since Index may have given
// that handle to another window.
void CTorrentListe::Unindex(CTorrentDiagramm* window) const {
    auto as = m_IndexedAs.find(window);
    if (as == m_IndexedAs.end()) return;
    auto it = m_ByHandle.find(as->second);
    if (it != m_ByHandle.end() && it->second == window) m_ByHandle.erase(it);
    m_IndexedAs.erase(as);
}

// The cursor is moved before the erase so that a GetFirst/GetNext walk goes on with the next
// window instead of an erased iterator. The pointer is deleted, so callers must drop it. Returns
// false for a window that is not listed.
bool CTorrentListe::Remove(CTorrentDiagramm* window, bool deleteStoredData) {
    auto it = std::find(m_Windows.begin(), m_Windows.end(), window);
    if (it == m_Windows.end()) return false;
    if (deleteStoredData) window->DeleteStoredData();
    if (m_Cursor == it) ++m_Cursor;
    Unindex(window);
    m_Windows.erase(it);
    --m_nCount;
    if (window->m_hWnd) window->DestroyWindow();
    delete window;
    return true;
}

// A hit is checked against the window's current handle, because the handle may have changed since
// it was indexed. On a miss or a stale hit the list is scanned in order, and the window found is
// indexed for the next call. Returns nullptr when no window has the handle.
CTorrentDiagramm* CTorrentListe::FindByHandle(const lt::torrent_handle& handle) const {
    auto it = m_ByHandle.find(handle);
    if (it != m_ByHandle.end() && it->second->m_Handle == handle) return it->second;
    for (CTorrentDiagramm* w : m_Windows)
        if (w->m_Handle == handle) {
            Index(w);
            return w;
        }
    return nullptr;
}

// Starts a walk. The cursor is left on the second window, so the next GetNext returns that one.
// With windows A, B, C: GetFirst gives A, then GetNext gives B, then C, then false.
bool CTorrentListe::GetFirst(CTorrentDiagramm*& window) {
    if (m_Windows.empty()) return false;
    m_Cursor = m_Windows.begin();
    window = *m_Cursor++;
    return true;
}

// When it returns false, window is left untouched.
bool CTorrentListe::GetNext(CTorrentDiagramm*& window) {
    if (m_Cursor == m_Windows.end()) return false;
    window = *m_Cursor++;
    return true;
}

// Only windows whose native window still exists are repainted.
void CTorrentListe::InvalidateAll() {
    for (CTorrentDiagramm* w : m_Windows)
        if (w->m_hWnd && IsWindow(w->m_hWnd)) w->Invalidate(TRUE);
}

// A torrent counts as busy when it is not stopped by the user, has a valid handle, and is
// auto-managed or not paused. An exception while reading one torrent's flags just skips that
// torrent.
bool CTorrentListe::AnyTorrentBusy() const {
    for (CTorrentDiagramm* w : m_Windows) {
        try {
            if (w->m_bStoppedByUser || !w->m_Handle.is_valid()) continue;
            lt::torrent_flags_t f = w->m_Handle.flags();
            if ((f & lt::torrent_flags::auto_managed) || !(f & lt::torrent_flags::paused)) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}

// A candidate is valid, not done, not stopped by the user, in display state 1, paused and not
// auto-managed. The strict comparison keeps the earliest window among equal priorities: with
// priorities 2, 3, 3 the first 3 wins. Any exception gives false and leaves chosen untouched.
bool CTorrentListe::PickNextToStart(CTorrentDiagramm* skip, CTorrentDiagramm*& chosen) const {
    CTorrentDiagramm* best = nullptr;
    try {
        for (CTorrentDiagramm* w : m_Windows) {
            if (w == skip || !w->m_Handle.is_valid()) continue;
            if (w->m_bDone || w->m_bStoppedByUser || w->m_nDisplayState != 1) continue;
            lt::torrent_flags_t f = w->m_Handle.flags();
            if (!(f & lt::torrent_flags::paused) || (f & lt::torrent_flags::auto_managed)) continue;
            if (!best || w->m_nPriority > best->m_nPriority) best = w;
        }
    } catch (const std::exception&) {
        return false;
    }
    if (!best) return false;
    chosen = best;
    return true;
}

bool CTorrentListe::ReannounceAll() {
    // One question to the engine for the state of every torrent, not one
    // per torrent (thousands of them would hold the window thread).
    lt::session* session = nullptr;
    std::unordered_set<lt::torrent_handle> listed;
    for (CTorrentDiagramm* w : m_Windows) {
        // The session is taken from the first window that has one.
        if (!session) session = w->m_pSession;
        if (w->m_Handle.is_valid()) listed.insert(w->m_Handle);
    }
    if (!session || listed.empty()) return false;
    bool any = false;
    try {
        // The engine filters to running torrents that are not seeding; the set then limits the
        // result to torrents this list holds.
        for (const lt::torrent_status& st : session->get_torrent_status(
                 [](const lt::torrent_status& st) {
                     return !(st.flags & lt::torrent_flags::paused) && !st.is_seeding;
                 },
                 {})) {
            if (!listed.count(st.handle)) continue;
            st.handle.force_reannounce();
            any = true;
        }
    } catch (const std::exception&) {
    }
    // True only when at least one reannounce was issued; an exception ends the loop but keeps what
    // was done.
    return any;
}

bool CTorrentListe::PauseAll() {
    if (m_Windows.empty()) return false;
    for (CTorrentDiagramm* w : m_Windows) {
        // Set even when the handle is invalid, so such a window also counts as stopped by the
        // user.
        w->m_bStoppedByUser = true;
        try {
            if (!w->m_Handle.is_valid()) continue;
            // Clearing auto-managed first keeps the engine's queue from resuming the torrent after
            // the pause.
            w->m_Handle.unset_flags(lt::torrent_flags::auto_managed);
            w->m_Handle.pause();
        } catch (const std::exception&) {
        }
    }
    return true;
}

bool CTorrentListe::SaveAllResumeData(const CStringW& queuePath, std::uint32_t timeoutMs,
                                      CStringW* queueProblem) {
    // The display state is copied before the session is paused, and this copy is what each
    // SaveResumeAnswer receives.
    if (m_Windows.empty()) return false;
    for (CTorrentDiagramm* w : m_Windows)
        w->m_nShutdownState = w->m_nDisplayState;
    lt::session* session = nullptr;
    for (CTorrentDiagramm* w : m_Windows)
        if (w->m_pSession) {
            session = w->m_pSession;
            break;
        }

    // One queue document for the whole save, written once at the end.
    // (No queue file when the torrents are kept in the database.) A file
    // that is there but cannot be read is kept as it is: written from what
    // this run holds, it would lose the sections of every torrent that is
    // not in the session.
    CIniFile queue;
    // Stays true when there is no queue path, so the final check does not fail in database mode.
    bool queueRead = true;
    if (!queuePath.IsEmpty()) {
        CStringW error;
        queueRead = queue.Load(queuePath, &error);
        if (!queueRead && queueProblem)
            *queueProblem = L"The queue file cannot be read (" + error + L"); it is kept as it was";
    }
    bool result = true;
    std::uint32_t pending = 0;
    // The engine's per-run counters restart with the pause: count them first.
    for (CTorrentDiagramm* w : m_Windows) {
        try {
            // Booked before session->pause so the counters are read before the pause restarts
            // them.
            if (w->m_Handle.is_valid()) w->AccountTransfer(w->m_Handle.status({}));
        } catch (const std::exception&) {
        }
    }
    if (session) session->pause();
    for (CTorrentDiagramm* w : m_Windows) {
        try {
            if (!w->m_Handle.is_valid()) {
                // No torrent to ask: the section keeps what it holds.
                w->m_bRunning = false;
                continue;
            }
            // save_info_dict puts the torrent's metadata into the resume data. pending counts the
            // requests; each success or failure alert lowers it by one.
            w->m_Handle.save_resume_data(lt::torrent_handle::save_info_dict);
            ++pending;
        } catch (const std::exception&) {
            result = false;
        }
    }

    WaitAtTestStep("close: resume data asked");
    // The elapsed time is taken as an unsigned 32-bit difference, so it stays right when
    // timeGetTime wraps. The timeout is checked only in rounds with no resume alert, and each such
    // round waits up to 40 ms.
    DWORD start = timeGetTime();
    std::vector<lt::alert*> alerts;
    while (pending > 0 && session) {
        session->pop_alerts(&alerts);
        bool any = false;
        for (lt::alert* a : alerts) {
            try {
                if (auto* r = lt::alert_cast<lt::save_resume_data_alert>(a)) {
                    any = true;
                    // An answer for a handle no window holds still lowers pending, so the loop can
                    // finish.
                    if (CTorrentDiagramm* w = FindByHandle(r->handle)) {
                        lt::entry resume = lt::write_resume_data(r->params);
                        if (!w->SaveResumeAnswer(w->m_nShutdownState, queue, resume)) result = false;
                        w->m_bRunning = false;
                    }
                    --pending;
                } else if (auto* f = lt::alert_cast<lt::save_resume_data_failed_alert>(a)) {
                    any = true;
                    if (CTorrentDiagramm* w = FindByHandle(f->handle)) {
                        // A failed save is still passed on, with an empty entry.
                        if (!w->SaveResumeAnswer(w->m_nShutdownState, queue, lt::entry())) result = false;
                        w->m_bRunning = false;
                    }
                    --pending;
                }
            } catch (const std::exception&) {
                result = false;
            }
            if (pending == 0) break;
        }
        if (pending == 0) break;
        if (!any) {
            if (DWORD(timeGetTime() - start) > timeoutMs) {
                result = false;
                break;
            }
            session->wait_for_alert(lt::milliseconds(40));
        }
    }
    WaitAtTestStep("close: queue file next");
    // An unreadable queue file makes the result false without being saved, so what it held is
    // kept.
    if (!queuePath.IsEmpty() && (!queueRead || !queue.Save(queuePath))) result = false;
    return result;
}
