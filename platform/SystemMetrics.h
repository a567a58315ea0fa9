// Sizes of the screen the program's windows open on.
#pragma once

enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };

// The width (SM_CXSCREEN) or height (SM_CYSCREEN) in pixels of the primary
// monitor; without a display those of a 1024 x 768 screen. 0 for other indexes.
int GetSystemMetrics(int index);
