// The program's icon in the notification area (a system tray). There is a
// tray only while a tray manager owns the display's tray selection.
#pragma once

#include "platform/CStringW.h"
#include "platform/Geometry.h"

class CWnd;
struct TrayIconData;

class CTrayIcon {
public:
    CTrayIcon();
    ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Whether a tray manager runs now.
    static bool TrayAvailable();
    // Shows the icon (resource "icons/<iconId>.png") with a plain-text tip;
    // a left click posts message (0, WM_LBUTTONDOWN) to the owner, a right
    // click (0, WM_RBUTTONDOWN). False when there is no tray.
    bool Add(CWnd* owner, UINT message, const CStringW& tip, UINT iconId);
    void SetTip(const CStringW& tip);
    // The tip the shown icon has now (empty when none is shown).
    CStringW GetTip() const;
    void Remove();
    bool IsShown() const;
    // The icon's screen rectangle (tests click it); false when not shown.
    bool GetScreenRect(RECT* r) const;

private:
    TrayIconData* m_data;
};
