// Starts of the program as a process, for the single-instance tests: its
// settings, its main log, and .torrent files for it to add.
#pragma once

#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"

namespace ProgramStarts {

// Settings for a program that needs no peers: ports of the system's choice
// and torrents saved into `saveFolder` without asking.
void WriteProgramSettings(const std::string& saveFolder);
// Starts the program with args; false when it could not be started.
bool Start(TestSupport::CChildProcess& p, const std::vector<std::string>& args,
           const TestSupport::SChildOptions& options = {});
std::string MainLogPath();
std::wstring MainLog();
bool WaitForLog(const std::wstring& needle);
// Waits until p is up: its main window shows the title its timer writes
// ("Trelvanix - ..."), so the window exists, its message loop runs and the
// load of the saved torrents (posted when the window was made) has been
// taken up. False when p ended first or the time ran out.
bool WaitUntilUp(TestSupport::CChildProcess& p, const std::string& display = {});
// The program's data folder (with a trailing '/'), where added torrents' copies land.
std::string DataFolder();
// A small torrent of its own for each path (the program refuses a torrent
// it already runs, so each one needs its own info hash).
void WriteTorrent(const std::string& path, const std::string& salt = {});
bool WaitForFile(const std::string& path);

} // namespace ProgramStarts
