/*
 * Exchanges the chat message text between m_strText and control 1042 on every UpdateData.
 */
#include "dialogs/PeerNachrichtDialog.h"

#include "platform/DataExchange.h"

CPeerNachrichtDialog::CPeerNachrichtDialog(CWnd* parent) : CDialog(IDD, parent) {}

void CPeerNachrichtDialog::DoDataExchange(CDataExchange* dx) {
    CDialog::DoDataExchange(dx);
    DDX_Text(dx, 1042, m_strText);
}
