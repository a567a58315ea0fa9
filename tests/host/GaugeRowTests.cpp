// The torrent windows as real gauges inside the main window: their row,
// their layouts and what the screen shows (under the test command's Xvfb;
// without a display only the placement is checked).

#include <gdk/gdk.h>
#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include "platform/Messages.h"
#include "tests/support/TestSupport.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/WinApp.h"

namespace {

// A .torrent of one file of `size` bytes in folder/name, made with libtorrent.
std::string MakeLocalTorrent(const std::string& folder, const std::string& name, int size) {
    TestSupport::WriteBytes(folder + name, std::string(size_t(size), 'x'));
    libtorrent::file_storage files;
    libtorrent::add_files(files, folder + name);
    libtorrent::create_torrent ct(files, 16384);
    libtorrent::set_piece_hashes(ct, folder);
    std::string bytes;
    libtorrent::bencode(std::back_inserter(bytes), ct.generate());
    std::string path = folder + name + ".torrent";
    TestSupport::WriteBytes(path, bytes);
    return path;
}

COLORREF PixelAt(GdkPixbuf* pb, int x, int y) {
    const guchar* p =
        gdk_pixbuf_get_pixels(pb) + y * gdk_pixbuf_get_rowstride(pb) + x * gdk_pixbuf_get_n_channels(pb);
    return RGB(p[0], p[1], p[2]);
}

} // namespace

TEST(MainWindowGauges, TorrentWindowsAreGaugesInARow) {
    CWinApp app{L"Trelvanix"};
    app.WriteProfileStringW(L"Configuration", L"Torrents",
                            TestSupport::Wide(TestSupport::MakeTempDir("data")));
    app.WriteProfileInt(L"Connection", L"MinPort", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort", 0);
    app.WriteProfileInt(L"Connection", L"MinPort2", 0);
    app.WriteProfileInt(L"Connection", L"MaxPort2", 0);
    app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
    // One torrent complete on disk (it seeds), one waiting in the queue.
    std::string down = TestSupport::MakeTempDir("down");
    std::string src = TestSupport::MakeTempDir("src");
    std::string seeding = MakeLocalTorrent(down, "seeding.bin", 40000);
    std::string waiting = MakeLocalTorrent(src, "waiting.bin", 40000);
    app.WriteProfileInt(L"Paths", L"ASDMode", 0);
    app.WriteProfileStringW(L"Paths", L"ASDSingle", TestSupport::Wide(down));
    app.WriteProfileInt(L"Torrents", L"MaxActiveTorrent", 1);
    CTorrentAnzeige w;
    ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", WS_POPUP | WS_VISIBLE,
                           CRect(40, 40, 440, 400), nullptr, 0));
    w.SendMessageW(TXM_LOAD_TORRENTS);
    w.AddTorrentFile(TestSupport::Wide(seeding), false);
    w.AddTorrentFile(TestSupport::Wide(waiting), false);
    ASSERT_EQ(w.TorrentListe().Count(), 2u);
    CTorrentDiagramm* a = w.TorrentListe().Windows().front();
    CTorrentDiagramm* b = w.TorrentListe().Windows().back();
    // Their steps set the display states and layouts; the main window places them.
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            return a->m_nDisplayState == 3 && a->CurrentLayout().progress.label == L"Seeding" &&
                   b->m_nDisplayState == 1 && b->GetLayout() == 1 &&
                   b->CurrentLayout().progress.label == L"Queued";
        },
        10000));
    Platform::PumpMessages(300);

    // Full gauges 4 apart, the small layout of a queued torrent centred in
    // the row as high as its tallest gauge.
    CRect ra, rb;
    a->GetWindowRect(&ra);
    b->GetWindowRect(&rb);
    w.ScreenToClient(&ra);
    w.ScreenToClient(&rb);
    EXPECT_EQ(ra, CRect(0, 0, 166, 100));
    EXPECT_EQ(a->GetLayoutWidth(), 166);
    EXPECT_EQ(b->GetLayoutWidth(), 110);
    EXPECT_EQ(b->GetLayoutHeight(), 66);
    EXPECT_EQ(rb.TopLeft(), CPoint(170, 17));

    if (!TestSupport::HaveDisplay()) return;
    // The client area, inside the skinned frame.
    CPoint origin(0, 0);
    w.ClientToScreen(&origin);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), origin.x, origin.y, 360, 300);
    ASSERT_NE(shot, nullptr);
    const std::string path = TestSupport::ScreenshotPath("main-window.png");
    gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
    SCOPED_TRACE("screenshot: " + path);
    // The main window's background, the scheme's (RGB(50, 70, 130) by default).
    const COLORREF background = w.m_crBackground;
    // Inside the rings a gauge; outside the ellipses the main window.
    EXPECT_NE(PixelAt(shot, 10, 50), background) << "the seeding gauge's left ring";
    EXPECT_EQ(PixelAt(shot, 1, 1), background) << "outside the full ellipse";
    EXPECT_NE(PixelAt(shot, 170 + 8, 17 + 32), background) << "the queued gauge's left ring";
    EXPECT_EQ(PixelAt(shot, 170 + 140, 17 + 33), background) << "outside the small ellipse";
    g_object_unref(shot);
    w.DestroyWindow();
}
