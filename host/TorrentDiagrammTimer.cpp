// The torrent window's 500 ms step: state, needles, texts, time left and
// the seeding goal.
#include <algorithm>
#include <cmath>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "dht/DHTService.h"
#include "platform/Sync.h"
#include "host/TimerRules.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"

namespace lt = libtorrent;
using TrelvanixGrafik::SDiagrammLayout;

namespace {

std::uint64_t SeedingSeconds(const lt::torrent_status& st) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(st.seeding_duration).count();
    return s > 0 ? std::uint64_t(s) : 0;
}

// The engine holds the torrent stopped by an error: it keeps the error (and
// paused the torrent for it), or, after a write failed (a full disk, a
// folder it may not write), it downloads nothing more (upload mode, which
// this program never sets itself).
bool StoppedByError(const lt::torrent_status& st) {
    return st.errc || (st.flags & lt::torrent_flags::upload_mode);
}

// Whether the window stops such a torrent: an automatically managed one
// that only uploads is left to the engine, which tries writing again after
// a while.
bool StopsForError(const lt::torrent_status& st) {
    return st.errc ||
           ((st.flags & lt::torrent_flags::upload_mode) && !(st.flags & lt::torrent_flags::auto_managed));
}

} // namespace

void CTorrentDiagramm::SetStatus(const lt::torrent_status& status) {
    if (!m_pStatus)
        m_pStatus = std::make_unique<lt::torrent_status>(status);
    else
        *m_pStatus = status;
    m_nStatusTime = timeGetTime();
    m_bStatusChanged = true;
}

bool CTorrentDiagramm::MayAnswerHashRequests() const {
    // A torrent not in the session (yet) answers nothing.
    return m_Handle.is_valid() && (m_bAwaitingMetadata || m_Handle.info_hashes().has_v2());
}

bool CTorrentDiagramm::StepStatus(lt::torrent_status& st) {
    if (!m_pStatus) {
        // No status given (yet): the engine is asked.
        if (!m_bRunning && !(m_Handle.flags() & lt::torrent_flags::paused)) {
            m_Handle.unset_flags(lt::torrent_flags::auto_managed);
            m_Handle.pause();
        }
        st = m_Handle.status({});
        return true;
    }
    lt::torrent_status& given = *m_pStatus;
    if (!m_bRunning && !(given.flags & lt::torrent_flags::paused)) {
        m_Handle.unset_flags(lt::torrent_flags::auto_managed);
        m_Handle.pause();
        // The engine pauses it before it reports again.
        given.flags |= lt::torrent_flags::paused;
        given.flags &= ~lt::torrent_flags::auto_managed;
        m_bStatusChanged = true;
    }
    const bool timeGoal = m_bSeeding && m_Limits.nSeedingMode == 0 && m_Limits.nSeedingTime != 0;
    if (!m_bStatusChanged && !timeGoal) {
        // Nothing changed: only a download keeps asking the own DHT node,
        // and so does a torrent still waiting for its metadata (with no
        // peer yet, nothing about it changes).
        bool running = m_bTimerStarted && !(given.flags & lt::torrent_flags::paused);
        if (running && !m_bSeeding &&
            (given.state == lt::torrent_status::downloading ||
             given.state == lt::torrent_status::downloading_metadata))
            ConnectDhtPeers(m_bTracked ? (given.num_peers > 10 ? 1800 : 30)
                                       : (given.num_peers > 100 ? 300 : 20));
        return false;
    }
    st = given;
    if (!m_bStatusChanged && st.state == lt::torrent_status::seeding &&
        !(st.flags & lt::torrent_flags::paused)) {
        // The engine's seeding time went on since it reported.
        st.seeding_duration += std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::milliseconds(timeGetTime() - m_nStatusTime));
    }
    m_bStatusChanged = false;
    return true;
}

void CTorrentDiagramm::OnTimer(UINT_PTR id) {
    if (id != TimerId()) return;
    const int stateBefore = m_nDisplayState;
    const bool doneBefore = m_bDone;
    SDiagrammLayout& layout = CurrentLayout();
    const long long upBefore = (long long)(layout.upload.value * 10);
    const long long downBefore = (long long)(layout.download.value * 10);
    const CStringW countdownBefore = layout.countdown.label;
    const CStringW stateTextBefore = layout.progress.label;
    const CStringW infoBefore = m_strInfoLine;

    if (!m_bTimerStarted) KillTimer(m_nTimerId);
    try {
        lt::torrent_status st;
        const bool stepped = m_Handle.is_valid() && StepStatus(st);
        // The metadata step hangs on no single alert: the main window runs
        // it when the step sees metadata that has not been handled.
        if (m_bAwaitingMetadata && MetadataArrived(stepped ? &st : nullptr) && GetParent())
            GetParent()->SendMessageW(TXM_METADATA_ARRIVED, 0, LPARAM(this));
        // The status can be older than the last start: the engine itself
        // decides whether an error stopped the torrent. (One the user
        // paused was reported stopped then.)
        if (stepped && m_bRunning && !m_bStoppedByUser && StopsForError(st)) {
            st = m_Handle.status({});
            if (StopsForError(st)) StopForError(st);
        }
        if (stepped) {
            AccountTransfer(st);
            m_nTotalSize = st.total_wanted;
            SetProgressNeedle(st.progress);
            const bool running = !(st.flags & lt::torrent_flags::paused) && m_bTimerStarted;
            if (!running) {
                if (m_bDone) {
                    layout.progress.label = L"Complete";
                    m_nDisplayState = 3;
                } else if (m_bStoppedByUser) {
                    layout.progress.label = L"Paused";
                    if (m_nDisplayState != 4) m_nDisplayState = 0;
                } else if (StoppedByError(st)) {
                    // Not queued: it waits for the user (its error is in the log).
                    layout.progress.label = L"Error";
                    m_nDisplayState = 4;
                } else {
                    layout.progress.label = L"Queued";
                    m_nDisplayState = 1;
                }
            } else if (StoppedByError(st)) {
                // Automatically managed: the engine tries writing again itself.
                layout.progress.label = L"Error";
                m_nDisplayState = 4;
            } else {
                SEngineStateView view = ViewOfEngineState(int(st.state), st.progress);
                if (!view.keepsText) {
                    layout.progress.label = view.text;
                    m_nDisplayState = view.displayState;
                } else {
                    lt::torrent_status goal = st;
                    bool autoManaged = bool(st.flags & lt::torrent_flags::auto_managed);
                    if (st.state == lt::torrent_status::finished && autoManaged)
                        goal.seeding_duration =
                            std::chrono::seconds(std::int64_t(DWORD(timeGetTime() - m_nStartTime) / 1000));
                    m_bSeeding = true;
                    if (autoManaged)
                        CheckSeedingGoalAutoManaged(goal);
                    else
                        CheckSeedingGoal(goal);
                }
            }
            // The time left, the needles and their texts follow a paused
            // torrent too: its rates drop to 0.
            if (st.state == lt::torrent_status::downloading) {
                if (m_bSeeding) {
                    m_bSeeding = false;
                    SetTimeNeedle(1.0);
                }
                if (st.download_payload_rate > 0.09) {
                    std::uint64_t t = SecondsLeft((1.0 - double(st.progress)) * double(m_nTotalSize),
                                                  st.download_payload_rate);
                    m_nRemainingEstimate = NextEstimate(m_nRemainingEstimate, t);
                    layout.countdown.label = FormatDuration(m_nRemainingEstimate);
                } else {
                    layout.countdown.label = L"oo";
                }
            }
            if (running && !m_bSeeding) {
                bool tracked = !m_Handle.trackers().empty();
                m_bTracked = tracked;
                if (tracked)
                    ConnectDhtPeers(st.num_peers > 10 ? 1800 : 30);
                else
                    ConnectDhtPeers(st.num_peers > 100 ? 300 : 20);
            }
            SetDownloadNeedle(st.download_rate);
            layout.download.label = FormatRate(st.download_rate);
            SetUploadNeedle(st.upload_rate);
            layout.upload.label = FormatRate(st.upload_rate);
            if (m_bShowState) {
                m_strInfoLine = MakeInfoLine(m_nTotalSize, TotalUploaded(st), TotalDownloaded(st),
                                             std::uint64_t(st.total_failed_bytes),
                                             std::uint64_t(st.total_redundant_bytes));
                layout.title.SetText(m_strInfoLine, &layout.titleFont);
            }
            if (m_strInfoLine != infoBefore || layout.countdown.label != countdownBefore ||
                layout.progress.label != stateTextBefore || (long long)(layout.upload.value * 10) != upBefore ||
                (long long)(layout.download.value * 10) != downBefore)
                Invalidate(TRUE);
        }
    } catch (const std::exception& e) {
        Log(Utf8ToWide(e.what()));
    }
    if (m_nDisplayState != stateBefore || m_bDone != doneBefore || m_bRelayout) {
        const SDiagrammLayout* written = &CurrentLayout();
        SetLayout(m_nDisplayState == 0 || m_nDisplayState == 1 || m_bDone ? 1 : 0);
        // The layout now shown was not written in this step: the next step
        // writes it, from the same status when no new one comes.
        if (&CurrentLayout() != written) m_bStatusChanged = true;
        if (GetParent())
            ::PostMessageW(GetParent()->m_hWnd, TXM_ARRANGE_WINDOWS, WPARAM(m_nDisplayState), LPARAM(this));
        m_bRelayout = false;
    }
}

bool CTorrentDiagramm::MetadataArrived(const lt::torrent_status* status) {
    if (status && status->has_metadata) return true;
    // Every ten seconds the engine itself.
    constexpr std::uint32_t kPollSteps = 20;
    if (++m_nMetadataPoll < kPollSteps) return false;
    m_nMetadataPoll = 0;
    try {
        return m_Handle.is_valid() && m_Handle.torrent_file() != nullptr;
    } catch (const std::exception&) {
        return false;
    }
}

void CTorrentDiagramm::ConnectDhtPeers(std::uint32_t period) {
    // Polls the program's own DHT node for peers of this torrent every
    // period steps; without the node there is nothing to ask.
    using TrelvanixDHT::CDHTService;
    if (!CDHTService::WithInstance([](CDHTService&) {})) return;
    if (++m_nDhtPollCounter < period) return;
    m_nDhtPollCounter = 0;
    try {
        const std::vector<sockaddr_in> peers = CDHTService::GetPeers(ProgramInfoHash(m_Handle.info_hashes()));
        if (peers.empty()) return;
        m_bGotDhtPeers = true;
        for (const sockaddr_in& peer : peers)
            m_Handle.connect_peer(lt::tcp::endpoint(lt::address_v4(TrelvanixDHT::GetSockAddrIp(peer)),
                                                    TrelvanixDHT::GetSockAddrPort(peer)),
                                  lt::peer_info::dht);
    } catch (const std::exception&) {
        Log(L"Fatal Error: Get nodes from DHT");
    }
}

void CTorrentDiagramm::AddToDHTNode(const lt::torrent_info& metadata, const lt::bdecode_node& root) {
    try {
        const lt::bdecode_node nodes = root.dict_find_list("nodes");
        if (nodes) m_bHasDhtNodes = nodes.list_size() > 0;
        const lt::sha1_hash hash = ProgramInfoHash(metadata.info_hashes());
        TrelvanixDHT::CDHTService::WithInstance([&](TrelvanixDHT::CDHTService& node) {
            node.AddInfoHash(hash, metadata.priv(), true);
            if (m_bHasDhtNodes) node.AddTorrentNodes(nodes, hash);
        });
    } catch (const std::exception&) {
        // The torrent runs without the DHT node's help.
    }
}

void CTorrentDiagramm::NoticeFileError() {
    m_nDisplayState = TDS_FAULT;
    if (!m_bRunning || m_bStoppedByUser) return;
    try {
        lt::torrent_status st = m_Handle.status({});
        if (StopsForError(st)) StopForError(st);
    } catch (const std::exception&) {
        // The torrent is gone; its window learns that in its next step.
    }
}

bool CTorrentDiagramm::TakeFileErrorLine(const CStringW& text) {
    const std::wstring line = text.str();
    if (m_FileErrorLines.size() >= kMaxFileErrorLines ||
        std::find(m_FileErrorLines.begin(), m_FileErrorLines.end(), line) != m_FileErrorLines.end())
        return false;
    m_FileErrorLines.push_back(line);
    return true;
}

void CTorrentDiagramm::StopForError(lt::torrent_status& st) {
    m_Handle.unset_flags(lt::torrent_flags::auto_managed);
    if (!(st.flags & lt::torrent_flags::paused)) {
        CollectStopPeers();
        m_Handle.pause();
    }
    st.flags |= lt::torrent_flags::paused;
    st.flags &= ~lt::torrent_flags::auto_managed;
    m_bRunning = false;
    m_nDisplayState = TDS_FAULT;
    if (GetParent())
        ::PostMessageW(GetParent()->m_hWnd, TXM_TORRENT_STOPPED, WPARAM(TDS_FAULT), LPARAM(this));
}

void CTorrentDiagramm::StopBySeedingGoal(int displayState) {
    m_Handle.unset_flags(lt::torrent_flags::auto_managed);
    CollectStopPeers();
    m_Handle.pause();
    m_bRunning = false;
    m_bDone = true;
    if (GetParent()) ::PostMessageW(GetParent()->m_hWnd, TXM_TORRENT_STOPPED, WPARAM(displayState), LPARAM(this));
}

namespace {

void SetGoalState(SDiagrammLayout& layout, const lt::torrent_status& st) {
    if (st.state == lt::torrent_status::finished) layout.progress.label = L"Serving";
    if (st.state == lt::torrent_status::seeding) layout.progress.label = L"Seeding";
}

} // namespace

// The ratio rule of both checks; the totals include earlier runs.
static void RatioRule(CTorrentDiagramm& w, const lt::torrent_status& st, int stateBefore, bool& stop) {
    bool applies = false;
    double g = 0;
    stop = RatioGoalReached(w.m_Limits.dSeedingRatio, w.m_nDisplayState, st.upload_payload_rate,
                            w.TotalUploaded(st), w.TotalDownloaded(st), applies, g);
    (void)stateBefore;
    SDiagrammLayout& layout = w.CurrentLayout();
    if (!applies) {
        layout.countdown.label = L"oo";
        return;
    }
    if (stop) return;
    double c = w.m_Limits.dSeedingRatio;
    w.SetTimeNeedle(c - g);
    std::uint64_t t = SecondsLeft(double(w.m_nTotalSize) * (1.0 - g / c), st.upload_payload_rate);
    w.m_nRemainingEstimate = NextEstimate(w.m_nRemainingEstimate, t);
    layout.countdown.label = FormatDuration(w.m_nRemainingEstimate);
}

void CTorrentDiagramm::CheckSeedingGoalAutoManaged(const lt::torrent_status& st) { CheckGoal(st, true); }

void CTorrentDiagramm::CheckSeedingGoal(const lt::torrent_status& st) { CheckGoal(st, false); }

void CTorrentDiagramm::CheckGoal(const lt::torrent_status& st, bool autoManaged) {
    SDiagrammLayout& layout = CurrentLayout();
    SetGoalState(layout, st);
    int previous = m_nDisplayState;
    bool stop = false;
    if (m_Limits.nSeedingMode == 0) {
        std::uint32_t goal = std::uint32_t(m_Limits.nSeedingTime);
        std::uint64_t remaining = 0;
        bool counting = true;
        if (goal == 0) {
            layout.countdown.label = L"oo";
            counting = false;
        } else if (autoManaged) {
            // Automatically managed: the engine's seeding time counts.
            stop = TimeGoalReachedAutoManaged(goal, SeedingSeconds(st), remaining);
        } else if (m_nStartTime != 0 && m_nDisplayState == 3) {
            // Started by the program: the wall clock since the start counts.
            stop = TimeGoalReached(goal, m_nStartTime, timeGetTime(), remaining);
        } else {
            counting = false;
        }
        if (counting && !stop) {
            SetTimeNeedle(double(remaining));
            layout.countdown.label = FormatDuration(std::uint32_t(remaining / 1000));
        }
    } else if (m_Limits.nSeedingMode == 1) {
        RatioRule(*this, st, previous, stop);
    }
    if (stop) StopBySeedingGoal(previous);
    m_nDisplayState = 3;
}
