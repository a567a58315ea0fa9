// The files a torrent window keeps in the data folder: its section of the
// queue file "TorrentQueue.txt", resume data (HASH.ResumeData), piece
// priorities (HASH.FilterData) and the .torrent copy.
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "database/DatenbankVerbindung.h"
#include "dht/DHTService.h"
#include "platform/File.h"
#include "platform/IniFile.h"
#include "platform/NumberText.h"
#include "platform/Sync.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentLimits.h"
#include "host/TorrentNames.h"
#include "app/VersionsInfo.h"

namespace lt = libtorrent;

namespace {

const wchar_t* Bool(bool b) { return b ? L"true" : L"false"; }

CStringW Int(long long v) { return CStringW(std::to_wstring(v)); }
CStringW UInt(unsigned long long v) { return CStringW(std::to_wstring(v)); }
CStringW Real(double v) { return Utf8ToWide(FormatDoubleC(v, 6)); }

CStringW WithSlash(const CStringW& folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] == L'/') return folder;
    return folder + L"/";
}

} // namespace

bool CTorrentDiagramm::SaveToQueueFile(const CStringW& queuePath, int status, const lt::entry& resumeData) {
    CIniFile queue;
    CStringW error;
    if (!queue.Load(queuePath, &error)) {
        Log(L"Fatal Error: Save data to file");
        return false;
    }
    if (!SaveToQueueDocument(queue, status, resumeData)) return false;
    if (!queue.Save(queuePath)) {
        Log(L"Fatal Error: Save data to file");
        return false;
    }
    return true;
}

bool CTorrentDiagramm::SaveToQueueDocument(CIniFile& queue, int status, const lt::entry& resumeData) {
    if (!m_Handle.is_valid()) return false;
    try {
        std::string hash = GetInfoHashHex();
        if (!IsInfoHashText(hash)) {
            Log(L"The info hash cannot be read; the torrent is not saved");
            return false;
        }
        CStringW section = Utf8ToWide(hash);
        CStringW base = m_strFolder + section;
        lt::torrent_status st = m_Handle.status(lt::torrent_handle::query_save_path);
        bool paused = bool(st.flags & lt::torrent_flags::paused);
        bool hasMetadata = st.has_metadata;
        auto set = [&](const wchar_t* key, const CStringW& value) { queue.SetString(section, key, value); };

        set(L"Torrent", m_strFolder + m_strFileName);
        set(L"Priority", Int(m_nPriority));
        set(L"Status", Int(StatusToSave(status, paused)));
        set(L"Destination", WithSlash(Utf8ToWide(st.save_path)));
        set(L"Done", Bool(m_bDone));
        set(L"UploadLimit", Int(m_Limits.nUploadLimit));
        set(L"DownloadLimit", Int(m_Limits.nDownloadLimit));
        set(L"SeedingMode", UInt(unsigned(m_Limits.nSeedingMode)));
        set(L"SeedingRatio", Real(m_Limits.dSeedingRatio));
        set(L"PeerRatio", Real(m_Limits.dPeerRatio));
        std::uint32_t goal = std::uint32_t(m_Limits.nSeedingTime);
        if (hasMetadata) {
            set(L"HasMetadata", L"true");
            set(L"Seeding", UInt(SeedingTimeToGo(st)));
            AccountTransfer(st);
            set(L"Downloaded", UInt(TotalDownloaded(st)));
            set(L"Uploaded", UInt(TotalUploaded(st)));
            set(L"ShowState", Bool(m_bShowState));
            set(L"RemoveUnderscores", Bool(m_bRemoveUnderscores));
            if (resumeData.type() != lt::entry::undefined_t) {
                std::string bytes;
                lt::bencode(std::back_inserter(bytes), resumeData);
                WriteFileAtomically(base + L".ResumeData", bytes);
            }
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

std::uint32_t CTorrentDiagramm::SeedingTimeToGo(const lt::torrent_status& st) {
    std::uint32_t goal = std::uint32_t(m_Limits.nSeedingTime);
    if (!st.is_seeding) return goal;
    if (st.flags & lt::torrent_flags::auto_managed) {
        auto seeded = std::chrono::duration_cast<std::chrono::seconds>(st.seeding_duration).count();
        std::uint64_t done = std::uint64_t(seeded) * 1000;
        return done < goal ? std::uint32_t(goal - done) : 2000;
    }
    std::uint64_t since = DWORD(timeGetTime() - m_nStartTime);
    return std::uint32_t(goal - std::min<std::uint64_t>(since, goal));
}

bool CTorrentDiagramm::SaveResumeAnswer(int status, const CStringW& queuePath, const lt::entry& resumeData) {
    if (m_pDatenbank) return SaveToDatabase(status, resumeData);
    return SaveToQueueFile(queuePath, status, resumeData);
}

bool CTorrentDiagramm::SaveResumeAnswer(int status, CIniFile& queue, const lt::entry& resumeData) {
    if (m_pDatenbank) return SaveToDatabase(status, resumeData);
    return SaveToQueueDocument(queue, status, resumeData);
}

int CTorrentDiagramm::StatusToSave(int status, bool paused) const {
    if (m_nDisplayState == TDS_COMPLETE && !paused) return TDS_ACTIVE;
    if (status == TDS_FAULT) return m_bStoppedByUser ? TDS_STOPPED : TDS_ACTIVE;
    return status;
}

bool CTorrentDiagramm::WriteFinalStatus(bool storePeers, bool done) {
    EnableWindow(FALSE);
    bool result = m_pDatenbank ? WriteFinalStatusToDatabase(storePeers, done) : WriteFinalStatusToFile(done);
    EnableWindow(TRUE);
    return result;
}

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
        bool paused = !m_Handle.is_valid() || bool(m_Handle.flags() & lt::torrent_flags::paused);
        queue.SetString(section, L"Status", Int(StatusToSave(m_nDisplayState, paused)));
        queue.SetString(section, L"Done", Bool(m_nDisplayState == TDS_COMPLETE || done));
        if (!queue.Save(queuePath)) throw std::runtime_error("queue file");
        return true;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write final status to file");
        return false;
    }
}

void CTorrentDiagramm::OnMetadataReceived(const CStringW& path) {
    if (m_pDatenbank) {
        WriteMetadataToDatabase();
        return;
    }
    // The copy first, then its section: a run that ends between the two
    // finds a full copy, and a full copy is restored with its metadata.
    if (!WriteMetadataFile(path) || !path.IsEmpty()) return;
    if (!SaveToQueueFile(m_strFolder + L"TorrentQueue.txt", m_nDisplayState, lt::entry()))
        Log(L"The queue file does not know of the metadata yet");
}

std::string CTorrentDiagramm::BuildMetadataFile() {
    std::shared_ptr<const lt::torrent_info> ti = m_Handle.torrent_file();
    if (!ti) throw std::runtime_error("no metadata");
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
    return bytes;
}

bool CTorrentDiagramm::WriteMetadataFile(const CStringW& path) {
    try {
        if (!m_Handle.is_valid() || !m_Handle.torrent_file()) return false;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write metadata to file");
        return false;
    }
    bool written = false;
    try {
        written =
            WriteFileAtomically(path.IsEmpty() ? m_strFolder + m_strFileName : path, BuildMetadataFile());
    } catch (const std::exception&) {
    }
    Invalidate();
    return written;
}

bool CTorrentDiagramm::DeleteStoredData() {
    bool exists = false;
    try {
        exists = m_Handle.is_valid();
    } catch (const std::exception&) {
    }
    if (m_pDatenbank && exists && !DeleteDatabaseRows()) {
        Log(m_pDatenbank->GetErrorText());
        return false;
    }
    return DeleteFiles();
}

bool CTorrentDiagramm::DeleteFiles() {
    // With a database link the database keeps the torrent, its metadata
    // too: the data folder's file of the window's name is left alone.
    if (!m_pDatenbank) DeleteFileW(m_strFolder + m_strFileName);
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

// ---- restore ------------------------------------------------------------------

namespace {

constexpr size_t kMaxResumeFile = size_t(64) << 20;

// One section of the queue file, fetched once: values read as
// GetPrivateProfileString does into a buffer of size characters.
class CSection {
public:
    CSection(const CIniFile& queue, const CStringW& section) : m_entries(queue.Entries(section)) {}
    CStringW Value(const wchar_t* key, const wchar_t* def, int size = 100) const {
        CStringW v = def;
        for (const auto& [k, value] : m_entries)
            if (k.CompareNoCase(key) == 0) {
                v = value;
                break;
            }
        if (v.GetLength() > size - 1) v.Truncate(size - 1);
        return v;
    }
    long long Int(const wchar_t* key, const wchar_t* def) const {
        return std::wcstoll(Value(key, def).GetString(), nullptr, 10);
    }
    unsigned long long UInt(const wchar_t* key) const {
        return std::wcstoull(Value(key, L"0").GetString(), nullptr, 10);
    }
    double Real(const wchar_t* key) const {
        double v = 0;
        ScanDoubleC(Value(key, L"0").GetString(), v);
        return v;
    }

private:
    std::vector<std::pair<CStringW, CStringW>> m_entries;
};

} // namespace

bool CTorrentDiagramm::Restore(const CStringW& queuePath, bool useResumeData) {
    // With a database link the loading code restores from the rows it read
    // (RestoreFromDatabase).
    bool result = RestoreFromQueueFile(queuePath, useResumeData);
    GetInfoHashHex();
    return result;
}

bool CTorrentDiagramm::RestoreFromQueueFile(const CStringW& queuePath, bool useResumeData) {
    CIniFile queue;
    if (!queue.Load(queuePath)) {
        Log(L"Fatal Error: Load data from file");
        return false;
    }
    return RestoreFromQueueDocument(queue, useResumeData);
}

bool CTorrentDiagramm::ReadRestoreFile(const CStringW& path, std::string& bytes, size_t maxBytes) {
    return m_pPreloaded ? m_pPreloaded->Read(path, bytes, maxBytes) : ReadWholeFile(path, bytes, maxBytes);
}

bool CTorrentDiagramm::RestoreFromQueueDocument(const CIniFile& queue, bool useResumeData) {
    std::string bytes;
    if (!ReadRestoreFile(m_strFolder + m_strFileName, bytes, kMaxTorrentFileSize)) {
        // A copy that is gone restores nothing; one that cannot be read (or
        // is larger than any metadata the engine takes) is an error.
        const int err = errno;
        if (err == ENOENT) return true;
        if (err == EFBIG) {
            m_strRestoreError.Format(L"the .torrent copy is larger than %u MiB",
                                     unsigned(kMaxTorrentFileSize >> 20));
        } else {
            m_strRestoreError = L"the .torrent copy cannot be read: " + Utf8ToWide(std::strerror(err));
        }
        return false;
    }
    try {
        bool result = bytes.size() >= 22 ? RestoreWithMetadata(bytes, queue, useResumeData)
                                         : RestoreWithoutMetadata(queue);
        GetInfoHashHex();
        return result;
    } catch (const std::exception& e) {
        m_strRestoreError = Utf8ToWide(e.what());
        Log(L"Fatal Error: Load data from file");
        return false;
    }
}

bool CTorrentDiagramm::RestoreWithMetadata(const std::string& bytes, const CIniFile& queue, bool useResumeData) {
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode(bytes, ec, nullptr, 100, kTorrentFileTokenLimit);
    if (ec) throw std::runtime_error("bdecode error");
    auto ti = std::make_shared<lt::torrent_info>(root);
    lt::sha1_hash hash = ProgramInfoHash(ti->info_hashes());
    std::string hex = InfoHashHex(reinterpret_cast<const unsigned char*>(hash.data()));
    CStringW section = Utf8ToWide(hex);
    CStringW base = m_strFolder + section;

    CSection values(queue, section);
    m_nPriority = int(values.Int(L"Priority", L"0"));
    m_nDisplayState = int(values.Int(L"Status", L"0"));
    m_bStoppedByUser = m_nDisplayState == 0;
    m_Limits.nSeedingTime = int(std::uint32_t(values.Int(L"Seeding", L"0")));
    m_Limits.nUploadLimit = int(values.Int(L"UploadLimit", L"0"));
    m_Limits.nDownloadLimit = int(values.Int(L"DownloadLimit", L"0"));
    m_Limits.nSeedingMode = int(values.Int(L"SeedingMode", L"0"));
    m_Limits.dSeedingRatio = values.Real(L"SeedingRatio");
    m_Limits.dPeerRatio = values.Real(L"PeerRatio");
    m_nDownloadedBefore = values.UInt(L"Downloaded");
    m_nUploadedBefore = values.UInt(L"Uploaded");
    m_bShowState = values.Value(L"ShowState", L"false") == L"true";
    m_bDone = values.Value(L"Done", L"false") == L"true";
    CStringW destination = values.Value(L"Destination", L"", 4096);
    if (destination.IsEmpty()) {
        m_strRestoreError = L"no destination in the queue file";
        return false;
    }
    destination = WithSlash(destination);
    // A full copy holds the metadata, whatever "HasMetadata" says: a run
    // that ended right after the metadata arrived may not have told its
    // section yet. The names of its files were decided with the underscore
    // option this key keeps (the option now, for a section written before).
    const CStringW underscores = values.Value(L"RemoveUnderscores", L"");
    m_bRemoveUnderscores = underscores.IsEmpty() ? g_bRemoveUnderscoresFromFileNames : underscores == L"true";

    std::string filter;
    if (!ReadRestoreFile(base + L".FilterData", filter, size_t(ti->num_pieces()) + 1)) filter.clear();
    std::string resume;
    if (!ReadRestoreFile(base + L".ResumeData", resume, kMaxResumeFile)) resume.clear();
    return AddRestoredTorrent(root, ti, destination, filter, resume, useResumeData);
}

bool CTorrentDiagramm::AddRestoredTorrent(const lt::bdecode_node& root, std::shared_ptr<lt::torrent_info> ti,
                                          const CStringW& destination, const std::string& filter,
                                          const std::string& resume, bool useResume) {
    SetTitle(destination + Utf8ToShownText(ti->name()));
    SetTotalSize(ti->total_size());

    std::vector<lt::download_priority_t> priorities(size_t(ti->num_pieces()), lt::default_priority);
    if (!filter.empty() && filter.size() == priorities.size())
        for (size_t i = 0; i < filter.size(); ++i)
            priorities[i] = lt::download_priority_t(static_cast<std::uint8_t>(filter[i] & 0x0F) & 7);

    lt::add_torrent_params params;
    bool usedResume = false, namesKept = false;
    if (!resume.empty()) {
        lt::error_code rec;
        lt::add_torrent_params read = lt::read_resume_data(resume, rec);
        if (rec) {
            if (useResume) Log(L"The resume data is damaged and is not used: " + Utf8ToWide(rec.message()));
        } else if (useResume) {
            params = std::move(read);
            usedResume = true;
            namesKept = true;
            // With a database link the resume data is the database's (the
            // data folder's files are this program's own, in a folder only
            // its user may enter): its peers are named by a server whose
            // rows someone else could have written, and pass the address
            // rule as the peers that server keeps do.
            if (m_pDatenbank) {
                const size_t skipped = DropUndialablePeers(params.peers, m_pDatenbank->PeersSender());
                if (skipped) {
                    CStringW line;
                    line.Format(
                        L"Resume data: %u peers on this host, its network or of no single host skipped",
                        unsigned(skipped));
                    Log(line);
                }
            }
        } else {
            // Its pieces are not trusted after a run that did not end
            // cleanly, but the names of the files are the torrent's own.
            params.renamed_files = std::move(read.renamed_files);
            namesKept = true;
        }
    }
    // Stored data may have been written by someone else (a database row,
    // a file in the data folder): a name that would put a file outside the
    // torrent's save folder is not taken.
    DropRenamesOutsideSaveFolder(params.renamed_files);
    // Names kept by the resume data (what an earlier run gave the files,
    // whatever the option says now), else the rule as it was applied then.
    if (!namesKept) SanitizeFileNames(ti, m_bRemoveUnderscores);
    params.ti = ti;
    params.save_path = WideToUtf8(destination);
    params.piece_priorities = priorities;
    params.max_uploads = m_nMaxUploadsAtAdd;
    // The IP filter applies to every torrent, whatever stored data say. A
    // torrent that a failed write left uploading only in the last run tries
    // writing again.
    params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error |
                    lt::torrent_flags::apply_ip_filter;
    params.flags &= ~(lt::torrent_flags::auto_managed | lt::torrent_flags::upload_mode);
    if (!m_pSession) return false;
    m_nAllTimeDownBase = std::uint64_t(std::max<std::int64_t>(0, params.total_downloaded));
    m_nAllTimeUpBase = std::uint64_t(std::max<std::int64_t>(0, params.total_uploaded));
    if (m_bBatchAdd)
        m_BatchAdd = std::move(params); // the main window adds it with the others
    else
        m_Handle = m_pSession->add_torrent(std::move(params));
    m_bAddedPaused = true;
    if (usedResume) {
        // The engine's all-time counters came back with the resume data;
        // the saved totals keep what they do not hold.
        m_nDownloadedBefore -= std::min(m_nDownloadedBefore, m_nAllTimeDownBase);
        m_nUploadedBefore -= std::min(m_nUploadedBefore, m_nAllTimeUpBase);
    }

    AddToDHTNode(*ti, root);
    try {
        lt::bdecode_node urls = root.dict_find("url-list");
        if ((urls.type() == lt::bdecode_node::list_t && urls.list_size() > 0) ||
            (urls.type() == lt::bdecode_node::string_t && urls.string_length() > 0))
            m_bHasWebSeeds = true;
    } catch (const std::exception&) {
    }
    return true;
}

void CTorrentDiagramm::DropRenamesOutsideSaveFolder(std::map<lt::file_index_t, std::string>& renamed) {
    size_t dropped = 0;
    std::string first;
    for (auto it = renamed.begin(); it != renamed.end();) {
        if (StaysInsideSaveFolder(it->second)) {
            ++it;
            continue;
        }
        if (dropped++ == 0) first = it->second;
        it = renamed.erase(it);
    }
    if (dropped == 0) return;
    CStringW line;
    line.Format(
        L"The restored data names %u file(s) outside the save folder, such as \"%s\"; those names are "
        L"not used",
        unsigned(dropped), CleanRemoteText(first, 200).GetString());
    Log(line);
}

bool CTorrentDiagramm::RestoreWithoutMetadata(const CIniFile& queue) {
    std::string name = WideToUtf8(m_strFileName);
    if (name.size() < 40 || !IsInfoHashText(name.substr(0, 40))) return false;
    std::string hex = name.substr(0, 40);
    for (char& c : hex) c = char(std::toupper(static_cast<unsigned char>(c)));
    CStringW section = Utf8ToWide(hex);
    CSection values(queue, section);
    m_nPriority = int(values.Int(L"Priority", L"0"));
    m_nDisplayState = int(values.Int(L"Status", L"0"));
    m_bStoppedByUser = m_nDisplayState == 0;
    // Whole: a tracker address may carry a long passkey.
    CStringW tracker = values.Value(L"HashInfoTracker", L"http://127.0.0.1/announce", INT_MAX);
    CStringW destination = values.Value(L"Destination", L"", 4096);
    if (destination.IsEmpty()) return false;
    destination = WithSlash(destination);

    lt::add_torrent_params params;
    if (!tracker.IsEmpty()) params.trackers.push_back(WideToUtf8(tracker));
    lt::sha1_hash hash;
    for (int i = 0; i < 20; ++i) hash[i] = char(std::stoi(hex.substr(size_t(i) * 2, 2), nullptr, 16));
    params.info_hashes = lt::info_hash_t(hash);
    params.name = name;
    params.save_path = WideToUtf8(destination);
    params.max_uploads = m_nMaxUploadsAtAdd;
    params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
    params.flags &= ~lt::torrent_flags::auto_managed;
    if (!m_pSession) return false;
    try {
        m_Handle = m_pSession->add_torrent(std::move(params));
        m_bAddedPaused = true;
        m_bAwaitingMetadata = true;
    } catch (const std::exception&) {
        return false;
    }
    m_strInfoHash = hex;
    // The program's own DHT node looks for its peers, as for a magnet link
    // just added. Whether the torrent is private is not known before its
    // metadata: it is not announced.
    TrelvanixDHT::CDHTService::WithInstance(
        [&](TrelvanixDHT::CDHTService& node) { node.AddInfoHash(hash, true, true); });
    return true;
}
