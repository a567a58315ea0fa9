// Torrent search for the database query extension: its own connection to
// the database, opened on the first search (and again after a failed one),
// used from one worker thread. Interrupt (any thread) ends a running search
// at once and every later one before it starts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "database/DatenbankUnterbrechung.h"
#include "platform/CStringW.h"

class CDatenbankVerbindung;

class CTorrentSuche {
public:
    CTorrentSuche(CStringW host, std::uint16_t port, CStringW user, CStringW password);
    ~CTorrentSuche();

    // Info hash and name of the torrents whose name matches the LIKE pattern
    // and whose info hash matches `infoHash` (empty: any), ordered by name,
    // at most `limit`. Nothing when the database cannot be reached; a failed
    // search gives no rows.
    std::optional<std::vector<std::pair<std::string, std::string>>>
    Search(const std::string& namePattern, const std::string& infoHash, unsigned limit);
    void Interrupt() { m_interruption.Interrupt(); }

private:
    CDatenbankUnterbrechung m_interruption;
    CStringW m_host, m_user, m_password;
    std::uint16_t m_port;
    std::unique_ptr<CDatenbankVerbindung> m_db;
};
