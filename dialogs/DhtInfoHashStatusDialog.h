// "DHT Torrent Status": the nodes and peers the own DHT node keeps for one
// torrent, copied once shortly after the dialog opens.
#pragma once

#include "dht/DHTTypes.h"
#include "platform/Dialog.h"
#include "platform/TreeCtrl.h"

namespace TrelvanixDHT {

class CDhtInfoHashStatusDialog : public CDialog {
public:
    CDhtInfoHashStatusDialog(const NodeId& infoHash, CWnd* parent);

    BOOL OnInitDialog() override;
    // The node's tables of the hash into the tree; nothing changes when the
    // node does not track the hash (or no node runs).
    void Refresh();

    static constexpr UINT_PTR kRefreshTimer = 4096;

    CTreeCtrl m_Tree;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    void OnTimer(UINT_PTR id) override;

private:
    HTREEITEM m_hRoot = nullptr;
    HTREEITEM m_hPeers = nullptr;
    HTREEITEM m_hNodes = nullptr;
    NodeId m_InfoHash;
    SDHTTableCopy m_Copy;
};

} // namespace TrelvanixDHT
