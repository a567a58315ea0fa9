/*
 * Runs one torrent search on a database connection of its own. The connection is rebuilt whenever
 * it is missing or no longer answers a ping, and the info hash and name of each matching row are
 * copied out of the table object.
 */
#include "database/TorrentSuche.h"

#include "database/DatenbankVerbindung.h"

CTorrentSuche::CTorrentSuche(CStringW host, std::uint16_t port, CStringW user, CStringW password)
    : m_host(std::move(host)), m_user(std::move(user)), m_password(std::move(password)), m_port(port) {}

CTorrentSuche::~CTorrentSuche() = default;

std::optional<std::vector<std::pair<std::string, std::string>>>
CTorrentSuche::Search(const std::string& namePattern, const std::string& infoHash, unsigned limit) {
    CDatenbankUnterbrechung::CScope scope(m_interruption);
    if (m_interruption.Interrupted()) return std::nullopt;
    if (!m_db || !m_db->IsConnected() || !m_db->Ping()) {
        // The dead connection is dropped before the new one is tried. If the reconnect fails, m_db
        // stays null and the next search tries again.
        m_db.reset();
        auto db = std::make_unique<CDatenbankVerbindung>(m_host, m_port, m_user, m_password, true);
        if (!db->IsConnected()) return std::nullopt;
        m_db = std::move(db);
    }
    std::vector<std::pair<std::string, std::string>> rows;
    CTorrentDataTable& table = *m_db->m_pTorrentDataTable;
    if (!table.Search(namePattern, infoHash, limit)) return rows;
    // Search already put the first row into the staged fields, so the do-while copies that row
    // before FetchNextRow is ever called.
    do {
        rows.emplace_back(table.info_hash, table.name);
    } while (rows.size() < limit && table.FetchNextRow());
    return rows;
}
