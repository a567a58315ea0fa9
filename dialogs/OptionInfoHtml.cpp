/*
 * Shows the about page as HTML. After each navigation completes, the element with id VersionsInfo
 * gets the line VersionLine builds from CVersionsInfo.
 */
#include "dialogs/OptionInfoHtml.h"

#include "app/VersionsInfo.h"

namespace TrelvanixOptionen {

COptionInfoHtml::COptionInfoHtml(CWnd* parent) : CDHtmlDialog(176, 1092, parent) {}

// Calls CDialog::OnOK directly, passing over CDHtmlDialog's own handling.
void COptionInfoHtml::OnOK() {
    CDialog::OnOK();
}

CStringW COptionInfoHtml::VersionLine(unsigned major, unsigned minor, unsigned build, unsigned revision) {
    CStringW line;
    line.Format(L"Trelvanix %u.%u.%u Build %u", major, minor, build, revision);
    return line;
}

void COptionInfoHtml::OnNavigateComplete(const CStringW& url) {
    CDHtmlDialog::OnNavigateComplete(url);
    CVersionsInfo version;
    // Numbers only: the text needs no escaping.
    SetElementText(L"VersionsInfo", VersionLine(unsigned(version.m_nMajor), version.m_nMinor,
                                                version.m_nBuild, version.m_nRevision));
}

} // namespace TrelvanixOptionen
