// Windows as drop targets for files and links dragged from other programs
// (GTK drag and drop: text/uri-list, text/x-moz-url, _NETSCAPE_URL, text).
#pragma once

#include <string>
#include <vector>

#include "platform/CStringW.h"

class CWnd;

using DROPEFFECT = DWORD;
enum : DROPEFFECT { DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4 };

// What a drag offers, decoded: local files (paths), or addresses and text.
struct SDropData {
    std::vector<CStringW> files; // local files, decoded once
    std::vector<CStringW> links; // other URIs, or the one line of a link or text
    bool refused = false;        // unusable data (too long, other hosts' files)
};

// Reads a drag's bytes for a target: at most 64 KiB are taken; file URIs of
// other hosts refuse the whole drop.
SDropData DecodeDropData(const std::string& target, const std::string& bytes);

class CDropTargetSink {
public:
    virtual ~CDropTargetSink() = default;
    // The effect the drop would have (asked while the drag moves).
    virtual DROPEFFECT OnDragOver(const SDropData& data) = 0;
    // The drop itself; returns its effect (DROPEFFECT_NONE: refused).
    virtual DROPEFFECT OnDrop(const SDropData& data) = 0;
};

namespace Platform {
// Makes the window a drop target; the sink must outlive the registration
// (null revokes it).
bool RegisterDropTarget(CWnd* window, CDropTargetSink* sink);
} // namespace Platform
