/*
 * Three proxy groups (peer, tracker and web seed) each have a type combo box, login, password,
 * server and port, with control ids from kProxyControls. DoDataExchange binds group g to
 * m_Values.groups[g]. Changing a type re-enables that group's fields through ProxyFieldsFor.
 * LoadSettings loads, fills the controls, then sets all three groups' enabling.
 */
#include "dialogs/OptionProxy.h"

#include "dialogs/OptionPageHelpers.h"
#include "platform/WinApp.h"

namespace TrelvanixOptionen {

BEGIN_MESSAGE_MAP(COptionProxy, COptionPage)
ON_CBN_SELCHANGE(1099, &COptionProxy::OnPeerType)
ON_CBN_SELCHANGE(1104, &COptionProxy::OnTrackerType)
ON_CBN_SELCHANGE(1109, &COptionProxy::OnWebType)
END_MESSAGE_MAP()

COptionProxy::COptionProxy(CWnd* parent) : COptionPage(178, parent) {}

void COptionProxy::DoDataExchange(CDataExchange* dx) {
    for (int g = 0; g < 3; ++g) {
        const SProxyControls& c = kProxyControls[size_t(g)];
        SProxyGroup& v = m_Values.groups[size_t(g)];
        // Binding on every pass attaches m_TypeLists[g] before its selection is read or set.
        DDX_Control(dx, c.typeList, m_TypeLists[g]);
        if (dx->m_bSaveAndValidate) {
            // A stored type no entry matched stays as it was.
            const int sel = m_TypeLists[g].GetCurSel();
            if (sel >= 0) m_TypeLists[g].GetLBText(sel, v.type);
        } else {
            // Selects the first entry that starts with the stored type, ignoring case. No match
            // gives -1 and no selection.
            m_TypeLists[g].SetCurSel(FindPrefixEntry(ProxyTypeEntries(g), v.type));
        }
        DDX_Text(dx, c.name, v.login);
        DDX_Text(dx, c.password, v.password);
        DDX_Text(dx, c.server, v.server);
        DDX_Text(dx, c.port, v.port);
        // Each group's port is checked against kPortOrZeroRange.
        DDV_MinMaxLongLong(dx, v.port, kPortOrZeroRange.min, kPortOrZeroRange.max);
    }
}

void COptionProxy::LoadSettings() {
    m_Values.Load(*AfxGetApp());
    UpdateData(FALSE);
    // Runs after UpdateData, so the selections it reads are already set.
    for (int g = 0; g < 3; ++g)
        ApplyEnabling(g);
}

void COptionProxy::SaveSettings() {
    m_Values.Save(*AfxGetApp());
}

void COptionProxy::OnPeerType() {
    ApplyEnabling(0);
}
void COptionProxy::OnTrackerType() {
    ApplyEnabling(1);
}
void COptionProxy::OnWebType() {
    ApplyEnabling(2);
}

void COptionProxy::ApplyEnabling(int group) {
    const SProxyControls& c = kProxyControls[size_t(group)];
    // The list's text: empty when a stored type matched no entry, which
    // leaves Server and Port open as any type but "none" does.
    CStringW type;
    // Reads the combo box rather than m_Values, so a new selection counts before saving.
    const int sel = m_TypeLists[group].GetCurSel();
    if (sel >= 0) m_TypeLists[group].GetLBText(sel, type);
    // For example, a type ending in "pw" enables all four fields, "socks4" enables login, server
    // and port, and "none" disables all of them.
    const SProxyFieldState state = ProxyFieldsFor(type);
    EnableItems(*this, {c.name}, state.name);
    EnableItems(*this, {c.password}, state.password);
    EnableItems(*this, {c.server}, state.server);
    EnableItems(*this, {c.port}, state.port);
}

} // namespace TrelvanixOptionen
