#include "dialogs/PeerDatenbankDlg.h"

#include "app/Conversion.h"
#include "database/DatenbankSeiten.h"
#include "dialogs/LokalerDatenbankDlg.h"
#include "host/TrelvanixMessages.h"
#include "platform/DataExchange.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace TrelvanixDatenbank {

namespace {

std::string AddressText(const lt::tcp::endpoint& e) {
    const std::string a = e.address().to_string();
    return (e.address().is_v6() ? "[" + a + "]" : a) + ":" + std::to_string(e.port());
}

} // namespace

BEGIN_MESSAGE_MAP(CPeerDatenbankDlg, CDHtmlDialog)
ON_MESSAGE(TXM_DB_QUERY_ANSWER, &CPeerDatenbankDlg::OnQueryAnswer)
END_MESSAGE_MAP()

CPeerDatenbankDlg::CPeerDatenbankDlg(std::shared_ptr<TrelvanixExtension::STXDBAbfrageSessionPlugin> plugin,
                                     CWnd* parent)
    : CDHtmlDialog(2102, 2103, parent), m_pPlugin(std::move(plugin)) {
    BindClick(L"ButtonSearch", [this] { OnButtonSearch(); });
    BindClick(L"ButtonOK", [this] { OnButtonOK(); });
}

CPeerDatenbankDlg::~CPeerDatenbankDlg() {
    if (m_pPlugin) m_pPlugin->set_answer_sink({});
}

void CPeerDatenbankDlg::DoDataExchange(CDataExchange* dx) {
    CDHtmlDialog::DoDataExchange(dx);
    DDX_DHtml_ElementText(dx, L"TorrentInfoHash", m_strInfoHash);
    DDX_DHtml_ElementText(dx, L"TorrentName", m_strName);
}

BOOL CPeerDatenbankDlg::OnInitDialog() {
    CDHtmlDialog::OnInitDialog();
    RestoreDialogPlace(*this, L"PDBQ");
    CWinApp& app = *AfxGetApp();
    m_strName = app.GetProfileStringW(L"Database", L"PDBQ Search Name", L"*.avi");
    m_strInfoHash = app.GetProfileStringW(L"Database", L"PDBQ Search IH", L"");
    UpdateData(FALSE);
    // Answers come here from the network thread as posted messages; one
    // that arrives after the window closed is freed with its message.
    if (m_pPlugin) {
        HWND self = GetSafeHwnd();
        m_pPlugin->set_answer_sink([self](std::unique_ptr<TrelvanixExtension::SDBQueryAnswer> answer) {
            PostMessageOwningLParam(self, TXM_DB_QUERY_ANSWER, 0, std::move(answer));
        });
    }
    return TRUE;
}

void CPeerDatenbankDlg::OnDestroy() {
    if (m_pPlugin) m_pPlugin->set_answer_sink({});
    CDHtmlDialog::OnDestroy();
}

void CPeerDatenbankDlg::OnNavigateComplete(const CStringW& url) {
    if (url.Find(L'?') != -1) return;
    m_Peers = m_pPlugin ? m_pPlugin->get_query_peers() : std::vector<TrelvanixExtension::SDBQueryPeer>{};
    std::vector<SSeitenPeer> shown;
    for (const auto& p : m_Peers)
        shown.push_back({p.serial, p.client, AddressText(p.endpoint)});
    SetElementHtml(L"PeerListe", BuildPeerList(shown));
}

void CPeerDatenbankDlg::OnButtonSearch() {
    CStringW infoHash = GetElementValue(L"TorrentInfoHash");
    CStringW name = GetElementValue(L"TorrentName");
    if (infoHash.IsEmpty() && name.IsEmpty()) return;
    m_strInfoHash = infoHash;
    m_strName = name;
    std::vector<SSeitenPeer> shown;
    std::vector<bool> ticked;
    for (const auto& p : m_Peers) {
        shown.push_back({p.serial, p.client, AddressText(p.endpoint)});
        ticked.push_back(GetElementChecked(Utf8ToWide(CheckBoxId(p.serial).c_str())));
    }
    std::vector<std::uint64_t> asked;
    m_strResults = BuildSearchStart(shown, ticked, asked);
    if (m_pPlugin && !asked.empty()) m_pPlugin->send_query(asked, WideToUtf8(infoHash), WideToUtf8(name));
    SetElementHtml(L"TorrentListe", m_strResults);
}

LRESULT CPeerDatenbankDlg::OnQueryAnswer(WPARAM, LPARAM lParam) {
    const auto* answer = reinterpret_cast<const TrelvanixExtension::SDBQueryAnswer*>(lParam);
    if (!answer) return 0;
    m_strResults +=
        BuildPeerAnswer(answer->client, AddressText(answer->endpoint), answer->comment, answer->torrents);
    SetElementHtml(L"TorrentListe", m_strResults);
    return 1;
}

void CPeerDatenbankDlg::OnOK() {
    OnButtonOK();
}

void CPeerDatenbankDlg::OnButtonOK() {
    StoreDialogPlace(*this, L"PDBQ");
    CWinApp& app = *AfxGetApp();
    app.WriteProfileStringW(L"Database", L"PDBQ Search Name", m_strName);
    app.WriteProfileStringW(L"Database", L"PDBQ Search IH", m_strInfoHash);
    EndDialog(IDOK);
}

} // namespace TrelvanixDatenbank
