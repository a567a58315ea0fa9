#include "dialogs/LokalerDatenbankDlg.h"

#include <algorithm>
#include <ctime>

#include "app/Conversion.h"
#include "database/DatenbankSeiten.h"
#include "database/DatenbankVerbindung.h"
#include "host/TrelvanixMessages.h"
#include "platform/DataExchange.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace TrelvanixDatenbank {

namespace {

std::optional<std::time_t> TimeOf(const COleDateTime& t) {
    if (t.GetStatus() != COleDateTime::valid) return std::nullopt;
    std::tm tm{};
    tm.tm_year = t.GetYear() - 1900;
    tm.tm_mon = t.GetMonth() - 1;
    tm.tm_mday = t.GetDay();
    tm.tm_hour = t.GetHour();
    tm.tm_min = t.GetMinute();
    tm.tm_sec = t.GetSecond();
    tm.tm_isdst = -1;
    const std::time_t r = std::mktime(&tm);
    if (r == std::time_t(-1)) return std::nullopt;
    return r;
}

SSeitenZeile RowOf(const STorrentDataRow& r) {
    SSeitenZeile z;
    z.id = r.id;
    z.name = r.name;
    z.destination = r.destination;
    z.infoHash = r.info_hash;
    z.start = TimeOf(r.start_time);
    z.end = TimeOf(r.end_time);
    z.finished = r.finished != 0;
    z.uploaded = r.uploaded;
    z.downloaded = r.downloaded;
    return z;
}

CStringW Key(const wchar_t* prefix, const wchar_t* edge) {
    CStringW k(prefix);
    k += L" Pos ";
    k += edge;
    return k;
}

} // namespace

void RestoreDialogPlace(CWnd& wnd, const wchar_t* prefix) {
    CWinApp& app = *AfxGetApp();
    CRect r;
    wnd.GetWindowRect(&r);
    int screenW = 0, screenH = 0;
    Platform::GetScreenSize(screenW, screenH);
    const int left =
        std::min(int(app.GetProfileIntW(L"Database", Key(prefix, L"Left"), r.left)), screenW - 100);
    const int top = std::min(int(app.GetProfileIntW(L"Database", Key(prefix, L"Top"), r.top)), screenH - 100);
    const int right =
        std::max(int(app.GetProfileIntW(L"Database", Key(prefix, L"Right"), r.right)), left + 100);
    const int bottom =
        std::max(int(app.GetProfileIntW(L"Database", Key(prefix, L"Bottom"), r.bottom)), top + 100);
    wnd.MoveWindow(left, top, right - left, bottom - top);
}

void StoreDialogPlace(CWnd& wnd, const wchar_t* prefix) {
    CRect r;
    wnd.GetWindowRect(&r);
    if (r.left <= 0 || r.top <= 0) return;
    CWinApp& app = *AfxGetApp();
    app.WriteProfileInt(L"Database", Key(prefix, L"Left"), r.left);
    app.WriteProfileInt(L"Database", Key(prefix, L"Top"), r.top);
    app.WriteProfileInt(L"Database", Key(prefix, L"Right"), r.right);
    app.WriteProfileInt(L"Database", Key(prefix, L"Bottom"), r.bottom);
}

CLokalerDatenbankDlg::CLokalerDatenbankDlg(CDatenbankVerbindung* db, CWnd* parent)
    : CDHtmlDialog(2100, 2101, parent), m_pDatenbank(db) {
    BindClick(L"ButtonSearch", [this] { OnButtonSearch(); });
    BindClick(L"ButtonOK", [this] { OnButtonOK(); });
}

void CLokalerDatenbankDlg::DoDataExchange(CDataExchange* dx) {
    CDHtmlDialog::DoDataExchange(dx);
    DDX_DHtml_ElementText(dx, L"TorrentInfoHash", m_strInfoHash);
    DDX_DHtml_ElementText(dx, L"TorrentName", m_strName);
}

BOOL CLokalerDatenbankDlg::OnInitDialog() {
    CDHtmlDialog::OnInitDialog();
    RestoreDialogPlace(*this, L"DBQ");
    CWinApp& app = *AfxGetApp();
    m_strName = app.GetProfileStringW(L"Database", L"DBQ Search Name", L"*.avi");
    m_strInfoHash = app.GetProfileStringW(L"Database", L"DBQ Search IH", L"");
    UpdateData(FALSE);
    return TRUE;
}

void CLokalerDatenbankDlg::OnOK() {
    OnButtonOK();
}

void CLokalerDatenbankDlg::OnButtonOK() {
    StoreDialogPlace(*this, L"DBQ");
    CWinApp& app = *AfxGetApp();
    // The texts of the last search (or as loaded).
    app.WriteProfileStringW(L"Database", L"DBQ Search Name", m_strName);
    app.WriteProfileStringW(L"Database", L"DBQ Search IH", m_strInfoHash);
    EndDialog(IDOK);
}

void CLokalerDatenbankDlg::OnButtonSearch() {
    CStringW infoHash = GetElementValue(L"TorrentInfoHash");
    CStringW name = GetElementValue(L"TorrentName");
    if (infoHash.IsEmpty() && name.IsEmpty()) return;
    m_strInfoHash = infoHash;
    m_strName = name;
    std::vector<SSeitenZeile> rows;
    CTorrentDataTable* table = m_pDatenbank ? m_pDatenbank->m_pTorrentDataTable.get() : nullptr;
    if (table && table->Search(LikePattern(WideToUtf8(name)), LikePattern(WideToUtf8(infoHash)), 0)) {
        do
            rows.push_back(RowOf(*table));
        while (table->FetchNextRow());
    }
    SetElementHtml(L"TorrentListe", BuildSearchResult(rows));
}

void CLokalerDatenbankDlg::OnNavigateComplete(const CStringW& url) {
    auto [kind, id] = ParseLink(WideToUtf8(url));
    if (kind == ELinkKind::info) {
        ShowDetails(id);
    } else if (kind == ELinkKind::load && id != 0) {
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
    SSeitenZeile row = RowOf(*table);
    const std::string metadata = table->metadata;
    std::vector<std::pair<std::string, std::uint32_t>> peers;
    if (CNodesTable* nodes = m_pDatenbank->m_pNodesTable.get(); nodes && nodes->SelectByTorrent(id)) {
        do
            peers.emplace_back(nodes->ip, std::uint32_t(nodes->port));
        while (nodes->FetchNextRow());
    }
    SetElementHtml(L"TorrentListe", BuildTorrentDetails(row, metadata, peers));
}

} // namespace TrelvanixDatenbank
