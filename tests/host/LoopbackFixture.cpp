/*
 * Helpers and fixture steps for loopback session tests, all writing into the one shared app
 * profile. SetUp makes temporary data, download and seed folders, writes the first program's
 * profile and records each message box text, answering OK; TearDown undoes the hook and stops the
 * seed and tracker. MakePayload must run before StartSeed or AddTorrentTo, since both use
 * torrentPath. OpenProgram rewrites the profile, so a window opened afterwards reads the new
 * program's folders and ports.
 */
#include "tests/host/LoopbackFixture.h"

#include <libtorrent/session.hpp>

#include "host/TorrentDiagramm.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "tests/support/RawPeer.h"
#include "tests/support/TestSupport.h"

namespace TorrentTestKit {

bool CreateMainWindow(CTorrentAnzeige& w) {
    return w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 620, 420), nullptr, 0);
}

CTorrentDiagramm* FirstTorrent(CTorrentAnzeige& w) {
    // Returns null on an empty list instead of calling front() on it.
    return w.TorrentListe().Count() ? w.TorrentListe().Windows().front() : nullptr;
}

void ListenOn(CTorrentAnzeige& w, const std::vector<std::string>& addresses) {
    const int port = FreePort();
    std::string interfaces;
    for (const std::string& address : addresses)
        interfaces += (interfaces.empty() ? "" : ",") + address + ":" + std::to_string(port);
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, interfaces);
    w.Session()->apply_settings(std::move(pack));
    // A session that never reaches the port is reported but does not end the test.
    EXPECT_TRUE(TestSupport::WaitUntil([&] { return w.Session()->listen_port() == port; }))
        << "the session does not listen on " << interfaces;
}

std::wstring SLoopbackProgram::MainLog() const {
    return Utf16File(dataDir + "Trelvanix.log.txt");
}

void CLoopbackFixture::SetUp() {
    dataDir = TestSupport::MakeTempDir("data");
    downloadDir = TestSupport::MakeTempDir("down");
    seedDir = TestSupport::MakeTempDir("seed");
    WriteLoopbackProfile(app, dataDir, downloadDir);
    // The hook captures this, so it must be cleared in TearDown before the fixture is destroyed.
    Platform::SetMessageBoxHook([this](const CStringW& text, const CStringW&, UINT) {
        messageBoxes.push_back(text);
        return IDOK;
    });
}

void CLoopbackFixture::TearDown() {
    Platform::SetMessageBoxHook(nullptr);
    seed.Stop();
    tracker.Stop();
}

void CLoopbackFixture::MakePayload(size_t size, unsigned seedValue) {
    // ASSERT only returns from this method, and content and torrentPath are copied only on
    // success.
    ASSERT_TRUE(MakeTrackedPayload(tracker, seedDir, size, seedValue, payload));
    content = payload.content;
    torrentPath = payload.torrentPath;
}

void CLoopbackFixture::StartSeed(const std::vector<std::string>& options) {
    seedAddress = TestSupport::NextLoopbackAddress();
    std::vector<std::string> all = options;
    // The address goes after the caller's options.
    all.insert(all.end(), {"--address", seedAddress});
    const bool started = StartPeer(seed, torrentPath, seedDir, all, true);
    ASSERT_TRUE(started) << seed.Output();
}

void CLoopbackFixture::OpenProgram(SLoopbackProgram& p, const std::string& programDownloadDir,
                                   const std::function<void(CWinApp&)>& moreProfile) {
    p.dataDir = TestSupport::MakeTempDir("data");
    p.downloadDir = programDownloadDir;
    WriteLoopbackProfile(app, p.dataDir, programDownloadDir);
    // Runs after the loopback profile is written, so its values override it.
    if (moreProfile) moreProfile(app);
    p.window = Open(true);
    ASSERT_TRUE(p.window->m_hWnd);
}

void CLoopbackFixture::AddTorrentTo(SLoopbackProgram& p) {
    ASSERT_TRUE(p.window->AddTorrentFile(TestSupport::Wide(torrentPath), false));
    ASSERT_EQ(p.window->TorrentListe().Count(), 1u);
    p.torrent = FirstTorrent(*p.window);
    // An invalid handle means the session did not take the torrent.
    ASSERT_TRUE(p.torrent->m_Handle.is_valid());
}

std::wstring CLoopbackFixture::MainLog() const {
    return Utf16File(dataDir + "Trelvanix.log.txt");
}

bool CLoopbackFixture::Listening(const CTorrentAnzeige& w) {
    // A port of zero, or no session, counts as not listening.
    return w.Session() && w.Session()->listen_port() != 0;
}

void CLoopbackFixture::MoveListenPort() {
    const int port = FreePort();
    // Equal minimum and maximum pin the next window to this one port.
    app.WriteProfileInt(L"Connection", L"MinPort", port);
    app.WriteProfileInt(L"Connection", L"MaxPort", port);
}

void CLoopbackFixture::LoadSaved(CTorrentAnzeige& w) {
    w.SendMessageW(TXM_LOAD_TORRENTS); // loads once
}

} // namespace TorrentTestKit
