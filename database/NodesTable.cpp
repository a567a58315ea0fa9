/*
 * Reads and writes one torrent's nodes rows under the shared lock. FindNode looks up an address.
 * Update and Insert write the staged fields. SelectByTorrent keeps a result and FetchNextRow walks
 * it, both copying the current row into the staged fields through ParseCurrentRow. KeepNewest
 * deletes the rows beyond the newest. SelectByTorrent must run first, since FetchNextRow reads the
 * result it kept.
 */
#include "database/NodesTable.h"

#include "database/AutoLock.h"

using namespace TrelvanixDatenbank;

DWORD CNodesTable::FindNode(DWORD torrentDataId, const std::string& address, DWORD& storedPort) {
    CAutoLock guard(Lock());
    DWORD found = 0;
    // The callback returns false on a missing row or a column that is not a whole number, so found
    // stays 0 and storedPort keeps whatever the caller passed in.
    SelectOnce(1024, "SELECT id,port FROM nodes WHERE (torrent_data_id=%u) and (ip='%s')",
               {torrentDataId, Escape(address)}, 2, [&](const SRowView& row) {
                   DWORD rowId, rowPort;
                   if (!row.row || !ParseUnsigned(row.Column(0), rowId) ||
                       !ParseUnsigned(row.Column(1), rowPort))
                       return false;
                   found = rowId;
                   storedPort = rowPort;
                   return true;
               });
    return found;
}

bool CNodesTable::Update() {
    CAutoLock guard(Lock());
    return Execute(2048,
                   "UPDATE nodes SET ip='%s',port=%u,last_seen=now() WHERE (id=%u) and (torrent_data_id=%u)",
                   {Escape(ip), port, id, torrent_data_id});
}

bool CNodesTable::Insert() {
    CAutoLock guard(Lock());
    return Execute(2048, "INSERT nodes SET torrent_data_id=%u,ip='%s',port=%u,last_seen=now()",
                   {torrent_data_id, Escape(ip), port});
}

bool CNodesTable::SelectByTorrent(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    // KeepNewest uses this same ordering, so the rows it keeps are exactly the ones listed here.
    // Ties in last_seen go to the higher id, the row added last.
    return SelectKept(2048,
                      "SELECT id,torrent_data_id,ip,port FROM nodes WHERE torrent_data_id=%u "
                      "ORDER BY last_seen DESC, id DESC LIMIT %u",
                      {torrentDataId, kMaxRowsPerTorrent}, 4) &&
           ParseCurrentRow();
}

bool CNodesTable::KeepNewest(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    // The inner select is a derived table: the server takes no LIMIT in an
    // IN subquery, nor the table being deleted from.
    return Execute(
        2048,
        "DELETE FROM nodes WHERE torrent_data_id=%u AND id NOT IN (SELECT id FROM (SELECT id FROM nodes "
        "WHERE torrent_data_id=%u ORDER BY last_seen DESC, id DESC LIMIT %u) AS newest)",
        {torrentDataId, torrentDataId, kMaxRowsPerTorrent});
}

bool CNodesTable::FetchNextRow() {
    CAutoLock guard(Lock());
    return NextKeptRow() && ParseCurrentRow();
}

bool CNodesTable::ParseCurrentRow() {
    if (!m_Current.row) return false;
    ip = m_Current.Column(2) ? m_Current.Bytes(2) : std::string("0.0.0.0");
    return ParseUnsigned(m_Current.Column(0), id) && ParseUnsigned(m_Current.Column(1), torrent_data_id) &&
           ParseUnsigned(m_Current.Column(3), port);
}
