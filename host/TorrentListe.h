// The main window's list of its torrent windows; it owns them.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>

#include <libtorrent/torrent_handle.hpp>

#include "platform/CStringW.h"

class CTorrentDiagramm;

class CTorrentListe {
public:
    CTorrentListe() = default;
    virtual ~CTorrentListe();
    CTorrentListe(const CTorrentListe&) = delete;
    CTorrentListe& operator=(const CTorrentListe&) = delete;

    bool Add(CTorrentDiagramm* window);
    // Destroys and deletes the window (its stored data first when asked).
    bool Remove(CTorrentDiagramm* window, bool deleteStoredData);
    // The listed window of the torrent (the first listed, should two share
    // one).
    CTorrentDiagramm* FindByHandle(const libtorrent::torrent_handle& handle) const;
    bool GetFirst(CTorrentDiagramm*& window);
    bool GetNext(CTorrentDiagramm*& window);
    void InvalidateAll();
    bool AnyTorrentBusy() const;
    // The queued window of highest priority (first added among equals) that
    // the program may start; never skip itself.
    bool PickNextToStart(CTorrentDiagramm* skip, CTorrentDiagramm*& chosen) const;
    bool ReannounceAll();
    bool PauseAll();
    // Pauses the session, asks every torrent for its resume data and stores
    // each answer in the queue file; gives up after timeoutMs. A queue file
    // that cannot be read is left as it is (false, the reason in queueProblem).
    bool SaveAllResumeData(const CStringW& queuePath, std::uint32_t timeoutMs = 60000,
                           CStringW* queueProblem = nullptr);

    std::uint32_t Count() const { return m_nCount; }
    const std::list<CTorrentDiagramm*>& Windows() const { return m_Windows; }

private:
    // Enters the window under its handle now (a window with no torrent is
    // not entered).
    void Index(CTorrentDiagramm* window) const;
    void Unindex(CTorrentDiagramm* window) const;

    std::list<CTorrentDiagramm*> m_Windows;
    // The windows by their torrent's handle, for the alerts of thousands of
    // torrents. A window may get its handle after it was listed, or a new
    // one: what the index finds is checked, and a handle it does not hold
    // is looked for in the list, which enters the window found. The order
    // of handles stays the same after a torrent is gone.
    mutable std::map<libtorrent::torrent_handle, CTorrentDiagramm*> m_ByHandle;
    mutable std::unordered_map<const CTorrentDiagramm*, libtorrent::torrent_handle> m_IndexedAs;
    std::uint32_t m_nCount = 0;
    std::list<CTorrentDiagramm*>::iterator m_Cursor = m_Windows.end();
};
