// The open-file dialog for .torrent files.
#pragma once

#include <functional>

#include "platform/CStringW.h"

class CWnd;

// Lets the user choose a .torrent file (any case of the extension), starting
// in startFolder (the home folder when empty or missing). False when
// cancelled or without a display.
bool ChooseTorrentFile(CWnd* owner, const CStringW& startFolder, CStringW& chosen);

namespace Platform {
// Tests answer the dialog themselves: a hook set here runs instead.
using OpenFileHook = std::function<bool(const CStringW& startFolder, CStringW& chosen)>;
void SetOpenFileHook(OpenFileHook hook);
} // namespace Platform
