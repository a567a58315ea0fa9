/*
 * Database search dialog base: OnInitDialog restores the window place and the last search texts
 * from the profile and pushes them into the page. "ButtonSearch" copies the typed texts into the
 * members and passes them to the subclass's Search. OK, by button or Enter, stores the place and
 * texts and closes. The prefix pointer is kept, not copied, so it must outlive the dialog.
 */
#include "dialogs/DatenbankSuchDlg.h"

#include <algorithm>

#include "platform/DataExchange.h"
#include "platform/Icon.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"

namespace TrelvanixDatenbank {

namespace {

// For example, prefix "X" and edge "Left" give "X Pos Left".
CStringW PlaceKey(const wchar_t* prefix, const wchar_t* edge) {
    CStringW k(prefix);
    k += L" Pos ";
    k += edge;
    return k;
}

} // namespace

// Example: on a 1920-wide screen, a stored left of 1900 becomes 1820, and a stored right of 1950
// stays because it is at least 1920.
void RestoreDialogPlace(CWnd& wnd, const wchar_t* prefix) {
    CWinApp& app = *AfxGetApp();
    CRect r;
    wnd.GetWindowRect(&r);
    int screenW = 0, screenH = 0;
    Platform::GetScreenSize(screenW, screenH);
    const int left =
        std::min(int(app.GetProfileIntW(L"Database", PlaceKey(prefix, L"Left"), r.left)), screenW - 100);
    const int top =
        std::min(int(app.GetProfileIntW(L"Database", PlaceKey(prefix, L"Top"), r.top)), screenH - 100);
    const int right =
        std::max(int(app.GetProfileIntW(L"Database", PlaceKey(prefix, L"Right"), r.right)), left + 100);
    const int bottom =
        std::max(int(app.GetProfileIntW(L"Database", PlaceKey(prefix, L"Bottom"), r.bottom)), top + 100);
    wnd.MoveWindow(left, top, right - left, bottom - top);
}

void StoreDialogPlace(CWnd& wnd, const wchar_t* prefix) {
    CRect r;
    wnd.GetWindowRect(&r);
    // When the left or top edge is at 0 or less, nothing is written and the previous place stays.
    if (r.left <= 0 || r.top <= 0) return;
    CWinApp& app = *AfxGetApp();
    app.WriteProfileInt(L"Database", PlaceKey(prefix, L"Left"), r.left);
    app.WriteProfileInt(L"Database", PlaceKey(prefix, L"Top"), r.top);
    app.WriteProfileInt(L"Database", PlaceKey(prefix, L"Right"), r.right);
    app.WriteProfileInt(L"Database", PlaceKey(prefix, L"Bottom"), r.bottom);
}

CDatenbankSuchDlg::CDatenbankSuchDlg(UINT idTemplate, UINT idHtmlResource, const wchar_t* keyPrefix,
                                     CWnd* parent)
    : CDHtmlDialog(idTemplate, idHtmlResource, parent), m_pszKeyPrefix(keyPrefix) {
    BindClick(L"ButtonSearch", [this] { OnButtonSearch(); });
    BindClick(L"ButtonOK", [this] { OnButtonOK(); });
}

CStringW CDatenbankSuchDlg::Key(const wchar_t* name) const {
    CStringW k(m_pszKeyPrefix);
    k += L" ";
    k += name;
    return k;
}

void CDatenbankSuchDlg::DoDataExchange(CDataExchange* dx) {
    CDHtmlDialog::DoDataExchange(dx);
    DDX_DHtml_ElementText(dx, L"TorrentInfoHash", m_strInfoHash);
    DDX_DHtml_ElementText(dx, L"TorrentName", m_strName);
}

BOOL CDatenbankSuchDlg::OnInitDialog() {
    CDHtmlDialog::OnInitDialog();
    SetIcon(LoadAppIcon(128), TRUE);
    RestoreDialogPlace(*this, m_pszKeyPrefix);
    CWinApp& app = *AfxGetApp();
    // The name defaults to "*.avi" and the info hash to empty.
    m_strName = app.GetProfileStringW(L"Database", Key(L"Search Name"), L"*.avi");
    m_strInfoHash = app.GetProfileStringW(L"Database", Key(L"Search IH"), L"");
    UpdateData(FALSE);
    return TRUE;
}

void CDatenbankSuchDlg::OnOK() {
    OnButtonOK();
}

// The members are saved, not the page: unsearched typed text is lost.
void CDatenbankSuchDlg::OnButtonOK() {
    StoreDialogPlace(*this, m_pszKeyPrefix);
    CWinApp& app = *AfxGetApp();
    // The texts of the last search (or as loaded).
    app.WriteProfileStringW(L"Database", Key(L"Search Name"), m_strName);
    app.WriteProfileStringW(L"Database", Key(L"Search IH"), m_strInfoHash);
    EndDialog(IDOK);
}

void CDatenbankSuchDlg::OnButtonSearch() {
    // When both texts are empty, nothing happens and the members keep their earlier texts.
    CStringW infoHash = GetElementValue(L"TorrentInfoHash");
    CStringW name = GetElementValue(L"TorrentName");
    if (infoHash.IsEmpty() && name.IsEmpty()) return;
    m_strInfoHash = infoHash;
    m_strName = name;
    Search(infoHash, name);
}

} // namespace TrelvanixDatenbank
