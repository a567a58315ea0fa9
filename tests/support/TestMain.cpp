// Every test program runs with HOME and the XDG folders inside a private
// temporary folder, so no test ever touches the user's own files.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "platform/Wnd.h"

namespace TestSupport {
std::string& RootStorage();
}

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    char tmpl[] = "/tmp/txt-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if (!root) return 2;
    TestSupport::RootStorage() = root;
    std::string r(root);
    for (const char* sub : {"/home", "/config", "/data", "/run"}) ::mkdir((r + sub).c_str(), 0700);
    setenv("HOME", (r + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (r + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (r + "/data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (r + "/run").c_str(), 1);
    // No accessibility bridge: nothing reads it here, and its session-bus
    // connection is still held at exit, which the leak checker reports
    // (also when ctest only lists a program's tests).
    setenv("NO_AT_BRIDGE", "1", 0);
    Platform::InitUiThread();
    if (std::getenv("DISPLAY")) PlatformInitDisplay(&argc, &argv);
    int result = RUN_ALL_TESTS();
    if (!std::getenv("TRELVANIX_KEEP_TEST_FILES")) {
        std::error_code ec;
        std::filesystem::remove_all(r, ec);
    }
    return result;
}
