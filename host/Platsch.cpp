/*
 * Decides what a drag over the main window may do and, on a drop, posts the dropped files or link
 * to that window. DropEffectOf is the one rule for both dragging and dropping, so the cursor shown
 * matches what the drop does. OnDrop posts nothing until Register has stored a window.
 */
#include "host/Platsch.h"

#include <memory>

#include "host/TrelvanixMessages.h"
#include "platform/Launcher.h"
#include "platform/Wnd.h"

namespace {

// The scheme is matched in any case ("MAGNET:?" passes), and any space, control character or DEL
// anywhere refuses the link.
bool IsMagnetLink(const CStringW& text) {
    if (text.Left(8).MakeLower() != L"magnet:?") return false;
    for (int i = 0; i < text.GetLength(); ++i)
        if (text[i] <= 0x20 || text[i] == 0x7F) return false;
    return true;
}

} // namespace

DROPEFFECT DropEffectOf(const SDropData& data) {
    if (data.refused) return DROPEFFECT_NONE;
    if (!data.files.empty()) {
        // Files and links together are a mixed drop, and neither is taken.
        if (!data.links.empty()) return DROPEFFECT_NONE;
        for (const CStringW& f : data.files) {
            CStringW tail = f.Right(8);
            // A name of exactly 8 characters, ".torrent" alone, has no stem and refuses the whole
            // drop.
            if (f.GetLength() <= 8 || tail.MakeLower() != L".torrent") return DROPEFFECT_NONE;
        }
        return DROPEFFECT_COPY;
    }
    if (data.links.size() == 1 && (Platform::IsWebAddress(data.links[0]) || IsMagnetLink(data.links[0])))
        return DROPEFFECT_LINK;
    return DROPEFFECT_NONE;
}

bool CPlatsch::Register(CWnd* window) {
    m_pWindow = window;
    return Platform::RegisterDropTarget(window, this);
}

void CPlatsch::Revoke() {
    if (m_pWindow) Platform::RegisterDropTarget(m_pWindow, nullptr);
    m_pWindow = nullptr;
}

DROPEFFECT CPlatsch::OnDragOver(const SDropData& data) {
    m_Effect = DropEffectOf(data);
    return m_Effect;
}

DROPEFFECT CPlatsch::OnDrop(const SDropData& data) {
    const DROPEFFECT effect = DropEffectOf(data);
    if (!m_pWindow || !m_pWindow->m_hWnd) return DROPEFFECT_NONE;
    if (effect == DROPEFFECT_COPY) {
        for (const CStringW& f : data.files)
            PostMessageOwningLParam(m_pWindow->m_hWnd, TXM_ADD_TORRENT_FILE, 0,
                                    std::make_unique<CStringW>(f));
    } else if (effect == DROPEFFECT_LINK) {
        PostMessageOwningLParam(m_pWindow->m_hWnd, TXM_DOWNLOAD_TORRENT_URL, 0,
                                std::make_unique<CStringW>(data.links[0]));
    }
    return effect;
}
