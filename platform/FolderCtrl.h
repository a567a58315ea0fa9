// CFolderCtrl: a folder chooser inside a dialog (template kind "folder"):
// the places on the left, the folders of the current one on the right. When
// the chosen folder changes, by the user or by SetFolder, the parent gets
// WM_COMMAND with FCN_SELCHANGE (once per new folder).
#pragma once

#include "platform/Wnd.h"

enum : UINT { FCN_SELCHANGE = 0x0F01 };
#define ON_FCN_SELCHANGE(id, memberFn) ON_CONTROL(FCN_SELCHANGE, id, memberFn)

class CFolderCtrl : public CWnd {
public:
    // The chosen folder: the selected one, else the one shown (no trailing
    // '/'); empty when there is none.
    CStringW GetFolder() const;
    // Shows the folder (its content, nothing selected), which makes it the
    // chosen one. FALSE when it is not an existing folder.
    BOOL SetFolder(const CStringW& folder);
};
