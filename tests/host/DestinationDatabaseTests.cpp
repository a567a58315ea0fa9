// The save-folder browser with the database on: what the private test
// server knows of the torrent appears under "Database"; a torrent it does
// not know reads "Not found"; a server that went away is logged and the
// file's own details stay; a lookup stalled by a table lock outlives its
// browser without harm; the close does not wait for a lookup that a stalled
// server holds.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include "database/DatenbankVerbindung.h"
#include "host/DestinationBrowser.h"
#include "host/DestinationLookup.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"
#include "platform/CommonDialogs.h"
#include "platform/Messages.h"
#include "platform/TextCodec.h"
#include "platform/Time.h"
#include "platform/WinApp.h"
#include "tests/database/TestDatabase.h"
#include "tests/host/BrowserTestSetUp.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;
using TestSupport::Wide;

namespace {

// A .torrent of two small files.
std::string MakeTorrentBytes(const std::string& folder) {
    std::filesystem::create_directories(folder + "content/sub");
    TestSupport::WriteBytes(folder + "content/one.bin", std::string(40000, 'a'));
    TestSupport::WriteBytes(folder + "content/sub/two.bin", std::string(30000, 'b'));
    lt::file_storage fs;
    lt::add_files(fs, folder + "content");
    lt::create_torrent ct(fs, 16384);
    ct.add_tracker("http://127.0.0.1:9/announce");
    lt::set_piece_hashes(ct, folder);
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), ct.generate());
    return std::string(out.begin(), out.end());
}

std::string HashOf(const std::string& bytes) {
    const lt::torrent_info ti(bytes, lt::from_span);
    const lt::sha1_hash h = ProgramInfoHash(ti.info_hashes());
    return InfoHashHex(reinterpret_cast<const unsigned char*>(h.data()));
}

// The children of an item, one text per line.
std::wstring ChildTexts(CTreeCtrl& tree, HTREEITEM parent) {
    std::wstring out;
    for (HTREEITEM i = tree.GetChildItem(parent); i; i = tree.GetNextSiblingItem(i))
        out += std::wstring(tree.GetItemText(i).GetString()) + L"\n";
    return out;
}

bool WaitFor(const std::function<bool()>& done) {
    return Platform::PumpMessagesUntil(done, 30000);
}

struct DestinationDatabaseFixture : TestDatabase::DatabaseTest, SBrowserTestSetUp {
    std::unique_ptr<CWinApp> app;
    std::string bytes, hash;
    std::unique_ptr<CTorrentAnzeige> window;
    std::thread alter; // a schema change queued behind the raw connection's transaction

    void SetUp() override {
        TestDatabase::DatabaseTest::SetUp();
        if (IsSkipped() || HasFailure()) return;
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        app = std::make_unique<CWinApp>(L"Trelvanix");
        PrepareBrowser(*app);
        UseDatabase(TestDatabase::Port());
        bytes = MakeTorrentBytes(sourceDir);
        hash = HashOf(bytes);
    }
    void TearDown() override {
        ReleaseBrowser();
        if (window && window->m_hWnd) window->SendMessageW(WM_CLOSE);
        window.reset();
        if (raw) raw->Exec("COMMIT");
        if (alter.joinable()) alter.join();
    }
    void UseDatabase(int port) {
        app->WriteProfileInt(L"Database", L"Use Database", 1);
        app->WriteProfileInt(L"Database", L"Torrents Via Database", 0);
        app->WriteProfileStringW(L"Database", L"Database URL", TestDatabase::Host());
        app->WriteProfileInt(L"Database", L"Database Port", port);
        app->WriteProfileStringW(L"Database", L"Database User", TestDatabase::User());
        app->WriteProfileStringW(L"Database", L"Database Password", TestDatabase::Password());
    }
    // The program's connections go through a relay
    // (tests/support/peers/tcp_relay.py) that a test can cut or stall.
    void UseDatabaseThroughRelay(TestSupport::CChildProcess& relay) {
        ASSERT_TRUE(relay.Start({"/usr/bin/python3", TestSupport::SourceDir() + "/tests/support/peers/tcp_relay.py",
                                 TextCodec::EncodeUtf8(TestDatabase::Host().GetString()),
                                 std::to_string(TestDatabase::Port())}));
        std::string line;
        ASSERT_TRUE(relay.WaitForLine("PORT ", 20000, &line));
        UseDatabase(std::stoi(line.substr(5)));
    }
    void Open() {
        window = std::make_unique<CTorrentAnzeige>();
        ASSERT_TRUE(window->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000,
                                     CRect(200, 100, 1000, 700), nullptr, 0));
        ASSERT_NE(window->DatabaseLink(), nullptr);
        // The start's load of the stored torrents, done before the test
        // holds the table.
        window->SendMessageW(TXM_LOAD_TORRENTS);
    }
    bool Add() { return AddTorrentBytes(*window, bytes); }
    bool Logged(const std::wstring& part) const {
        for (const CStringW& line : window->RecentLogLines())
            if (line.str().find(part) != std::wstring::npos) return true;
        return false;
    }
    // The browser's "Database" item (under the root).
    static HTREEITEM DatabaseItem(CTreeCtrl& tree) {
        for (HTREEITEM i = tree.GetChildItem(tree.GetRootItem()); i; i = tree.GetNextSiblingItem(i))
            if (tree.GetItemText(i) == L"Database") return i;
        return nullptr;
    }
    // Opens the browser and reads, once the lookup has answered, the
    // "Database" item's children and image and the root's children.
    void Browse(std::wstring& database, int& image, std::wstring& top) {
        script = [&](CDestinationBrowser& b) {
            auto* tree = static_cast<CTreeCtrl*>(b.GetDlgItem(10000));
            ASSERT_NE(tree, nullptr);
            HTREEITEM item = DatabaseItem(*tree);
            ASSERT_NE(item, nullptr);
            ASSERT_TRUE(WaitFor([&] { return b.LookupDone(); }));
            database = ChildTexts(*tree, item);
            image = tree->GetItemImage(item);
            top = ChildTexts(*tree, tree->GetRootItem());
        };
        EXPECT_FALSE(Add()); // cancelled
    }
};

} // namespace

TEST_F(DestinationDatabaseFixture, AStoredTorrentsDetailsAppearUnderDatabase) {
    ASSERT_TRUE(raw->Exec("INSERT torrent_data SET info_hash='" + hash +
                          "', end_time='2024-03-05 14:07:09', destination=" + raw->Quote("/srv/M\xc3\xbcsik/x") +
                          ", name=" + raw->Quote("Stored <b>name</b>")))
        << raw->Error();
    Open();
    std::wstring database, top;
    int image = -1;
    Browse(database, image, top);
    const CStringW finished = COleDateTime(2024, 3, 5, 14, 7, 9).Format(L"%#c");
    EXPECT_EQ(database, L"Last finished: " + std::wstring(finished.GetString()) +
                            L"\nSaved to: /srv/M\u00fcsik/x\nName: Stored <b>name</b>\n");
    EXPECT_EQ(image, kImageRemark);
    // "Database" sits between the torrent's details and "Save to: ".
    EXPECT_NE(top.find(L"\nDatabase\nSave to: "), std::wstring::npos) << TextCodec::EncodeUtf8(top);
}

TEST_F(DestinationDatabaseFixture, AnUnknownTorrentOrALostServerLeaveTheFilesDetails) {
    struct Case {
        const char* name;
        bool cutServer;
        const wchar_t* database; // the "Database" item's children
        bool logged;             // a "DB error: " line in the main log
    };
    const Case cases[] = {
        {"no row", false, L"Not found\n", false},
        {"server gone", true, L"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::CChildProcess relay;
        if (c.cutServer) ASSERT_NO_FATAL_FAILURE(UseDatabaseThroughRelay(relay));
        Open();
        if (c.cutServer) {
            ASSERT_TRUE(relay.WriteLine("cut"));
            ASSERT_TRUE(relay.WaitForLine("CUT", 20000));
        }
        std::wstring database, top;
        int image = -1;
        Browse(database, image, top);
        EXPECT_EQ(database, c.database);
        EXPECT_EQ(image, kImageDatabase);
        for (const wchar_t* line : {L"Files (", L"Trackers (1)\n", L"Save to: "})
            EXPECT_NE(top.find(line), std::wstring::npos) << TextCodec::EncodeUtf8(top);
        if (c.logged)
            EXPECT_TRUE(WaitFor([&] { return Logged(L"DB error: "); }));
        else
            EXPECT_FALSE(Logged(L"DB error: "));
        window->SendMessageW(WM_CLOSE);
        window.reset();
        UseDatabase(TestDatabase::Port());
    }
}

TEST_F(DestinationDatabaseFixture, ALookupStalledByATableLockOutlivesItsBrowser) {
    ASSERT_TRUE(raw->Exec("INSERT torrent_data SET info_hash='" + hash + "', name='stalled'")) << raw->Error();
    Open();
    // The raw connection's open transaction holds the table; a schema change
    // waits for it, and every later statement on the table waits behind
    // the schema change.
    ASSERT_TRUE(raw->Exec("START TRANSACTION")) << raw->Error();
    ASSERT_TRUE(raw->Value("SELECT COUNT(*) FROM torrent_data").has_value()) << raw->Error();
    alter = std::thread([] {
        TestDatabase::CRawConnection other;
        if (other.Connected()) other.Exec("ALTER TABLE torrent_data COMMENT=''");
    });
    TestDatabase::CRawConnection observer;
    ASSERT_TRUE(observer.Connected()) << observer.Error();
    auto waiting = [&](const char* statement) {
        return observer.Value(std::string("SELECT COUNT(*) FROM information_schema.processlist WHERE "
                                          "state LIKE 'Waiting for table metadata lock' AND info LIKE '") +
                              statement + "%'") == "1";
    };
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return waiting("ALTER TABLE"); }));
    bool sawStall = false, answered = true;
    script = [&](CDestinationBrowser& b) {
        // The lookup waits for the table; the user closes the browser.
        sawStall = WaitFor([&] { return waiting("SELECT id FROM torrent_data"); });
        answered = b.LookupDone();
    };
    EXPECT_FALSE(Add());
    EXPECT_TRUE(sawStall);
    EXPECT_FALSE(answered);
    // The table comes free; the lookup ends and its answer finds no browser.
    ASSERT_TRUE(raw->Exec("COMMIT")) << raw->Error();
    alter.join();
    ASSERT_TRUE(TestSupport::WaitUntil([&] { return !waiting("SELECT id FROM torrent_data"); }));
    // A second browser on the same link gets its answer.
    std::wstring database, top;
    int image = -1;
    Browse(database, image, top);
    EXPECT_NE(database.find(L"Name: stalled\n"), std::wstring::npos) << TextCodec::EncodeUtf8(database);
    EXPECT_FALSE(Logged(L"DB error: "));
}

// The server takes no new connections (the relay holds them without a
// byte) while the browser's lookup waits for its greeting; the program's own
// link goes on. The user cancels the browser and closes the window, which
// has nothing to save: the close interrupts the lookup and ends within the
// lookups' end wait and a few seconds, not at the client library's own
// connect time-out; the interrupted lookup logs nothing.
TEST_F(DestinationDatabaseFixture, TheCloseEndsALookupThatAStalledServerHolds) {
    constexpr auto kBound = CDestinationLookups::kEndWait + std::chrono::seconds(5);
    static_assert(kBound < std::chrono::seconds(CDatenbankVerbindung::kConnectTimeout));
    TestSupport::CChildProcess relay;
    ASSERT_NO_FATAL_FAILURE(UseDatabaseThroughRelay(relay));
    Open();
    ASSERT_TRUE(relay.WriteLine("stall-new"));
    ASSERT_TRUE(relay.WaitForLine("STALLED", 20000));
    bool held = false, answered = true;
    script = [&](CDestinationBrowser& b) {
        held = relay.WaitForLine("HELD", 30000);
        answered = b.LookupDone();
    };
    EXPECT_FALSE(Add());
    ASSERT_TRUE(held) << relay.Output();
    EXPECT_FALSE(answered);
    const auto closing = std::chrono::steady_clock::now();
    window->SendMessageW(WM_CLOSE);
    const auto took = std::chrono::steady_clock::now() - closing;
    EXPECT_LT(took, kBound) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_FALSE(Logged(L"DB error: "));
}

namespace {

// Records the messages a window gets from WM_APP on.
class CMessageRecorder : public CWnd {
public:
    std::vector<UINT> messages;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message >= WM_APP) messages.push_back(message);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

} // namespace

// With a client library whose waits cannot be interrupted (MySQL's own: the
// interruption does nothing), the end of the lookups does not wait out the
// lookup's time-outs: it returns while the lookup still waits. The lookup,
// ending later, posts neither its result nor its failure.
TEST_F(DestinationDatabaseFixture, TheEndDoesNotWaitForALookupThatCannotBeInterrupted) {
    struct SGate {
        std::mutex mutex;
        std::condition_variable changed;
        bool waiting = false, released = false, gone = false;
    };
    // Goes with the last copy of the lookup function: the thread that ran
    // it has ended.
    struct SGone {
        std::shared_ptr<SGate> gate;
        ~SGone() {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->gone = true;
            gate->changed.notify_all();
        }
    };
    auto gate = std::make_shared<SGate>();
    auto gone = std::make_shared<SGone>();
    gone->gate = gate;
    constexpr UINT kResult = WM_APP + 1, kMarker = WM_APP + 2;
    CMessageRecorder recorder;
    ASSERT_TRUE(recorder.CreateEx(0, L"R", L"R", 0, CRect(0, 0, 10, 10), nullptr, 0));
    {
        CDestinationLookups lookups([gate, gone](const SDestinationLookupServer&, const std::string&,
                                                 CStringW& failure) {
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->waiting = true;
            gate->changed.notify_all();
            gate->changed.wait(lock, [&] { return gate->released; });
            failure = L"DB error: the library's own time-out";
            return SDestinationLookupResult{};
        });
        gone.reset();
        lookups.Start({}, hash, recorder.m_hWnd, kResult, recorder.m_hWnd);
        {
            std::unique_lock<std::mutex> lock(gate->mutex);
            ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->waiting; }));
        }
        auto ended = std::async(std::launch::async, [&] { lookups.EndAll(); });
        const bool returned = ended.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->released = true; // the lookup's own time-out, say
            gate->changed.notify_all();
        }
        ended.get();
        EXPECT_TRUE(returned) << "the end waited for the lookup";
    }
    {
        std::unique_lock<std::mutex> lock(gate->mutex);
        ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->gone; }));
    }
    // Whatever the lookup posted is queued before the marker.
    recorder.PostMessageW(kMarker, 0, 0);
    ASSERT_TRUE(WaitFor([&] { return !recorder.messages.empty() && recorder.messages.back() == kMarker; }));
    EXPECT_EQ(recorder.messages, std::vector<UINT>{kMarker});
    recorder.DestroyWindow();
}

