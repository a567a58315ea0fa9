// Helpers shared by the test programs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CStringW.h"
#include "platform/Wnd.h"

class CWinApp;

namespace TestSupport {

// The private folder of this test process (removed at its end); HOME and
// the XDG folders point inside it.
const std::string& TempRoot();
// Makes a new private folder /tmp/<prefix>-XXXXXX with the folders home,
// config, data and run, points HOME and the XDG folders into them and makes
// it TempRoot(); returns it (empty when it cannot be made). The test
// programs and the benchmarks start with it.
std::string UsePrivateFolders(const std::string& prefix);
// A new empty folder inside TempRoot(), with a trailing '/'.
std::string MakeTempDir(const std::string& hint = "t");
CStringW Wide(const std::string& s);
std::string ReadBytes(const std::string& path);
// How often `part` occurs in `text` (overlapping occurrences too).
size_t Occurrences(std::string_view text, std::string_view part);
size_t Occurrences(std::wstring_view text, std::wstring_view part);
void WriteBytes(const std::string& path, const std::string& bytes);
// True when the test process has an X display (the test command starts Xvfb).
// Under the test command, which names its display in TRELVANIX_REQUIRE_DISPLAY,
// a missing display also fails the calling test (with MissingDisplay()): a
// test that needs a display fails there instead of skipping.
bool HaveDisplay();
// Why the test process has no display although the test command provides
// one (naming the display); empty when it has one, and in a plain ctest run.
std::string MissingDisplay();
// The folder holding the test's data files (tests/<area>/data).
std::string SourceDir();
// Where a test saves a screenshot for a look after the run:
// screenshots/<name> beside the test program (in the build folder, from
// wherever the test is run); the folder is made.
std::string ScreenshotPath(const std::string& name);
// A port free for TCP and UDP on all interfaces at the moment of the call,
// below the range the system hands out by itself; 0 when none was found.
int FreePort();
// The most memory this process has held at once since the last
// ResetPeakMemory (VmHWM), in bytes; -1 when it cannot be read.
std::int64_t PeakMemory();
// Makes the peak the memory held now: false when it cannot.
bool ResetPeakMemory();

// Writes the settings of a main window that needs no peers: its data folder,
// and listen, outgoing and DHT ports of the system's choice.
void WriteLocalProfile(CWinApp& app, const std::string& dataDir);

// Answers the program's questions while it exists: every message box with
// OK and, when a folder is given, every folder question with that folder.
class CAnsweredQuestions {
public:
    explicit CAnsweredQuestions(const std::string& folder = {});
    ~CAnsweredQuestions();
    CAnsweredQuestions(const CAnsweredQuestions&) = delete;
    CAnsweredQuestions& operator=(const CAnsweredQuestions&) = delete;
};

// Tests `done` (after calling `pump`, when given) until it holds or the
// time is up; false then. The bounds are for a machine under load: a test
// waits for its event, never for a time.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(120),
               const std::function<void()>& pump = {});
// The same with `pump` first, as the session tests call it.
inline bool WaitUntil(const std::function<bool()>& done, const std::function<void()>& pump,
                      std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    return WaitUntil(done, timeout, pump);
}

// A window that paints itself red and counts its paints.
class CRedWindow : public CWnd {
public:
    int paints = 0;

protected:
    void OnPaint() override;
};

// Switches the whole process (LC_ALL) to a locale with a decimal comma for
// its lifetime: the system's de_DE.UTF-8 or the one tools/test-services/
// comma-locale.sh generated. Active() is false when there is none; then
// Problem() says why when the test command meant to provide one (the test
// must fail), and is empty in a plain ctest run without it (it may skip).
class CScopedCommaLocale {
public:
    CScopedCommaLocale();
    ~CScopedCommaLocale();
    bool Active() const { return m_bActive; }

    std::string Problem() const;

private:
    bool m_bActive = false;
    std::string m_strPrevious;
    std::optional<std::string> m_oldLocPath;
};

} // namespace TestSupport

// Ends a test that needs the comma-decimal locale when `comma` (a
// CScopedCommaLocale) is not active: a failure when the test command meant to
// provide the locale, a skip in a plain ctest run without it.
#define TRELVANIX_REQUIRE_COMMA_LOCALE(comma)                                                                \
    do {                                                                                                     \
        if (!(comma).Active()) {                                                                             \
            if (!(comma).Problem().empty()) GTEST_FAIL() << (comma).Problem();                               \
            GTEST_SKIP() << "no comma-decimal locale (tools/test-services/comma-locale.sh makes one)";       \
        }                                                                                                    \
    } while (0)
