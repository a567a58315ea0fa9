/*
 * Pre-fills the address dialog from the clipboard: OnCreate sets the members, which DoDataExchange
 * then puts into the address box and the magnet check box.
 */
#include "dialogs/TorrentURLDialog.h"

#include "platform/Clipboard.h"
#include "platform/DataExchange.h"

CTorrentURLDialog::CTorrentURLDialog(CWnd* parent) : CDialog(143, parent) {}

void CTorrentURLDialog::DoDataExchange(CDataExchange* dx) {
    DDX_Text(dx, 1083, m_strAddress);
    DDX_Check(dx, 1093, m_bMagnetLink);
}

bool LooksLikeMagnetLink(const CStringW& text) {
    return text.Find(L"btih:") >= 0;
}

int CTorrentURLDialog::OnCreate(LPCREATESTRUCT cs) {
    if (CDialog::OnCreate(cs) == -1) return -1;
    // The controls show the members when the dialog initialises.
    CStringW text;
    // Without usable clipboard text the dialog still opens, just empty.
    if (!ReadClipboardText(text, kMaxClipboardAddress)) return 0;
    m_strAddress = text;
    if (LooksLikeMagnetLink(text)) m_bMagnetLink = 1;
    return 0;
}
