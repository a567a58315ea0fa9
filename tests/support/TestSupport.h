// Helpers shared by the test programs.
#pragma once

#include <optional>
#include <string>

#include "platform/CStringW.h"
#include "platform/Wnd.h"

namespace TestSupport {

// The private folder of this test process (removed at its end); HOME and
// the XDG folders point inside it.
const std::string& TempRoot();
// A new empty folder inside TempRoot(), with a trailing '/'.
std::string MakeTempDir(const std::string& hint = "t");
CStringW Wide(const std::string& s);
std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// True when the test process has an X display (the test command starts Xvfb).
bool HaveDisplay();
// The folder holding the test's data files (tests/<area>/data).
std::string SourceDir();
// A port free for TCP and UDP on all interfaces at the moment of the call
// (the system's choice); 0 when none was found.
int FreePort();

// A window that paints itself red and counts its paints.
class CRedWindow : public CWnd {
public:
    int paints = 0;

protected:
    void OnPaint() override;
};

// Switches the whole process (LC_ALL) to a locale with a decimal comma for
// its lifetime: the system's de_DE.UTF-8 or the one tools/test-services/
// comma-locale.sh generated. Active() is false when there is none.
class CScopedCommaLocale {
public:
    CScopedCommaLocale();
    ~CScopedCommaLocale();
    bool Active() const { return m_bActive; }

private:
    bool m_bActive = false;
    std::string m_strPrevious;
    std::optional<std::string> m_oldLocPath;
};

} // namespace TestSupport
