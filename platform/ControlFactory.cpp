#include "platform/detail/ControlFactory.h"

namespace Platform::detail {
CWnd* CreateSpecialControl(const DialogControlTemplate&, const RECT&, CWnd*) {
    return nullptr;
}
} // namespace Platform::detail
