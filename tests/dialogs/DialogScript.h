// Scripts that drive a modal dialog from inside its own loop.
#pragma once

#include <functional>
#include <utility>

#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "tests/support/LoopScripts.h"

namespace DialogTests {

// Runs the script inside the dialog's modal loop; a script that stops early
// (a failed assertion) still ends the dialog, as Cancel.
inline void DuringModal(CDialog& dlg, std::function<void()> script) {
    TestSupport::RunFromLoop([&dlg, script = std::move(script)] {
        script();
        if (dlg.GetSafeHwnd() && dlg.IsWindowVisible()) dlg.PostMessageW(WM_COMMAND, IDCANCEL, 0);
    });
}

// Runs the main loop until done() holds: false after 20 seconds.
inline bool WaitFor(const std::function<bool()>& done) {
    return Platform::PumpMessagesUntil(done, 20000);
}

} // namespace DialogTests
