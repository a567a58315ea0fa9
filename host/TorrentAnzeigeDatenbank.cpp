// The main window's database link: made at start when "Use Database" is on,
// the torrents loaded from it, a torrent loaded on request, and the IP
// filter's table.
#include <array>
#include <sstream>

#include <libtorrent/ip_filter.hpp>
#include <libtorrent/session.hpp>

#include "app/Conversion.h"
#include "database/AutoLock.h"
#include "database/DatenbankVerbindung.h"
#include "host/IpFilterData.h"
#include "host/TestStep.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDatenbank.h"
#include "host/TorrentDiagramm.h"

namespace lt = libtorrent;

void CTorrentAnzeige::ConnectDatabase() {
    if (!m_Settings.bUseDatabase) return;
    try {
        auto link = std::make_unique<CDatenbankVerbindung>(
            m_Settings.strDatabaseURL, m_Settings.nDatabasePort, m_Settings.strDatabaseUser,
            m_Settings.strDatabasePassword, m_Settings.bTorrentsViaDatabase);
        if (!link->IsConnected()) {
            // The torrents are kept in the data folder for this run.
            AddLogLine(link->GetErrorText());
            // The unique_ptr frees the failed link on this return, so m_pDatenbank stays null and
            // every later database path is skipped.
            return;
        }
        // Ownership passes to the raw member only once the link is connected; CloseDatabase
        // deletes it.
        m_pDatenbank = link.release();
        m_pPeerStore = std::make_unique<CPeerStore>(
            SDestinationLookupServer{m_Settings.strDatabaseURL, m_Settings.nDatabasePort,
                                     m_Settings.strDatabaseUser, m_Settings.strDatabasePassword,
                                     m_Settings.bTorrentsViaDatabase},
            m_hWnd);
        // Called only after the database and the peer store both exist.
        WatchDatabaseTestSteps();
    } catch (const std::exception& e) {
        AddLogLine(L"DB error: " + Utf8ToWide(e.what()));
    }
}

void CTorrentAnzeige::CloseDatabase() {
    // The browser's lookups end with the database (interrupted: what they
    // would show has no browser left), and what stopped torrents left is
    // stored first.
    m_DestinationLookups.EndAll();
    m_pPeerStore.reset();
    delete m_pDatenbank;
    // Reset to null so that OnLoadTorrentFromDb, the IP filter's load and save, and the add path's
    // database checks see no database afterwards.
    m_pDatenbank = nullptr;
}

CTorrentDiagramm* CTorrentAnzeige::NewRestoredWindow(const CStringW& fileName) {
    auto* w = NewTorrentWindow(fileName);
    w->m_Limits = m_TorrentDefaults;
    w->m_pSession = m_pSession.get();
    w->m_nMaxUploadsAtAdd = m_Settings.nMaxUploadsPerTorrent;
    return w;
}

// Returns null both for a duplicate and for a failed restore; callers only use the window when it
// is not null.
CTorrentDiagramm* CTorrentAnzeige::LoadTorrentFromDatabaseRow(const SDatenbankTorrent& rows) {
    // A torrent listed already (loaded before, or added in this run) is not
    // made twice.
    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        if (w->GetInfoHashHex() == rows.row.info_hash) {
            AddLogLine(L"duplicate torrent");
            return nullptr;
        }
    // The info hash, as text, serves as the window's file name.
    CTorrentDiagramm* w = NewRestoredWindow(Utf8ToWide(rows.row.info_hash));
    bool restored = false;
    try {
        restored = w->RestoreFromDatabase(rows, m_Settings.bCompleteShutdown);
        // This call sits inside the try, so any exception from it, as from the restore, counts as
        // a failed restore.
        w->GetInfoHashHex();
    } catch (const std::exception&) {
        restored = false;
    }
    if (!restored) {
        AddLogLine(L"Could not restore the torrent " + Utf8ToWide(rows.row.info_hash) + L" (" +
                   w->m_strRestoreError + L"); it is skipped");
        // The window was made here and passed on to no one, so it is deleted here.
        delete w;
        return nullptr;
    }
    RestoreCommonSteps(w);
    return w;
}

bool CTorrentAnzeige::LoadTorrentsFromDatabase() {
    std::vector<SDatenbankTorrent> torrents;
    {
        // The lock covers only the select and the reading of rows; windows are made after the
        // block, with the lock released.
        CAutoLock guard(&m_pDatenbank->Shared()->lock);
        bool selected = m_pDatenbank->m_pTorrentDataTable->SelectUnfinished();
        // A select that returns false can also mean an empty result. Only a false select with no
        // current row and a failed last statement is an error.
        if (!selected && !m_pDatenbank->m_pTorrentDataTable->HasCurrentRow() &&
            m_pDatenbank->LastStatementFailed()) {
            // Not "no torrents": the select itself failed.
            AddLogLine(m_pDatenbank->GetErrorText());
            return false;
        }
        torrents = ReadDatabaseTorrents(*m_pDatenbank, selected, [this](const CStringW& line) { AddLogLine(line); });
    }
    // Duplicates and rows that fail to restore are logged and skipped, so the load still reports
    // true.
    for (const SDatenbankTorrent& t : torrents) LoadTorrentFromDatabaseRow(t);
    return true;
}

LRESULT CTorrentAnzeige::OnLoadTorrentFromDb(WPARAM, LPARAM lParam) {
    if (!m_pDatenbank) return 0;
    try {
        // The window message carries the row ID in lParam, cut to a DWORD.
        const DWORD id = DWORD(lParam);
        std::vector<SDatenbankTorrent> torrents;
        {
            CAutoLock guard(&m_pDatenbank->Shared()->lock);
            bool selected = m_pDatenbank->m_pTorrentDataTable->SelectById(id);
            if (selected)
                torrents = ReadDatabaseTorrents(*m_pDatenbank, selected,
                                                [this](const CStringW& line) { AddLogLine(line); });
        }
        // Both a failed select and a select that reads no rows end here.
        if (torrents.empty()) {
            CStringW text;
            text.Format(L"Failed to load torrent with ID %u", unsigned(id));
            AddLogLine(text);
            return 0;
        }
        if (CTorrentDiagramm* w = LoadTorrentFromDatabaseRow(torrents.front())) {
            // The defaults' seeding goal goes to the loaded torrent: a time when the defaults'
            // mode is 0, a ratio when the window's own mode is 1.
            if (m_TorrentDefaults.nSeedingMode == 0)
                w->SetSeedingTime(std::uint32_t(m_TorrentDefaults.nSeedingTime), true);
            else if (w->m_Limits.nSeedingMode == 1)
                w->SetRatioGoal(m_TorrentDefaults.dSeedingRatio, true);
            w->m_bRelayout = true;
        }
        // Called even when the row was a duplicate or could not be restored.
        StartQueuedTorrents(nullptr);
        ArrangeTorrentWindows();
        Invalidate(TRUE);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// ---- the IP filter's table -------------------------------------------------------------

bool CTorrentAnzeige::LoadIpFilterFromDatabase() {
    if (!m_pIpFilter || !m_pDatenbank) return false;
    CAutoLock guard(&m_pDatenbank->Shared()->lock);
    CIpFilterTable& table = *m_pDatenbank->m_pIpFilterTable;
    bool selected = table.SelectAll();
    // An empty table is an empty filter; a failed select is an error.
    if (!selected && !table.HasCurrentRow()) return !m_pDatenbank->LastStatementFailed();
    int skipped = 0;
    // The first pass uses the select's result, and each later pass uses FetchNextRow's. A row that
    // fails to fetch but is still current counts as skipped.
    for (bool parsed = selected; parsed || table.HasCurrentRow(); parsed = table.FetchNextRow()) {
        lt::error_code e1, e2;
        lt::address first = lt::make_address(table.ip_start, e1);
        lt::address last = lt::make_address(table.ip_end, e2);
        if (!parsed || e1 || e2 || first.is_v4() != last.is_v4() || last < first) {
            ++skipped;
            continue;
        }
        // Flags below 128 block the range; 128 and above add it with flags 0.
        m_pIpFilter->add_rule(first, last, table.flags < 128 ? lt::ip_filter::blocked : 0);
    }
    if (skipped > 0)
        AddLogLine(L"ip_filter: " + CStringW(std::to_wstring(skipped)) + L" rows that are no address range skipped");
    return true;
}

bool CTorrentAnzeige::SaveIpFilterToDatabase() {
    // A session-only run writes nothing and reports success.
    if (m_Settings.bThisSessionOnly) return true; // nothing to write, nothing went wrong
    if (!m_pIpFilter || !m_pDatenbank) return false;
    try {
        // The ranges exactly as the file has them.
        std::istringstream lines(FormatIpFilterData(*m_pIpFilter, "ip_filter"));
        std::vector<std::array<std::string, 3>> rows;
        std::string line;
        while (std::getline(lines, line)) {
            if (line.empty() || line[0] == '#') continue;
            size_t dash = line.find(" - "), comma = line.find(", ");
            // Comments, blank lines and lines without both separators in that order are left out.
            if (dash == std::string::npos || comma == std::string::npos || comma < dash) continue;
            std::string flags = line.substr(comma + 2);
            flags = flags.substr(0, flags.find(','));
            rows.push_back({line.substr(0, dash), line.substr(dash + 3, comma - dash - 3), flags});
        }
        CDatenbankVerbindung& db = *m_pDatenbank;
        CAutoLock guard(&db.Shared()->lock);
        CDatenbankTransaktion transaction(db.Shared());
        CIpFilterTable& table = *db.m_pIpFilterTable;
        // The old rows are deleted and the new ones inserted inside one transaction. The loop
        // stops at the first failed insert.
        bool ok = transaction.Ok() && table.DeleteAll();
        for (const auto& row : rows) {
            if (!ok) break;
            table.ip_start = row[0];
            table.ip_end = row[1];
            // "1" is stored as 1 and anything else as 128, which LoadIpFilterFromDatabase reads
            // back as blocked and as not blocked.
            table.flags = row[2] == "1" ? 1 : 128;
            ok = table.Insert();
        }
        // Nothing is committed unless the delete and every insert succeeded.
        return ok && transaction.Commit();
    } catch (const std::exception&) {
        return false;
    }
}
