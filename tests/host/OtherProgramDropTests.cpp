// Files and links dragged from another program onto the main window: a real
// drag between two X clients (tests/support/drag_source.py), driven by real
// pointer input (XTest).
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <gtest/gtest.h>


#include "host/TorrentAnzeige.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "platform/detail/WndWidgets.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TestSupport.h"

void XMoveTo(int rootX, int rootY);
void XButton(int button, bool press);

namespace lt = libtorrent;

namespace {

constexpr int kSourceX = 620, kSourceY = 120;

// A .torrent (bencoded) of one small file.
std::string TorrentBytes(const std::string& folder, const std::string& name, char fill) {
    return TorrentTestKit::OneFileTorrentBytes(folder, name, 20000, fill);
}

std::string FileUri(const std::string& path) {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    std::string s = uri ? uri : "";
    g_free(uri);
    return s;
}

void CountReceived(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint, gpointer data) {
    ++*static_cast<int*>(data);
}

class OtherProgramDrop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "no display";
        if (!g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE)) GTEST_SKIP() << "no /usr/bin/python3";
        sourceDir = TestSupport::MakeTempDir("src");
        downloadDir = TestSupport::MakeTempDir("down");
        TestSupport::WriteLocalProfile(app, TestSupport::MakeTempDir("data"));
        // The download folder is asked for each add; the test answers it.
        app.WriteProfileInt(L"Paths", L"ASDMode", 2);
        answers.emplace(downloadDir);
        ASSERT_TRUE(w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x12EF0000, CRect(100, 100, 500, 300),
                               nullptr, 0));
        ASSERT_NE(w.Session(), nullptr);
        w.ShowWindow(SW_SHOW);
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.IsWindowVisible() && Origin().x == 118; }, 30000));
        client = WndWidgets::Client(&w);
        ASSERT_NE(client, nullptr);
        watch = g_signal_connect_after(client, "drag-data-received", G_CALLBACK(CountReceived), &received);
    }
    void TearDown() override {
        if (!TestSupport::HaveDisplay()) return; // skipped: nothing was started
        XButton(1, false);
        source.Stop();
        if (watch) g_signal_handler_disconnect(client, watch);
        if (w.m_hWnd) w.DestroyWindow();
        answers.reset();
    }
    CPoint Origin() {
        CPoint p(0, 0);
        w.ClientToScreen(&p);
        return p;
    }
    std::string Logged() {
        std::string text;
        for (const CStringW& line : w.RecentLogLines())
            text += TextCodec::EncodeUtf8(line.GetString()) + "\n";
        return text;
    }
    bool SourceSaid(const std::string& prefix) { return !source.LastLine(prefix).empty(); }
    bool PumpUntilSourceSays(const std::string& prefix) {
        return Platform::PumpMessagesUntil([&] { return SourceSaid(prefix); }, 20000);
    }

    // Starts the other program offering the bytes, presses on it, drags
    // onto the main window's client area and waits for the window to have
    // seen the data; accepted: the other program got an action back.
    void DragOnto(const std::string& target, const std::string& bytes, bool accepted) {
        ASSERT_TRUE(source.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/tests/support/drag_source.py",
                                  std::to_string(kSourceX), std::to_string(kSourceY), target, bytes}));
        ASSERT_TRUE(PumpUntilSourceSays("ready")) << source.Output();
        // Pressed on the source, moved past the drag threshold.
        int x = kSourceX + 40, y = kSourceY + 40;
        XMoveTo(x, y);
        XButton(1, true);
        for (int i = 0; i < 60 && !SourceSaid("begin"); ++i) {
            x -= 2;
            XMoveTo(x, y);
            Platform::PumpMessages(20);
        }
        ASSERT_TRUE(PumpUntilSourceSays("begin")) << source.Output();
        // Across to the client area, a step at a time.
        const CPoint origin = Origin();
        const CPoint to(origin.x + 150, origin.y + 60);
        for (int i = 1; i <= 20; ++i) {
            XMoveTo(x + (to.x - x) * i / 20, y + (to.y - y) * i / 20);
            Platform::PumpMessages(20);
        }
        // The window asks for the data while the drag moves over it and
        // answers with its effect.
        ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return received > 0; }, 20000)) << source.Output();
        if (accepted) {
            ASSERT_TRUE(Platform::PumpMessagesUntil(
                [&] {
                    const std::string line = source.LastLine("action ");
                    return !line.empty() && line != "action 0";
                },
                20000))
                << source.Output();
        }
        XButton(1, false);
    }

    CWinApp app{L"Trelvanix"};
    std::optional<TestSupport::CAnsweredQuestions> answers;
    CTorrentAnzeige w;
    GtkWidget* client = nullptr;
    gulong watch = 0;
    int received = 0;
    std::string sourceDir, downloadDir;
    TestSupport::CChildProcess source;
};

} // namespace

TEST_F(OtherProgramDrop, TorrentFilesOfAnyCaseAreAdded) {
    TestSupport::WriteBytes(sourceDir + "a.torrent", TorrentBytes(sourceDir, "one.bin", 'a'));
    TestSupport::WriteBytes(sourceDir + "b.TORRENT", TorrentBytes(sourceDir, "two.bin", 'b'));
    DragOnto("text/uri-list",
             FileUri(sourceDir + "a.torrent") + "\r\n" + FileUri(sourceDir + "b.TORRENT") + "\r\n", true);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.TorrentListe().Count() == 2; }, 30000))
        << source.Output();
    EXPECT_TRUE(PumpUntilSourceSays("end"));
    EXPECT_TRUE(source.LastLine("failed").empty()) << source.Output();
    // For a look: the window with the two new gauges.
    CRect r;
    w.GetWindowRect(&r);
    w.Invalidate();
    w.UpdateWindow();
    Platform::PumpMessagesUntil([] { return Platform::QueuedMessageCount() == 0; }, 30000);
    if (GdkPixbuf* shot =
            gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.left, r.top, r.Width(), r.Height())) {
        gdk_pixbuf_save(shot, TestSupport::ScreenshotPath("dropped-torrents.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
    }
}

TEST_F(OtherProgramDrop, AMagnetLinkAsTextOpensItsTorrentWindow) {
    const std::string hash = "0123456789abcdef0123456789abcdef01234567";
    DragOnto("text/plain", "magnet:?xt=urn:btih:" + hash + "&dn=dragged", true);
    ASSERT_TRUE(Platform::PumpMessagesUntil([&] { return w.TorrentListe().Count() == 1; }, 30000))
        << source.Output();
    EXPECT_TRUE(PumpUntilSourceSays("end"));
}

// A dragged web link is handed on as it is: the download of it starts (and
// fails here, no server listens) under the very address that was dragged.
TEST_F(OtherProgramDrop, AWebLinkIsDownloadedUnderItsOwnAddress) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(TestSupport::FreePort()) + "/get?name=a%20b.torrent&x=1";
    DragOnto("_NETSCAPE_URL", url + "\nThe title", true);
    const CStringW expected = TestSupport::Wide(url) + L" download failed (no server connection)";
    ASSERT_TRUE(Platform::PumpMessagesUntil(
        [&] {
            // Each line after its time stamp.
            for (const CStringW& line : w.RecentLogLines())
                if (line.GetLength() > expected.GetLength() && line.Right(expected.GetLength() + 2) ==
                                                                   L"  " + expected)
                    return true;
            return false;
        },
        30000))
        << source.Output() << Logged();
    EXPECT_EQ(w.TorrentListe().Count(), 0u);
}

// What is not all .torrent files or one usable link is refused: the other
// program learns the drag failed, and nothing is added or taken up in the log.
TEST_F(OtherProgramDrop, OtherDataIsRefused) {
    TestSupport::WriteBytes(sourceDir + "a.torrent", TorrentBytes(sourceDir, "one.bin", 'a'));
    TestSupport::WriteBytes(sourceDir + "notes.txt", "notes");
    struct Case {
        const char* target;
        std::string bytes;
    } cases[] = {
        {"text/uri-list", FileUri(sourceDir + "a.torrent") + "\r\n" + FileUri(sourceDir + "notes.txt") + "\r\n"},
        {"text/plain", "javascript:x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        received = 0;
        DragOnto(c.target, c.bytes, false);
        ASSERT_TRUE(PumpUntilSourceSays("failed")) << source.Output();
        Platform::PumpMessagesUntil([] { return Platform::QueuedMessageCount() == 0; }, 30000);
        EXPECT_EQ(w.TorrentListe().Count(), 0u);
        for (const CStringW& line : w.RecentLogLines())
            EXPECT_TRUE(line.Find(L"javascript") < 0 && line.Find(L".torrent") < 0) << line.GetString();
        source.Stop();
    }
}
