/*
 * Helpers that run the program as a child process and watch it from outside: settings go through a
 * CWinApp, Start puts the program binary ahead of the arguments, and the Wait functions poll
 * through TestSupport::WaitUntil until the log holds a text, a window shows its title or a file
 * exists.
 */
#include "tests/app/ProgramStarts.h"

#include <filesystem>
#include <functional>

#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/support/ProcessWindow.h"
#include "tests/support/TestSupport.h"

namespace ProgramStarts {

void WriteProgramSettings(const std::string& saveFolder) {
    CWinApp app(L"Trelvanix");
    app.SetRegistryKey(L"Brenvolt");
    // Port 0 in all four entries leaves the choice of port to the system.
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"Paths", L"ASDMode", 0);
    app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(saveFolder + "/"));
}

bool Start(TestSupport::CChildProcess& p, const std::vector<std::string>& args,
           const TestSupport::SChildOptions& options) {
    std::vector<std::string> argv = {TRELVANIX_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    return p.Start(argv, options);
}

std::string MainLogPath() {
    return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/Trelvanix.log.txt";
}

std::wstring MainLog() {
    std::string bytes = TestSupport::ReadBytes(MainLogPath());
    // Fewer than two bytes gives an empty log; otherwise the two leading bytes are dropped before
    // the rest is decoded as UTF-16LE.
    if (bytes.size() < 2) return L"";
    return TextCodec::DecodeUtf16Le(bytes.substr(2));
}

bool WaitForLog(const std::wstring& needle) {
    return TestSupport::WaitUntil([&] { return MainLog().find(needle) != std::wstring::npos; });
}

bool WaitUntilUp(TestSupport::CChildProcess& p, const std::string& display) {
    return TestSupport::WaitUntil([&] {
               // Either an exit or the title ends the wait; the second WaitExit then turns an
               // exited process into false.
               return p.WaitExit(0) != -1 || TestSupport::ProcessShowsTitle(p.Pid(), "Trelvanix - ", display);
           }) &&
           p.WaitExit(0) == -1;
}

std::string DataFolder() {
    return TestSupport::TempRoot() + "/data/Trelvanix/Torrents/";
}

void WriteTorrent(const std::string& path, const std::string& salt) {
    // The decimal hash of path plus salt becomes the torrent's name, so each pair gets its own
    // info dictionary; a 20-digit name, for example, is written as "4:name20:" followed by the
    // digits.
    const std::string name = std::to_string(std::hash<std::string>{}(path + salt));
    TestSupport::WriteBytes(path, "d4:infod6:lengthi1e4:name" + std::to_string(name.size()) + ":" + name +
                                      "12:piece lengthi16384e6:pieces20:" + std::string(20, 'p') + "ee");
}

bool WaitForFile(const std::string& path) {
    return TestSupport::WaitUntil([&] { return std::filesystem::exists(path); });
}

} // namespace ProgramStarts
