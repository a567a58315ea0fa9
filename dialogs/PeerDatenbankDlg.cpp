/*
 * Connects a database-query plugin to an HTML search page. Once the window exists, the plugin's
 * answers are posted back to it and appended, through OnQueryAnswer, to the HTML under
 * "TorrentListe". A completed navigation reloads the peer list from the plugin into m_Peers.
 * Search then asks each ticked peer. The sink is emptied in OnDestroy and in the destructor, so
 * the plugin stops posting to this window.
 */
#include "dialogs/PeerDatenbankDlg.h"

#include "app/Conversion.h"
#include "database/DatenbankSeiten.h"
#include "host/TrelvanixMessages.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace TrelvanixDatenbank {

namespace {

std::string AddressText(const lt::tcp::endpoint& e) {
    const std::string a = e.address().to_string();
    return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

} // namespace

BEGIN_MESSAGE_MAP(CPeerDatenbankDlg, CDatenbankSuchDlg)
ON_MESSAGE(TXM_DB_QUERY_ANSWER, &CPeerDatenbankDlg::OnQueryAnswer)
END_MESSAGE_MAP()

CPeerDatenbankDlg::CPeerDatenbankDlg(std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> plugin,
                                     CWnd* parent)
    : CDatenbankSuchDlg(2102, 2103, L"PDBQ", parent), m_pPlugin(std::move(plugin)) {}

CPeerDatenbankDlg::~CPeerDatenbankDlg() {
    // Emptied here as well, so the plugin holds no sink bound to this window's handle once the
    // object is gone.
    if (m_pPlugin) m_pPlugin->set_answer_sink({});
}

BOOL CPeerDatenbankDlg::OnInitDialog() {
    CDatenbankSuchDlg::OnInitDialog();
    // Answers come here from the network thread as posted messages; one
    // that arrives after the window closed is freed with its message.
    if (m_pPlugin) {
        // The lambda captures only the window handle, never this, so the network thread never
        // touches the dialog object.
        HWND self = GetSafeHwnd();
        m_pPlugin->set_answer_sink([self](std::unique_ptr<TrelvanixExtension::SDBQueryAnswer> answer) {
            PostMessageOwningLParam(self, TXM_DB_QUERY_ANSWER, 0, std::move(answer));
        });
    }
    return TRUE;
}

void CPeerDatenbankDlg::OnDestroy() {
    if (m_pPlugin) m_pPlugin->set_answer_sink({});
    CDatenbankSuchDlg::OnDestroy();
}

void CPeerDatenbankDlg::OnNavigateComplete(const CStringW& url) {
    // A URL with a query string leaves the peer list alone; only other navigations reload it.
    if (url.Find(L'?') != -1) return;
    // Without a plugin the list is emptied. Search builds its rows from this same vector, so a
    // row's index matches its check box on the page.
    m_Peers = m_pPlugin ? m_pPlugin->get_query_peers() : std::vector<TrelvanixExtension::SDBQueryPeer>{};
    std::vector<SSeitenPeer> shown;
    for (const auto& p : m_Peers)
        shown.push_back({p.serial, p.client, AddressText(p.endpoint)});
    SetElementHtml(L"PeerListe", BuildPeerList(shown));
}

// Rows are rebuilt in m_Peers order, so shown[i] is the peer whose check box
// CheckBoxId(shown[i].id) names.
void CPeerDatenbankDlg::Search(const CStringW& infoHash, const CStringW& name) {
    std::vector<SSeitenPeer> shown;
    for (const auto& p : m_Peers)
        shown.push_back({p.serial, p.client, AddressText(p.endpoint)});
    if (m_pPlugin) m_pPlugin->start_search();
    const std::string hash = WideToUtf8(infoHash), pattern = WideToUtf8(name);
    // Assigning rather than appending drops the answers of any earlier search. The send callback
    // reports false when there is no plugin.
    m_strResults = BuildSearchStart(
        shown, [&](std::size_t i) { return GetElementChecked(Utf8ToWide(CheckBoxId(shown[i].id).c_str())); },
        [&](const SSeitenPeer& peer) { return m_pPlugin && m_pPlugin->send_query(peer.id, hash, pattern); });
    SetElementHtml(L"TorrentListe", m_strResults);
}

LRESULT CPeerDatenbankDlg::OnQueryAnswer(WPARAM, LPARAM lParam) {
    const auto* answer = reinterpret_cast<const TrelvanixExtension::SDBQueryAnswer*>(lParam);
    if (!answer) return 0;
    // Answers are appended in arrival order after the search header.
    m_strResults +=
        BuildPeerAnswer(answer->client, AddressText(answer->endpoint), answer->comment, answer->torrents,
                        answer->fault);
    SetElementHtml(L"TorrentListe", m_strResults);
    // Returns 1 for a handled answer and 0 when lParam is null.
    return 1;
}

} // namespace TrelvanixDatenbank
