/*
 * Keeps the torrent_data rows, their unfinished_torrents marks and the metadata file of each info
 * hash. The constructor asks the server for its data folder and derives two paths from it: one the
 * server uses with LOAD_FILE and INTO DUMPFILE, and one this process uses for direct file access.
 * When no folder is reported, no metadata is read and none can be written. Select methods keep a
 * result, and ParseCurrentRow copies each row into the inherited row fields, loading metadata
 * unless the result came from Search. Writes that touch both tables run inside one transaction
 * object.
 */
#include "database/TorrentDataTable.h"

#include <cerrno>
#include <cstring>

#include "database/AutoLock.h"
#include "app/Conversion.h"
#include "platform/File.h"

using namespace TrelvanixDatenbank;

// The column order fixes the indexes ParseCurrentRow reads: 0 is id, 3 destination, 15 info_hash,
// 16 and 17 the times, 18 name.
const char* const CTorrentDataTable::kColumns =
    "id,priority,status,destination,finished,upload_limit,download_limit,seeding_mode,seeding_ratio,"
    "peer_ratio,seeding_time,uploaded,downloaded,show_state,bitcomet_udp_protocol,info_hash,start_time,"
    "end_time,name";

namespace {

// Must equal the number of names in kColumns, since the kept result is read with this many
// columns.
constexpr unsigned kColumnCount = 19;

// A text from outside as it may appear in a log line or error text: at most
// 64 characters, anything but printable ASCII shown as '?'.
std::string Printable(const std::string& text) {
    std::string shown = text.substr(0, 64);
    for (char& c : shown)
        if (c < 0x20 || c > 0x7E) c = '?';
    return shown;
}
// Largest metadata file read through the file system.
constexpr size_t kMaxMetadataBytes = size_t(64) << 20;

// The directives must match the argument list in UpdateState in count, order and kind, or
// FormatStatement refuses the statement.
const char kUpdateState[] =
    "UPDATE torrent_data SET priority=%u,status=%u,finished=%u,upload_limit=%d,download_limit=%d,"
    "seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%I64u,downloaded=%I64u,"
    "show_state=%u,bitcomet_udp_protocol=%u,end_time=now() WHERE id=%u";
const char kInsert[] =
    "INSERT torrent_data SET priority=%u,status=%u,destination='%s',finished=%u,upload_limit=%d,"
    "download_limit=%d,seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%I64u,"
    "downloaded=%I64u,show_state=%u,bitcomet_udp_protocol=%u,info_hash='%s',start_time=now(),name='%s'";
const char kUpdateByInfoHash[] =
    "UPDATE torrent_data SET priority=%u,status=%u,destination='%s',finished=%u,upload_limit=%d,"
    "download_limit=%d,seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%I64u,"
    "downloaded=%I64u,show_state=%u,bitcomet_udp_protocol=%u,end_time='%s',name='%s' WHERE info_hash='%s'";
// The same for a staged end time that is not valid: NULL instead of a text
// the server would refuse or store as a zero date.
const char kUpdateByInfoHashNoEndTime[] =
    "UPDATE torrent_data SET priority=%u,status=%u,destination='%s',finished=%u,upload_limit=%d,"
    "download_limit=%d,seeding_mode=%u,seeding_ratio=%f,peer_ratio=%f,seeding_time=%u,uploaded=%I64u,"
    "downloaded=%I64u,show_state=%u,bitcomet_udp_protocol=%u,end_time=NULL,name='%s' WHERE info_hash='%s'";

} // namespace

CTorrentDataTable::CTorrentDataTable(SDatenbankShared* shared, bool torrentsViaDatabase)
    : CDatenbankTabelle(shared), m_bTorrentsViaDatabase(torrentsViaDatabase) {
    CAutoLock guard(Lock());
    std::string dataFolder;
    // Column 1 of the two-column SHOW VARIABLES row holds the value. A NULL value counts as not
    // found.
    bool found = SelectOnce(100, "show variables like 'datadir'", {}, 2, [&](const SRowView& row) {
        if (!row.row || !row.Column(1)) return false;
        dataFolder = row.Bytes(1);
        return true;
    });
    if (!found || dataFolder.empty()) {
        Log(L"Database: the server did not report its data folder; metadata files cannot be used");
        return;
    }
    // A slash is added only when missing, so "/data" and "/data/" both give
    // "/data/Trelvanix/meta_data/".
    if (dataFolder.back() != '/') dataFolder += '/';
    m_strServerFolder = dataFolder + "Trelvanix/meta_data/";
    CStringW folder = Utf8ToWide(dataFolder + "Trelvanix/meta_data");
    // The folder is created only when this process writes the files itself. Via the database, the
    // server writes them with INTO DUMPFILE.
    if (!m_bTorrentsViaDatabase) CreateDirectoryW(folder); // an existing folder is fine
    // Set whether or not the folder could be created. A non-empty m_strMetadataFolder is what
    // later tells that the data folder is known.
    m_strMetadataFolder = folder + L"/";
}

DWORD CTorrentDataTable::SelectIdByInfoHash(const std::string& infoHash) {
    CAutoLock guard(Lock());
    return SelectFirstId(1024, "SELECT id FROM torrent_data WHERE info_hash='%s'", {Escape(infoHash)});
}

bool CTorrentDataTable::WriteUnfinished(DWORD rowId, size_t bufferSize) {
    // finished decides whether the mark is deleted or written.
    if (finished)
        return Execute(bufferSize, "DELETE FROM unfinished_torrents WHERE torrent_data_id=%u", {rowId});
    return Execute(bufferSize, "REPLACE unfinished_torrents SET torrent_data_id=%u", {rowId});
}

bool CTorrentDataTable::UpdateState(DWORD rowId) {
    CDatenbankTransaktion transaction(m_pShared);
    // The && chain stops at the first failure, so Commit is reached only after both the update and
    // the mark succeed.
    return transaction.Ok() &&
           Execute(2048, kUpdateState,
                   {priority, status, finished, upload_limit, download_limit, seeding_mode, seeding_ratio,
                    peer_ratio, seeding_time, uploaded, downloaded, show_state, bitcomet_udp_protocol,
                    rowId}) &&
           WriteUnfinished(rowId, 2048) && transaction.Commit();
}

bool CTorrentDataTable::DeleteUnfinished(DWORD rowId) {
    CAutoLock guard(Lock());
    return Execute(100, "DELETE FROM unfinished_torrents WHERE torrent_data_id=%u", {rowId});
}

bool CTorrentDataTable::Insert() {
    CDatenbankTransaktion transaction(m_pShared);
    if (!transaction.Ok()) return false;
    std::string dest = Escape(destination), hash = Escape(info_hash), title = Escape(name);
    // The buffer adds the escaped destination and name to 2048 for the rest of the statement.
    if (!Execute(dest.size() + title.size() + 2048, kInsert,
                 {priority, status, dest, finished, upload_limit, download_limit, seeding_mode, seeding_ratio,
                  peer_ratio, seeding_time, uploaded, downloaded, show_state, bitcomet_udp_protocol, hash,
                  title}))
        return false;
    // The new row's id is read back by info hash. A 0 means the row cannot be found, and nothing
    // is committed.
    id = SelectIdByInfoHash(info_hash);
    // A newly inserted torrent is always marked unfinished, whatever finished holds.
    return id != 0 && Execute(100, "INSERT unfinished_torrents SET torrent_data_id=%u", {id}) &&
           transaction.Commit();
}

bool CTorrentDataTable::UpdateByInfoHash() {
    CDatenbankTransaktion transaction(m_pShared);
    if (!transaction.Ok()) return false;
    std::string dest = Escape(destination), hash = Escape(info_hash), title = Escape(name);
    size_t size = dest.size() + title.size() + 2048;
    bool ok;
    // A valid end_time is formatted as "YYYY-MM-DD HH:MM:SS" and escaped like any other text. An
    // invalid one selects the statement that writes NULL.
    if (end_time.GetStatus() == COleDateTime::valid)
        ok = Execute(size, kUpdateByInfoHash,
                     {priority, status, dest, finished, upload_limit, download_limit, seeding_mode,
                      seeding_ratio, peer_ratio, seeding_time, uploaded, downloaded, show_state,
                      bitcomet_udp_protocol, Escape(FormatDateTimeColumn(end_time)), title, hash});
    else
        ok = Execute(size, kUpdateByInfoHashNoEndTime,
                     {priority, status, dest, finished, upload_limit, download_limit, seeding_mode,
                      seeding_ratio, peer_ratio, seeding_time, uploaded, downloaded, show_state,
                      bitcomet_udp_protocol, title, hash});
    if (!ok) return false;
    id = SelectIdByInfoHash(info_hash);
    // Unlike Insert, the mark here follows finished through WriteUnfinished.
    return id != 0 && WriteUnfinished(id, 100) && transaction.Commit();
}

bool CTorrentDataTable::StoreNewTorrent(const char* metadataBytes, size_t metadataLength,
                                        const std::string& infoHash, const std::string& dest,
                                        const std::string& title) {
    CAutoLock guard(Lock());
    if (!HasHandle()) return false;
    // The hash is checked before anything is written, because StoreMetadata uses it as a file
    // name.
    if (!IsInfoHashText(infoHash)) {
        SetLocalError("info hash \"" + Printable(infoHash) + "\" is not 40 hexadecimal digits");
        return false;
    }
    CDatenbankTransaktion transaction(m_pShared);
    if (!transaction.Ok()) return false;
    info_hash = infoHash;
    // A null pointer gives empty metadata whatever the length says.
    metadata.assign(metadataBytes ? metadataBytes : "", metadataBytes ? metadataLength : 0);
    DWORD existing = SelectIdByInfoHash(infoHash);
    // existing is 0 when the hash has no row. This branch runs only for a known hash with no new
    // metadata.
    if (transaction.Ok() && existing && metadata.empty()) {
        // A torrent known already, added again without metadata (by its
        // hash): its stored metadata file and name stay.
        std::string d = Escape(dest);
        return Execute(d.size() + 1024, "UPDATE torrent_data SET destination='%s',finished=0 WHERE id=%u",
                       {d, existing}) &&
               Execute(100, "REPLACE unfinished_torrents SET torrent_data_id=%u", {existing}) &&
               transaction.Commit();
    }
    std::string d = Escape(dest), t = Escape(title);
    bool ok;
    // With metadata, a known hash has its destination and name rewritten. An unknown one is
    // inserted with status 1 and finished 0.
    if (existing)
        ok = Execute(d.size() + t.size() + 1024,
                     "UPDATE torrent_data SET destination='%s',name='%s',finished=0 WHERE id=%u",
                     {d, t, existing});
    else
        ok = Execute(d.size() + t.size() + 1024,
                     "INSERT torrent_data SET destination='%s',info_hash='%s',name='%s',status=1,finished=0,"
                     "start_time=now()",
                     {d, Escape(infoHash), t});
    // The metadata file is written before the mark and the commit. A failed write returns without
    // committing.
    if (!ok || !transaction.Ok() || !StoreMetadata()) return false;
    // A new row's id is looked up by hash after the insert. A known row keeps the id found
    // earlier.
    DWORD rowId = existing ? existing : SelectIdByInfoHash(infoHash);
    return rowId != 0 && Execute(100, "REPLACE unfinished_torrents SET torrent_data_id=%u", {rowId}) &&
           transaction.Commit();
}

bool CTorrentDataTable::Search(const std::string& namePattern, const std::string& infoHashPattern,
                               unsigned limit) {
    CAutoLock guard(Lock());
    if (!HasHandle()) return false;
    std::string n = Escape(namePattern), h = Escape(infoHashPattern);
    auto select = [&](std::string format, auto... args) {
        // A limit of 0 means no LIMIT clause. Otherwise " LIMIT %u" and its value are appended
        // after the other arguments.
        if (limit == 0) return SelectKept(2048, format, {SqlArg(args)...}, kColumnCount);
        return SelectKept(2048, format + " LIMIT %u", {SqlArg(args)..., SqlArg(limit)}, kColumnCount);
    };
    bool ok;
    // One pattern alone searches by that pattern. Both given, or both empty, use the combined
    // query; with both empty, LIKE '' matches only empty hashes and names.
    if (!namePattern.empty() && infoHashPattern.empty())
        ok =
            select("SELECT %s FROM torrent_data WHERE torrent_data.name LIKE '%s' ORDER BY torrent_data.name",
                   kColumns, n);
    else if (namePattern.empty() && !infoHashPattern.empty())
        ok = select("SELECT %s FROM torrent_data WHERE torrent_data.info_hash LIKE '%s' ORDER BY "
                    "torrent_data.info_hash",
                    kColumns, h);
    else
        ok = select(
            "SELECT %s FROM torrent_data WHERE (torrent_data.info_hash LIKE '%s') AND (torrent_data.name "
            "LIKE '%s') ORDER BY torrent_data.name",
            kColumns, h, n);
    // A list of matches: its rows come without their metadata.
    m_bRowsWithoutMetadata = true;
    // The flag is set before ParseCurrentRow, so the first row also skips LoadMetadata.
    // FetchNextRow keeps skipping it until SelectUnfinished or SelectById resets the flag.
    return ok && ParseCurrentRow();
}

bool CTorrentDataTable::SelectUnfinished() {
    CAutoLock guard(Lock());
    m_bRowsWithoutMetadata = false;
    return SelectKept(2048,
                      "SELECT %s FROM unfinished_torrents, torrent_data WHERE "
                      "unfinished_torrents.torrent_data_id=torrent_data.id",
                      {kColumns}, kColumnCount) &&
           ParseCurrentRow();
}

bool CTorrentDataTable::SelectById(DWORD rowId) {
    CAutoLock guard(Lock());
    m_bRowsWithoutMetadata = false;
    return SelectKept(2048, "SELECT %s FROM torrent_data WHERE id=%u", {kColumns, rowId}, kColumnCount) &&
           ParseCurrentRow();
}

bool CTorrentDataTable::FetchNextRow() {
    CAutoLock guard(Lock());
    return NextKeptRow() && ParseCurrentRow();
}

bool CTorrentDataTable::ParseCurrentRow() {
    const SRowView& r = m_Current;
    if (!r.row) return false;
    // Nothing of an earlier row may survive into this one.
    static_cast<STorrentDataRow&>(*this) = STorrentDataRow();
    // The chain stops at the first number that fails, leaving the later ones at their defaults.
    // The texts and dates below are still filled.
    bool numbers = ParseUnsigned(r.Column(0), id) && ParseUnsigned(r.Column(1), priority) &&
                   ParseUnsigned(r.Column(2), status) && ParseUnsigned8(r.Column(4), finished) &&
                   ParseSigned(r.Column(5), upload_limit) && ParseSigned(r.Column(6), download_limit) &&
                   ParseUnsigned(r.Column(7), seeding_mode) && ParseFloat(r.Column(8), seeding_ratio) &&
                   ParseFloat(r.Column(9), peer_ratio) && ParseUnsigned(r.Column(10), seeding_time) &&
                   ParseUnsigned64(r.Column(11), uploaded) && ParseUnsigned64(r.Column(12), downloaded) &&
                   ParseUnsigned8(r.Column(13), show_state) &&
                   ParseUnsigned8(r.Column(14), bitcomet_udp_protocol);
    destination = r.Bytes(3);
    info_hash = r.Bytes(15);
    name = r.Bytes(18);
    ParseDateTimeColumn(r.Column(16), start_time);
    ParseDateTimeColumn(r.Column(17), end_time);
    // A row that does not come from Search succeeds only when LoadMetadata does.
    return numbers && (m_bRowsWithoutMetadata || LoadMetadata());
}

std::string CTorrentDataTable::MetadataServerPath() const {
    // The server's own path, without the ".Torrent" suffix that the statements append.
    return m_strServerFolder + info_hash;
}

bool CTorrentDataTable::LoadMetadata() {
    CAutoLock guard(Lock());
    // Cleared first, so every early return leaves empty metadata rather than the previous
    // torrent's.
    metadata.clear();
    // A torrent known only by its hash has no file: it loads without
    // metadata. Only a real info hash may name a file.
    if (m_strMetadataFolder.IsEmpty()) return true;
    if (!IsInfoHashText(info_hash)) {
        Log(L"Database: info hash \"" + Utf8ToWide(Printable(info_hash)) +
            L"\" is not 40 hexadecimal digits; its metadata is not read");
        return true;
    }
    // Via the database, the server reads its own file with LOAD_FILE, and the local path is not
    // used.
    if (m_bTorrentsViaDatabase) {
        std::string path = Escape(MetadataServerPath());
        // The 310 bytes cover the statement text around the escaped path.
        return SelectOnce(path.size() + 310, "SELECT LOAD_FILE('%s.Torrent')", {path}, 1,
                          [&](const SRowView& row) {
                              // NULL: no such file (or one the server may not read).
                              if (row.row) metadata = row.Bytes(0);
                              return true;
                          });
    }
    CStringW path = m_strMetadataFolder + Utf8ToWide(info_hash) + L".Torrent";
    // A missing file is not an error: the torrent loads with empty metadata.
    if (!FileExists(path)) return true;
    // Reading is capped at kMaxMetadataBytes. On failure the metadata is cleared again and the row
    // fails.
    if (ReadWholeFile(path, metadata, kMaxMetadataBytes)) return true;
    metadata.clear();
    Log(L"Database: cannot read the metadata file " + path);
    return false;
}

bool CTorrentDataTable::StoreMetadata() {
    CAutoLock guard(Lock());
    // The hash becomes a file name, so anything other than 40 hexadecimal digits is refused before
    // a path is built.
    if (!IsInfoHashText(info_hash)) {
        SetLocalError("info hash \"" + Printable(info_hash) + "\" is not 40 hexadecimal digits");
        return false;
    }
    if (m_strMetadataFolder.IsEmpty()) {
        SetLocalError("the server's data folder is not known, the metadata file cannot be written");
        return false;
    }
    if (!m_bTorrentsViaDatabase) {
        CStringW path = m_strMetadataFolder + Utf8ToWide(info_hash) + L".Torrent";
        // Readable by the server too (its LOAD_FILE reads only such files).
        if (WriteFileAtomically(path, metadata, 0644)) return true;
        SetLocalError("cannot write the metadata file " + WideToUtf8(path) + ": " + std::strerror(errno));
        return false;
    }
    // Via the database, empty metadata writes no file. The local branch above writes even an empty
    // one.
    if (metadata.empty()) return true;
    if (!HasHandle()) return false;
    std::string path = Escape(MetadataServerPath());
    // The server never overwrites a file. One that is already there (the
    // torrent was stored before) holds this info hash's metadata: keep it.
    // Asked first, so that no statement fails on purpose (inside a
    // transaction a failure ends it).
    std::uint64_t existingLength = 0;
    // LENGTH of a NULL LOAD_FILE is NULL, which fails to parse, so exists is false when the server
    // has no file it can read.
    bool exists = SelectOnce(
        path.size() + 310, "SELECT LENGTH(LOAD_FILE('%s.Torrent'))", {path}, 1,
        [&](const SRowView& row) { return row.row && ParseUnsigned64(row.Column(0), existingLength); });
    if (exists && existingLength > 0) return true;
    // _binary: the bytes go to the file as they are, whatever the
    // connection's character set.
    std::string bytes = Escape(metadata);
    // The buffer counts both escaped texts, plus 310 bytes for the rest of the statement.
    return Execute(bytes.size() + path.size() + 310, "SELECT _binary'%s' INTO DUMPFILE '%s.Torrent'",
                   {bytes, path});
}
