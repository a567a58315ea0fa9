/*
 * Reads and writes a torrent's resume_data row under the shared lock. The staged bytes are sent as
 * a binary literal and loaded back into resume_data.
 */
#include "database/ResumeDataTable.h"

#include "database/AutoLock.h"

using namespace TrelvanixDatenbank;

bool CResumeDataTable::Delete(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    return Execute(1024, "DELETE FROM resume_data WHERE torrent_data_id=%u", {torrentDataId});
}

DWORD CResumeDataTable::SelectId(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    return SelectFirstId(1024, "SELECT id FROM resume_data WHERE torrent_data_id=%u", {torrentDataId});
}

// The bytes travel as a binary literal: the connection's character set
// (utf8mb4) must not check or convert them.
bool CResumeDataTable::Update() {
    CAutoLock guard(Lock());
    // The buffer is sized from the escaped text, not the raw bytes, so data that escaping
    // lengthens still fits.
    std::string data = Escape(resume_data);
    return Execute(data.size() + 1024,
                   "UPDATE resume_data SET resume_data=_binary'%s' WHERE torrent_data_id=%u",
                   {data, torrent_data_id});
}

bool CResumeDataTable::Insert() {
    CAutoLock guard(Lock());
    std::string data = Escape(resume_data);
    return Execute(data.size() + 1024, "INSERT resume_data SET torrent_data_id=%u, resume_data=_binary'%s'",
                   {torrent_data_id, data});
}

bool CResumeDataTable::Load(DWORD torrentDataId) {
    CAutoLock guard(Lock());
    // SelectKeptColumn both reports whether a row exists and fills resume_data from its single
    // column.
    return SelectKeptColumn(1024, "SELECT resume_data FROM resume_data WHERE torrent_data_id=%u",
                            {torrentDataId}, resume_data);
}
