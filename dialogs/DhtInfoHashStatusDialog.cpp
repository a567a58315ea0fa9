/*
 * Shows, for one info hash, the node lists and peers the running DHT node keeps. OnInitDialog
 * builds placeholder items and starts a 200 ms timer, and the timer's single Refresh copies the
 * hash's tables into m_Copy and fills the tree under those placeholders.
 */
#include "dialogs/DhtInfoHashStatusDialog.h"

#include "dht/DHTService.h"
#include "dialogs/DhtStatusTexts.h"
#include "platform/DataExchange.h"

namespace TrelvanixDHT {

namespace {
constexpr int kTreeId = 1089;
constexpr UINT kRefreshDelayMs = 200;
} // namespace

CDhtInfoHashStatusDialog::CDhtInfoHashStatusDialog(const NodeId& infoHash, CWnd* parent)
    : CDialog(166, parent), m_InfoHash(infoHash) {}

void CDhtInfoHashStatusDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Control(dx, kTreeId, m_Tree);
}

BOOL CDhtInfoHashStatusDialog::OnInitDialog() {
    CDialog::OnInitDialog();
    m_hRoot = m_Tree.InsertItem(DhtHashText(m_InfoHash));
    m_hNodes = m_Tree.InsertItem(L"No Nodes", m_hRoot);
    m_hPeers = m_Tree.InsertItem(L"No Peers", m_hRoot);
    m_Tree.Expand(m_hRoot, TVE_EXPAND);
    SetTimer(kRefreshTimer, kRefreshDelayMs, nullptr);
    return TRUE;
}

void CDhtInfoHashStatusDialog::OnTimer(UINT_PTR id) {
    // Other timer ids pass straight to the base class; this one is killed first so Refresh runs
    // once.
    if (id == kRefreshTimer) {
        KillTimer(id);
        Refresh();
    }
    CDialog::OnTimer(id);
}

void CDhtInfoHashStatusDialog::Refresh() {
    // When the copy fails, the placeholders "No Nodes" and "No Peers" stay as they are.
    if (!CDHTService::GetInfoHashTables(m_InfoHash, m_Copy)) return;
    m_Tree.SetItemText(m_hNodes, L"Nodes");
    for (int list = 0; list < kListCount; ++list) {
        const SDHTNodeList& entries = m_Copy.tables[size_t(list)];
        if (entries.empty()) continue;
        HTREEITEM item = m_Tree.InsertItem(DhtListText(list), m_hNodes);
        for (const SDHTNode& node : entries)
            m_Tree.InsertItem(DhtEndpointText(node.address), item);
    }
    m_Tree.SortChildren(m_hNodes);
    m_Tree.SetItemText(m_hPeers, DhtPeerCountText(m_Copy.peers.size()));
    if (!m_Copy.peers.empty()) {
        // The delay item is a sibling of the peers item under the root, not a child of it.
        m_Tree.InsertItem(DhtReceivedAfterText(m_Copy.first_peer_delay), m_hRoot);
        for (const SDHTPeer& peer : m_Copy.peers)
            m_Tree.InsertItem(DhtEndpointText(peer.address), m_hPeers);
        m_Tree.SortChildren(m_hPeers);
    }
    // Repaints at once rather than waiting for the next paint message.
    m_Tree.Invalidate();
    m_Tree.UpdateWindow();
}

} // namespace TrelvanixDHT
