#include "host/TorrentDiagramm.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "dialogs/PeerInfoDialog.h"
#include "gui/HinweisText.h"
#include "host/MainLog.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"

namespace lt = libtorrent;

BEGIN_MESSAGE_MAP(CTorrentDiagramm, TrelvanixGrafik::CDiagramm)
ON_MESSAGE(TXM_ADD_DB_NODES, &CTorrentDiagramm::OnAddDbNodes)
END_MESSAGE_MAP()

CTorrentDiagramm::CTorrentDiagramm(const CStringW& dataFolder, const CStringW& fileName,
                                   const CStringW& colorSchemeFolder, const wchar_t* fontFace,
                                   COLORREF baseColor)
    : CDiagramm(dataFolder, fileName, colorSchemeFolder, fontFace, baseColor) {
    m_Limits.nUploadLimit = -1;
    m_Limits.nDownloadLimit = -1;
    m_Limits.nSessionUploadLimit = -1;
    m_Limits.nSessionDownloadLimit = -1;
    m_Limits.nSeedingTime = -1;
    m_Limits.nSeedingMode = 0;
    m_Limits.dSeedingRatio = 1.0;
    m_Limits.dPeerRatio = 0.0;
}

CTorrentDiagramm::~CTorrentDiagramm() {
    // The peer dialog goes with its torrent window.
    delete m_pPeerDialog;
    m_pPeerDialog = nullptr;
    // A hint open over the gauges goes with any of them: it must not outlive
    // the windows it was opened over.
    if (TrelvanixGrafik::g_HinweisText.m_hWnd) TrelvanixGrafik::g_HinweisText.DestroyWindow();
    if (m_hWnd) DestroyWindow();
}

int CTorrentDiagramm::OnCreate(LPCREATESTRUCT cs) {
    // The gauge arms its mouse tracking and cursor.
    if (CDiagramm::OnCreate(cs) == -1) return -1;
    if (!m_bTimerStarted) StartTimer();
    for (const CStringW& line : std::exchange(m_PendingLog, {}))
        Log(line);
    return 0;
}

void CTorrentDiagramm::StartTimer() {
    m_nTimerId = SetTimer(TimerId(), 500, nullptr);
    m_bTimerStarted = true;
}

bool CTorrentDiagramm::StartTorrent(bool postStarted, bool autoManaged) {
    if (m_bStoppedByUser) {
        m_bRunning = false;
        return false;
    }
    if (!m_Handle.is_valid()) {
        // Nothing to start: the window has no torrent in the session.
        m_bRunning = false;
        return false;
    }
    m_bRunning = true;
    m_FileErrorLines.clear();
    if (!m_bTimerStarted && m_hWnd) StartTimer();
    try {
        // A torrent restored a moment ago was added without automatic management.
        if (autoManaged)
            m_Handle.set_flags(lt::torrent_flags::auto_managed);
        else if (!m_bAddedPaused)
            m_Handle.unset_flags(lt::torrent_flags::auto_managed);
        // Asking the engine waits for its network thread; a torrent just
        // restored paused needs no asking.
        const lt::torrent_flags_t flags = m_bAddedPaused ? lt::torrent_flags_t{} : m_Handle.flags();
        const bool paused = m_bAddedPaused || bool(flags & lt::torrent_flags::paused);
        m_bAddedPaused = false;
        // A torrent that a failed write left uploading only writes again
        // (the resume clears an error the engine holds).
        if (flags & lt::torrent_flags::upload_mode) m_Handle.unset_flags(lt::torrent_flags::upload_mode);
        if (paused) {
            m_Handle.resume();
            if (postStarted && GetParent())
                ::PostMessageW(GetParent()->m_hWnd, TXM_TORRENT_STARTED, WPARAM(m_nDisplayState), LPARAM(this));
            m_nStartTime = timeGetTime();
        }
        return true;
    } catch (const std::exception&) {
        m_bRunning = false;
        Log(L"torrent is not valid.");
        return false;
    }
}

std::string CTorrentDiagramm::GetInfoHashHex(const unsigned char* infoHash20) {
    if (!m_strInfoHash.empty()) return m_strInfoHash;
    try {
        if (infoHash20) {
            m_strInfoHash = InfoHashHex(infoHash20);
        } else {
            // A handle without a torrent gives zeros here rather than an error.
            if (!m_Handle.is_valid()) return "Info Hash Error";
            lt::sha1_hash hash = ProgramInfoHash(m_Handle.info_hashes());
            m_strInfoHash = InfoHashHex(reinterpret_cast<const unsigned char*>(hash.data()));
        }
        return m_strInfoHash;
    } catch (const std::exception&) {
        return "Info Hash Error";
    }
}

bool CTorrentDiagramm::HasInfoHash() { return IsInfoHashText(GetInfoHashHex()); }

void CTorrentDiagramm::ApplyLimits() {
    if (!m_Handle.is_valid()) return;
    try {
        m_Handle.set_download_limit(m_Limits.nDownloadLimit < 0 ? 0 : m_Limits.nDownloadLimit);
        m_Handle.set_upload_limit(m_Limits.nUploadLimit < 0 ? 0 : m_Limits.nUploadLimit);
        // The engine no longer has a per-torrent share ratio for peers; the
        // value is kept and stored with the torrent.
        if (m_nDisplayState == TDS_COMPLETE) {
            if (m_Limits.nSeedingMode == 0)
                SetSeedingTime(std::uint32_t(m_Limits.nSeedingTime), true);
            else if (m_Limits.nSeedingMode == 1)
                SetRatioGoal(m_Limits.dSeedingRatio, false);
        }
    } catch (const std::exception&) {
        Log(L"Fatal Error: Set limits");
    }
}

void CTorrentDiagramm::ApplyQueuePriority() {
    try {
        const lt::torrent_flags_t flags = m_Handle.flags();
        ApplyQueuePriority(flags, (flags & lt::torrent_flags::auto_managed) ? m_Handle.queue_position()
                                                                            : lt::queue_position_t{-1});
    } catch (const std::exception&) {
        // The torrent is gone; its window learns that in its next step.
    }
}

void CTorrentDiagramm::ApplyQueuePriority(lt::torrent_flags_t flags, lt::queue_position_t position) {
    try {
        if (!(flags & lt::torrent_flags::auto_managed)) return;
        if (position == lt::queue_position_t{-1}) return;
        if (m_nPriority == 0)
            m_Handle.queue_position_bottom();
        else if (m_nPriority == 2)
            m_Handle.queue_position_top();
    } catch (const std::exception&) {
        // The torrent is gone; its window learns that in its next step.
    }
}

void CTorrentDiagramm::SetSeedingTime(std::uint32_t ms, bool force) {
    m_Limits.nSeedingMode = 0;
    std::uint64_t goal = ms;
    try {
        if (m_Handle.is_valid() && (m_Handle.flags() & lt::torrent_flags::auto_managed) && ms != 0) {
            auto seeded = std::chrono::duration_cast<std::chrono::seconds>(m_Handle.status().seeding_duration);
            goal += std::uint64_t(seeded.count()) * 1000;
        }
    } catch (const std::exception&) {
    }
    if (goal > 0xFFFFFFFEull) goal = 0xFFFFFFFEull;
    if (m_Limits.nSeedingTime == -1 || force) m_Limits.nSeedingTime = int(std::uint32_t(goal));
    m_nStartTime = timeGetTime();
    SetCountdownMaximum(goal == 0 ? 1.0 : double(goal));
}

void CTorrentDiagramm::SetRatioGoal(double ratio, bool store) {
    m_Limits.nSeedingMode = 1;
    if (store) m_Limits.dSeedingRatio = ratio;
    m_nStartTime = timeGetTime();
    SetCountdownMaximum(ratio > 0 ? ratio : 1.0);
    SetTimeNeedle(ratio);
}

void CTorrentDiagramm::SetCountdownMaximum(double maximum) {
    TrelvanixGrafik::SDiagrammLayout& l = CurrentLayout();
    l.countdown.maximum = maximum;
    l.countdown.anglePerUnit = l.countdown.sweep / maximum;
    SetNeedle(l, l.countdown, l.countdown.value);
}

void CTorrentDiagramm::SetRateFullScales(double upload, double download) {
    m_Limits.nSessionUploadLimit = int(upload);
    m_Limits.nSessionDownloadLimit = int(download);
    SetRateScales(upload, download);
}

// ---- log -------------------------------------------------------------------

CStringW CTorrentDiagramm::LogFilePath() { return m_strFolder + Utf8ToWide(GetInfoHashHex()) + L".log.txt"; }

void CTorrentDiagramm::Log(const CStringW& text) {
    if (!m_hWnd || !IsWindow(m_hWnd)) {
        // Before the window exists (while it is restored): logged when it
        // is made.
        if (m_PendingLog.size() < kMaxPendingLog) m_PendingLog.push_back(text);
        return;
    }
    if (CWnd* parent = GetParent()) {
        auto line = std::make_unique<CStringW>(m_strFileName.Left(10) + L"...: " + text);
        PostMessageOwningWParam(parent->m_hWnd, TXM_LOG_LINE, std::move(line), LPARAM(this));
    }
    WriteLogFile(CTime::GetCurrentTime().Format(L"%c - ") + text);
}

void CTorrentDiagramm::WriteLogFile(const CStringW& text) {
    // A torrent without a readable info hash has no files of its own.
    if (!HasInfoHash()) return;
    AppendUtf16Line(LogFilePath(), text, kTorrentLogMaxBytes);
}

// ---- file names ----------------------------------------------------------------

std::string SanitizeTorrentFilePath(const std::string& path, bool padFile, bool removeUnderscores) {
    CStringW wide = Utf8ToWide(path);
    std::wstring& s = wide.str();
    if (!padFile && removeUnderscores) {
        // In the file's own name only, not in its folders'.
        const size_t slash = s.rfind(L'/');
        for (size_t i = slash == std::wstring::npos ? 0 : slash + 1; i < s.size(); ++i)
            if (s[i] == L'_') s[i] = L' ';
    }
    for (wchar_t& c : s)
        if (IsRemoteControlCharacter(c) || c == L'"' || c == L'*' || c == L'<' || c == L'>' || c == L'?' ||
            c == L'|')
            c = L'-';
    return WideToUtf8(wide);
}

namespace {

// name with " (n)" added: before the extension of a file's name, at the
// end of a folder's.
std::string Numbered(const std::string& name, int n, bool isFile) {
    const std::string number = " (" + std::to_string(n) + ")";
    const size_t dot = isFile ? name.rfind('.') : std::string::npos;
    if (dot == std::string::npos || dot == 0) return name + number;
    return name.substr(0, dot) + number + name.substr(dot);
}

// The folders of a torrent's paths as a tree: a folder is known by its
// parent's number and its own name, so a look-up costs the length of one
// name, not that of the whole path before it.
struct SNameTree {
    std::unordered_map<std::string, std::uint32_t> folders{}; // key of a folder -> its number

    // The look-up key of `name` in the folder numbered `parent` (0: the
    // save folder itself).
    static std::string Key(std::uint32_t parent, std::string_view name) {
        std::string key(sizeof parent, '\0');
        std::memcpy(key.data(), &parent, sizeof parent);
        key.append(name);
        return key;
    }
    // The number of the folder `name` in `parent`, made when it is new.
    std::uint32_t Folder(std::uint32_t parent, std::string_view name) {
        return folders.try_emplace(Key(parent, name), std::uint32_t(folders.size() + 1)).first->second;
    }
};

} // namespace

std::vector<std::string> StorageFilePaths(const lt::file_storage& files, bool removeUnderscores) {
    const int n = files.num_files();
    std::vector<std::string> paths(static_cast<size_t>(n));
    std::vector<bool> renamed(size_t(n), false);
    SNameTree tree;
    // The files' names, each with the number of its folder.
    std::unordered_set<std::string> taken;
    // Per name (a file's or a folder's, in its folder): the first number not
    // yet found taken, 1 for the name itself. Names are only ever added to
    // the taken ones, so the numbers below it stay taken: thousands of files
    // that become one name are numbered in one pass, not each from " (2)"
    // again.
    std::unordered_map<std::string, int> firstFree[2];
    // Takes a path's name, with its folders.
    auto take = [&](const std::string& p) {
        std::uint32_t folder = 0;
        size_t from = 0;
        for (size_t at = p.find('/'); at != std::string::npos; from = at + 1, at = p.find('/', from))
            folder = tree.Folder(folder, std::string_view(p).substr(from, at - from));
        taken.insert(tree.Key(folder, std::string_view(p).substr(from)));
    };
    // Names the rule leaves alone stay what they are; a renamed file never
    // takes one of them, so nothing on the disk is moved onto another file.
    for (int i = 0; i < n; ++i) {
        const lt::file_index_t index(i);
        const std::string path = files.file_path(index);
        const bool pad = files.pad_file_at(index);
        paths[size_t(i)] = pad ? path : SanitizeTorrentFilePath(path, false, removeUnderscores);
        renamed[size_t(i)] = paths[size_t(i)] != path;
        if (!pad && !renamed[size_t(i)]) take(path);
    }
    // A renamed file whose name (or one of whose folders) is taken already
    // gets the first free number: two files of the torrent never become one.
    for (int i = 0; i < n; ++i) {
        if (!renamed[size_t(i)]) continue;
        std::string& path = paths[size_t(i)];
        std::string done;         // the components so far, with their numbers
        std::uint32_t folder = 0; // the number of the folder they name
        size_t from = 0;
        while (true) {
            const size_t slash = path.find('/', from);
            const bool isFile = slash == std::string::npos;
            const std::string component = path.substr(from, isFile ? std::string::npos : slash - from);
            auto clash = [&](const std::string& name) {
                const std::string key = tree.Key(folder, name);
                return taken.count(key) != 0 || (isFile && tree.folders.count(key) != 0);
            };
            // Most names are free: only a name found taken gets its number kept.
            std::string key = tree.Key(folder, component);
            auto known = firstFree[isFile].find(key);
            int number = known == firstFree[isFile].end() ? 1 : known->second;
            std::string name = number == 1 ? component : Numbered(component, number, isFile);
            while (clash(name))
                name = Numbered(component, ++number, isFile);
            if (number > 1) {
                if (known == firstFree[isFile].end())
                    known = firstFree[isFile].emplace(std::move(key), 1).first;
                known->second = number;
            }
            done += name;
            if (isFile) {
                taken.insert(tree.Key(folder, name));
                path = std::move(done);
                break;
            }
            done += '/';
            folder = tree.Folder(folder, name);
            from = slash + 1;
        }
    }
    return paths;
}

void SanitizeFileNames(std::shared_ptr<lt::torrent_info> const& metadata, bool removeUnderscores) {
    if (!metadata) return;
    const std::vector<std::string> paths = StorageFilePaths(metadata->files(), removeUnderscores);
    for (size_t i = 0; i < paths.size(); ++i) {
        const lt::file_index_t index{int(i)};
        if (paths[i] != metadata->files().file_path(index)) metadata->rename_file(index, paths[i]);
    }
}

void CTorrentDiagramm::DecideFileNames() {
    try {
        std::shared_ptr<const lt::torrent_info> ti = m_Handle.torrent_file();
        if (!ti) return;
        // The engine may have begun to write under the names the metadata
        // gives: a rename moves what is there.
        m_bRemoveUnderscores = g_bRemoveUnderscoresFromFileNames;
        const lt::file_storage& files = ti->orig_files();
        const std::vector<std::string> paths = StorageFilePaths(files, m_bRemoveUnderscores);
        for (size_t i = 0; i < paths.size(); ++i) {
            const lt::file_index_t index{int(i)};
            if (paths[i] != files.file_path(index)) m_Handle.rename_file(index, paths[i]);
        }
    } catch (const std::exception& e) {
        Log(L"The file names could not be set: " + Utf8ToWide(e.what()));
    }
}

bool CTorrentDiagramm::TakeMetadata(bool store) {
    if (!m_bAwaitingMetadata) return false;
    std::shared_ptr<const lt::torrent_info> metadata;
    try {
        if (!m_Handle.is_valid() || !(metadata = m_Handle.torrent_file())) return false;
    } catch (const std::exception&) {
        return false;
    }
    m_bAwaitingMetadata = false;
    // The own DHT node was told of the torrent before anyone knew whether
    // it is private: from now on it never announces a private one.
    if (metadata->priv())
        TrelvanixDHT::CDHTService::WithInstance([&](TrelvanixDHT::CDHTService& node) {
            node.AddInfoHash(ProgramInfoHash(metadata->info_hashes()), true, true);
        });
    DecideFileNames();
    if (store) OnMetadataReceived(CStringW());
    return true;
}

// ---- transfer totals -------------------------------------------------------------

void CTorrentDiagramm::AccountTransfer(const lt::torrent_status& st) {
    auto add = [](std::uint64_t now, std::uint64_t& last, std::uint64_t& sum) {
        // The engine's counter restarts when the torrent is paused.
        if (now < last) last = 0;
        sum += now - last;
        last = now;
    };
    add(std::uint64_t(st.total_payload_download), m_nLastPayloadDown, m_nRunDownloaded);
    add(std::uint64_t(st.total_payload_upload), m_nLastPayloadUp, m_nRunUploaded);
}

std::uint64_t CTorrentDiagramm::TotalDownloaded(const lt::torrent_status& st) const {
    return m_nDownloadedBefore + std::max(std::uint64_t(st.all_time_download), m_nAllTimeDownBase + m_nRunDownloaded);
}

std::uint64_t CTorrentDiagramm::TotalUploaded(const lt::torrent_status& st) const {
    return m_nUploadedBefore + std::max(std::uint64_t(st.all_time_upload), m_nAllTimeUpBase + m_nRunUploaded);
}
