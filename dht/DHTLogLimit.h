// A budget of log lines per second, shared by the kinds of lines it covers.
// Lines beyond it are counted per kind, and each kind's count is handed out
// once the second has ended, for one line saying how many were left out.
#pragma once

#include "dht/DHTTypes.h"

namespace TrelvanixDHT {

class CDHTLogLimit {
public:
    // The kinds of lines: other nodes' error messages, flood-guard refusals.
    enum EKind : unsigned { Error = 0, Hammer = 1, KindCount = 2 };

    explicit CDHTLogLimit(unsigned perSecond) : m_perSecond(perSecond) {}

    // True when a line may be logged now; false counts it as left out.
    bool Allow(DWORD now, EKind kind = Error);
    // The lines of a kind left out in a second that has ended (then 0
    // again); 0 while that second lasts.
    unsigned TakeSuppressed(DWORD now, EKind kind = Error);

private:
    bool WindowEnded(DWORD now) const { return !m_started || StampAge(now, m_windowStart) >= 1000; }

    unsigned m_perSecond;
    bool m_started = false;
    DWORD m_windowStart = 0;
    unsigned m_inWindow = 0;
    unsigned m_suppressed[KindCount] = {};
};

} // namespace TrelvanixDHT
