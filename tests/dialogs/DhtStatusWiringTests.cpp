// The main window's "DHT Status" entry: with the own DHT node running it
// opens the status dialog over the node, without a node it does nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <gtk/gtk.h>

#include "dht/DHTService.h"
#include "host/TorrentAnzeige.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

namespace {

// The shown top-level window with this title, or null.
GtkWidget* ShownWindow(const char* title) {
    // Only mapped windows count, so a dialog that exists but is not yet on screen gives null; with
    // several matches the last one in the list wins.
    GtkWidget* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next) {
        GtkWidget* w = GTK_WIDGET(l->data);
        const char* t = gtk_window_get_title(GTK_WINDOW(w));
        if (t && std::string(t) == title && gtk_widget_get_mapped(w)) found = w;
    }
    // Only the list is freed; the windows in it are not released here.
    g_list_free(all);
    return found;
}

// The text of the first label below the widget that contains the part.
std::string LabelWith(GtkWidget* widget, const std::string& part) {
    // Searches depth-first: a label answers for itself, and a container asks its children in order
    // and stops at the first non-empty answer; any other widget gives an empty string.
    if (GTK_IS_LABEL(widget)) {
        std::string text = gtk_label_get_text(GTK_LABEL(widget));
        return text.find(part) != std::string::npos ? text : std::string();
    }
    std::string found;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* l = children; l && found.empty(); l = l->next)
            found = LabelWith(GTK_WIDGET(l->data), part);
        g_list_free(children);
    }
    return found;
}

void SaveShot(GtkWidget* top, const std::string& name) {
    // Lays the window out first, so the allocated size used for the image is current.
    gtk_container_check_resize(GTK_CONTAINER(top));
    cairo_surface_t* image = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, gtk_widget_get_allocated_width(top), gtk_widget_get_allocated_height(top));
    cairo_t* cr = cairo_create(image);
    gtk_widget_draw(top, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(image, TestSupport::ScreenshotPath(name).c_str());
    cairo_surface_destroy(image);
}

void Soon(std::function<void()> script) {
    TestSupport::RunFromLoop(std::move(script));
}

} // namespace

TEST(DhtStatusWiring, TheMainMenuEntryOpensTheDialogOnlyWhileTheNodeRuns) {
    if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
    CWinApp app{L"Trelvanix"};
    const std::string dataDir = TestSupport::MakeTempDir("data");
    app.Profile().Open(TestSupport::Wide(TestSupport::MakeTempDir("cfg") + "Trelvanix.reg"),
                       L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    TorrentTestKit::WriteLoopbackProfile(app, dataDir, TestSupport::MakeTempDir("down"));
    app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"");
    CTorrentAnzeige w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 620, 420), nullptr, 0));
    ASSERT_NE(w.DHTService(), nullptr);

    std::string status;
    // Scheduled before the command is sent, so the script runs from the loop while the dialog that
    // the command opens is up, and it dismisses that dialog.
    Soon([&] {
        GtkWidget* dialog = nullptr;
        // Waits up to 30 s for a shown "DHT Status" window with a label containing "DHT tracks",
        // since the label can be filled after the window maps.
        EXPECT_TRUE(Platform::PumpMessagesUntil(
            [&] {
                dialog = ShownWindow("DHT Status");
                status = dialog ? LabelWith(dialog, "DHT tracks") : std::string();
                return !status.empty();
            },
            30000));
        // Drains pending GTK events first, so the screenshot shows the finished drawing.
        Platform::PumpMessagesUntil([] { return !gtk_events_pending(); }, 30000);
        if (dialog) SaveShot(dialog, "dht-status-main-menu.png");
        Platform::DismissOpenDialogs();
    });
    w.SendMessageW(WM_COMMAND, CTorrentAnzeige::IDC_DHT_STATUS, 0);
    // The two spaces before the message follow the status line's layout of stamp, two spaces, then
    // message.
    EXPECT_NE(status.find("  DHT tracks 0 info hashs"), std::string::npos) << status;

    // Without the node (DHT port 0) the entry does nothing.
    app.WriteProfileInt(L"DHT", L"DHTPort", 0);
    // Both appliers run before the check; the second half of the test relies on the service being
    // gone afterwards.
    w.ApplySettings();
    w.ApplySessionSettings();
    ASSERT_EQ(w.DHTService(), nullptr);
    bool opened = false;
    Soon([&] {
        // Checks once, when the loop runs the script, and dismisses anything that did open, so the
        // command cannot stay blocked.
        opened = ShownWindow("DHT Status") != nullptr;
        Platform::DismissOpenDialogs();
    });
    w.SendMessageW(WM_COMMAND, CTorrentAnzeige::IDC_DHT_STATUS, 0);
    // Drains pending events, so the scheduled check has run before opened is read.
    Platform::PumpMessagesUntil([] { return !gtk_events_pending(); }, 30000);
    EXPECT_FALSE(opened);
    w.DestroyWindow();
}
