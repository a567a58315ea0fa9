// Screenshots of dialogs for a look at them after a run.
#pragma once

#include <string>

#include "platform/Wnd.h"

namespace DialogTests {

// Saves the window's screen area as <name>.png (TestSupport::ScreenshotPath),
// once it has been painted (no window of ours is all black).
void Screenshot(CWnd& wnd, const std::string& name);

} // namespace DialogTests
