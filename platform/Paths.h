// Per-user folders (XDG base directories).
#pragma once

#include "platform/CStringW.h"

// Each returns a folder with a trailing '/'.
CStringW GetConfigHome();   // $XDG_CONFIG_HOME or ~/.config/
CStringW GetDataHome();     // $XDG_DATA_HOME or ~/.local/share/
CStringW GetHomeFolder();   // $HOME
CStringW GetDownloadsFolder(); // the user's download folder, else ~/Downloads/
// $XDG_RUNTIME_DIR, else a private folder under /tmp; created with mode 0700.
CStringW GetRuntimeFolder();
// Appends '/' unless the path already ends in one.
CStringW WithTrailingSlash(const CStringW& path);
