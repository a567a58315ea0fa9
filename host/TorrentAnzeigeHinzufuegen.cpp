// Adding a .torrent file and choosing where its content is saved.
#include <memory>
#include <stdexcept>
#include <utility>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include "platform/CommonDialogs.h"
#include "app/Conversion.h"
#include "host/DestinationBrowser.h"
#include "host/DestinationRules.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentLimits.h"
#include "host/TorrentNames.h"

namespace lt = libtorrent;

namespace {

CStringW WithSlash(const CStringW& folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'/') return folder;
    return folder + L"/";
}

} // namespace

bool CTorrentAnzeige::ChooseDestination(const CStringW& name, const lt::torrent_info* torrent) {
    CStringW title = L"Magnet Link";
    std::uint64_t required = 0;
    if (torrent) {
        title = RemoveUnderscoresFromFileName(Utf8ToShownText(torrent->name()));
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
        if (EnoughFreeSpace(m_Settings.strLastDestination, required, known)) return true;
        if (known)
            AddLogLine(L"Auto Save Path: not enough free space on '" + m_Settings.strLastDestination + L"'");
    }

    SDestinationChoice choice;
    choice.startFolder = m_Settings.strLastDestination;
    if (choice.startFolder.GetLength() > 1)
        choice.startFolder = choice.startFolder.Left(choice.startFolder.GetLength() - 1);
    choice.required = required;
    choice.initialPriority = m_Settings.nLastPriority;
    choice.torrent = torrent;
    choice.title = title;
    if (m_pDatenbank) {
        SDestinationLookupServer server{m_Settings.strDatabaseURL, m_Settings.nDatabasePort,
                                        m_Settings.strDatabaseUser, m_Settings.strDatabasePassword,
                                        m_Settings.bTorrentsViaDatabase};
        choice.startLookup = [this, server](const std::string& hash, HWND target, UINT message) {
            m_DestinationLookups.Start(server, hash, target, message, m_hWnd);
        };
    }
    {
        CDestinationBrowser browser(this, choice);
        if (browser.DoModal() != IDOK) return false;
        if (!browser.m_strFolder.IsEmpty()) m_Settings.strLastDestination = WithSlash(browser.m_strFolder);
        if (!browser.AnsweredByHook()) m_Settings.nLastPriority = choice.ChosenPriority();
    }
    return true;
}

// ---- adding a .torrent file -----------------------------------------------

// What one add has made so far; the undo takes back only that.
struct CTorrentAnzeige::SAddition {
    CStringW source;
    bool deleteSource = false;
    CStringW fileName; // of the copy in the data folder
    CStringW copyPath;
    bool createdCopy = false; // no file of that name existed before this add
    // The new window, until the list takes it; then listed.
    std::unique_ptr<CTorrentDiagramm> window;
    CTorrentDiagramm* listed = nullptr;
    CTorrentDiagramm* Window() const { return listed ? listed : window.get(); }
    std::string bytes; // the copy's content; the decoded root points into it
    lt::bdecode_node root;
    std::shared_ptr<lt::torrent_info> ti;
    std::string hash; // 40 hex digits once decoded
};

namespace {

// The program's info hash of a .torrent file's bytes, as 40 hex digits;
// empty when they do not decode.
std::string InfoHashOfBytes(const std::string& bytes) {
    lt::error_code ec;
    lt::torrent_info ti(lt::span<const char>(bytes.data(), long(bytes.size())), ec, lt::from_span);
    if (ec) return {};
    const lt::sha1_hash hash = ProgramInfoHash(ti.info_hashes());
    return InfoHashHex(reinterpret_cast<const unsigned char*>(hash.data()));
}

// Whether the file at path holds the same torrent as bytes.
bool HoldsSameTorrent(const CStringW& path, const std::string& bytes) {
    std::string existing;
    if (!ReadWholeFile(path, existing, kMaxTorrentFileSize)) return false;
    if (existing == bytes) return true;
    const std::string hash = InfoHashOfBytes(bytes);
    return !hash.empty() && hash == InfoHashOfBytes(existing);
}

} // namespace

bool CTorrentAnzeige::AddTorrentFile(const CStringW& path, bool deleteSource) {
    // The saved torrents of a load under way first (the menu's add as the
    // hand-over's): one of them added now would be restored again beside it.
    FinishLoadingSavedTorrents();
    SAddition add;
    add.source = path;
    add.deleteSource = deleteSource;
    try {
        if (!CopyTorrentFile(add)) return false;
        if (!CreateTorrentWindow(add)) {
            UndoAddition(add);
            return false;
        }
        // Listed and laid out at once: it stands in the main window while
        // the save folder is asked for.
        CTorrentDiagramm* window = ListAddedWindow(add);
        if (!m_pSession) return true;
        if (!DecodeTorrentFile(add) || !ChooseTorrentDestination(add)) {
            UndoAddition(add);
            return false;
        }
        if (!AddToSession(add)) return false;
        StartAddedTorrent(*window, add);
        return true;
    } catch (const std::exception&) {
        AddLogLine(L"Fatal Error: Add torrent from file");
        return false;
    }
}

bool CTorrentAnzeige::CopyTorrentFile(SAddition& add) {
    add.fileName = MakeTorrentCopyName(add.source);
    add.copyPath = m_Settings.strDataFolder + add.fileName;
    CStringW from = add.source, to = add.copyPath;
    if (from.MakeLower() == to.MakeLower()) return true; // the copy itself: nothing to copy

    std::string bytes;
    const bool read = ReadWholeFile(add.source, bytes, kMaxTorrentFileSize);
    if (read) {
        // A different torrent under the same name keeps its copy: this one
        // takes the first free name "name (2).torrent", "name (3).torrent", ...
        const CStringW base = add.fileName.Left(add.fileName.GetLength() - 8);
        for (int n = 2; FileExists(add.copyPath) && !HoldsSameTorrent(add.copyPath, bytes); ++n) {
            CStringW number;
            number.Format(L" (%d)", n);
            add.fileName = base + number + L".torrent";
            add.copyPath = m_Settings.strDataFolder + add.fileName;
        }
    }
    add.createdCopy = !FileExists(add.copyPath);
    if (!read || !WriteFileAtomically(add.copyPath, bytes)) {
        MessageBoxW(
            this,
            L"Could not copy '" + add.source + L"'\n to '" + add.copyPath +
                L"'\n\nTry to save the file to disk before adding\nor\ndrop the link onto the main window.",
            L"Trelvanix", MB_OK);
        return false;
    }
    if (add.deleteSource) DeleteFileW(add.source);
    return true;
}

bool CTorrentAnzeige::CreateTorrentWindow(SAddition& add) {
    add.window.reset(NewTorrentWindow(add.fileName));
    POINT at{-200, -200};
    return add.window->Create(L"Torrent", &at, this, m_Settings.bSimpleDisplay) != FALSE;
}

bool CTorrentAnzeige::DecodeTorrentFile(SAddition& add) {
    std::string detail; // what the decoder found, for the log
    try {
        if (!ReadWholeFile(add.copyPath, add.bytes, kMaxTorrentFileSize))
            throw std::runtime_error("cannot read the file");
        lt::error_code ec;
        add.root = lt::bdecode(add.bytes, ec, nullptr, 100, kTorrentFileTokenLimit);
        if (ec) {
            detail = ec.message();
            throw std::runtime_error("bdecode error");
        }
        add.ti = std::make_shared<lt::torrent_info>(add.root);
        const lt::sha1_hash hash = ProgramInfoHash(add.ti->info_hashes());
        add.hash = add.Window()->GetInfoHashHex(reinterpret_cast<const unsigned char*>(hash.data()));
        return true;
    } catch (const std::exception& e) {
        CStringW reason = Utf8ToWide(e.what());
        if (!detail.empty()) reason += L" (" + Utf8ToWide(detail) + L")";
        AddLogLine(L"Cannot add " + RemoveUnderscoresFromFileName(add.copyPath) + L": " + reason);
        MessageBoxW(this, Utf8ToWide(e.what()), L"Trelvanix", MB_OK | MB_ICONERROR);
        return false;
    }
}

bool CTorrentAnzeige::ChooseTorrentDestination(SAddition& add) {
    // A torrent the session already runs is not asked about: cancelling
    // would take its files with the new window.
    if (RaiseListedTorrent(ProgramInfoHash(add.ti->info_hashes()))) return false;
    BringWindowToTop();
    return ChooseDestination(RemoveUnderscoresFromFileName(add.copyPath), add.ti.get());
}

bool CTorrentAnzeige::AddToSession(SAddition& add) {
    CTorrentDiagramm& window = *add.Window();
    window.SetTitle(m_Settings.strLastDestination +
                    RemoveUnderscoresFromFileName(Utf8ToShownText(add.ti->name())));
    window.m_nPriority = m_Settings.nLastPriority;
    window.m_pSession = m_pSession.get();
    try {
        if (add.ti->num_pieces() > 0 && add.ti->piece_size(lt::piece_index_t(0)) > 4194304)
            AddLogLine(L"piece size > 4 MBytes");
        window.m_bRemoveUnderscores = g_bRemoveUnderscoresFromFileNames;
        SanitizeFileNames(add.ti, window.m_bRemoveUnderscores);
        lt::add_torrent_params params;
        params.ti = add.ti;
        params.save_path = WideToUtf8(m_Settings.strLastDestination);
        params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
        if (m_Settings.bAutoManaged)
            params.flags |= lt::torrent_flags::auto_managed;
        else
            params.flags &= ~lt::torrent_flags::auto_managed;
        window.m_Handle = m_pSession->add_torrent(std::move(params));
        PeerLogForAdded(window);
        return true;
    } catch (const std::exception& e) {
        // The stored data stay (the copy too): a duplicate's belong to the
        // torrent that is already there.
        DropAddedWindow(add);
        AddLogLine(Utf8ToWide(e.what()));
        return false;
    }
}

CTorrentDiagramm* CTorrentAnzeige::ListAddedWindow(SAddition& add) {
    CTorrentDiagramm* window = add.window.release();
    m_TorrentListe.Add(window);
    add.listed = window;
    ArrangeTorrentWindows();
    Invalidate(TRUE);
    return window;
}

void CTorrentAnzeige::DropAddedWindow(SAddition& add, bool deleteStoredData) {
    if (add.listed) {
        m_TorrentListe.Remove(std::exchange(add.listed, nullptr), deleteStoredData);
        ArrangeTorrentWindows();
        Invalidate(TRUE);
    } else if (add.window) {
        if (deleteStoredData) add.window->DeleteStoredData();
        add.window.reset();
    }
}

void CTorrentAnzeige::StartAddedTorrent(CTorrentDiagramm& window, SAddition& add) {
    window.m_Limits = m_TorrentDefaults;
    window.m_Handle.set_max_uploads(m_Settings.nMaxUploadsPerTorrent);
    window.SetTotalSize(add.ti->total_size());
    window.ApplyQueuePriority();

    // The state the next start restores after a crash: running (2) when
    // the torrent starts now, else waiting in the queue (1). The window's
    // first step lays it out for that state (it sees no change of state).
    window.m_nDisplayState = 1;
    window.m_bRelayout = true;
    if ((m_Settings.bAutoManaged || unsigned(m_nRunningTorrents) < unsigned(m_Settings.nMaxActiveTorrent)) &&
        !m_Settings.bThisSessionOnly) {
        if (window.StartTorrent(false, m_Settings.bAutoManaged)) {
            window.m_nDisplayState = 2;
            ++m_nRunningTorrents;
            UpdateSleepInhibitor();
        } else {
            AddLogLine(window.GetFileName() + L" failed to start");
        }
    }

    window.AddToDHTNode(*add.ti, add.root);
    try {
        if (add.root.dict_find_list("url-list")) window.m_bHasWebSeeds = true;
    } catch (const std::exception&) {
    }

    if (!m_Settings.bThisSessionOnly && m_pDatenbank) {
        // The database keeps the metadata from here on.
        if (window.RecordNewTorrent(add.bytes, add.ti->name())) DeleteFileW(add.copyPath);
    } else if (!m_Settings.bThisSessionOnly) {
        if (!window.SaveToQueueFile(m_Settings.strDataFolder + L"TorrentQueue.txt", window.m_nDisplayState,
                                    lt::entry()))
            AddLogLine(L"failed to safe metadata for " + add.copyPath);
    }
}

bool CTorrentAnzeige::IsStoredTorrent(const std::string& hash, const CTorrentDiagramm* except) {
    for (CTorrentDiagramm* w : m_TorrentListe.Windows())
        if (w != except && w->GetInfoHashHex() == hash) return true;
    CIniFile queue;
    return queue.Load(m_Settings.strDataFolder + L"TorrentQueue.txt") && queue.HasSection(Utf8ToWide(hash));
}

void CTorrentAnzeige::UndoAddition(SAddition& add) {
    // A torrent the program already keeps (listed, or in the queue file)
    // owns its resume data, piece file, log and queue section.
    const bool ownsHashFiles = !add.hash.empty() && !IsStoredTorrent(add.hash, add.Window());
    const bool withStoredData = add.Window() && add.createdCopy && ownsHashFiles;
    DropAddedWindow(add, withStoredData);
    if (add.createdCopy && !withStoredData) DeleteFileW(add.copyPath);
}
