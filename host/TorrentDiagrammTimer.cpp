// The torrent window's 500 ms step.
#include "TorrentDiagramm.h"

void CTorrentDiagramm::OnTimer(UINT_PTR id) {
    if (id != TimerId()) return;
    if (!m_bTimerStarted) KillTimer(m_nTimerId);
}
