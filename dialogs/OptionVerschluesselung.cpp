/*
 * The Encryption page exchanges its check box and list index; the options dialog copies the values
 * in and out.
 */
#include "dialogs/OptionVerschluesselung.h"

#include "platform/DataExchange.h"

namespace TrelvanixOptionen {

COptionVerschluesselung::COptionVerschluesselung(CWnd* parent) : COptionPage(173, parent) {}

void COptionVerschluesselung::DoDataExchange(CDataExchange* dx) {
    DDX_Check(dx, 1030, m_Values.lazyBitfields);
    DDX_CBIndex(dx, 1054, m_Values.level);
}

} // namespace TrelvanixOptionen
