/*
 * Radio buttons choose one folder, keyword destinations or asking, and an editable list holds
 * keyword and folder rows. LoadSettings copies the values in, fills the list and sets enabling. On
 * save, DoDataExchange reads the rows back, refusing bad keywords and dropping empty ones. Double
 * clicks edit a keyword or add a row, and right clicks browse for a row's folder.
 */
#include "dialogs/OptionPfade.h"

#include "dialogs/OptionPageHelpers.h"
#include "platform/CommonDialogs.h"
#include "platform/Paths.h"

namespace TrelvanixOptionen {

namespace {

// A non-empty folder ends with '/', while an empty one stays empty.
CStringW WithSlash(CStringW folder) {
    if (!folder.IsEmpty() && folder[folder.GetLength() - 1] != L'/') folder += L'/';
    return folder;
}

} // namespace

BEGIN_MESSAGE_MAP(COptionPfade, COptionPage)
ON_BN_CLICKED(1058, &COptionPfade::OnMode)
ON_BN_CLICKED(1059, &COptionPfade::OnMode)
ON_BN_CLICKED(1057, &COptionPfade::OnMode)
ON_BN_CLICKED(1061, &COptionPfade::OnChooseSingle)
ON_NOTIFY(NM_DBLCLK, 1062, &COptionPfade::OnListDoubleClick)
ON_NOTIFY(NM_RCLICK, 1062, &COptionPfade::OnListRightClick)
END_MESSAGE_MAP()

COptionPfade::COptionPfade(CWnd* parent, const CStringW& listFile)
    : COptionPage(171, parent), m_strListFile(listFile) {}

BOOL COptionPfade::OnInitDialog() {
    COptionPage::OnInitDialog();
    m_List.SetExtendedStyle(m_List.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    // Widths here come from m_Values as constructed, and LoadSettings sets them again from the
    // loaded values.
    m_List.InsertColumn(0, L"Keyword(s)", LVCFMT_LEFT, m_Values.columnWidths[0]);
    m_List.InsertColumn(1, L"Directory", LVCFMT_LEFT, m_Values.columnWidths[1]);
    return TRUE;
}

void COptionPfade::LoadSettings(const SPathValues& values) {
    m_Values = values;
    m_List.SetColumnWidth(0, m_Values.columnWidths[0]);
    m_List.SetColumnWidth(1, m_Values.columnWidths[1]);
    // Clearing first keeps repeated loads from duplicating rows.
    m_List.DeleteAllItems();
    for (const SDestination& row : m_Values.destinations) {
        const int at = m_List.InsertItem(m_List.GetItemCount(), row.keyword);
        m_List.SetItemText(at, 1, row.folder);
    }
    UpdateData(FALSE);
    // Uses the stored mode, which UpdateData has just put into the radios.
    ApplyEnabling(m_Values.mode);
}

void COptionPfade::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, 1062, m_List);
    DDX_Check(dx, 1023, m_Values.removeUnderscores);
    DDX_Text(dx, 1060, m_Values.single);
    // The radio group starting at 1058 maps to 0, 1 or 2, matching OnMode's reading.
    DDX_Radio(dx, 1058, m_Values.mode);
    // The rows are filled by LoadSettings, so loading stops here, as does saving without a list
    // window.
    if (!dx->m_bSaveAndValidate || !m_List.GetSafeHwnd()) return;
    std::vector<SDestination> rows;
    for (int i = 0; i < m_List.GetItemCount(); ++i) {
        // The folder is normalised before the keyword is checked.
        SDestination row{m_List.GetItemText(i, 0), NormaliseDestinationFolder(m_List.GetItemText(i, 1))};
        const CStringW problem = KeywordProblem(row.keyword);
        if (!problem.IsEmpty()) {
            // PrepareCtrl points the failure at the list, and the offending row is selected before
            // Fail.
            dx->PrepareCtrl(1062);
            MessageBoxW(this, problem, L"Options - Trelvanix", MB_OK | MB_ICONWARNING);
            m_List.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            dx->Fail();
        }
        // A row added by a double click whose keyword stayed empty is dropped.
        if (!row.keyword.IsEmpty()) rows.push_back(row);
    }
    // Replaces every destination, so rows deleted in the list are gone.
    m_Values.destinations = rows;
    for (int c = 0; c < 2; ++c)
        m_Values.columnWidths[size_t(c)] = std::max(30, m_List.GetColumnWidth(c));
}

void COptionPfade::OnMode() {
    // 1058 checked gives 0, 1059 gives 1, and anything else 2.
    const int mode = IsDlgButtonChecked(1058) ? 0 : IsDlgButtonChecked(1059) ? 1 : 2;
    ApplyEnabling(mode);
}

void COptionPfade::ApplyEnabling(int mode) {
    // The list is usable only in mode 1, and the single folder box and its button only in mode 0.
    // Mode 2 disables both.
    EnableItems(*this, {1062}, mode == 1);
    EnableItems(*this, {1060, 1061}, mode == 0);
}

void COptionPfade::OnChooseSingle() {
    CStringW start;
    GetDlgItemText(1060, start);
    CStringW chosen;
    // Starts from the box's current text, and cancelling changes nothing.
    if (!BrowseForFolder(this, L"Select destination folder", start, chosen)) return;
    SetDlgItemText(1060, WithSlash(chosen));
}

void COptionPfade::OnListDoubleClick(NMHDR*, LRESULT* result) {
    if (result) *result = 0;
    CPoint p;
    // Takes the current cursor position, converted to list coordinates.
    GetCursorPos(&p);
    m_List.ScreenToClient(&p);
    const int row = m_List.HitTest(p);
    // A click on a row edits that row's keyword.
    if (row >= 0) {
        m_List.EditLabel(row);
        return;
    }
    // Below the rows, only a click inside the keyword column adds a row.
    if (p.x >= m_List.GetColumnWidth(0)) return;
    // A new row; its keyword is edited when the pointer lies over it.
    const int at = m_List.InsertItem(m_List.GetItemCount(), L"");
    // A new row's folder defaults to the downloads folder.
    m_List.SetItemText(at, 1, GetDownloadsFolder());
    m_List.EditLabel(at);
}

void COptionPfade::OnListRightClick(NMHDR*, LRESULT* result) {
    if (result) *result = 0;
    CPoint p;
    GetCursorPos(&p);
    m_List.ScreenToClient(&p);
    const int row = m_List.HitTest(p);
    // Only the folder column of an existing row opens the browser.
    if (row < 0 || p.x < m_List.GetColumnWidth(0)) return;
    CStringW chosen;
    if (!BrowseForFolder(this, L"Select auto save path", m_List.GetItemText(row, 1), chosen)) return;
    m_List.SetItemText(row, 1, WithSlash(chosen));
}

} // namespace TrelvanixOptionen
