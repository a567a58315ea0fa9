/*
 * SelectAll keeps the whole ip_filter result in this object and parses its first row into the
 * staged fields; FetchNextRow moves on to the next row. DeleteAll and Insert write from the same
 * fields.
 */
#include "database/IpFilterTable.h"

#include "database/AutoLock.h"

using namespace TrelvanixDatenbank;

bool CIpFilterTable::SelectAll() {
    CAutoLock guard(Lock());
    // This is false both when there is no row and when the first row does not parse; HasCurrentRow
    // tells the two apart.
    return SelectKept(1024, "SELECT id,ip_start,ip_end,flags FROM ip_filter", {}, 4) && ParseCurrentRow();
}

bool CIpFilterTable::FetchNextRow() {
    CAutoLock guard(Lock());
    return NextKeptRow() && ParseCurrentRow();
}

bool CIpFilterTable::DeleteAll() {
    CAutoLock guard(Lock());
    if (!Execute(1024, "DELETE FROM ip_filter", {})) return false;
    // ALTER TABLE would commit an open transaction half way: inside one the
    // numbering simply goes on.
    if (m_pShared && m_pShared->transactionDepth > 0) return true;
    return Execute(1024, "ALTER TABLE ip_filter AUTO_INCREMENT = 1", {});
}

bool CIpFilterTable::Insert() {
    CAutoLock guard(Lock());
    return Execute(1024, "INSERT ip_filter SET ip_start='%s', ip_end='%s',flags=%u",
                   {Escape(ip_start), Escape(ip_end), flags});
}

bool CIpFilterTable::ParseCurrentRow() {
    if (!m_Current.row) return false;
    ip_start = m_Current.Bytes(1);
    ip_end = m_Current.Bytes(2);
    // ip_start and ip_end are always copied, but the row counts as parsed only when id and flags
    // parse as unsigned numbers.
    return ParseUnsigned(m_Current.Column(0), id) && ParseUnsigned(m_Current.Column(3), flags);
}
