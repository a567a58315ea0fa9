#include "host/TorrentDiagramm.h"

#include <algorithm>

#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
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
    if (!m_bTimerStarted && m_hWnd) StartTimer();
    try {
        // A torrent restored a moment ago was added without automatic management.
        if (autoManaged)
            m_Handle.set_flags(lt::torrent_flags::auto_managed);
        else if (!m_bAddedPaused)
            m_Handle.unset_flags(lt::torrent_flags::auto_managed);
        // Asking the engine waits for its network thread; a torrent just
        // restored paused needs no asking.
        const bool paused = m_bAddedPaused || bool(m_Handle.flags() & lt::torrent_flags::paused);
        m_bAddedPaused = false;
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
        if (!(m_Handle.flags() & lt::torrent_flags::auto_managed)) return;
        if (m_Handle.queue_position() == lt::queue_position_t{-1}) return;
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
    if (!m_hWnd || !IsWindow(m_hWnd)) return;
    if (CWnd* parent = GetParent()) {
        auto line = std::make_unique<CStringW>(m_strFileName.Left(10) + L"...: " + text);
        PostMessageOwningWParam(parent->m_hWnd, TXM_LOG_LINE, std::move(line), LPARAM(this));
    }
    WriteLogFile(CTime::GetCurrentTime().Format(L"%c - ") + text);
}

void CTorrentDiagramm::WriteLogFile(const CStringW& text) {
    // A torrent without a readable info hash has no files of its own.
    if (!HasInfoHash()) return;
    AppendUtf16Line(LogFilePath(), text);
}

// ---- file names ----------------------------------------------------------------

std::string SanitizeTorrentFilePath(const std::string& path, bool padFile) {
    std::string p = padFile ? path : RemoveUnderscoresFromPath(path);
    CStringW wide = Utf8ToWide(p);
    std::wstring& s = wide.str();
    for (wchar_t& c : s)
        if (c < 32 || c == L'"' || c == L'*' || c == L'<' || c == L'>' || c == L'?' || c == L'|') c = L'-';
    return WideToUtf8(wide);
}

void SanitizeFileNames(std::shared_ptr<lt::torrent_info> const& metadata) {
    if (!metadata) return;
    const lt::file_storage& files = metadata->files();
    for (int i = files.num_files() - 1; i >= 0; --i) {
        lt::file_index_t index(i);
        std::string path = files.file_path(index);
        std::string clean = SanitizeTorrentFilePath(path, files.pad_file_at(index));
        if (clean != path) metadata->rename_file(index, clean);
    }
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
