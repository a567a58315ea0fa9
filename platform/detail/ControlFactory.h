// Controls built in their own files (lists, trees, progress bars): the
// dialog's control factory asks here first.
#pragma once

#include "platform/DialogTemplate.h"
#include "platform/Wnd.h"

namespace Platform::detail {
// A control of the template's kind that lives in its own file, or null.
CWnd* CreateSpecialControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
CWnd* CreateTreeControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
CWnd* CreateProgressControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
// An embedded web view (see DHtmlDialog.h).
CWnd* CreateHtmlControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
CWnd* CreateListBoxControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
CWnd* CreateFolderControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent);
} // namespace Platform::detail
