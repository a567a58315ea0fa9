// Each dialog that has an icon of its own shows it to the window system
// (window list, task switcher): the program's icon 128, the peer list its
// icon 139. Every dialog is run modally on the X server and the icon is read
// off its window.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>

#include "dialogs/DhtInfoDialog.h"
#include "dialogs/HashTorrentHinzufuegen.h"
#include "dialogs/LokalerDatenbankDlg.h"
#include "dialogs/OptionsDialog.h"
#include "dialogs/PeerDatenbankDlg.h"
#include "dialogs/PeerInfoDialog.h"
#include "dialogs/TorrentDetailDialog.h"
#include "dialogs/TorrentErzeugen.h"
#include "extensions/ExtensionAlertQueue.h"
#include "extensions/TXDBAbfrageSessionPlugin.h"
#include "host/TorrentDiagramm.h"
#include "platform/Dialog.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"
#include "tests/support/WindowIcon.h"

namespace {

// Runs the dialog modally until its window carries the icon (or 30 s have
// passed), then dismisses it; whether the icon came.
bool ModalDialogShowsIcon(CDialog& dialog, int iconId) {
    struct Watch {
        int iconId;
        std::chrono::steady_clock::time_point deadline;
        bool shown = false;
    } watch{iconId, std::chrono::steady_clock::now() + std::chrono::seconds(30)};
    const guint source = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
            auto* w = static_cast<Watch*>(data);
            CDialog* open = Platform::ActiveModalDialog();
            if (!open) return G_SOURCE_CONTINUE;
            w->shown = TestSupport::WindowShowsProgramIcon(open->GetTopWidget(), w->iconId);
            if (!w->shown && std::chrono::steady_clock::now() < w->deadline) return G_SOURCE_CONTINUE;
            Platform::DismissOpenDialogs();
            return G_SOURCE_CONTINUE; // until the dialog has ended
        },
        &watch);
    dialog.DoModal();
    g_source_remove(source);
    return watch.shown;
}

// What some dialogs need around them, made for the case that needs it.
struct SSurroundings {
    std::unique_ptr<libtorrent::session> session;
    std::unique_ptr<CTorrentDiagramm> torrent;

    // A session for the peer query dialog's extension (loopback, nothing started).
    libtorrent::session& Session() {
        if (!session) {
            libtorrent::settings_pack pack;
            pack.set_str(libtorrent::settings_pack::listen_interfaces, "127.0.0.1:0");
            pack.set_bool(libtorrent::settings_pack::enable_dht, false);
            pack.set_bool(libtorrent::settings_pack::enable_lsd, false);
            pack.set_bool(libtorrent::settings_pack::enable_upnp, false);
            pack.set_bool(libtorrent::settings_pack::enable_natpmp, false);
            session = std::make_unique<libtorrent::session>(libtorrent::session_params(pack, {}));
        }
        return *session;
    }
    // A torrent window without a torrent in a session.
    CTorrentDiagramm* Torrent() {
        if (!torrent)
            torrent = std::make_unique<CTorrentDiagramm>(
                TestSupport::Wide(TestSupport::MakeTempDir("torrent")), L"t.torrent", L"", L"Arial", 0);
        return torrent.get();
    }
};

struct DialogCase {
    const char* name;
    int iconId;
    std::function<std::unique_ptr<CDialog>(SSurroundings&)> make;
};

std::ostream& operator<<(std::ostream& os, const DialogCase& c) {
    return os << c.name;
}

const DialogCase kDialogs[] = {
    {"Options", 128,
     [](SSurroundings&) {
         return std::make_unique<TrelvanixOptionen::COptionsDialog>(
             TestSupport::Wide(TestSupport::MakeTempDir("dest")) + L"Destinations.txt");
     }},
    {"AddTorrentHash", 128,
     [](SSurroundings&) { return std::make_unique<CHashTorrentHinzufuegen>(nullptr); }},
    {"MakeTorrent", 128, [](SSurroundings&) { return std::make_unique<CTorrentErzeugen>(nullptr); }},
    {"DhtStatus", 128,
     [](SSurroundings&) { return std::make_unique<TrelvanixDHT::CDhtInfoDialog>(nullptr, nullptr); }},
    {"TorrentDetails", 128,
     [](SSurroundings& s) { return std::make_unique<CTorrentDetailDialog>(s.Torrent(), nullptr); }},
    {"PeerInformation", 139,
     [](SSurroundings&) {
         return std::make_unique<CPeerInfoDialog>(nullptr, nullptr, L"Arial", L"Peers of t.torrent");
     }},
    {"LocalDatabaseQuery", 128,
     [](SSurroundings&) { return std::make_unique<TrelvanixDatenbank::CLokalerDatenbankDlg>(nullptr); }},
    {"PeerDatabaseQuery", 128,
     [](SSurroundings& s) {
         auto plugin = std::make_shared<TrelvanixExtension::STXDBAbfrageSessionPlugin>(
             s.Session(), std::make_shared<TrelvanixExtension::extension_alert_queue>(),
             TrelvanixExtension::db_query_search());
         return std::make_unique<TrelvanixDatenbank::CPeerDatenbankDlg>(plugin, nullptr);
     }},
};

struct DialogIcons : ::testing::TestWithParam<DialogCase> {
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        app.WriteProfileStringW(L"Configuration", L"Torrents",
                                TestSupport::Wide(TestSupport::MakeTempDir("data")));
    }
    CWinApp app{L"Trelvanix"};
    SSurroundings around;
};

} // namespace

TEST_P(DialogIcons, DialogShowsItsIcon) {
    std::unique_ptr<CDialog> dialog = GetParam().make(around);
    EXPECT_TRUE(ModalDialogShowsIcon(*dialog, GetParam().iconId));
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogIcons, ::testing::ValuesIn(kDialogs),
                         [](const ::testing::TestParamInfo<DialogCase>& info) { return info.param.name; });
