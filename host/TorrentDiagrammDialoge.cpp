// The dialogs a torrent window opens: its details, its peers and its
// entry in the program's own DHT node.
#include "host/TorrentDiagramm.h"

void CTorrentDiagramm::OpenDetailDialog(CPoint) {
    Log(L"Properties: not available in this version");
}

void CTorrentDiagramm::OpenPeerDialog() {
    Log(L"Show Peers: not available in this version");
}

void CTorrentDiagramm::OpenDhtStatusDialog() {
    Log(L"Show DHT Status: not available in this version");
}
