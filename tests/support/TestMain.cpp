// Every test program runs with HOME and the XDG folders inside a private
// temporary folder, so no test ever touches the user's own files.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // ctest lists the cases before it runs them: that needs neither folders
    // nor the display.
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    const std::string r = TestSupport::UsePrivateFolders("txt");
    if (r.empty()) return 2;
    // No accessibility bridge: nothing reads it here, and its session-bus
    // connection is still held at exit, which the leak checker reports
    // (also when ctest only lists a program's tests).
    setenv("NO_AT_BRIDGE", "1", 0);
    Platform::InitUiThread();
    const char* display = std::getenv("DISPLAY");
    if (display) PlatformInitDisplay(&argc, &argv);
    // A test program that is given the test command's display and cannot
    // open it fails as a whole: its window tests would run without windows.
    const std::string missing = display && *display ? TestSupport::MissingDisplay() : std::string();
    int result = 1;
    if (missing.empty())
        result = RUN_ALL_TESTS();
    else
        std::fprintf(stderr, "%s\n", missing.c_str());
    if (!std::getenv("TRELVANIX_KEEP_TEST_FILES")) {
        std::error_code ec;
        std::filesystem::remove_all(r, ec);
    }
    return result;
}
