/*
 * The local database search dialog, built on CDatenbankSuchDlg. Search fills the "TorrentListe"
 * element with one result page. Clicks on result links arrive in OnNavigateComplete, which either
 * shows one torrent's details or asks another window to load it.
 */
#include "dialogs/LokalerDatenbankDlg.h"

#include "app/Conversion.h"
#include "database/DatenbankSeiten.h"
#include "database/DatenbankVerbindung.h"
#include "database/LokaleSuche.h"
#include "host/TrelvanixMessages.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace TrelvanixDatenbank {

CLokalerDatenbankDlg::CLokalerDatenbankDlg(CDatenbankVerbindung* db, CWnd* parent)
    : CDatenbankSuchDlg(2100, 2101, L"DBQ", parent), m_pDatenbank(db) {}

void CLokalerDatenbankDlg::Search(const CStringW& infoHash, const CStringW& name) {
    // A missing connection or table is passed on as null to LokaleSucheSeite.
    CTorrentDataTable* table = m_pDatenbank ? m_pDatenbank->m_pTorrentDataTable.get() : nullptr;
    // A search can list every stored torrent: the first screenful shows at
    // once, the rest follows while the list can be scrolled already.
    SSuchErgebnisSeite page = LokaleSucheSeite(table, WideToUtf8(name), WideToUtf8(infoHash));
    SetElementTable(L"TorrentListe", page.head, std::move(page.rows), page.tail);
}

void CLokalerDatenbankDlg::OnNavigateComplete(const CStringW& url) {
    auto [kind, id] = ParseLink(WideToUtf8(url));
    if (kind == ELinkKind::info) {
        ShowDetails(id);
    } else if (kind == ELinkKind::load && id != 0) {
        // A load link with id 0 is ignored. The message is posted, not sent, so the load runs
        // after this handler returns, and the list meanwhile shows the adding text for that id.
        HWND target = m_hLoadTarget;
        if (!target && AfxGetApp()->m_pMainWnd) target = AfxGetApp()->m_pMainWnd->GetSafeHwnd();
        if (target) ::PostMessageW(target, TXM_LOAD_TORRENT_FROM_DB, 0, LPARAM(id));
        SetElementHtml(L"TorrentListe", BuildAddingText(id));
    }
}

void CLokalerDatenbankDlg::ShowDetails(DWORD id) {
    CTorrentDataTable* table = m_pDatenbank ? m_pDatenbank->m_pTorrentDataTable.get() : nullptr;
    if (!table || !table->SelectById(id)) return;
    // The row's values first: the peer lookup below uses the same link.
    SSeitenZeile row = SeitenZeileAus(*table);
    const std::string metadata = table->metadata;
    std::vector<std::pair<std::string, std::uint32_t>> peers;
    if (CNodesTable* nodes = m_pDatenbank->m_pNodesTable.get(); nodes && nodes->SelectByTorrent(id)) {
        // The do-while reads the row SelectByTorrent selected before calling FetchNextRow; each
        // row adds one ip and port.
        do
            peers.emplace_back(nodes->ip, std::uint32_t(nodes->port));
        while (nodes->FetchNextRow());
    }
    SetElementHtml(L"TorrentListe", BuildTorrentDetails(row, metadata, peers));
}

} // namespace TrelvanixDatenbank
