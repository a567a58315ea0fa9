// The main window's "Options" command: OK re-applies the settings to the
// running session, Cancel changes nothing, and only one dialog runs at a time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libtorrent/session.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "dht/DHTService.h"
#include "dialogs/OptionValues.h"
#include "host/TorrentAnzeige.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixOptionen;
using TestSupport::Wide;

namespace {

// A main window whose options dialog is played by the test: it edits the
// values as the pages would and answers OK or Cancel.
class COptionsTestWindow : public CTorrentAnzeige {
public:
    // Called in place of the real dialog with the destination list's path; its return value is
    // what the window sees as the dialog's result.
    std::function<INT_PTR(const CStringW&)> dialog;
    // Counts calls; the tests expect exactly one per command.
    int runs = 0;

protected:
    INT_PTR RunOptionsDialog(const CStringW& listFile) override {
        ++runs;
        // The tray's "Options" while the dialog is open is ignored.
        SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS, 0);
        return dialog(listFile);
    }
};

struct OptionsWiring : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dataDir;
    std::string regFile;
    // The torrent data directory, which also holds the log and the destination list, points into a
    // fresh temporary directory. The DHT gets a free port, so the session can start in parallel
    // runs.
    void SetUp() override {
        dataDir = TestSupport::MakeTempDir("data");
        regFile = TestSupport::MakeTempDir("cfg") + "Trelvanix.reg";
        app.Profile().Open(Wide(regFile), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        app.WriteProfileStringW(L"Configuration", L"Torrents", Wide(dataDir));
        app.WriteProfileStringW(L"Proxy", L"PeerProxyType", L"none");
        app.WriteProfileInt(L"Connection", L"MinPort", 0);
        app.WriteProfileInt(L"Connection", L"MaxPort", 0);
        app.WriteProfileInt(L"DHT", L"DHTPort", TestSupport::FreePort());
        app.WriteProfileStringW(L"DHT", L"DHT Bootstrap", L"127.0.0.1:9");
    }
    std::wstring Log() {
        std::string b = TestSupport::ReadBytes(dataDir + "Trelvanix.log.txt");
        // The first two bytes are skipped before decoding UTF-16LE. A file with fewer than two
        // bytes gives an empty log.
        return b.size() >= 2 ? TextCodec::DecodeUtf16Le(b.substr(2)) : L"";
    }
};

// A blocking connect to the loopback address; success means something is listening on the port.
bool TcpConnects(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

} // namespace

TEST_F(OptionsWiring, OkAppliesTheNewValuesToTheRunningSession) {
    COptionsTestWindow w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    ASSERT_NE(w.Session(), nullptr) << TextCodec::EncodeUtf8(Log());
    ASSERT_NE(w.DHTService(), nullptr);
    const int listenPort = TestSupport::FreePort();
    int dhtPort = TestSupport::FreePort();
    // The listen and DHT ports must differ, since both are expected to bind.
    while (dhtPort == listenPort)
        dhtPort = TestSupport::FreePort();
    ASSERT_GT(listenPort, 0);

    w.dialog = [&](const CStringW& listFile) {
        EXPECT_EQ(listFile, Wide(dataDir + "Destinations.txt"));
        SOptionValues v;
        CStringW problem;
        // Loads the stored values, changes them as the pages would, and saves them, just as a real
        // dialog does before answering OK.
        v.Load(app, listFile, false, problem);
        v.connection.minPort = v.connection.maxPort = listenPort;
        v.connection.lsd = 1;
        v.connection.halfOpen = 9; // read once per run
        v.connection.uploadRate = 100;
        v.torrents.activeTorrents = 7;
        v.dht.port = dhtPort;
        v.dht.bootstrap = L"127.0.0.1:9";
        EXPECT_TRUE(v.Save(app, listFile, L"Connection", problem)) << problem.GetString();
        return INT_PTR(IDOK);
    };
    // Returns only after the dialog result has been handled, so the session can be checked right
    // away.
    w.SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS, 0);
    EXPECT_EQ(w.runs, 1);
    EXPECT_FALSE(w.IsOptionsDialogOpen());

    EXPECT_EQ(w.Session()->listen_port(), listenPort);
    EXPECT_TRUE(TcpConnects(listenPort));
    EXPECT_EQ(ntohs(w.DHTService()->GetBindAddress().sin_port), dhtPort);
    const lt::settings_pack s = w.Session()->get_settings();
    EXPECT_TRUE(s.get_bool(lt::settings_pack::enable_lsd));
    EXPECT_EQ(s.get_int(lt::settings_pack::active_limit), 7);
    EXPECT_EQ(s.get_int(lt::settings_pack::active_downloads), 7);
    EXPECT_EQ(s.get_int(lt::settings_pack::active_seeds), 4);
    // 100 * 1024 = 102400, less 3072, is 99328.
    EXPECT_EQ(w.TorrentDefaults().nSessionUploadLimit, 102400 - 3072);
    w.DestroyWindow();
}

TEST_F(OptionsWiring, CancelChangesNothing) {
    COptionsTestWindow w;
    ASSERT_TRUE(
        w.CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000, CRect(20, 20, 420, 220), nullptr, 0));
    ASSERT_NE(w.Session(), nullptr) << TextCodec::EncodeUtf8(Log());
    const std::string before = TestSupport::ReadBytes(regFile);
    const int port = w.Session()->listen_port();
    w.dialog = [&](const CStringW&) { return INT_PTR(IDCANCEL); };
    w.SendMessageW(WM_SYSCOMMAND, IDM_OPTIONS | 0x5, 0); // the low four bits do not matter
    EXPECT_EQ(w.runs, 1);
    // The profile file must be byte for byte the same, so Cancel wrote nothing.
    EXPECT_EQ(TestSupport::ReadBytes(regFile), before);
    EXPECT_EQ(w.Session()->listen_port(), port);
    w.DestroyWindow();
}
