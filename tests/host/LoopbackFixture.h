// The programs of a session test on 127.0.0.1, in this test process: main
// windows with their own data folders and ports (the loopback profile), a
// tracker that serves the test's payload, and an outside seed. The session,
// restart, intake, DHT and extension tests build on it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/TorrentAnzeige.h"
#include "platform/CStringW.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"

class CTorrentDiagramm;

namespace TorrentTestKit {

// Creates w as the program's main window (its window class and style).
bool CreateMainWindow(CTorrentAnzeige& w);
// The torrent window the list shows first, or null.
CTorrentDiagramm* FirstTorrent(CTorrentAnzeige& w);

// The window's session listens on these addresses only (each at one port
// of the system's choice), once this returns: what is added after it
// announces from each of them.
void ListenOn(CTorrentAnzeige& w, const std::vector<std::string>& addresses);

// A further program of a test: a main window of its own data folder.
struct SLoopbackProgram {
    std::string dataDir, downloadDir;
    std::unique_ptr<CTorrentAnzeige> window;
    CTorrentDiagramm* torrent = nullptr;
    std::wstring MainLog() const;
};

class CLoopbackFixture : public ::testing::Test {
protected:
    CWinApp app{L"Trelvanix"};
    // The first program's folders (its profile written by SetUp) and the seed's.
    std::string dataDir, downloadDir, seedDir;
    // After MakePayload: the payload on the tracker, its .torrent and bytes.
    SPayload payload;
    std::string torrentPath, content;
    CTracker tracker;
    CChildProcess seed;
    std::string seedAddress; // the seed's own loopback address, once started
    // The texts of the message boxes shown (each answered with OK).
    std::vector<CStringW> messageBoxes;

    void SetUp() override;
    void TearDown() override;

    // A payload of size pseudo-random bytes in seedDir, on the started tracker.
    void MakePayload(size_t size, unsigned seedValue);
    // Starts the outside seed of the payload and waits for the tracker's answer to it.
    void StartSeed(const std::vector<std::string>& options = {});

    // A main window (W: the program's or a test's variant of it) of the
    // profile written last; with loadSaved, the saved torrents are loaded.
    template <class W = CTorrentAnzeige>
    std::unique_ptr<W> Open(bool loadSaved = true) {
        auto w = std::make_unique<W>();
        bool created = CreateMainWindow(*w);
        // Many programs start at once beside this test: the port its profile
        // names, free when chosen, can be taken before the window listens.
        for (int attempt = 0; created && !Listening(*w) && attempt < 5; ++attempt) {
            MoveListenPort();
            w = std::make_unique<W>();
            created = CreateMainWindow(*w);
        }
        EXPECT_TRUE(created);
        EXPECT_TRUE(!created || Listening(*w)) << "the window got no listen port";
        if (loadSaved) LoadSaved(*w);
        return w;
    }
    // A further program: its own data folder and ports, saving into
    // downloadDir, with what moreProfile writes on top; its window opened
    // (nothing saved to load).
    void OpenProgram(SLoopbackProgram& p, const std::string& downloadDir,
                     const std::function<void(CWinApp&)>& moreProfile = {});
    // Adds torrentPath to p's window, the only torrent there: p.torrent.
    void AddTorrentTo(SLoopbackProgram& p);

    std::wstring MainLog() const;
    static CTorrentDiagramm* First(CTorrentAnzeige& w) { return FirstTorrent(w); }

private:
    static void LoadSaved(CTorrentAnzeige& w);
    static bool Listening(const CTorrentAnzeige& w);
    // Another port, free now, for the next window of the profile.
    void MoveListenPort();
};

} // namespace TorrentTestKit
