#include "dht/DHTLogLimit.h"

namespace TrelvanixDHT {

bool CDHTLogLimit::Allow(DWORD now) {
    if (WindowEnded(now)) {
        m_started = true;
        m_windowStart = now;
        m_inWindow = 0;
    }
    if (m_inWindow < m_perSecond) {
        ++m_inWindow;
        return true;
    }
    ++m_suppressed;
    return false;
}

unsigned CDHTLogLimit::TakeSuppressed(DWORD now) {
    if (m_suppressed == 0 || !WindowEnded(now)) return 0;
    unsigned n = m_suppressed;
    m_suppressed = 0;
    return n;
}

} // namespace TrelvanixDHT
