// Options page "About": the program's HTML page with its version line.
#pragma once

#include "platform/DHtmlDialog.h"

namespace TrelvanixOptionen {

class COptionInfoHtml : public CDHtmlDialog {
public:
    explicit COptionInfoHtml(CWnd* parent);
    void OnOK() override;

    // "Trelvanix 2.1.0 Build 77".
    static CStringW VersionLine(unsigned major, unsigned minor, unsigned build, unsigned revision);

protected:
    void OnNavigateComplete(const CStringW& url) override;
};

} // namespace TrelvanixOptionen
