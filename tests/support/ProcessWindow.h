// The windows another process shows on an X server, read from outside as a
// user sees them: the tests that start the program as a process learn from
// its main window's title that the window is up and its timer runs.
//
// Kept apart from the tests: the X headers define names such as None and Bool.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace TestSupport {

// The titles of the top-level windows of process pid on the X server
// `display` (empty: $DISPLAY); none when the server cannot be reached.
std::vector<std::string> WindowTitlesOfProcess(pid_t pid, const std::string& display = {});

// Whether one of those titles begins with prefix.
bool ProcessShowsTitle(pid_t pid, const std::string& prefix, const std::string& display = {});

} // namespace TestSupport
