// What the tests of the save-folder browser share: folders and a profile of
// their own that asks for the save folder at each add, message boxes
// answered with OK, and a script that runs once the browser shows.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "tests/support/TestSupport.h"

class CDestinationBrowser;
class CTorrentAnzeige;
class CWinApp;

struct SBrowserTestSetUp {
    std::string dataDir, sourceDir, startDir;
    // Runs once the browser shows; the browser is cancelled afterwards (also
    // when the script stopped early).
    std::function<void(CDestinationBrowser&)> script;

    // Makes the folders, writes the profile into a settings file of its own
    // (the browser starts in startDir) and sets the hooks.
    void PrepareBrowser(CWinApp& app);
    // Takes the hooks away again.
    void ReleaseBrowser();
    // Writes bytes as <sourceDir>t.torrent and adds that file (false: not added).
    bool AddTorrentBytes(CTorrentAnzeige& window, const std::string& bytes);

private:
    std::optional<TestSupport::CAnsweredQuestions> m_answers;
};
