// The main window's UPnP port-mapping worker: started with the session's
// settings, restarted by the timer when the gateway's address changes,
// stopped (its mappings removed) at close.
#include <libtorrent/session.hpp>

#include "app/Conversion.h"
#include "platform/Messages.h"
#include "host/TorrentAnzeige.h"
#include "host/UPnPWorker.h"

void CTorrentAnzeige::StartUPnPWorker() {
    // The settings are copied here, on the user-interface thread.
    SUPnPWorkerSettings settings;
    settings.forwardIp = WideToUtf8(m_Settings.strUPnPForwardIp);
    settings.tcpPort = m_pSession ? unsigned(m_pSession->listen_port()) : 0u;
    // With the library's DHT, the DHT shares the listen port.
    settings.udpPort = m_Settings.bUseLTDHT ? settings.tcpPort : unsigned(m_Settings.nDHTPort);
    if (!m_pUPnPWorker) {
        HWND target = m_hWnd;
        m_pUPnPWorker = std::make_unique<CUPnPWorker>([target](const CStringW& text) {
            PostMessageOwningWParam(target, TXM_LOG_LINE, std::make_unique<CStringW>(text), 0);
        });
    }
    m_pUPnPWorker->Start(settings);
}

void CTorrentAnzeige::StopUPnPWorker() {
    if (m_pUPnPWorker) m_pUPnPWorker->Stop();
}

bool CTorrentAnzeige::RestartUPnPWorker() {
    StopUPnPWorker();
    StartUPnPWorker();
    return true;
}

bool CTorrentAnzeige::IsUPnPWorkerRunning() const {
    return m_pUPnPWorker && m_pUPnPWorker->IsRunning();
}

CStringW CTorrentAnzeige::GetUPnPExternalAddress() const {
    return m_pUPnPWorker ? m_pUPnPWorker->ExternalAddress() : CStringW();
}
