// Adding .torrent files to a main window with a session (no peers needed):
// what an add stores in the data folder, and what a failed or cancelled add
// takes away again.
#include <filesystem>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>

#include <libtorrent/torrent_info.hpp>

#include "app/Conversion.h"
#include "host/TorrentAnzeige.h"
#include "host/TorrentDiagramm.h"
#include "platform/CommonDialogs.h"
#include "platform/IniFile.h"
#include "platform/TextCodec.h"
#include "platform/WinApp.h"
#include "tests/host/TorrentTestKit.h"
#include "tests/support/TestSupport.h"

namespace lt = libtorrent;

namespace {

// A .torrent (bencoded) of one small file of its own content.
std::string MakeTorrentBytes(const std::string& folder, const std::string& name, char fill) {
    return TorrentTestKit::OneFileTorrentBytes(folder, name, 40000, fill);
}

std::string HashHex(const std::string& torrentBytes) {
    lt::torrent_info ti(torrentBytes, lt::from_span);
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    for (unsigned char c : ti.info_hashes().v1) {
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    return hex;
}

struct AddTorrentFixture : ::testing::Test {
    CWinApp app{L"Trelvanix"};
    std::string dataDir, downloadDir, sourceDir;
    std::unique_ptr<CTorrentAnzeige> window;
    std::optional<TestSupport::CAnsweredQuestions> answers;

    void SetUp() override {
        dataDir = TestSupport::MakeTempDir("data");
        downloadDir = TestSupport::MakeTempDir("down");
        sourceDir = TestSupport::MakeTempDir("src");
        TestSupport::WriteLocalProfile(app, dataDir);
        // The folder is asked for every time; the tests answer it.
        app.WriteProfileInt(L"Paths", L"ASDMode", 2);
        answers.emplace(downloadDir);
        window = std::make_unique<CTorrentAnzeige>();
        ASSERT_TRUE(window->CreateEx(0, L"TrelvanixMainWindow", L"Trelvanix", 0x02CF0000,
                                     CRect(20, 20, 620, 420), nullptr, 0));
        ASSERT_NE(window->Session(), nullptr);
    }
    void TearDown() override {
        if (window && window->m_hWnd) window->DestroyWindow();
        window.reset();
        answers.reset();
    }
    std::wstring MainLog() {
        std::string b = TestSupport::ReadBytes(dataDir + "Trelvanix.log.txt");
        return b.size() >= 2 ? TextCodec::DecodeUtf16Le(b.substr(2)) : L"";
    }
    bool QueueHas(const std::string& hash) {
        CIniFile queue;
        return queue.Load(TestSupport::Wide(dataDir + "TorrentQueue.txt")) &&
               queue.HasSection(TestSupport::Wide(hash));
    }
    // Writes bytes as <sourceDir>/<sub>/<name> and adds that file.
    bool AddAs(const std::string& sub, const std::string& name, const std::string& bytes) {
        std::filesystem::create_directories(sourceDir + sub);
        TestSupport::WriteBytes(sourceDir + sub + "/" + name, bytes);
        return window->AddTorrentFile(TestSupport::Wide(sourceDir + sub + "/" + name), false);
    }
};

} // namespace

// A failure that only the add's last safety net catches is still a failure.
TEST_F(AddTorrentFixture, AnUnexpectedFailureIsReportedAsFailure) {
    Platform::SetMessageBoxHook(
        [](const CStringW&, const CStringW&, UINT) -> int { throw std::runtime_error("no message box"); });
    EXPECT_FALSE(window->AddTorrentFile(L"/no/such/file.torrent", false));
    EXPECT_NE(MainLog().find(L"Fatal Error: Add torrent from file"), std::wstring::npos) << MainLog();
    EXPECT_EQ(window->TorrentListe().Count(), 0u);
}

// A second .torrent file of the same name: a different torrent is stored
// beside the first under a free name; an add that is given up (folder
// dialog cancelled, file not decodable) removes only what it created itself,
// never the first torrent's copy, resume data or queue section.
TEST_F(AddTorrentFixture, SameFileNameKeepsTheFirstTorrentsStoredData) {
    const std::string first = MakeTorrentBytes(sourceDir, "one.bin", 'a');
    const std::string other = MakeTorrentBytes(sourceDir, "two.bin", 'b');
    const std::string firstHash = HashHex(first);
    ASSERT_TRUE(AddAs("a", "movie.torrent", first));
    ASSERT_EQ(TestSupport::ReadBytes(dataDir + "movie.torrent"), first);
    ASSERT_TRUE(QueueHas(firstHash));
    const std::string resume = dataDir + firstHash + ".ResumeData";
    TestSupport::WriteBytes(resume, "d4:test1:xe");

    struct SCase {
        const char* what;
        std::string bytes;
        bool answer; // the folder dialog's answer
        bool added;
    };
    const SCase cases[] = {
        {"other torrent, dialog cancelled", other, false, false},
        {"same torrent again, dialog cancelled", first, false, false},
        {"not decodable", "d4:infod6:lengthi5e", true, false},
        {"other torrent, accepted", other, true, true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.what);
        Platform::SetFolderHook([&](const CStringW&, const CStringW&, CStringW& chosen) {
            chosen = TestSupport::Wide(downloadDir);
            return c.answer;
        });
        EXPECT_EQ(AddAs("b", "movie.torrent", c.bytes), c.added);
        EXPECT_EQ(TestSupport::ReadBytes(dataDir + "movie.torrent"), first);
        EXPECT_EQ(TestSupport::ReadBytes(resume), "d4:test1:xe");
        EXPECT_TRUE(QueueHas(firstHash));
        EXPECT_EQ(std::filesystem::exists(dataDir + "movie (2).torrent"), c.added);
        EXPECT_EQ(window->TorrentListe().Count(), c.added ? 2u : 1u);
    }
    // The second torrent lives under its own name.
    EXPECT_EQ(TestSupport::ReadBytes(dataDir + "movie (2).torrent"), other);
    EXPECT_TRUE(QueueHas(HashHex(other)));
    EXPECT_EQ(window->TorrentListe().Windows().back()->GetFileName(), L"movie (2).torrent");
    EXPECT_FALSE(std::filesystem::exists(dataDir + "movie (3).torrent"));
}

// Names with bidirectional formatting characters, with which a name shows
// other text than it holds: a .torrent file named "invoice", U+202E,
// "fdp.sh.torrent" (shown as "invoicehs.pdf.torrent"), whose torrent is
// named "invoice", U+2067, "fdp.sh" (the engine drops the overrides and
// marks from a torrent's names itself, not the isolates U+2066..U+2069 nor
// U+061C). The folder chooser's title and the window's title show the name
// without them; the copy in the data folder and the file on the disk have
// '-' in their place.
TEST_F(AddTorrentFixture, NamesShowWhatTheyHold) {
    CStringW askedTitle;
    Platform::SetFolderHook([&](const CStringW& title, const CStringW&, CStringW& chosen) {
        askedTitle = title;
        chosen = TestSupport::Wide(downloadDir);
        return true;
    });
    ASSERT_TRUE(
        AddAs("a", "invoice\u202Efdp.sh.torrent", MakeTorrentBytes(sourceDir, "invoice\u2067fdp.sh", 'a')));
    ASSERT_EQ(window->TorrentListe().Count(), 1u);
    CTorrentDiagramm* added = window->TorrentListe().Windows().front();
    EXPECT_EQ(WideToUtf8(askedTitle), "invoicefdp.sh");
    EXPECT_EQ(WideToUtf8(added->GetTitle()), downloadDir + "invoicefdp.sh");
    EXPECT_EQ(WideToUtf8(added->GetFileName()), "invoice-fdp.sh.torrent");
    EXPECT_TRUE(std::filesystem::exists(dataDir + "invoice-fdp.sh.torrent"));
    EXPECT_EQ(added->m_Handle.torrent_file()->files().file_path(lt::file_index_t(0)), "invoice-fdp.sh");
}

// While the save folder is asked for, the new torrent's window already
// stands in the main window, laid out with the others; a cancel takes it
// away again.
TEST_F(AddTorrentFixture, TheNewWindowIsShownWhileTheFolderIsAskedFor) {
    ASSERT_TRUE(AddAs("a", "first.torrent", MakeTorrentBytes(sourceDir, "one.bin", 'a')));
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer ? "accepted" : "cancelled");
        size_t listedWhileAsked = 0;
        std::vector<CRect> placesWhileAsked;
        Platform::SetFolderHook([&](const CStringW&, const CStringW&, CStringW& chosen) {
            listedWhileAsked = window->TorrentListe().Count();
            for (CTorrentDiagramm* t : window->TorrentListe().Windows()) {
                CRect r;
                t->GetWindowRect(&r);
                window->ScreenToClient(&r);
                placesWhileAsked.push_back(r);
            }
            chosen = TestSupport::Wide(downloadDir);
            return answer;
        });
        const std::string name = answer ? "second.torrent" : "dropped.torrent";
        EXPECT_EQ(AddAs("b", name, MakeTorrentBytes(sourceDir, name + ".bin", 'b')), answer);
        EXPECT_EQ(listedWhileAsked, 2u);
        ASSERT_EQ(placesWhileAsked.size(), 2u);
        // Laid out beside the first one, inside the client area.
        CRect client;
        window->GetClientRect(&client);
        const CRect& added = placesWhileAsked[1];
        EXPECT_GE(added.left, 0);
        EXPECT_GE(added.top, 0);
        EXPECT_LE(added.right, client.right);
        EXPECT_FALSE(CRect().IntersectRect(placesWhileAsked[0], added)) << "overlaps the first window";
        EXPECT_EQ(window->TorrentListe().Count(), answer ? 2u : 1u);
    }
}

// The next start trusts the resume data only when every torrent was saved.
TEST_F(AddTorrentFixture, AFailedSaveAtCloseLeavesTheShutdownIncomplete) {
    ASSERT_TRUE(AddAs("a", "movie.torrent", MakeTorrentBytes(sourceDir, "one.bin", 'a')));
    // The queue file cannot be replaced: a folder stands in its place.
    std::filesystem::remove(dataDir + "TorrentQueue.txt");
    std::filesystem::create_directory(dataDir + "TorrentQueue.txt");
    window->SendMessageW(WM_CLOSE);
    EXPECT_NE(MainLog().find(L"Not every torrent could be saved"), std::wstring::npos) << MainLog();
    EXPECT_FALSE(window->ClosedCleanly());
    window.reset();
    EXPECT_EQ(app.GetProfileIntW(L"Configuration", L"Complete Shutdown", 9), 0u);
}
