/*
 * Builds the dialog controls that need more than a plain widget: list, tree, progress, list box,
 * folder and html kinds go to their own creators. Every other kind gets a null result.
 */
#include "platform/detail/ControlFactory.h"

#include "platform/ListCtrl.h"

namespace Platform::detail {
CWnd* CreateSpecialControl(const DialogControlTemplate& t, const RECT& rect, CWnd* parent) {
    switch (t.kind) {
    case DialogControlKind::List:
        return CreateListControl(t, rect, parent);
    case DialogControlKind::Tree:
        return CreateTreeControl(t, rect, parent);
    case DialogControlKind::Progress:
        return CreateProgressControl(t, rect, parent);
    case DialogControlKind::ListBox:
        return CreateListBoxControl(t, rect, parent);
    case DialogControlKind::Folder:
        return CreateFolderControl(t, rect, parent);
    case DialogControlKind::Html:
        return CreateHtmlControl(t, rect, parent);
    // A null result tells the caller this kind is not special. The caller then builds it itself.
    default:
        return nullptr;
    }
}
} // namespace Platform::detail
