// The files a torrent window keeps in the data folder: its section of the
// queue file "TorrentQueue.txt", resume data (HASH.ResumeData), piece
// priorities (HASH.FilterData) and the .torrent copy.
#include <ctime>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "Conversion.h"
#include "File.h"
#include "IniFile.h"
#include "NumberText.h"
#include "Sync.h"
#include "TorrentDiagramm.h"
#include "TorrentNames.h"
#include "VersionsInfo.h"

namespace lt = libtorrent;

namespace {

// The words used for boolean keys in the queue file.
const wchar_t* Bool(bool b) { return b ? L"true" : L"false"; }

CStringW Int(long long v) { return CStringW(std::to_wstring(v)); }
CStringW UInt(unsigned long long v) { return CStringW(std::to_wstring(v)); }
// A real number as the six-place text of FormatDoubleC.
CStringW Real(double v) { return Utf8ToWide(FormatDoubleC(v, 6)); }

// Adds a trailing '/' unless the folder already ends with one; an empty folder becomes "/".
CStringW WithSlash(const CStringW& folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'/') return folder;
    return folder + L"/";
}

} // namespace

// Loads the whole queue file, updates this torrent's section, and saves it again; if loading
// fails, nothing is written.
bool CTorrentDiagramm::SaveToQueueFile(const CStringW& queuePath, int status, const lt::entry& resumeData) {
    CIniFile queue;
    CStringW error;
    if (!queue.Load(queuePath, &error)) {
        Log(L"Fatal Error: Save data to file");
        return false;
    }
    // SaveToQueueDocument logs its own failures, so none is logged here.
    if (!SaveToQueueDocument(queue, status, resumeData)) return false;
    if (!queue.Save(queuePath)) {
        Log(L"Fatal Error: Save data to file");
        return false;
    }
    return true;
}

// Writes this torrent's keys into a queue document the caller loaded, plus its resume and piece
// files next to it; an invalid handle gives false without a log line.
bool CTorrentDiagramm::SaveToQueueDocument(CIniFile& queue, int status, const lt::entry& resumeData) {
    if (!m_Handle.is_valid()) return false;
    try {
        std::string hash = GetInfoHashHex();
        // The section name and the base name of the side files both come from the hash, so nothing
        // is written without a readable one.
        if (!IsInfoHashText(hash)) {
            Log(L"The info hash cannot be read; the torrent is not saved");
            return false;
        }
        CStringW section = Utf8ToWide(hash);
        CStringW base = m_strFolder + section;
        // query_save_path is asked for so that save_path is filled in.
        lt::torrent_status st = m_Handle.status(lt::torrent_handle::query_save_path);
        bool paused = bool(st.flags & lt::torrent_flags::paused);
        bool autoManaged = bool(st.flags & lt::torrent_flags::auto_managed);
        bool hasMetadata = st.has_metadata;
        auto set = [&](const wchar_t* key, const CStringW& value) { queue.SetString(section, key, value); };

        set(L"Torrent", m_strFolder + m_strFileName);
        set(L"Priority", Int(m_nPriority));
        set(L"Status", Int(m_nDisplayState == TDS_COMPLETE && !paused ? TDS_ACTIVE : status));
        set(L"Destination", WithSlash(Utf8ToWide(st.save_path)));
        set(L"Done", Bool(m_bDone));
        set(L"UploadLimit", Int(m_Limits.nUploadLimit));
        set(L"DownloadLimit", Int(m_Limits.nDownloadLimit));
        set(L"SeedingMode", UInt(unsigned(m_Limits.nSeedingMode)));
        set(L"SeedingRatio", Real(m_Limits.dSeedingRatio));
        set(L"PeerRatio", Real(m_Limits.dPeerRatio));
        // A seeding time of -1 becomes 0xFFFFFFFF through the unsigned conversion.
        std::uint32_t goal = std::uint32_t(m_Limits.nSeedingTime);
        // The Seeding key holds the milliseconds of seeding left.
        if (hasMetadata) {
            std::uint64_t left = goal;
            if (st.is_seeding) {
                if (autoManaged) {
                    // Auto-managed: the engine's seeding time counts. Example: a goal of 3,600,000
                    // ms and 1,200 s seeded give 3,600,000 - 1,200,000 = 2,400,000 left; once the
                    // goal is reached, 2000 is stored.
                    auto seeded = std::chrono::duration_cast<std::chrono::seconds>(st.seeding_duration).count();
                    std::uint64_t done = std::uint64_t(seeded) * 1000;
                    left = done < goal ? goal - done : 2000;
                } else {
                    // Otherwise the time since m_nStartTime counts, limited to the goal so that
                    // what is left never goes below zero.
                    std::uint64_t since = DWORD(timeGetTime() - m_nStartTime);
                    left = goal - std::min<std::uint64_t>(since, goal);
                }
            }
            set(L"HasMetadata", L"true");
            set(L"Seeding", UInt(left));
            set(L"Downloaded", UInt(m_nDownloadedBefore + std::uint64_t(st.all_time_download)));
            set(L"Uploaded", UInt(m_nUploadedBefore + std::uint64_t(st.all_time_upload)));
            set(L"ShowState", Bool(m_bShowState));
            // Resume data is written only when there is some, in its own file written atomically,
            // separate from the queue file.
            if (resumeData.type() != lt::entry::undefined_t) {
                std::string bytes;
                lt::bencode(std::back_inserter(bytes), resumeData);
                WriteFileAtomically(base + L".ResumeData", bytes);
            }
            // One digit per piece: its priority's low three bits, so priorities 0 to 7 become '0'
            // to '7'.
            std::vector<lt::download_priority_t> pieces = m_Handle.get_piece_priorities();
            if (!pieces.empty()) {
                std::string digits;
                digits.reserve(pieces.size());
                for (lt::download_priority_t p : pieces) digits += char('0' + (static_cast<std::uint8_t>(p) & 7));
                WriteFileAtomically(base + L".FilterData", digits);
            }
        } else {
            set(L"Seeding", UInt(goal));
            set(L"Downloaded", UInt(m_nDownloadedBefore));
            set(L"Uploaded", UInt(m_nUploadedBefore));
            set(L"ShowState", Bool(m_bShowState));
            set(L"HasMetadata", L"false");
            // Without metadata, only the first tracker's URL and tier are kept, or an empty URL
            // and tier 0 when there is no tracker.
            std::vector<lt::announce_entry> trackers = m_Handle.trackers();
            set(L"HashInfoTracker", trackers.empty() ? CStringW() : CStringW(trackers[0].url.c_str()));
            set(L"HashInfoTier", UInt(trackers.empty() ? 0u : trackers[0].tier));
        }
        return true;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Save data to file");
        return false;
    }
}

bool CTorrentDiagramm::SaveResumeAnswer(int status, const CStringW& queuePath, const lt::entry& resumeData) {
    // With a database link the database keeps the torrents (not in this build).
    return SaveToQueueFile(queuePath, status, resumeData);
}

// The caller loads and saves the document, so several torrents can be written in one pass.
bool CTorrentDiagramm::SaveResumeAnswer(int status, CIniFile& queue, const lt::entry& resumeData) {
    return SaveToQueueDocument(queue, status, resumeData);
}

// The window is disabled while the file is written and enabled again whatever the result.
bool CTorrentDiagramm::WriteFinalStatus(bool /*storePeers*/, bool done) {
    EnableWindow(FALSE);
    bool result = WriteFinalStatusToFile(done);
    EnableWindow(TRUE);
    return result;
}

// Changes only the Status and Done keys of the section that exists; a failed load or save is
// thrown to the shared handler.
bool CTorrentDiagramm::WriteFinalStatusToFile(bool done) {
    try {
        std::string hash = GetInfoHashHex();
        if (!IsInfoHashText(hash)) {
            Log(L"The info hash cannot be read; the final status is not saved");
            return false;
        }
        CStringW queuePath = m_strFolder + L"TorrentQueue.txt";
        CIniFile queue;
        if (!queue.Load(queuePath)) throw std::runtime_error("queue file");
        CStringW section = Utf8ToWide(hash);
        // An invalid handle counts as paused, so a completed torrent then keeps its display state.
        bool paused = !m_Handle.is_valid() || bool(m_Handle.flags() & lt::torrent_flags::paused);
        int status = m_nDisplayState == TDS_COMPLETE && !paused ? TDS_ACTIVE : m_nDisplayState;
        queue.SetString(section, L"Status", Int(status));
        queue.SetString(section, L"Done", Bool(m_nDisplayState == TDS_COMPLETE || done));
        if (!queue.Save(queuePath)) throw std::runtime_error("queue file");
        return true;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write final status to file");
        return false;
    }
}

void CTorrentDiagramm::OnMetadataReceived(const CStringW& path) {
    // With a database link the metadata goes into the database (not in this build).
    WriteMetadataFile(path);
}

// Builds a new .torrent from the metadata received: the first tracker, a comment, a creator, the
// time, and the info section copied byte for byte as preformatted, which keeps the info hash the
// same.
void CTorrentDiagramm::WriteMetadataFile(const CStringW& path) {
    std::shared_ptr<const lt::torrent_info> ti;
    // Without a valid handle or metadata the function returns silently; only an exception is
    // logged.
    try {
        if (!m_Handle.is_valid()) return;
        ti = m_Handle.torrent_file();
        if (!ti) return;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write metadata to file");
        return;
    }
    try {
        lt::entry root(lt::entry::dictionary_t);
        std::vector<lt::announce_entry> trackers = m_Handle.trackers();
        if (!trackers.empty()) root["announce"] = trackers[0].url;
        root["comment"] = "received metadata";
        CVersionsInfo version;
        root["created by"] = "Trelvanix " + WideToUtf8(version.GetVersionString());
        root["creation date"] = lt::entry::integer_type(std::time(nullptr));
        auto info = ti->info_section();
        root["info"] = lt::entry(lt::entry::preformatted_type(info.begin(), info.end()));
        std::string bytes;
        lt::bencode(std::back_inserter(bytes), root);
        // An empty path means the torrent's own file in the data folder.
        WriteFileAtomically(path.IsEmpty() ? m_strFolder + m_strFileName : path, bytes);
    } catch (const std::exception&) {
    }
    // The window is repainted even when writing failed.
    Invalidate();
}

bool CTorrentDiagramm::DeleteStoredData() {
    // With a database link its rows go first (not in this build).
    return DeleteFiles();
}

// The .torrent copy is deleted before the hash check, so it goes even when the hash cannot be
// read; the result is whether the queue file was saved.
bool CTorrentDiagramm::DeleteFiles() {
    DeleteFileW(m_strFolder + m_strFileName);
    std::string hash = GetInfoHashHex();
    if (!IsInfoHashText(hash)) {
        Log(L"The info hash cannot be read; no stored data is deleted");
        return false;
    }
    CStringW base = m_strFolder + Utf8ToWide(hash);
    DeleteFileW(base + L".ResumeData");
    DeleteFileW(base + L".log.txt");
    DeleteFileW(base + L".FilterData");
    CStringW queuePath = m_strFolder + L"TorrentQueue.txt";
    CIniFile queue;
    if (!queue.Load(queuePath)) return false;
    queue.DeleteSection(Utf8ToWide(hash));
    return queue.Save(queuePath);
}
