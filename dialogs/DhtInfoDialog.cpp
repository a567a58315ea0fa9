/*
 * Shows the running DHT node's routing table and tracked info hashes in a list box and a tree.
 * Refresh copies both through CDHTService::WithInstance into m_MasterTable and m_InfoHashes and
 * refills the list. It tags each list entry with item data: 0 for the master table, index + 1 for
 * a hash. ShowTable rebuilds the tree from those copies when the list selection changes. A
 * one-shot timer runs the first Refresh after opening, and OnCheckDB looks the selected entry's
 * text up in the torrent database.
 */
#include "dialogs/DhtInfoDialog.h"

#include "app/Conversion.h"
#include "database/DatenbankVerbindung.h"
#include "dht/DHTService.h"
#include "dialogs/DhtStatusTexts.h"
#include "platform/DataExchange.h"
#include "platform/Icon.h"

namespace TrelvanixDHT {

namespace {
constexpr int kTreeId = 2101;
constexpr int kListId = 2102;
constexpr int kRefreshId = 190;
constexpr int kCheckDbId = 191;
constexpr int kStatusId = 1107;
constexpr UINT kRefreshDelayMs = 100;
// Item data of the master table's entry; an info hash's entry holds its
// record's index + 1.
constexpr UINT_PTR kMasterData = 0;
} // namespace

// Only a list selection change redraws the tree; the Refresh button updates the list alone.
BEGIN_MESSAGE_MAP(CDhtInfoDialog, CDialog)
ON_LBN_SELCHANGE(kListId, &CDhtInfoDialog::ShowTable)
ON_BN_CLICKED(kRefreshId, &CDhtInfoDialog::OnRefresh)
ON_BN_CLICKED(kCheckDbId, &CDhtInfoDialog::OnCheckDB)
END_MESSAGE_MAP()

CDhtInfoDialog::CDhtInfoDialog(CDatenbankVerbindung* database, CWnd* parent)
    : CDialog(189, parent), m_pDatenbank(database) {}

void CDhtInfoDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kTreeId, m_Tree);
    DDX_Control(dx, kListId, m_List);
}

BOOL CDhtInfoDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    SetIcon(LoadAppIcon(128), TRUE);
    if (CWnd* check = GetDlgItem(kCheckDbId))
        check->EnableWindow(m_pDatenbank && m_pDatenbank->IsConnected() ? TRUE : FALSE);
    // Placeholder items until an entry is chosen; ShowTable deletes and replaces the whole tree.
    m_hRoot = m_Tree.InsertItem(kMasterTableText);
    m_hNodes = m_Tree.InsertItem(L"No Nodes", m_hRoot);
    m_hPeers = m_Tree.InsertItem(L"No Peers", m_hRoot);
    m_Tree.Expand(m_hRoot, TVE_EXPAND);
    // The first copy is taken 100 ms after opening, in OnTimer.
    SetTimer(kRefreshTimer, kRefreshDelayMs, nullptr);
    return TRUE;
}

void CDhtInfoDialog::OnTimer(UINT_PTR id) {
    // One automatic refresh shortly after opening; later ones come from "Refresh".
    KillTimer(id);
    Refresh();
}

void CDhtInfoDialog::OnRefresh() {
    Refresh();
}

void CDhtInfoDialog::Refresh() {
    m_List.ResetContent();
    // WithInstance reports whether a node runs; when none does, the old copies are cleared so the
    // list shows only the master table.
    const bool running = CDHTService::WithInstance([this](CDHTService& node) {
        node.CopyRoutingTable(m_MasterTable);
        node.CopyInfoHashes(m_InfoHashes);
    });
    if (!running) {
        m_MasterTable = SDHTNodeTable();
        m_InfoHashes.clear();
    }
    m_List.SetItemData(m_List.AddString(kMasterTableText), kMasterData);
    // The item data is i + 1 so that 0 stays free for the master table: the third hash gets 3 and
    // maps back to m_InfoHashes[2].
    for (size_t i = 0; i < m_InfoHashes.size(); ++i)
        m_List.SetItemData(m_List.AddString(DhtHashText(m_InfoHashes[i].info_hash)), UINT_PTR(i + 1));
    // Selected without a notification: the tree keeps what it shows.
    m_List.SelectString(-1, kMasterTableText);
    SetStatusText(running ? DhtTrackedText(m_InfoHashes.size()) : CStringW(L"The DHT node is not running"));
}

void CDhtInfoDialog::AddLists(HTREEITEM nodes, const SDHTNodeTable& table) {
    // Empty lists get no item; the others are labelled with three digits, so SortChildren's text
    // order matches number order, "007" before "010".
    for (int list = 0; list < kListCount; ++list) {
        const SDHTNodeList& entries = table[size_t(list)];
        if (entries.empty()) continue;
        HTREEITEM item = m_Tree.InsertItem(DhtListText(list), nodes);
        for (const SDHTNode& node : entries)
            m_Tree.InsertItem(DhtEndpointText(node.address), item);
    }
    m_Tree.SortChildren(nodes);
}

void CDhtInfoDialog::ShowTable() {
    const int selected = m_List.GetCurSel();
    if (selected == LB_ERR) return;
    CStringW text;
    m_List.GetText(selected, text);
    m_Tree.DeleteAllItems();
    // The master table is recognised by its text; any other entry finds its record through the
    // item data Refresh set.
    const bool master = text == kMasterTableText;
    m_hRoot = m_Tree.InsertItem(master ? kMasterTableText : L"Info Hash");
    m_hNodes = m_Tree.InsertItem(L"Nodes", m_hRoot);
    m_hPeers = nullptr;
    if (master) {
        AddLists(m_hNodes, m_MasterTable);
        m_hPeers = m_Tree.InsertItem(L"No Peers", m_hRoot);
    } else {
        const UINT_PTR data = m_List.GetItemData(selected);
        // The item data is checked against the current copies, so a value of 0 or beyond
        // m_InfoHashes.size() leaves just the empty Nodes item and m_hPeers null.
        if (data != kMasterData && data <= m_InfoHashes.size()) {
            const SDHTInfoHash& record = m_InfoHashes[data - 1];
            if (record.tables) AddLists(m_hNodes, *record.tables);
            if (!record.peers.empty()) {
                m_hPeers = m_Tree.InsertItem(DhtPeersAfterText(record.peers.size(), record.first_peer_delay),
                                             m_hRoot);
                for (const SDHTPeer& peer : record.peers)
                    m_Tree.InsertItem(DhtEndpointText(peer.address), m_hPeers);
                m_Tree.SortChildren(m_hPeers);
            }
        }
    }
    m_Tree.Expand(m_hRoot, TVE_EXPAND);
}

void CDhtInfoDialog::OnCheckDB() {
    // Without a connection the button is disabled; a click sent anyway does nothing.
    if (!m_pDatenbank || !m_pDatenbank->m_pTorrentDataTable) return;
    const int selected = m_List.GetCurSel();
    if (selected == LB_ERR) return;
    CStringW entry;
    m_List.GetText(selected, entry);
    CTorrentDataTable& table = *m_pDatenbank->m_pTorrentDataTable;
    // The entry text is converted to UTF-8 and looked up as given; an id of 0 means no match, and
    // a found id whose row cannot be read gets its own message.
    const DWORD id = table.SelectIdByInfoHash(WideToUtf8(entry));
    CStringW message;
    if (id != 0)
        message = table.SelectById(id) ? DhtCheckDbFound(entry, Utf8ToWide(table.name)) : DhtCheckDbNoRow(id);
    else
        message = DhtCheckDbNotFound(entry);
    SetStatusText(message);
}

void CDhtInfoDialog::SetStatusText(const CStringW& message) {
    SetDlgItemText(kStatusId, DhtStatusLine(CTime::GetCurrentTime(), message));
}

} // namespace TrelvanixDHT
