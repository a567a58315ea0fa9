// "DHT Status": the own DHT node's master table and every info hash it
// tracks, with their nodes and peers, from copies taken under the node's
// lock; "Check DB" looks the selected hash up in the torrent database.
// The dialog never changes the node.
#pragma once

#include <vector>

#include "dht/DHTTypes.h"
#include "platform/Dialog.h"
#include "platform/ListBox.h"
#include "platform/TreeCtrl.h"

class CDatenbankVerbindung;

namespace TrelvanixDHT {

class CDhtInfoDialog : public CDialog {
public:
    // The node is the one running while the dialog refreshes (none: the
    // status line says so); the database link may be null.
    CDhtInfoDialog(CDatenbankVerbindung* database, CWnd* parent);

    BOOL OnInitDialog() override;
    // New copies of the node's tables into the list (the tree keeps its view).
    void Refresh();
    // The selected entry's table into the tree.
    void ShowTable();
    void OnCheckDB();
    void SetStatusText(const CStringW& message);

    static constexpr UINT_PTR kRefreshTimer = 7;

    CTreeCtrl m_Tree;
    CListBox m_List;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnTimer(UINT_PTR id) override;
    void OnRefresh();
    DECLARE_MESSAGE_MAP()

private:
    void AddLists(HTREEITEM nodes, const SDHTNodeTable& table);

    CDatenbankVerbindung* m_pDatenbank;
    HTREEITEM m_hRoot = nullptr;
    HTREEITEM m_hPeers = nullptr;
    HTREEITEM m_hNodes = nullptr;
    SDHTNodeTable m_MasterTable;
    std::vector<SDHTInfoHash> m_InfoHashes;
};

} // namespace TrelvanixDHT
