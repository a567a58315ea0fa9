// Name lookups that never block the user-interface thread: the system's
// resolver works on threads of its own, and each answer comes back to the
// asking window as a posted message
//
//     message, wParam = the lookup's task id, lParam = SHostLookupResult*
//
// whose result the message queue owns (it is freed after the handler ran,
// and also when the window is gone by then). A cancelled lookup posts
// nothing. All functions belong to the user-interface thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/WinTypes.h"

namespace Platform {

struct SHostLookupResult {
    bool ok = false;
    bool reverse = false;
    std::string query;                  // what was looked up
    std::string name;                   // reverse: the host name found (UTF-8)
    std::vector<std::string> addresses; // forward: the addresses found, as text
    std::string error;                  // the resolver's text when not ok
    // Forward: the first IPv4 address, else the first IPv6 one; empty when none.
    std::string PreferredAddress() const;
};

// The host name of a numeric IPv4 or IPv6 address. Returns the task id, 0
// when the address is not numeric (nothing is posted then).
UINT_PTR LookupHostName(HWND window, UINT message, const std::string& address);
// The addresses of a host name. Returns the task id, 0 for a name that is
// empty, longer than 253 characters or holds blanks or control characters.
UINT_PTR LookupHostAddresses(HWND window, UINT message, const std::string& name);
// Cancels a pending lookup: its answer is never posted. False when the task
// is not pending (answered already, cancelled, or unknown).
bool CancelHostLookup(UINT_PTR task);
// Lookups started and neither answered nor cancelled.
size_t PendingHostLookups();

// Tests: called for every lookup at its start. When it returns true the
// resolver is not asked and the lookup stays pending until the test answers
// it with AnswerHostLookup (or it is cancelled).
using HostLookupHook = std::function<bool(UINT_PTR task, const std::string& query, bool reverse)>;
void SetHostLookupHook(HostLookupHook hook);
// Posts the answer of a lookup the hook held back, as the resolver would
// (text: the name, or for a forward lookup one address). False when the task
// is not pending any more.
bool AnswerHostLookup(UINT_PTR task, bool ok, const std::string& text);
// The same with a whole answer (several addresses, say).
bool AnswerHostLookup(UINT_PTR task, const SHostLookupResult& answer);

} // namespace Platform
