// The table object of torrent_data, the main table: one row per torrent, found
// by its info hash, with the torrent's state, byte totals, times, name and save
// folder. The torrent's .torrent metadata is kept beside it as a file in the
// server's data folder.
#pragma once

#include <cstdint>
#include <string>

#include "platform/CStringW.h"
#include "database/DatenbankTabelle.h"
#include "platform/Time.h"
#include "platform/WinTypes.h"

// The staged row: callers fill it before a write, a select or FetchNextRow
// fills it.
struct STorrentDataRow {
    DWORD id = 0;
    std::string metadata; // the .torrent bytes (a file, not a column)
    DWORD priority = 0;
    DWORD status = 0;
    std::string destination; // UTF-8
    BYTE finished = 0;
    std::int32_t upload_limit = 0;
    std::int32_t download_limit = 0;
    DWORD seeding_mode = 0;
    float seeding_ratio = 0;
    float peer_ratio = 0;
    DWORD seeding_time = 0;
    std::uint64_t downloaded = 0;
    std::uint64_t uploaded = 0;
    BYTE show_state = 0;
    BYTE bitcomet_udp_protocol = 0;
    std::string info_hash; // 40 hexadecimal digits
    COleDateTime start_time{invalidTime()};
    COleDateTime end_time{invalidTime()};
    std::string name; // UTF-8

    static COleDateTime invalidTime() {
        COleDateTime t;
        t.SetStatus(COleDateTime::invalid);
        return t;
    }
};

class CTorrentDataTable : public STorrentDataRow, public CDatenbankTabelle {
public:
    // Looks the metadata folder up (see GetMetadataFolder). With
    // torrentsViaDatabase the server reads and writes the metadata files,
    // otherwise this program does, in the same folder.
    CTorrentDataTable(TrelvanixDatenbank::SDatenbankShared* shared, bool torrentsViaDatabase);

    // The id of the row with this info hash, 0 when there is none or the
    // lookup failed.
    DWORD SelectIdByInfoHash(const std::string& infoHash);
    // Writes the staged state into row `id` and adds it to, or removes it
    // from, the unfinished torrents.
    bool UpdateState(DWORD id);
    // Takes the torrent off the unfinished torrents.
    bool DeleteUnfinished(DWORD id);
    // A new row from the staged row; sets the staged id and lists the torrent
    // as unfinished.
    bool Insert();
    // Writes the staged row into the row of the staged info hash; sets the
    // staged id and adds or removes the unfinished entry.
    bool UpdateByInfoHash();
    // Records a torrent that was just added: its row (new, or destination and
    // name of the existing one), its metadata file and its unfinished entry,
    // all or nothing. Without metadata a torrent known already keeps its
    // name and metadata file. The multi-statement writes here (UpdateState,
    // Insert, UpdateByInfoHash, StoreNewTorrent) each run in one
    // transaction, or join the caller's.
    bool StoreNewTorrent(const char* metadataBytes, size_t metadataLength, const std::string& infoHash,
                         const std::string& destination, const std::string& name);
    // Rows by name and/or info hash, patterns in LIKE syntax; limit 0 = all.
    // These rows come without their metadata (LoadMetadata reads it).
    bool Search(const std::string& namePattern, const std::string& infoHashPattern, unsigned limit);
    // The torrents that were not finished (the last run's torrents).
    bool SelectUnfinished();
    bool SelectById(DWORD id);
    // The next row of the last select into the staged row; false at the end
    // or when the row does not parse.
    bool FetchNextRow();

    // The staged info hash's metadata file into the staged metadata. A file
    // that does not exist gives empty metadata.
    bool LoadMetadata();
    // The staged metadata into the staged info hash's file.
    bool StoreMetadata();
    // The server's data folder + "Trelvanix/meta_data/"; empty when the
    // lookup failed.
    const CStringW& GetMetadataFolder() const { return m_strMetadataFolder; }
    bool TorrentsViaDatabase() const { return m_bTorrentsViaDatabase; }

    // The column list of every torrent_data select, in the order rows are
    // parsed.
    static const char* const kColumns;

private:
    bool ParseCurrentRow();
    bool WriteUnfinished(DWORD id, size_t bufferSize);
    std::string MetadataServerPath() const;

    bool m_bTorrentsViaDatabase;
    bool m_bRowsWithoutMetadata = false; // the kept rows are a search's list
    CStringW m_strMetadataFolder;
    std::string m_strServerFolder; // the same as the server wrote it (UTF-8)
};
