// Base class of the program's skinned main window.
#pragma once

#include "platform/Wnd.h"

namespace TrelvanixGrafik {

class CTrelvanixFenster : public CWnd {
public:
    CTrelvanixFenster() = default;
    ~CTrelvanixFenster() override = default;

    // Repaints the window's frame.
    virtual void OnNcPaint() { Invalidate(); }

    DECLARE_MESSAGE_MAP()
};

} // namespace TrelvanixGrafik
