/*
 * Hosts the options pages as child dialogs to the right of a page list and moves their values
 * between the profile store and the controls. On opening it creates and places each page, then
 * loads every value into m_Values once and fills each page, either from m_Values or by letting the
 * page read the store with the same section choice. OK and "Save to File" first take over every
 * page's controls in a fixed order and stop at the first page that fails its checks. Only then are
 * the pages' values copied into m_Values and written in one save. The "About" page is made only
 * when it is first selected.
 */
#include "dialogs/OptionsDialog.h"

#include "platform/CommonDialogs.h"
#include "platform/DataExchange.h"
#include "platform/Icon.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionsDialog, CDialog)
ON_NOTIFY_EX(TTN_NEEDTEXTW, 0, &COptionsDialog::OnToolTipText)
ON_BN_CLICKED(1052, &COptionsDialog::OnSaveToFile)
ON_NOTIFY(TVN_SELCHANGED, 1091, &COptionsDialog::OnSelChangedOptionTree)
END_MESSAGE_MAP()

COptionsDialog::COptionsDialog(const CStringW& destinationsFile)
    : CDialog(64, nullptr), m_strListFile(destinationsFile), m_pVerbindung(new COptionVerbindung(this)),
      m_pTorrents(new COptionTorrents(this)), m_pDht(new COptionDht(this)),
      m_pVerschluesselung(new COptionVerschluesselung(this)),
      m_pPfade(new COptionPfade(this, destinationsFile)), m_pFarbSchema(new COptionFarbSchema(this)),
      m_pDatenbank(new COptionDatenbank(this)), m_pProxy(new COptionProxy(this)),
      m_pErweiterung(new COptionErweiterung(this)), m_pDiskCache(new COptionDiskCache(this)) {}

COptionsDialog::~COptionsDialog() = default;

void COptionsDialog::DoDataExchange(CDataExchange* dx) {
    DDX_Control(dx, 1091, m_Tree);
}

// Unknown labels give nullptr, and so does "About" until its page exists; ShowPage skips both.
CDialog* COptionsDialog::PageFor(const CStringW& label) const {
    if (label == L"Connection") return m_pVerbindung.get();
    if (label == L"Proxy") return m_pProxy.get();
    if (label == L"Torrents") return m_pTorrents.get();
    if (label == L"Extensions") return m_pErweiterung.get();
    if (label == L"DHT") return m_pDht.get();
    if (label == L"Database") return m_pDatenbank.get();
    if (label == L"Visual") return m_pFarbSchema.get();
    if (label == L"Encryption") return m_pVerschluesselung.get();
    if (label == L"Disk Cache") return m_pDiskCache.get();
    if (label == L"Paths") return m_pPfade.get();
    if (label == L"About") return m_pInfoHtml.get();
    return nullptr;
}

BOOL COptionsDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(LoadAppIcon(128), TRUE);
    // m_Items is filled in PageLabels order, and SelectLabel relies on that order to pair an item
    // with its label.
    for (const CStringW& label : PageLabels())
        m_Items.push_back(m_Tree.InsertItem(label));

    // The pages right of the list: the gap equals the list's left margin,
    // and the same margin is left on the right.
    CRect tree(7, 7, 72, 157);
    // Example: if the list maps to left 10 and right 100 pixels and the client area is 600 wide,
    // each page starts at x = 110 and is 600 - 10 - 110 = 480 wide, ending 10 pixels from the
    // right edge.
    MapDialogRect(&tree);
    CRect client;
    GetClientRect(&client);
    const int x = tree.left + tree.right;
    const std::pair<CDialog*, UINT> pages[] = {{m_pVerbindung.get(), 168},       {m_pProxy.get(), 178},
                                               {m_pTorrents.get(), 169},         {m_pDht.get(), 170},
                                               {m_pVerschluesselung.get(), 173}, {m_pPfade.get(), 171},
                                               {m_pFarbSchema.get(), 175},       {m_pDatenbank.get(), 172},
                                               {m_pErweiterung.get(), 179},      {m_pDiskCache.get(), 188}};
    for (auto& [page, id] : pages) {
        page->Create(id, this);
        page->SetWindowPos(nullptr, x, tree.top, client.right - tree.left - x, tree.Height(), SWP_NOZORDER);
        // Only the Connection page starts visible.
        page->ShowWindow(page == m_pVerbindung.get() ? SW_SHOW : SW_HIDE);
    }

    // Loading: an old registry keeps every value in "Configuration".
    CWinApp& app = *AfxGetApp();
    CStringW listProblem;
    // m_Values holds every page's values from here on. The pages given a section read the store
    // again with the same old-or-new choice; the encryption, paths and disk cache pages get their
    // part of m_Values.
    m_Values.Load(app, m_strListFile, DatabaseClientAvailable(), listProblem);
    const wchar_t* configuration = L"Configuration";
    const bool old = IsOldLayout(app);
    m_pVerbindung->LoadSettings(old ? configuration : L"Connection");
    m_pTorrents->LoadSettings(old ? configuration : L"Torrents");
    m_pDht->LoadSettings(old ? configuration : L"DHT");
    // The encryption and disk cache pages only exchange values, so the dialog copies their values
    // in and pushes them to the controls.
    m_pVerschluesselung->m_Values = m_Values.encryption;
    m_pVerschluesselung->UpdateData(FALSE);
    m_pPfade->LoadSettings(m_Values.paths);
    m_pFarbSchema->LoadSettings(old ? configuration : L"Paths");
    m_pDatenbank->LoadSettings(old ? configuration : L"Database");
    m_pProxy->LoadSettings();
    m_pErweiterung->LoadSettings();
    m_pDiskCache->m_Values = m_Values.diskCache;
    m_pDiskCache->UpdateData(FALSE);
    if (!listProblem.IsEmpty())
        MessageBoxW(this, listProblem, L"Options - Trelvanix", MB_OK | MB_ICONWARNING);

    EnableToolTips(TRUE);

    // The page list keeps the focus: the arrow keys go on from the page shown.
    SelectLabel(PageLabels()[size_t(
        FindLastOptionPage(app.GetProfileStringW(L"Configuration", L"Last Option", L"Connection")))]);
    // FindLastOptionPage returns 0 for an unknown label, so the index above stays within
    // PageLabels. Returning FALSE keeps the focus given here instead of the default first control.
    m_Tree.SetFocus();
    return FALSE;
}

// Selecting an item raises the tree's selection change, which shows the matching page.
void COptionsDialog::SelectLabel(const CStringW& label) {
    for (size_t i = 0; i < m_Items.size(); ++i)
        if (PageLabels()[i] == label) m_Tree.SelectItem(m_Items[i]);
}

CStringW COptionsDialog::SelectedLabel() const {
    HTREEITEM sel = m_Tree.GetSelectedItem();
    // Gives an empty text when nothing is selected; SaveSettings then leaves "Last Option" as
    // stored.
    return sel ? m_Tree.GetItemText(sel) : CStringW();
}

void COptionsDialog::ShowPage(CDialog* shown) {
    for (const CStringW& label : PageLabels())
        if (CDialog* page = PageFor(label)) page->ShowWindow(page == shown ? SW_SHOW : SW_HIDE);
}

void COptionsDialog::OnSelChangedOptionTree(NMHDR*, LRESULT* result) {
    if (SelectedLabel() == L"About" && !m_pInfoHtml) {
        // Made at its first selection, in the place of the other pages.
        m_pInfoHtml = std::make_unique<COptionInfoHtml>(this);
        m_pInfoHtml->Create(176, this);
        CRect r;
        // The Connection page's window rectangle, converted from screen to client coordinates,
        // gives the About page exactly the area the other pages cover.
        m_pVerbindung->GetWindowRect(&r);
        ScreenToClient(&r);
        m_pInfoHtml->SetWindowPos(nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER);
    }
    ShowPage(PageFor(SelectedLabel()));
    if (result) *result = 0;
}

bool COptionsDialog::TakeOverPages() {
    const std::pair<const wchar_t*, CDialog*> order[] = {{L"Connection", m_pVerbindung.get()},
                                                         {L"Torrents", m_pTorrents.get()},
                                                         {L"DHT", m_pDht.get()},
                                                         {L"Encryption", m_pVerschluesselung.get()},
                                                         {L"Paths", m_pPfade.get()},
                                                         {L"Database", m_pDatenbank.get()},
                                                         {L"Visual", m_pFarbSchema.get()},
                                                         {L"Proxy", m_pProxy.get()},
                                                         {L"Extensions", m_pErweiterung.get()},
                                                         {L"Disk Cache", m_pDiskCache.get()}};
    // Every page is checked before anything is copied, so a failure leaves m_Values as it was.
    for (auto& [label, page] : order) {
        // The failing page is shown before its warning takes the focus back.
        if (!page->UpdateData(TRUE)) {
            SelectLabel(label);
            ShowPage(page);
            return false;
        }
    }
    // Reached only when every page passed its checks.
    m_Values.connection = m_pVerbindung->m_Values;
    m_Values.torrents = m_pTorrents->m_Values;
    m_Values.dht = m_pDht->m_Values;
    m_Values.encryption = m_pVerschluesselung->m_Values;
    m_Values.paths = m_pPfade->m_Values;
    m_Values.visual = m_pFarbSchema->m_Values;
    m_Values.database = m_pDatenbank->m_Values;
    m_Values.proxy = m_pProxy->m_Values;
    m_Values.extensions = m_pErweiterung->m_Values;
    m_Values.diskCache = m_pDiskCache->m_Values;
    return true;
}

bool COptionsDialog::SaveSettings(CStringW& problem) {
    return m_Values.Save(*AfxGetApp(), m_strListFile, SelectedLabel(), problem);
}

void COptionsDialog::OnOK() {
    if (!TakeOverPages()) return; // nothing is written, the dialog stays open
    CStringW problem;
    if (!SaveSettings(problem)) {
        // The dialog stays open after a failed write, so the user can try again.
        MessageBoxW(this, problem, L"Options - Trelvanix", MB_OK | MB_ICONERROR);
        return;
    }
    EndDialog(IDOK);
}

void COptionsDialog::OnSaveToFile() {
    // A page that fails its checks ends the command before the file chooser opens.
    if (!TakeOverPages()) return;
    CFileDialog chooser(FALSE, L"reg", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        L"Registry Files (*.reg)|*.reg||", this);
    if (chooser.DoModal() != IDOK) {
        // The values are saved first, as the export would have done.
        CStringW problem;
        if (!SaveSettings(problem)) MessageBoxW(this, problem, L"Options - Trelvanix", MB_OK | MB_ICONERROR);
        return;
    }
    CStringW problem;
    // The chosen name gets ".reg" when it has no extension. ExportOptions saves the values itself,
    // so no separate save is needed here.
    if (!ExportOptions(*AfxGetApp(), m_Values, m_strListFile, SelectedLabel(),
                       WithRegExtension(chooser.GetPathName()), problem))
        MessageBoxW(this, problem, L"Options - Trelvanix", MB_OK | MB_ICONERROR);
}

BOOL COptionsDialog::OnToolTipText(UINT, NMHDR* nm, LRESULT* result) {
    *result = 0;
    return AnswerToolTip(64, nm);
}

} // namespace TrelvanixOptionen
