// The main window's drop target: dropped .torrent files are added, a
// dropped web or magnet link is handed on as a download request.
#pragma once

#include "platform/DropTarget.h"
#include "platform/WinTypes.h"

// The effect of a drop: copy for files that all end in ".torrent" (any
// case), link for one http, https or magnet address, none otherwise.
DROPEFFECT DropEffectOf(const SDropData& data);

class CPlatsch : public CDropTargetSink {
public:
    CPlatsch() = default;
    // Registers for the window (its client area); false without a display.
    bool Register(CWnd* window);
    void Revoke();
    DROPEFFECT OnDragOver(const SDropData& data) override;
    // Posts TXM_ADD_TORRENT_FILE (wParam 0) per file, or one
    // TXM_DOWNLOAD_TORRENT_URL with the link, to the window.
    DROPEFFECT OnDrop(const SDropData& data) override;

private:
    CWnd* m_pWindow = nullptr;
    DROPEFFECT m_Effect = DROPEFFECT_NONE;
};
