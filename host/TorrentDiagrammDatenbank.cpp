// A torrent window's rows in the database, when the main window keeps its
// torrents there: the torrent_data row, resume data, piece selection, the
// tracker of a torrent known by its hash only, and the endpoints of its peers.
// Every write stages its values on a cleared row under the connection's lock.
#include <map>
#include <optional>
#include <utility>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "database/AutoLock.h"
#include "database/DatenbankVerbindung.h"
#include "dht/DHTService.h"
#include "extensions/ExtensionNames.h"
#include "host/PeerStore.h"
#include "host/TorrentDatenbank.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentLimits.h"
#include "host/TorrentNames.h"

namespace lt = libtorrent;

namespace {

// The torrent's limits and show state, as every write of its row stages them.
void StageLimits(STorrentDataRow& row, const STorrentDefaults& limits, bool showState) {
    row.upload_limit = limits.nUploadLimit;
    row.download_limit = limits.nDownloadLimit;
    row.seeding_mode = DWORD(limits.nSeedingMode);
    row.seeding_ratio = float(limits.dSeedingRatio);
    row.peer_ratio = float(limits.dPeerRatio);
    row.show_state = showState ? 1 : 0;
    row.bitcomet_udp_protocol = 0;
}

std::string WithSlashUtf8(std::string folder) {
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

// The key of a torrent's stored resume data that keeps whether the
// underscores of its file names became blanks when its files were named
// (1) or not (0). The engine reads no key it does not know, and a row
// without it (written before) reads as "not kept".
constexpr char kUnderscoreRuleKey[] = "trelvanix-remove-underscores";

// The resume data as stored: the engine's (none: an empty dictionary)
// with the torrent's underscore rule.
std::string StoredResumeData(const lt::entry& resumeData, bool removeUnderscores) {
    lt::entry stored =
        resumeData.type() == lt::entry::dictionary_t ? resumeData : lt::entry(lt::entry::dictionary_t);
    stored[kUnderscoreRuleKey] = lt::entry::integer_type(removeUnderscores ? 1 : 0);
    std::string bytes;
    lt::bencode(std::back_inserter(bytes), stored);
    return bytes;
}

// The staged resume-data row (torrent_data_id and data set) written over
// the torrent's row, or as a new one.
bool WriteStagedResumeData(CDatenbankVerbindung& db, std::uint32_t id) {
    CResumeDataTable& resume = *db.m_pResumeDataTable;
    resume.torrent_data_id = id;
    return resume.SelectId(id) ? resume.Update() : resume.Insert();
}

void ClearStaged(CDatenbankVerbindung& db) {
    static_cast<STorrentDataRow&>(*db.m_pTorrentDataTable) = STorrentDataRow();
    db.m_pResumeDataTable->torrent_data_id = 0;
    db.m_pResumeDataTable->resume_data.clear();
    db.m_pPieceSelectionTable->torrent_data_id = 0;
    db.m_pPieceSelectionTable->piece_map.clear();
    db.m_pTrackersTable->torrent_data_id = 0;
    db.m_pTrackersTable->tracker_url.clear();
    db.m_pTrackersTable->tier = 0;
}

} // namespace

std::vector<SDatenbankTorrent> ReadDatabaseTorrents(CDatenbankVerbindung& db, bool selected,
                                                    const std::function<void(const CStringW&)>& log) {
    std::vector<SDatenbankTorrent> torrents;
    if (!db.IsConnected()) return torrents;
    CAutoLock guard(&db.Shared()->lock);
    CTorrentDataTable& table = *db.m_pTorrentDataTable;
    // First every row of the result, then their side rows (each side select
    // is a statement of its own).
    for (bool parsed = selected; parsed || table.HasCurrentRow(); parsed = table.FetchNextRow()) {
        if (!parsed) {
            log(L"A torrent row of the database cannot be read; it is skipped");
            continue;
        }
        if (!IsInfoHashText(table.info_hash)) {
            std::string shown = table.info_hash.substr(0, 64);
            for (char& c : shown)
                if (c < 0x20 || c > 0x7E) c = '?';
            log(L"The torrent row " + CStringW(std::to_wstring(table.id)) + L" has no valid info hash (\"" +
                Utf8ToWide(shown) + L"\"); it is skipped");
            continue;
        }
        SDatenbankTorrent t;
        t.row = static_cast<const STorrentDataRow&>(table);
        torrents.push_back(std::move(t));
    }
    for (SDatenbankTorrent& t : torrents) {
        if (t.row.metadata.empty()) {
            if (db.m_pTrackersTable->SelectByTorrent(t.row.id)) {
                t.trackerUrl = db.m_pTrackersTable->tracker_url;
                t.trackerTier = db.m_pTrackersTable->tier;
            }
        } else {
            if (db.m_pResumeDataTable->Load(t.row.id)) t.resumeData = db.m_pResumeDataTable->resume_data;
            if (db.m_pPieceSelectionTable->Load(t.row.id)) t.pieceMap = db.m_pPieceSelectionTable->piece_map;
        }
    }
    return torrents;
}

std::optional<bool> StoredUnderscoreRule(const std::string& resumeData, bool* ruleOnly) {
    if (ruleOnly) *ruleOnly = false;
    if (resumeData.empty()) return std::nullopt;
    lt::error_code ec;
    lt::bdecode_node root = lt::bdecode(resumeData, ec, nullptr, 100, kTorrentFileTokenLimit);
    if (ec || root.type() != lt::bdecode_node::dict_t) return std::nullopt;
    lt::bdecode_node rule = root.dict_find_int(kUnderscoreRuleKey);
    if (!rule) return std::nullopt;
    if (ruleOnly) *ruleOnly = root.dict_size() == 1;
    return rule.int_value() != 0;
}

std::uint32_t CTorrentDiagramm::DatabaseId() {
    if (m_nDatabaseId != 0 || !m_pDatenbank || !m_pDatenbank->IsConnected()) return m_nDatabaseId;
    std::string hash = GetInfoHashHex();
    if (!IsInfoHashText(hash)) return 0;
    return m_pDatenbank->m_pTorrentDataTable->SelectIdByInfoHash(hash);
}

bool CTorrentDiagramm::SaveToDatabase(int status, const lt::entry& resumeData) {
    Log(L"Saving " + GetTitle() + L" to database");
    try {
        if (!m_Handle.is_valid() || !m_pDatenbank || !m_pDatenbank->IsConnected()) return false;
        std::string hash = GetInfoHashHex();
        if (!IsInfoHashText(hash)) {
            Log(L"The info hash cannot be read; the torrent is not saved");
            return false;
        }
        CDatenbankVerbindung& db = *m_pDatenbank;
        CAutoLock guard(&db.Shared()->lock);
        ClearStaged(db);
        CTorrentDataTable& row = *db.m_pTorrentDataTable;
        lt::torrent_status st =
            m_Handle.status(lt::torrent_handle::query_save_path | lt::torrent_handle::query_name);
        bool paused = bool(st.flags & lt::torrent_flags::paused);
        row.info_hash = hash;
        row.priority = DWORD(m_nPriority);
        row.status = DWORD(StatusToSave(status, paused));
        row.destination = WithSlashUtf8(st.save_path);
        row.finished = m_bDone ? 1 : 0;
        StageLimits(row, m_Limits, m_bShowState);
        if (st.has_metadata) {
            std::shared_ptr<const lt::torrent_info> ti = m_Handle.torrent_file();
            row.name = ti ? ti->name() : st.name;
            row.seeding_time = SeedingTimeToGo(st);
            AccountTransfer(st);
            row.downloaded = TotalDownloaded(st);
            row.uploaded = TotalUploaded(st);
            try {
                // Kept with the names' rule, also when the engine gave none:
                // a restore without resume data names the files as before.
                db.m_pResumeDataTable->resume_data = StoredResumeData(resumeData, m_bRemoveUnderscores);
            } catch (const std::exception& e) {
                db.m_pResumeDataTable->resume_data.clear();
                Log(Utf8ToWide(e.what()));
            }
            try {
                std::vector<lt::download_priority_t> pieces = m_Handle.get_piece_priorities();
                std::string digits;
                digits.reserve(pieces.size());
                for (lt::download_priority_t p : pieces)
                    digits += char('0' + (static_cast<std::uint8_t>(p) & 7));
                db.m_pPieceSelectionTable->piece_map = digits;
            } catch (const std::exception&) {
                db.m_pPieceSelectionTable->piece_map.clear();
            }
        } else {
            row.name = "Unknown";
            row.seeding_time = DWORD(m_Limits.nSeedingTime);
            row.downloaded = m_nDownloadedBefore;
            row.uploaded = m_nUploadedBefore;
            std::vector<lt::announce_entry> trackers = m_Handle.trackers();
            if (!trackers.empty()) {
                db.m_pTrackersTable->tracker_url = trackers[0].url;
                db.m_pTrackersTable->tier = trackers[0].tier;
            }
        }
        row.end_time = COleDateTime::GetCurrentTime();
        if (!db.SaveTorrent()) {
            // Nothing of this torrent was written (one transaction).
            Log(db.GetErrorText());
            return false;
        }
        m_nDatabaseId = row.id;
        StorePeers(resumeData, row.id);
        return true;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Save data to database");
        return false;
    }
}

void CTorrentDiagramm::StageFinalStatus(STorrentDataRow& row, bool done) {
    lt::torrent_status st = m_Handle.status({});
    bool paused = bool(st.flags & lt::torrent_flags::paused);
    row.priority = DWORD(m_nPriority);
    row.status = DWORD(StatusToSave(m_nDisplayState, paused));
    row.finished = (m_nDisplayState == TDS_COMPLETE || done) ? 1 : 0;
    StageLimits(row, m_Limits, m_bShowState);
    if (st.has_metadata) {
        row.seeding_time = SeedingTimeToGo(st);
        m_Limits.nSeedingTime = int(row.seeding_time);
    } else {
        row.seeding_time = DWORD(m_Limits.nSeedingTime);
    }
    // Every byte of the torrent's life: earlier runs and this one (the
    // engine's counters of this run alone would lose the earlier ones).
    AccountTransfer(st);
    row.downloaded = TotalDownloaded(st);
    row.uploaded = TotalUploaded(st);
}

void CTorrentDiagramm::CollectStopPeers() {
    m_strStopPeers.clear();
    m_strStopPeers6.clear();
    if (!m_pDatenbank) return;
    try {
        // The peers that connected to this program (or told it their listen
        // port, which the engine counts the same): they can do so again.
        // Read before the pause, which disconnects them all. A banned peer
        // is disconnected when it is banned, so none is among them.
        std::vector<lt::peer_info> peers;
        m_Handle.get_peer_info(peers);
        const std::map<lt::tcp::endpoint, std::uint16_t> listenPorts =
            m_pExtensionNames ? m_pExtensionNames->get_listen_ports(m_Handle)
                              : std::map<lt::tcp::endpoint, std::uint16_t>();
        for (const lt::peer_info& p : peers) {
            if (!(p.source & lt::peer_info::incoming)) continue;
            // Stored at the port the peer listens on: the one it announced,
            // or the one this program reached it at. The port of a
            // connection the peer made is a passing one that nobody listens
            // on; without an announced port the peer is left out.
            std::uint16_t port = 0;
            if (const auto announced = listenPorts.find(p.ip); announced != listenPorts.end())
                port = announced->second;
            else if (p.flags & lt::peer_info::outgoing_connection)
                port = p.ip.port();
            if (port == 0) continue;
            const lt::address a = p.ip.address();
            std::string& out = a.is_v4() ? m_strStopPeers : m_strStopPeers6;
            if (a.is_v4()) {
                auto b = a.to_v4().to_bytes();
                out.append(reinterpret_cast<const char*>(b.data()), b.size());
            } else {
                auto b = a.to_v6().to_bytes();
                out.append(reinterpret_cast<const char*>(b.data()), b.size());
            }
            out += char(port >> 8);
            out += char(port & 0xFF);
        }
    } catch (const std::exception&) {
        // The torrent is gone: no peers.
    }
}

bool CTorrentDiagramm::MakeStopRecord(SPeerStoreJob& job) {
    try {
        job.infoHash = GetInfoHashHex();
        if (!IsInfoHashText(job.infoHash)) return false;
        job.torrentDataId = m_nDatabaseId;
        StageFinalStatus(job.state, false);
        job.peers = std::exchange(m_strStopPeers, std::string());
        job.peers6 = std::exchange(m_strStopPeers6, std::string());
        job.logName = m_strFileName.Left(10) + L"...: ";
        return true;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write final status to database");
        return false;
    }
}

bool CTorrentDiagramm::WriteFinalStatusToDatabase(bool storePeers, bool done) {
    try {
        if (!m_pDatenbank || !m_pDatenbank->IsConnected()) return false;
        CDatenbankVerbindung& db = *m_pDatenbank;
        CAutoLock guard(&db.Shared()->lock);
        std::uint32_t id = DatabaseId();
        if (id == 0) return false;
        ClearStaged(db);
        CTorrentDataTable& row = *db.m_pTorrentDataTable;
        StageFinalStatus(row, done);
        bool result = row.UpdateState(id);
        if (!result) Log(db.GetErrorText());
        if (storePeers) {
            try {
                StorePeerEndpoints(*db.m_pNodesTable, id, m_strStopPeers, m_strStopPeers6);
            } catch (const std::exception&) {
            }
        }
        m_strStopPeers.clear();
        m_strStopPeers6.clear();
        return result;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write final status to database");
        return false;
    }
}

void CTorrentDiagramm::WriteMetadataToDatabase() {
    try {
        if (!m_Handle.is_valid() || !m_Handle.torrent_file()) return;
    } catch (const std::exception&) {
        Log(L"Fatal Error: Write metadata to database");
        return;
    }
    try {
        std::string bytes = BuildMetadataFile();
        lt::torrent_status st =
            m_Handle.status(lt::torrent_handle::query_save_path | lt::torrent_handle::query_name);
        std::string hash = GetInfoHashHex();
        if (m_pDatenbank && m_pDatenbank->IsConnected()) {
            CDatenbankVerbindung& db = *m_pDatenbank;
            CAutoLock guard(&db.Shared()->lock);
            // The metadata with the rule its files were just named by.
            CDatenbankTransaktion transaction(db.Shared());
            ClearStaged(db);
            bool ok = transaction.Ok() && db.m_pTorrentDataTable->StoreNewTorrent(
                                              bytes.data(), bytes.size(), hash, WithSlashUtf8(st.save_path),
                                              m_Handle.torrent_file()->name());
            const std::uint32_t id = ok ? db.m_pTorrentDataTable->SelectIdByInfoHash(hash) : 0;
            if (ok && id != 0) {
                db.m_pResumeDataTable->resume_data = StoredResumeData(lt::entry(), m_bRemoveUnderscores);
                ok = WriteStagedResumeData(db, id);
            }
            if (!(ok && id != 0 && transaction.Commit()))
                Log(db.GetErrorText());
            else
                m_nDatabaseId = id;
        }
    } catch (const std::exception&) {
    }
    Invalidate();
}

bool CTorrentDiagramm::RecordNewTorrent(const std::string& metadata, const std::string& name) {
    if (!m_pDatenbank || !m_pDatenbank->IsConnected()) return false;
    try {
        CDatenbankVerbindung& db = *m_pDatenbank;
        CAutoLock guard(&db.Shared()->lock);
        std::string hash = GetInfoHashHex();
        lt::torrent_status st = m_Handle.status(lt::torrent_handle::query_save_path);
        CDatenbankTransaktion transaction(db.Shared());
        bool ok = transaction.Ok() &&
                  db.m_pTorrentDataTable->StoreNewTorrent(metadata.data(), metadata.size(), hash,
                                                          WithSlashUtf8(st.save_path), name);
        std::uint32_t id = ok ? db.m_pTorrentDataTable->SelectIdByInfoHash(hash) : 0;
        if (ok && id != 0 && !metadata.empty()) {
            // The rule the files were named by, until the engine's resume
            // data (which keeps the names) replaces it.
            db.m_pResumeDataTable->resume_data = StoredResumeData(lt::entry(), m_bRemoveUnderscores);
            ok = WriteStagedResumeData(db, id);
        }
        if (ok && id != 0 && metadata.empty()) {
            // Known by its hash only: its tracker, for the next start.
            CTrackersTable& trackers = *db.m_pTrackersTable;
            std::vector<lt::announce_entry> list = m_Handle.trackers();
            trackers.torrent_data_id = id;
            trackers.tracker_url = list.empty() ? std::string() : list[0].url;
            trackers.tier = list.empty() ? 0 : list[0].tier;
            ok = trackers.SelectId(id) ? trackers.Update() : trackers.Insert();
        }
        ok = ok && id != 0 && transaction.Commit();
        if (!ok) {
            Log(db.GetErrorText());
            return false;
        }
        m_nDatabaseId = id;
        return true;
    } catch (const std::exception&) {
        Log(m_pDatenbank->GetErrorText());
        return false;
    }
}

bool CTorrentDiagramm::RestoreFromDatabase(const SDatenbankTorrent& rows, bool useResumeData) {
    try {
        const STorrentDataRow& row = rows.row;
        m_nDatabaseId = row.id;
        m_nPriority = int(row.priority);
        m_nDisplayState = int(row.status);
        m_bStoppedByUser = row.status == 0;
        m_Limits.nSeedingTime = int(row.seeding_time);
        m_Limits.nUploadLimit = row.upload_limit;
        m_Limits.nDownloadLimit = row.download_limit;
        m_Limits.nSeedingMode = int(row.seeding_mode);
        m_Limits.dSeedingRatio = row.seeding_ratio;
        m_Limits.dPeerRatio = row.peer_ratio;
        m_nDownloadedBefore = row.downloaded;
        m_nUploadedBefore = row.uploaded;
        m_bShowState = row.show_state != 0;
        m_bDone = row.finished != 0;
        if (row.destination.empty()) {
            m_strRestoreError = L"no destination in the database";
            return false;
        }
        CStringW destination = Utf8ToWide(WithSlashUtf8(row.destination));
        if (!m_pSession) return false;

        if (!row.metadata.empty()) {
            lt::error_code ec;
            lt::bdecode_node root = lt::bdecode(row.metadata, ec, nullptr, 100, kTorrentFileTokenLimit);
            if (ec) throw std::runtime_error("bdecode error");
            auto ti = std::make_shared<lt::torrent_info>(root);
            // The names come from the resume data, else from the rule the
            // stored row keeps (the option as it is now for a row that
            // keeps none). A row that holds only the rule has no resume
            // data of the engine's.
            bool ruleOnly = false;
            const std::optional<bool> rule = StoredUnderscoreRule(rows.resumeData, &ruleOnly);
            m_bRemoveUnderscores = rule.value_or(g_bRemoveUnderscoresFromFileNames);
            return AddRestoredTorrent(root, ti, destination, rows.pieceMap,
                                      ruleOnly ? std::string() : rows.resumeData, useResumeData);
        }

        lt::add_torrent_params params;
        if (!rows.trackerUrl.empty()) params.trackers.push_back(rows.trackerUrl);
        lt::sha1_hash hash;
        std::string hex = row.info_hash;
        if (!IsInfoHashText(hex)) return false;
        for (int i = 0; i < 20; ++i)
            hash[i] = char(std::stoi(hex.substr(size_t(i) * 2, 2), nullptr, 16));
        params.info_hashes = lt::info_hash_t(hash);
        params.name = WideToUtf8(m_strFileName);
        params.save_path = WideToUtf8(destination);
        params.max_uploads = m_nMaxUploadsAtAdd;
        params.flags |= lt::torrent_flags::paused | lt::torrent_flags::duplicate_is_error;
        params.flags &= ~lt::torrent_flags::auto_managed;
        try {
            m_Handle = m_pSession->add_torrent(std::move(params));
            m_bAddedPaused = true;
            m_bAwaitingMetadata = true;
        } catch (const std::exception& e) {
            m_strRestoreError = Utf8ToWide(e.what());
            return false;
        }
        TrelvanixDHT::CDHTService::WithInstance(
            [&](TrelvanixDHT::CDHTService& node) { node.AddInfoHash(hash, true, true); });
        return true;
    } catch (const std::exception& e) {
        m_strRestoreError = Utf8ToWide(e.what());
        Log(L"Fatal Error: Load data from database");
        return false;
    }
}

bool CTorrentDiagramm::DeleteDatabaseRows() {
    try {
        if (!m_pDatenbank || !m_pDatenbank->IsConnected()) return false;
        std::uint32_t id = DatabaseId();
        return id != 0 && m_pDatenbank->DeleteTorrentRows(id);
    } catch (const std::exception&) {
        return false;
    }
}

bool CTorrentDiagramm::StorePeers(const lt::entry& peers, std::uint32_t torrentDataId) {
    try {
        if (!m_pDatenbank || !m_pDatenbank->IsConnected() || torrentDataId == 0) return false;
        if (peers.type() != lt::entry::dictionary_t) return false;
        const lt::entry* v4 = peers.find_key("peers");
        if (!v4 || v4->type() != lt::entry::string_t) return false;
        const lt::entry* v6 = peers.find_key("peers6");
        // At close, on the main link (the close waits for its save anyway).
        CAutoLock guard(&m_pDatenbank->Shared()->lock);
        StorePeerEndpoints(*m_pDatenbank->m_pNodesTable, torrentDataId, v4->string(),
                           v6 && v6->type() == lt::entry::string_t ? v6->string() : std::string());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

int CTorrentDiagramm::AddDbNodes() {
    if (!m_pDatenbank || !m_pDatenbank->IsConnected()) return 0;
    int added = 0;
    try {
        std::vector<std::pair<std::string, DWORD>> endpoints;
        lt::address sender;
        {
            CDatenbankVerbindung& db = *m_pDatenbank;
            CAutoLock guard(&db.Shared()->lock);
            std::uint32_t id = DatabaseId();
            if (id == 0) return 0;
            CNodesTable& nodes = *db.m_pNodesTable;
            // A row that does not read is skipped; the walk goes on.
            for (bool parsed = nodes.SelectByTorrent(id); parsed || nodes.HasCurrentRow();
                 parsed = nodes.FetchNextRow())
                if (parsed) endpoints.emplace_back(nodes.ip, nodes.port);
            // Where the connection that brought the rows went.
            sender = db.PeersSender();
        }
        // The rows hold the peers this program met (at a stop its incoming
        // peers, at the close the engine's peer list), as the server keeps
        // them: the address rule as for peers the server sent. No row names
        // what is no single host (unspecified, "this network", multicast,
        // broadcast), and only a server on this host or its network (as
        // the connection reached it) may name a peer there.
        for (const auto& [text, port] : endpoints) {
            lt::error_code ec;
            lt::address address = lt::make_address(text, ec);
            if (ec || !IsDialablePeer(address, port, sender)) continue;
            m_Handle.connect_peer(lt::tcp::endpoint(address, std::uint16_t(port)));
            ++added;
        }
    } catch (const std::exception&) {
        Log(L"Fatal Error: Load nodes from database");
    }
    return added;
}

LRESULT CTorrentDiagramm::OnAddDbNodes(WPARAM, LPARAM) {
    AddDbNodes();
    return 1;
}
