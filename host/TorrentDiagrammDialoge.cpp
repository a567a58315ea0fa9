// The dialogs a torrent window opens: its details, its peers and its
// entry in the program's own DHT node.
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "dialogs/DhtInfoHashStatusDialog.h"
#include "dialogs/PeerInfoDialog.h"
#include "dialogs/TorrentDetailDialog.h"
#include "host/TorrentDiagramm.h"
#include "host/TorrentNames.h"

void CTorrentDiagramm::OpenDetailDialog(CPoint) {
    CTorrentDetailDialog dialog(this, this);
    dialog.DoModal();
}

void CTorrentDiagramm::OpenPeerDialog() {
    if (!m_pPeerDialog) {
        CStringW title;
        if (m_Handle.is_valid()) {
            if (std::shared_ptr<const libtorrent::torrent_info> info = m_Handle.torrent_file())
                title = Utf8ToShownText(info->name());
        }
        if (title.IsEmpty()) title = Utf8ToWide(GetInfoHashHex());
        m_pPeerDialog = new CPeerInfoDialog(this, this, m_pszFontFace ? m_pszFontFace : L"",
                                            title + L" - Trelvanix Peer Info");
    }
    if (m_pPeerDialog->GetSafeHwnd())
        m_pPeerDialog->StartTimer();
    else
        m_pPeerDialog->Create(137);
    m_pPeerDialog->ShowWindow(SW_SHOW);
}

CWnd* CTorrentDiagramm::PeerDialog() const {
    return m_pPeerDialog;
}

void CTorrentDiagramm::OpenDhtStatusDialog() {
    if (!m_Handle.is_valid()) return;
    // The hash the own node keeps the torrent under (a v2-only torrent's
    // truncated SHA-256 one).
    TrelvanixDHT::CDhtInfoHashStatusDialog dialog(ProgramInfoHash(m_Handle.info_hashes()), this);
    dialog.DoModal();
}
