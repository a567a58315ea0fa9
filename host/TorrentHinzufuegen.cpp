// Adding a .torrent file and choosing where its content is saved.
#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/CommonDialogs.h"
#include "app/Conversion.h"
#include "host/DestinationRules.h"
#include "platform/File.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentNames.h"

namespace lt = libtorrent;

namespace {

// Larger .torrent files are refused.
constexpr size_t kMaxTorrentFile = size_t(10) << 20;

// Appends '/' unless the folder already ends with one, so "" becomes "/" and "/data" becomes
// "/data/"; the destination is later joined directly with names, as in the window title.
CStringW WithSlash(const CStringW& folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'/') return folder;
    return folder + L"/";
}

} // namespace

// Decides the save folder by writing it to m_Settings.strLastDestination, and returns false only
// when the folder chooser is cancelled. Mode 0 takes the single auto-save folder and mode 1 the
// folder matched from the destination list. Either automatic pick is kept only when
// EnoughFreeSpace confirms room for the torrent's total size; otherwise the user is asked. With no
// torrent (a magnet), the required size stays 0 and the dialog is titled "Magnet Link".
bool CTorrentAnzeige::ChooseDestination(const CStringW& name, const lt::torrent_info* torrent) {
    CStringW title = L"Magnet Link";
    std::uint64_t required = 0;
    if (torrent) {
        title = RemoveUnderscoresFromFileName(Utf8ToWide(torrent->name()));
        required = std::uint64_t(torrent->total_size());
    }
    bool automatic = false;
    if (m_Settings.nASDMode == 0) {
        m_Settings.strLastDestination = m_Settings.strASDSingle;
        automatic = true;
    } else if (m_Settings.nASDMode == 1) {
        CStringW folder;
        if (MatchDestinationList(name, m_Settings.destinations, folder)) {
            m_Settings.strLastDestination = folder;
            automatic = true;
        }
    }
    if (automatic) {
        bool known = false;
        // known tells whether the free space could be determined. Only a known shortage is logged;
        // an unknown amount falls through to the chooser without a log line. In mode 0 the
        // destination was already overwritten, so the chooser starts there.
        if (EnoughFreeSpace(m_Settings.strLastDestination, required, known)) return true;
        if (known)
            AddLogLine(L"Auto Save Path: not enough free space on '" + m_Settings.strLastDestination + L"'");
    }

    // The extended folder browser (the torrent's details, free space and
    // the priority buttons) comes with the dialogs; a plain folder chooser
    // stands in for it. The priority stays the last one chosen.
    CStringW start = m_Settings.strLastDestination;
    // Drops the last character, the trailing slash for a folder stored through WithSlash, so the
    // chooser opens in that folder; a one-character path such as "/" is left as it is.
    if (start.GetLength() > 1) start = start.Left(start.GetLength() - 1);
    CStringW chosen;
    if (!BrowseForFolder(this, title, start, chosen)) return false;
    // A confirmed chooser that returns an empty folder keeps the previous destination but still
    // counts as a choice.
    if (!chosen.IsEmpty()) m_Settings.strLastDestination = WithSlash(chosen);
    return true;
}

// Copies the .torrent file into the data folder, lists a new window for it, parses the copy, asks
// for a destination, adds the torrent paused to the session, then perhaps starts it and records it
// in the queue file. Each failure after listing takes the window off m_TorrentListe again. An
// exception reaching the outer catch is logged, and the call still returns true.
bool CTorrentAnzeige::AddTorrentFile(const CStringW& path, bool deleteSource) {
    CStringW fileName = MakeTorrentCopyName(path);
    CStringW copyPath = m_Settings.strDataFolder + fileName;
    CTorrentDiagramm* window = nullptr;
    try {
        CStringW from = path, to = copyPath;
        // MakeLower changes the string in place and returns it. The case-folded comparison skips
        // the copy, and the delete, when the source already is the copy in the data folder.
        if (from.MakeLower() != to.MakeLower()) {
            std::string bytes;
            // Reading stops at kMaxTorrentFile (10 MiB), so a larger file fails here just like an
            // unreadable one.
            if (!ReadWholeFile(path, bytes, kMaxTorrentFile) || !WriteFileAtomically(copyPath, bytes)) {
                MessageBoxW(this,
                            L"Could not copy '" + path + L"'\n to '" + copyPath +
                                L"'\n\nTry to save the file to disk before adding\nor\ndrop the link onto the main "
                                L"window.",
                            L"Trelvanix", MB_OK);
                return false;
            }
            // The source is deleted only after the copy was written.
            if (deleteSource) DeleteFileW(path);
        }

        // Shared database and plugin pointers are handed over before Create, so the window has
        // them from its first step.
        window = new CTorrentDiagramm(m_Settings.strDataFolder, fileName, CStringW(), L"Arial", 0x5A4646);
        window->m_pDatenbank = m_pDatenbank;
        window->m_pChatPlugin = m_pChatPlugin;
        window->m_pDBAbfragePlugin = m_pDBAbfragePlugin;
        window->SetRateFullScales(m_TorrentDefaults.nSessionUploadLimit, m_TorrentDefaults.nSessionDownloadLimit);
        m_TorrentListe.Add(window);

        POINT at{-200, -200};
        // The window is created at (-200,-200), and ArrangeTorrentWindows places it afterwards. A
        // failed Create removes the stored copy and passes true to Remove, unlike the later
        // failures.
        if (!window->Create(L"Torrent", &at, this, m_Settings.bSimpleDisplay)) {
            window->DeleteStoredData();
            m_TorrentListe.Remove(window, true);
            return false;
        }
        ArrangeTorrentWindows();
        Invalidate(TRUE);
        // With no session, the window stays listed with just its file: nothing is parsed, and no
        // destination or add happens.
        if (!m_pSession) return true;

        std::shared_ptr<lt::torrent_info> ti;
        std::string bytes;
        lt::bdecode_node root;
        std::string detail; // what the decoder found, for the log
        try {
            // The copy is read again from disk, because nothing was read above when the source
            // already was the copy.
            if (!ReadWholeFile(copyPath, bytes, kMaxTorrentFile)) throw std::runtime_error("cannot read the file");
            lt::error_code ec;
            // The decoder's message goes to the log next to the short reason, while the message
            // box shows only the short reason. A torrent_info construction error lands in the same
            // catch.
            root = lt::bdecode(bytes, ec);
            if (ec) {
                detail = ec.message();
                throw std::runtime_error("bdecode error");
            }
            ti = std::make_shared<lt::torrent_info>(root);
            // The window's hash is ProgramInfoHash of the torrent's info hashes, the same
            // derivation RemoveFromDHTNode uses to withdraw it.
            const lt::sha1_hash hash = ProgramInfoHash(ti->info_hashes());
            window->GetInfoHashHex(reinterpret_cast<const unsigned char*>(hash.data()));
        } catch (const std::exception& e) {
            CStringW reason = Utf8ToWide(e.what());
            if (!detail.empty()) reason += L" (" + Utf8ToWide(detail) + L")";
            AddLogLine(L"Cannot add " + RemoveUnderscoresFromFileName(copyPath) + L": " + reason);
            MessageBoxW(this, Utf8ToWide(e.what()), L"Trelvanix", MB_OK | MB_ICONERROR);
            window->DeleteStoredData();
            m_TorrentListe.Remove(window, false);
            return false;
        }

        BringWindowToTop();
        // Cancelling the chooser discards the stored copy and the window.
        if (!ChooseDestination(RemoveUnderscoresFromFileName(copyPath), ti.get())) {
            window->DeleteStoredData();
            m_TorrentListe.Remove(window, false);
            return false;
        }

        window->SetTitle(m_Settings.strLastDestination + RemoveUnderscoresFromFileName(Utf8ToWide(ti->name())));
        window->m_nPriority = m_Settings.nLastPriority;
        window->m_pSession = m_pSession.get();
        try {
            // Only the first piece is checked, and only when pieces exist. An 8 MiB piece exceeds
            // 4194304 bytes and is logged, not refused.
            if (ti->num_pieces() > 0 && ti->piece_size(lt::piece_index_t(0)) > 4194304)
                AddLogLine(L"piece size > 4 MBytes");
            SanitizeFileNames(ti);
            lt::add_torrent_params params;
            params.ti = ti;
            params.save_path = WideToUtf8(m_Settings.strLastDestination);
            // The torrent is added paused, so nothing transfers before the start decision below.
            // duplicate_is_error makes add_torrent throw for a torrent already in the session; the
            // catch then logs it and unlists the window.
            params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
            // auto_managed is set or cleared explicitly, so the setting always decides, whatever
            // the params' defaults are.
            if (m_Settings.bAutoManaged)
                params.flags |= lt::torrent_flags::auto_managed;
            else
                params.flags &= ~lt::torrent_flags::auto_managed;
            window->m_Handle = m_pSession->add_torrent(std::move(params));
        } catch (const std::exception& e) {
            m_TorrentListe.Remove(window, false);
            AddLogLine(Utf8ToWide(e.what()));
            return false;
        }

        // Limits and upload slots are applied only now, because set_max_uploads acts on the handle
        // returned by add_torrent.
        window->m_Limits = m_TorrentDefaults;
        window->m_Handle.set_max_uploads(m_Settings.nMaxUploadsPerTorrent);
        window->SetTotalSize(ti->total_size());
        window->ApplyQueuePriority();

        // The state the next start restores after a crash: running (2) when
        // the torrent starts now, else waiting in the queue (1). The window's
        // first step lays it out for that state (it sees no change of state).
        window->m_nDisplayState = 1;
        window->m_bRelayout = true;
        // The torrent starts now when the session manages the queue or fewer than the maximum are
        // running: with 2 running and 3 allowed it starts. The unsigned casts make a negative
        // maximum a huge number, so it never blocks. With bThisSessionOnly, the torrent is not
        // started here.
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

        // Any exception from the url-list lookup leaves m_bHasWebSeeds as it was.
        window->AddToDHTNode(*ti, root);
        try {
            if (root.dict_find_list("url-list")) window->m_bHasWebSeeds = true;
        } catch (const std::exception&) {
        }

        // Only a persistent run writes the queue entry, with the display state from above (1 or 2)
        // and an empty resume entry.
        if (!m_Settings.bThisSessionOnly) {
            if (!window->SaveToQueueFile(m_Settings.strDataFolder + L"TorrentQueue.txt", window->m_nDisplayState,
                                         lt::entry()))
                AddLogLine(L"failed to safe metadata for " + copyPath);
        }
        return true;
    } catch (const std::exception&) {
        AddLogLine(L"Fatal Error: Add torrent from file");
        return true;
    }
}
