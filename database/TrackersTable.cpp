/*
 * Reads and writes trackers rows under the shared database lock. Each method formats one SQL
 * statement into a buffer sized from its variable parts, and the selects keep their result so that
 * FetchNextRow can walk it into the staged fields.
 */
#include "database/TrackersTable.h"

#include "database/AutoLock.h"

using namespace TrelvanixDatenbank;

DWORD CTrackersTable::SelectId(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    return SelectFirstId(1024, "SELECT id FROM trackers WHERE torrent_data_id=%u", {torrentDataId});
}

bool CTrackersTable::Update() {
    CAutoLock guard(Lock());
    // Escaping first keeps quotes in the URL inside the SQL string. The buffer is the escaped
    // length plus 2048 for the fixed text and the numbers.
    std::string url = Escape(tracker_url);
    return Execute(url.size() + 2048, "UPDATE trackers SET tracker_url='%s',tier=%u WHERE torrent_data_id=%u",
                   {url, tier, torrent_data_id});
}

bool CTrackersTable::Insert() {
    CAutoLock guard(Lock());
    std::string url = Escape(tracker_url);
    return Execute(url.size() + 2048, "INSERT trackers SET torrent_data_id=%u,tracker_url='%s',tier=%u",
                   {torrent_data_id, url, tier});
}

bool CTrackersTable::SelectByTorrent(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    // Two columns are kept, and the first row is parsed at once; with no current row the result is
    // false.
    return SelectKept(1024, "SELECT tracker_url,tier FROM trackers WHERE torrent_data_id=%u", {torrentDataId},
                      2) &&
           ParseCurrentRow();
}

bool CTrackersTable::FetchNextRow() {
    CAutoLock guard(Lock());
    return NextKeptRow() && ParseCurrentRow();
}

bool CTrackersTable::ParseCurrentRow() {
    if (!m_Current.row) return false;
    // Column 1 must parse as unsigned, or the row counts as unreadable.
    tracker_url = m_Current.Bytes(0);
    return ParseUnsigned(m_Current.Column(1), tier);
}
