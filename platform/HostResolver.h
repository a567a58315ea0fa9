// Host-name lookups that never block the user-interface thread: GIO's
// resolver runs them, and each answer comes back as a posted message to the
// window that asked, with wParam = the lookup's task id and lParam = an
// SHostLookupAnswer owned by the message queue (freed with the message, also
// when the window is gone by then). A cancelled lookup posts nothing.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Platform {

struct SHostLookupAnswer {
    bool failed = true;
    // Numeric addresses ("127.0.0.1", "::1") in the resolver's order.
    std::vector<std::string> addresses;
};

// Starts the lookup of a host name or address literal (at most 253
// characters, no control characters). The task id, or 0 when the lookup
// could not be started (nothing will be posted then).
UINT_PTR StartHostLookup(HWND window, UINT message, const std::string& host);
// Cancels a pending lookup: true when it was pending (its answer will not be
// posted), false when it had answered already or is unknown.
bool CancelHostLookup(UINT_PTR task);
// Lookups started and neither answered nor cancelled.
size_t PendingHostLookups();

// Tests: sees every host asked for before the resolver. Resolve lets the
// resolver run; Answer posts the filled answer at once; Hold keeps the
// lookup pending until it is released (ReleaseHeldHostLookups) or cancelled.
enum class EHostLookupHook { Resolve, Answer, Hold };
using HostLookupHook = std::function<EHostLookupHook(const std::string& host, SHostLookupAnswer& answer)>;
void SetHostLookupHook(HostLookupHook hook);
// Posts the given answer for every held lookup still pending.
void ReleaseHeldHostLookups(const SHostLookupAnswer& answer);

} // namespace Platform
