/*
 * Counts lines in a one-second window that restarts on the first call after it ends, not on a
 * fixed grid.
 */
#include "dht/DHTLogLimit.h"

namespace TrelvanixDHT {

bool CDHTLogLimit::Allow(DWORD now, EKind kind) {
    if (WindowEnded(now)) {
        m_started = true;
        m_windowStart = now;
        m_inWindow = 0;
    }
    if (m_inWindow < m_perSecond) {
        ++m_inWindow;
        return true;
    }
    ++m_suppressed[kind];
    return false;
}

unsigned CDHTLogLimit::TakeSuppressed(DWORD now, EKind kind) {
    // A kind's count is handed out only once its window has ended, so the report never covers a
    // second still being counted.
    if (m_suppressed[kind] == 0 || !WindowEnded(now)) return 0;
    unsigned n = m_suppressed[kind];
    m_suppressed[kind] = 0;
    return n;
}

} // namespace TrelvanixDHT
