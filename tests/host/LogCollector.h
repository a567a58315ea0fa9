// A window of a test that keeps the log lines (TXM_LOG_LINE) posted to it,
// as the workers that report to the main window post them.
#pragma once

#include <string>
#include <vector>

#include "host/TrelvanixMessages.h"
#include "platform/Wnd.h"

class CLogCollector : public CWnd {
public:
    std::vector<std::wstring> lines;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == TXM_LOG_LINE && wParam)
            lines.push_back(reinterpret_cast<const CStringW*>(wParam)->str());
        return CWnd::WindowProc(message, wParam, lParam);
    }
};
