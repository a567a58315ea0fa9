// The dialog that takes the web address of a .torrent file or a magnet
// link; it opens with the clipboard's text.
#pragma once

#include "platform/Dialog.h"

class CTorrentURLDialog : public CDialog {
public:
    explicit CTorrentURLDialog(CWnd* parent);

    CStringW m_strAddress;
    int m_bMagnetLink = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    int OnCreate(LPCREATESTRUCT cs) override;
};

// Clipboard texts longer than this (UTF-8 bytes) are not taken over.
constexpr std::size_t kMaxClipboardAddress = 8192;

// The pre-fill rule: whether the text names a magnet link ("btih:", exactly
// so, anywhere in it).
bool LooksLikeMagnetLink(const CStringW& text);
