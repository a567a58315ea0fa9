// Screenshots of dialogs for a look at them after a run, and what a look
// at their widgets needs.
#pragma once

#include <string>

#include "platform/Wnd.h"

typedef struct _GtkWidget GtkWidget;

namespace DialogTests {

// Saves the window's screen area as <name>.png (TestSupport::ScreenshotPath),
// once it has been painted (no window of ours is all black).
void Screenshot(CWnd& wnd, const std::string& name);

// The GtkLabel inside a control's widgets (the widget itself when it is
// one), or null.
GtkWidget* FindLabel(GtkWidget* widget);

// Waits for the next frame of a window's widget: its layout done and
// painted. False when none came within 20 seconds.
bool WaitForPaint(GtkWidget* top);

} // namespace DialogTests
