// The torrent window's mouse: its context menu, the hover hint and the
// text dump of its metadata.
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <stdlib.h>
#include <unistd.h>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/hex.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "database/DatenbankVerbindung.h"
#include "database/TorrentDataTable.h"
#include "dht/DHTService.h"
#include "gui/HinweisText.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentLimits.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/File.h"
#include "platform/Launcher.h"
#include "platform/Menu.h"
#include "platform/TempFolder.h"

namespace lt = libtorrent;
using TrelvanixGrafik::g_HinweisText;

namespace {

// Placed at the start of the hint's first line and of each further line that HintText adds.
constexpr wchar_t kPointer = 0x25BA;

// A creation date as text (UTC, so that a dump reads the same everywhere).
std::string TimeText(std::time_t t) {
    std::tm tm{};
    // If gmtime_r cannot convert the value, the date is left out as an empty string.
    if (!gmtime_r(&t, &tm)) return std::string();
    char buf[64];
    // If the text did not fit into the buffer, strftime returns 0 and the result is empty rather
    // than cut short.
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return std::string(buf, n);
}

// Reads the flags from the session through the handle rather than from a cached status, so it sees
// a pause made a moment ago.
bool IsPaused(const lt::torrent_handle& h) {
    return bool(h.flags() & lt::torrent_flags::paused);
}

void ShellError(CWnd* owner) {
    CStringW text;
    text.Format(L"ShellExecute Error: %u", 2u);
    MessageBoxW(owner, text, L"Trelvanix", MB_OK);
}

} // namespace

// ---- menu ---------------------------------------------------------------------------------

void CTorrentDiagramm::BuildMenu(CMenu& menu) {
    const bool valid = m_Handle.is_valid();
    // Evaluates to false for an invalid handle, so flags() is only ever asked of a valid one.
    const bool paused = valid && IsPaused(m_Handle);
    auto add = [&](UINT id, const wchar_t* text, bool checked = false) {
        menu.AppendMenuW(checked ? UINT(MF_STRING | MF_CHECKED) : UINT(MF_STRING), id, text);
    };
    // Resume appears only for a valid, paused torrent, while Pause, Queue and Remove are listed in
    // every state.
    if (valid && paused) add(IDM_TD_RESUME, L"Resume");
    add(IDM_TD_PAUSE, L"Pause");
    add(IDM_TD_QUEUE, L"Queue");
    add(IDM_TD_REMOVE, L"Remove");
    menu.AppendMenuW(MF_SEPARATOR);
    add(IDM_TD_SHOW_STATE, m_bShowState ? L"Show Name" : L"Show State");
    if (valid && !paused) add(IDM_TD_REANNOUNCE, L"Reannounce");
    if (valid && !paused && m_pDatenbank) add(IDM_TD_ADD_DB_NODES, L"Add DB Nodes");
    if (valid) add(IDM_TD_CHECK_FILES, L"Check Files");
    menu.AppendMenuW(MF_SEPARATOR);
    // Minutes of the time goal; -1 (no goal set) is no whole count of them.
    const std::uint32_t minutes = std::uint32_t(m_Limits.nSeedingTime) / 60000u;
    // With any mode other than 0, none of the three seeding items is checked. Example:
    // nSeedingTime 1800000 ms divided by 60000 gives 30, which checks "Seeding 0:30"; a value of 0
    // checks "Seeding Forever".
    const bool byTime = m_Limits.nSeedingMode == 0;
    add(IDM_TD_SEEDING_30, L"Seeding 0:30", byTime && minutes == 30);
    add(IDM_TD_SEEDING_60, L"Seeding 1:00", byTime && minutes == 60);
    add(IDM_TD_SEEDING_FOREVER, L"Seeding Forever", byTime && minutes == 0);
    // Super Seeding is offered only while the torrent seeds, and it is checked when the session
    // flag is already set.
    if (valid && m_Handle.status({}).is_seeding)
        add(IDM_TD_SUPER_SEEDING, L"Super Seeding",
            bool(m_Handle.flags() & lt::torrent_flags::super_seeding));
    menu.AppendMenuW(MF_SEPARATOR);
    // These checks agree with RunMenuCommand, which stores id minus IDM_TD_PRIORITY_LOW, only
    // while NORMAL and HIGH follow LOW by one and by two.
    add(IDM_TD_PRIORITY_HIGH, L"Priority High", m_nPriority == 2);
    add(IDM_TD_PRIORITY_NORMAL, L"Priority Normal", m_nPriority == 1);
    add(IDM_TD_PRIORITY_LOW, L"Priority Low", m_nPriority == 0);
    menu.AppendMenuW(MF_SEPARATOR);
    if (valid) add(IDM_TD_SHOW_PEERS, L"Show Peers");
    // Offered only when there is an info hash and the log file already exists on disk.
    if (HasInfoHash() && FileExists(LogFilePath())) add(IDM_TD_SHOW_LOG, L"Show Log");
    // While the own node exists (also while it waits for its UDP port).
    if (TrelvanixDHT::CDHTService::WithInstance([](TrelvanixDHT::CDHTService&) {}))
        add(IDM_TD_DHT_STATUS, L"Show DHT Status");
    add(IDM_TD_DUMP, L"Dump Torrent");
    add(IDM_TD_PROPERTIES, L"Properties");
    // Properties is shown as the default item; a double click on the window opens the same detail
    // dialog.
    menu.SetDefaultItem(IDM_TD_PROPERTIES);
}

void CTorrentDiagramm::OnRButtonDown(UINT, CPoint point) {
    // Declared outside the try block, so DestroyMenu still runs after an exception.
    CMenu menu;
    try {
        // The gauge shows its hover colours while the menu is open.
        m_bHover = true;
        menu.CreatePopupMenu();
        BuildMenu(menu);
        CRect window;
        GetWindowRect(&window);
        // With TPM_RETURNCMD the chosen id is returned rather than sent as WM_COMMAND, and 0 means
        // the menu was dismissed. The point is moved to screen coordinates by adding the window's
        // top-left corner.
        const UINT id = menu.TrackPopupMenu(TPM_RETURNCMD | TPM_NONOTIFY, window.left + point.x,
                                            window.top + point.y, this);
        if (id) {
            RunMenuCommand(id);
            // The repaint happens only if the window still has a handle after the command has run.
            if (m_hWnd) Invalidate(TRUE);
        }
    } catch (...) {
        // An exception from building, tracking or running the menu is logged and goes no further
        // than this handler.
        Log(L"Fatal Error: Processing right mouse button task");
    }
    menu.DestroyMenu();
}

void CTorrentDiagramm::RunMenuCommand(UINT id) {
    CWnd* parent = GetParent();
    auto postParent = [&](UINT message) {
        // The parent receives the display state in wParam and this window in lParam; when there is
        // no parent, nothing is posted.
        if (parent) ::PostMessageW(parent->m_hWnd, message, WPARAM(m_nDisplayState), LPARAM(this));
    };
    switch (id) {
    case IDM_TD_RESUME:
        m_bStoppedByUser = false;
        if (!StartTorrent(true, false)) Log(L"failed to start.");
        SetLayout(0);
        postParent(TXM_ARRANGE_WINDOWS);
        break;
    case IDM_TD_PAUSE:
        // Removing auto_managed stops the session's queueing from resuming the torrent. Peers are
        // collected before the pause, and TXM_TORRENT_STOPPED is posted only when the torrent was
        // actually running.
        m_bStoppedByUser = true;
        if (m_Handle.is_valid()) {
            m_Handle.unset_flags(lt::torrent_flags::auto_managed);
            if (!IsPaused(m_Handle)) {
                CollectStopPeers();
                m_Handle.pause();
                postParent(TXM_TORRENT_STOPPED);
            }
            // The step below shows the pause now, not at the next status.
            if (m_pStatus) {
                m_pStatus->flags |= lt::torrent_flags::paused;
                m_pStatus->flags &= ~lt::torrent_flags::auto_managed;
                m_bStatusChanged = true;
            }
        }
        // The timer step runs at once, so the patched status is drawn without waiting for the next
        // tick.
        OnTimer(TimerId());
        break;
    case IDM_TD_QUEUE:
        // Unlike Pause, this clears the stopped-by-user mark and neither patches the cached status
        // nor runs the timer step.
        m_bStoppedByUser = false;
        if (m_Handle.is_valid() && !IsPaused(m_Handle)) {
            m_Handle.unset_flags(lt::torrent_flags::auto_managed);
            CollectStopPeers();
            m_Handle.pause();
            postParent(TXM_TORRENT_STOPPED);
        }
        break;
    case IDM_TD_REMOVE:
        // The parent does the removal; this window only passes itself along in lParam.
        postParent(TXM_REMOVE_TORRENT);
        break;
    case IDM_TD_SHOW_STATE:
        m_bShowState = !m_bShowState;
        // Switching back to the name restores the title kept in m_strTitle.
        if (!m_bShowState) SetTitle(m_strTitle);
        Invalidate(TRUE);
        break;
    case IDM_TD_REANNOUNCE:
        if (m_Handle.is_valid()) m_Handle.force_reannounce();
        break;
    case IDM_TD_ADD_DB_NODES:
        // Posted to this window itself, so the nodes are added later from its own message queue
        // rather than inside the menu handling.
        PostMessageW(TXM_ADD_DB_NODES, 0, 0);
        break;
    case IDM_TD_CHECK_FILES:
        if (m_Handle.is_valid()) m_Handle.force_recheck();
        break;
    case IDM_TD_SEEDING_30:
        // Times are given in milliseconds: 1800000 is 30 minutes, 3600000 is 60 minutes and 0
        // means forever, matching the checks in BuildMenu.
        SetSeedingTime(1800000, true);
        break;
    case IDM_TD_SEEDING_60:
        SetSeedingTime(3600000, true);
        break;
    case IDM_TD_SEEDING_FOREVER:
        SetSeedingTime(0, true);
        break;
    case IDM_TD_SUPER_SEEDING:
        // Seeding is tested again here because the state may have changed while the menu was open.
        if (m_Handle.is_valid() && m_Handle.status({}).is_seeding) {
            if (m_Handle.flags() & lt::torrent_flags::super_seeding)
                m_Handle.unset_flags(lt::torrent_flags::super_seeding);
            else
                m_Handle.set_flags(lt::torrent_flags::super_seeding);
        }
        break;
    case IDM_TD_PRIORITY_HIGH:
    case IDM_TD_PRIORITY_NORMAL:
    case IDM_TD_PRIORITY_LOW:
        // Example: Priority High gives 2 and Priority Low gives 0, the values BuildMenu checks
        // against.
        m_nPriority = int(id - IDM_TD_PRIORITY_LOW);
        ApplyQueuePriority();
        break;
    case IDM_TD_SHOW_PEERS:
        OpenPeerDialog();
        break;
    case IDM_TD_SHOW_LOG:
        ShowLogFile();
        break;
    case IDM_TD_DHT_STATUS:
        OpenDhtStatusDialog();
        break;
    case IDM_TD_DUMP:
        DumpToTempFile();
        break;
    case IDM_TD_PROPERTIES: {
        POINT p{0, 0};
        // The cursor position is in screen coordinates, and OpenDetailDialog as shown does not use
        // the point.
        GetCursorPos(&p);
        OpenDetailDialog(CPoint(p));
        break;
    }
    default:
        break;
    }
}

void CTorrentDiagramm::ShowLogFile() {
    if (!Platform::OpenLocalFile(LogFilePath())) ShellError(this);
}

CStringW CTorrentDiagramm::DumpToTempFile() {
    // mkstemps needs six X characters in front of a suffix of 4 characters (".txt") and fills them
    // in place in pattern's buffer. The folder is joined with no separator added, so its text must
    // already end with one.
    std::string pattern = WideToUtf8(Platform::GetTempFolder()) + "TXTXXXXXX.txt";
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0) {
        Log(L"Dump Torrent: no temporary file");
        return CStringW();
    }
    ::close(fd);
    const CStringW path = Utf8ToWide(pattern);
    DumpTorrent(path);
    if (!Platform::OpenLocalFile(path)) ShellError(this);
    return path;
}

// ---- mouse --------------------------------------------------------------------------------

void CTorrentDiagramm::OnLButtonDblClk(UINT, CPoint point) {
    OpenDetailDialog(point);
}

void CTorrentDiagramm::OnMouseMove(UINT, CPoint) {
    // m_bTracking arms tracking once per entry of the mouse, not on every move; OnMouseLeave
    // clears it.
    if (m_bTracking) return;
    m_bTracking = true;
    TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_HOVER | TME_LEAVE, m_hWnd, HOVER_DEFAULT};
    TrackMouseEvent(&tme);
    // The hover colours wait for WM_MOUSEHOVER, which sets m_bHover again.
    m_bHover = false;
    Invalidate(TRUE);
}

void CTorrentDiagramm::OnMouseLeave() {
    m_bTracking = false;
    m_bHover = false;
    // The hint closes once the mouse is outside it as well.
    if (g_HinweisText.m_hWnd) g_HinweisText.ArmTimer(TrelvanixGrafik::CHinweisText::kLeaveTimer, 200);
    Invalidate(TRUE);
}

CStringW CTorrentDiagramm::HintText(lt::bitfield& pieces) {
    // Cleared first, so the caller gets an empty bitfield on every path that finds no piece data.
    pieces.resize(0);
    // An invalid handle gives just the file name, with no pointer character.
    if (!m_Handle.is_valid()) return m_strFileName;
    CStringW first(kPointer);
    CStringW body;
    auto line = [&](const CStringW& text) { body += CStringW(L"\n") + kPointer + text; };
    try {
        if (!m_Handle.status({}).has_metadata) {
            first += m_strFileName;
            body = L"\nWaiting for metadata";
            return first + body;
        }
        std::shared_ptr<const lt::torrent_info> ti = m_Handle.torrent_file();
        if (!ti) return first + m_strFileName;
        const CStringW name = Utf8ToWide(ti->name().c_str());
        // When the torrent's name is empty, the file name is used instead.
        first += name.IsEmpty() ? m_strFileName : name;
        if (!ti->comment().empty()) line(Utf8ToWide(ti->comment().c_str()));
        const std::time_t created = ti->creation_date();
        const CStringW creator = Utf8ToWide(ti->creator().c_str());
        // Example: with a date of 0 and a creator named x the line reads "Created: x"; with both
        // present it reads "Created: <date> by x".
        if (created != 0 || !creator.IsEmpty()) {
            CStringW text = L"Created: ";
            if (created != 0) {
                text += Utf8ToWide(TimeText(created).c_str());
                if (!creator.IsEmpty()) text += L" by " + creator;
            } else {
                text += creator;
            }
            line(text);
        }
        if (m_bHasDhtNodes) line(L"DHT bootstrap nodes available");
        if (m_bHasWebSeeds) line(L"WEB seeds available");
        if (ti->priv()) line(L"Torrent is private");
        // A second status query with query_pieces fills the piece bitfield, which is copied to the
        // caller only when it is not empty.
        const lt::torrent_status st = m_Handle.status(lt::torrent_handle::query_pieces);
        if (st.pieces.size() > 0) {
            pieces = st.pieces;
            CStringW text;
            text.Format(L"Pieces: %u of %u completed", unsigned(st.pieces.count()),
                        unsigned(st.pieces.size()));
            line(text);
        }
    } catch (const std::exception&) {
        // What was read so far is shown.
    }
    return first + body;
}

void CTorrentDiagramm::OnMouseHover(UINT, CPoint point) {
    TRACKMOUSEEVENT tme{sizeof(TRACKMOUSEEVENT), TME_LEAVE, m_hWnd, HOVER_DEFAULT};
    TrackMouseEvent(&tme);
    m_bHover = true;
    lt::bitfield pieces;
    const CStringW text = HintText(pieces);
    // A null pointer tells the hint to draw no pieces, which is the case when HintText found none.
    g_HinweisText.SetPieces(pieces.empty() ? nullptr : &pieces);
    const RECT anchor{point.x, point.y, point.x + 300, 16};
    // A display state outside 0 to 4 falls back to colour set 0 when Colors() is indexed.
    const int set = m_nDisplayState >= 0 && m_nDisplayState < 5 ? m_nDisplayState : 0;
    g_HinweisText.ShowHint(text, &anchor, this, &Colors()[size_t(set)], m_bStripMode);
    Invalidate(TRUE);
}

// ---- dump --------------------------------------------------------------------------------

void CTorrentDiagramm::DumpTorrent(const CStringW& path) {
    std::string out = "\xEF\xBB\xBF";
    // Whatever happens, the file gets what was made until then.
    auto write = [&] {
        // The file is created with mode 0600, so only the owner can read and write it; a failure
        // is logged, not shown.
        if (!WriteFileAtomically(path, out, 0600)) Log(L"Dump Torrent: the file could not be written");
    };
    try {
        std::string bytes;
        if (m_pDatenbank && m_pDatenbank->m_pTorrentDataTable) {
            CTorrentDataTable& table = *m_pDatenbank->m_pTorrentDataTable;
            // The info hash yields the database id, which is stored in m_nDatabaseId; an id of 0
            // counts as not found.
            m_nDatabaseId = table.SelectIdByInfoHash(GetInfoHashHex());
            if (!m_nDatabaseId || !table.SelectById(m_nDatabaseId) || !table.LoadMetadata()) {
                out += "Failed to read metadata from database";
                write();
                return;
            }
            if (table.metadata.empty()) {
                out += "Empty metadata in database";
                write();
                return;
            }
            bytes = table.metadata;
        } else {
            // A .torrent larger than any the program keeps counts as none.
            if (!ReadWholeFile(m_strFolder + m_strFileName, bytes, kMaxTorrentFileSize) ||
                bytes.size() < 22) {
                out += "No metadata (yet)";
                write();
                return;
            }
        }
        lt::error_code ec;
        int errorPos = 0;
        // Nesting depth is limited to 100 and the token count to kTorrentFileTokenLimit. On error,
        // a note is written and the partly decoded tree is still printed.
        lt::bdecode_node root = lt::bdecode(bytes, ec, &errorPos, 100, kTorrentFileTokenLimit);
        if (ec) out += "bdecode error";
        std::ostringstream text;
        text << "\n\n----- raw info -----\n\n" << lt::print_entry(root) << "\n";
        out += text.str();
        // The stream is emptied, so the second section does not repeat the raw dump.
        text.str(std::string());

        lt::torrent_info ti(root, ec);
        // When no torrent_info can be built from the tree, the file holds only the raw section.
        if (ec) {
            write();
            return;
        }
        text << "\n\n----- torrent file info -----\n\n";
        text << "nodes:\n";
        for (const auto& node : ti.nodes())
            text << "\t" << node.first << ":" << node.second << "\n";
        text << "trackers:\n";
        for (const lt::announce_entry& a : ti.trackers())
            text << "\t" << int(a.tier) << ": " << a.url << "\n";
        const lt::sha1_hash hash =
            ti.info_hashes().has_v1() ? ti.info_hashes().v1 : ti.info_hashes().get_best();
        text << "number of pieces: " << ti.num_pieces() << "\n";
        text << "piece length: " << ti.piece_length() << "\n";
        text << "info hash: " << lt::aux::to_hex(hash) << "\n";
        text << "comment: " << ti.comment() << "\n";
        text << "created by: " << ti.creator() << "\n";
        text << "creation date: " << (ti.creation_date() ? TimeText(ti.creation_date()) : std::string())
             << "\n";
        text << "magnet link: " << lt::make_magnet_uri(ti) << "\n";
        text << "name: " << ti.name() << "\n";
        text << "files:\n";
        const lt::file_storage& fs = ti.files();
        // A piece length of at least 1 avoids dividing by zero, and lastPiece is at least 0 when
        // there are no pieces.
        const std::int64_t pieceLength = std::max(1, ti.piece_length());
        const std::int64_t lastPiece = std::max(0, ti.num_pieces() - 1);
        for (lt::file_index_t i : fs.file_range()) {
            const std::int64_t size = fs.file_size(i);
            const std::int64_t offset = fs.file_offset(i);
            // A file of no bytes lies at one place: the same piece at both ends.
            const std::int64_t first = std::min(lastPiece, offset / pieceLength);
            const std::int64_t last =
                size > 0 ? std::min(lastPiece, (offset + size - 1) / pieceLength) : first;
            const lt::file_flags_t flags = fs.file_flags(i);
            char line[48];
            // snprintf truncates to the buffer, so a very long size cannot overrun the line.
            std::snprintf(line, sizeof line, "  %11" PRId64 " %c%c%c ", size,
                          (flags & lt::file_storage::flag_pad_file) ? 'p' : '-',
                          (flags & lt::file_storage::flag_executable) ? 'x' : '-',
                          (flags & lt::file_storage::flag_hidden) ? 'h' : '-');
            text << line << fs.file_path(i) << "[ " << first << ", " << last << " ]\n";
        }
        out += text.str();
    } catch (...) {
        // The dump ends here; the file keeps what was made.
    }
    // Both the normal end and the catch path reach this write; the early returns above write on
    // their own.
    write();
}
