// A budget of log lines per second. Lines beyond it are counted, and the
// count is handed out once the second has ended, for one line saying how
// many were left out.
#pragma once

#include "dht/DHTTypes.h"

namespace TrelvanixDHT {

class CDHTLogLimit {
public:
    explicit CDHTLogLimit(unsigned perSecond) : m_perSecond(perSecond) {}

    // True when a line may be logged now; false counts it as left out.
    bool Allow(DWORD now);
    // The lines left out in a second that has ended (then 0 again); 0 while
    // that second lasts.
    unsigned TakeSuppressed(DWORD now);

private:
    bool WindowEnded(DWORD now) const { return !m_started || StampAge(now, m_windowStart) >= 1000; }

    unsigned m_perSecond;
    bool m_started = false;
    DWORD m_windowStart = 0;
    unsigned m_inWindow = 0;
    unsigned m_suppressed = 0;
};

} // namespace TrelvanixDHT
