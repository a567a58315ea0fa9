// The GDK side of the cursor handles (for the layer's own code).
#pragma once

#include <gtk/gtk.h>

#include "platform/Cursor.h"

// The cursor a class registered with AfxRegisterWndClass shows, or null.
HCURSOR RegisteredClassCursor(LPCWSTR className);
// Shows the cursor over a realized GDK window (null: the parent's cursor).
void ApplyCursor(GdkWindow* window, HCURSOR cursor);
