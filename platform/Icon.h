// The program's icons: the embedded images "icons/<id>.png" (the icon
// resources of the program).
#pragma once

#include "platform/Geometry.h"
#include "platform/WinTypes.h"

// The icon resource id: one handle per id, shared by every user and kept
// until the process ends (it is never destroyed); null when the program has
// no such icon.
HICON LoadAppIcon(UINT id);
// The icon's size in pixels (0 x 0 for null).
CSize GetIconSize(HICON icon);
