// Test scripts run by the main loop: from inside whatever nested loop runs
// at that time (a modal dialog's, a menu's), which a test cannot enter
// otherwise.
#pragma once

#include <functional>

namespace TestSupport {

// Runs `script` once, as soon as a loop runs.
void RunFromLoop(std::function<void()> script);
// Runs `step` every `intervalMs` milliseconds until it returns true.
void RunFromLoopUntil(std::function<bool()> step, unsigned intervalMs);

} // namespace TestSupport
