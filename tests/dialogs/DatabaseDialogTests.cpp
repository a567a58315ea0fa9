// The two database search dialogs on the X server, driven by real clicks
// and keys: the local one against the private MariaDB server, the peer one
// through two loopback sessions with the query extension. Stored and remote
// texts must show as plain text and never navigate anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>

#include <gdk/gdk.h>
#include <glib.h>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>

#include "app/Conversion.h"
#include "database/DatenbankSeiten.h"
#include "database/LokaleSuche.h"
#include "database/TorrentSuche.h"
#include "dialogs/LokalerDatenbankDlg.h"
#include "dialogs/PeerDatenbankDlg.h"
#include "extensions/TXDBAbfrageAlert.h"
#include "host/TrelvanixMessages.h"
#include "platform/Messages.h"
#include "platform/WinApp.h"
#include "tests/dialogs/DialogScript.h"
#include "tests/database/TestDatabase.h"
#include "tests/extensions/ExtensionTestSupport.h"
#include "tests/dialogs/WindowScreenshot.h"
#include "tests/gui/XInput.h"
#include "tests/support/LoopScripts.h"
#include "tests/support/TestSupport.h"

using namespace TrelvanixDatenbank;
using TestSupport::Wide;

using DialogTests::DuringModal;
using DialogTests::Screenshot;
using DialogTests::WaitFor;

namespace {

// Records the torrents the dialog asks the main window to load.
class CLoadRecorder : public CWnd {
public:
    std::vector<LPARAM> loads;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == TXM_LOAD_TORRENT_FROM_DB) {
            loads.push_back(lParam);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

std::string Glue(CDHtmlDialog& dlg, const std::string& body) {
    std::string r;
    EXPECT_TRUE(dlg.RunGlueScript(body.c_str(), r)) << body;
    return r;
}

// The page's element (a CSS selector) in screen coordinates: its centre.
CPoint CentreOf(CDHtmlDialog& dlg, int viewId, const std::string& selector) {
    const std::string xy =
        Glue(dlg, "var e = document.querySelector('" + selector +
                      "'); if (!e) return ''; e.scrollIntoView({block: 'center'});"
                      " var r = e.getBoundingClientRect();"
                      " return Math.round(r.left + r.width / 2) + ',' + Math.round(r.top + r.height / 2);");
    EXPECT_FALSE(xy.empty()) << selector;
    CRect view;
    dlg.GetDlgItem(viewId)->GetWindowRect(&view);
    const size_t comma = xy.find(',');
    if (comma == std::string::npos) return CPoint(view.left, view.top);
    return CPoint(view.left + std::atoi(xy.c_str()), view.top + std::atoi(xy.c_str() + comma + 1));
}

void ClickOn(CDHtmlDialog& dlg, int viewId, const std::string& selector) {
    CPoint p = CentreOf(dlg, viewId, selector);
    XClickAt(p.x, p.y);
}

std::string ListText(CDHtmlDialog& dlg) {
    return Glue(dlg, "return document.getElementById('TorrentListe').textContent;");
}

// Elements the list holds that no text of ours makes: pictures, scripts,
// frames, forms, inputs, and links other than our own result links.
int ForeignElements(CDHtmlDialog& dlg, const char* list = "TorrentListe") {
    return std::atoi(
        Glue(dlg,
             std::string("var n = 0; var all = document.getElementById('") + list +
                 "').querySelectorAll('*');"
                 " for (var i = 0; i < all.length; i++) { var e = all[i];"
                 "  var t = e.tagName.toLowerCase();"
                 "  if (['img','script','iframe','object','embed','form','input','style','link'].indexOf(t) "
                 ">= 0) n++;"
                 "  if (t == 'input' && e.type == 'checkbox' && /^PID[0-9A-F]{16}$/.test(e.id)) n--;"
                 "  if (t == 'a' && !/^\\?(infoid|loadid)=[0-9]+$/.test(e.getAttribute('href') || '')) n++;"
                 "  for (var j = 0; j < e.attributes.length; j++)"
                 "   if (/^on/i.test(e.attributes[j].name)) n++; }"
                 " return String(n);")
            .c_str());
}

bool PageSettled(CDHtmlDialog& dlg) {
    return dlg.IsWindowVisible() && dlg.IsPageLoaded() && dlg.ChangesApplied();
}

// A .torrent with a comment, a creator and files named as given.
std::string TorrentBytes(const std::string& comment, const std::vector<std::string>& files) {
    lt::file_storage fs;
    for (const std::string& f : files)
        fs.add_file("top/" + f, 1024);
    lt::create_torrent ct(fs, 16384, lt::create_torrent::v1_only);
    ct.set_comment(comment.c_str());
    ct.set_creator("<b>creator</b>");
    ct.add_tracker("http://127.0.0.1:1/announce?<x>");
    for (int i = 0; i < ct.num_pieces(); ++i)
        ct.set_hash(lt::piece_index_t(i), lt::sha1_hash("01234567890123456789"));
    std::vector<char> out;
    lt::bencode(std::back_inserter(out), ct.generate());
    return std::string(out.begin(), out.end());
}

const char kImg[] = "<img src=\"http://127.0.0.1:1/x.png\">";
const char kLink[] = "\"><a href=\"?loadid=1\">trap</a>";

class LocalDbDialog : public TestDatabase::ConnectedDatabaseTest {
protected:
    CWinApp app{L"Trelvanix"};
    std::string dir;
    CLoadRecorder recorder;

    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        ConnectedDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        dir = TestSupport::MakeTempDir("dbdlg");
        app.Profile().Open(Wide(dir + "Trelvanix.reg"), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
        ASSERT_TRUE(recorder.CreateEx(0, L"R", L"R", 0, CRect(0, 0, 10, 10), nullptr, 0));
    }

    DWORD Store(const std::string& hash, const std::string& name, const std::string& metadata) {
        CTorrentDataTable& t = *db->m_pTorrentDataTable;
        EXPECT_TRUE(t.StoreNewTorrent(metadata.data(), metadata.size(), hash, "/srv/<dest>/", name))
            << Error();
        return t.SelectIdByInfoHash(hash);
    }
};

} // namespace

// Search lists every stored torrent with its hostile name as text; the
// name's link shows the details (metadata and peers as text); the load link
// posts the load with that id; no click ever leaves the page.
TEST_F(LocalDbDialog, SearchDetailsAndLoadShowStoredTextAsText) {
    std::vector<std::string> files;
    files.push_back(std::string("f").append(kImg));
    for (int i = 1; i < 22; ++i)
        files.push_back(std::string("f").append(std::to_string(i)));
    const DWORD hostile = Store(std::string(40, 'A'), std::string("movie ") + kImg + kLink + ".avi",
                                TorrentBytes(std::string("comment ") + kLink + " \xff\xfe", files));
    const DWORD plain = Store(std::string(40, 'B'), "alpha", TorrentBytes("plain", {"a"}));
    ASSERT_NE(hostile, 0u);
    ASSERT_NE(plain, 0u);
    ASSERT_TRUE(raw->Exec("INSERT INTO nodes (torrent_data_id, ip, port) VALUES (" + std::to_string(hostile) +
                          ", '<i>10.0.0.1</i>', 6881)"))
        << raw->Error();
    app.WriteProfileStringW(L"Database", L"DBQ Search Name", L"*");

    CLokalerDatenbankDlg dlg(db.get());
    dlg.m_hLoadTarget = recorder.GetSafeHwnd();
    std::string page;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        EXPECT_EQ(dlg.GetElementValue(L"TorrentName"), L"*");
        // The page follows the dialog's size.
        CRect place;
        dlg.GetWindowRect(&place);
        dlg.MoveWindow(place.left, place.top, 760, 560);
        ASSERT_TRUE(WaitFor(
            [&] { return std::atoi(Glue(dlg, "return String(window.innerWidth);").c_str()) >= 700; }));
        ClickOn(dlg, 2101, "#ButtonSearch");
        ASSERT_TRUE(
            WaitFor([&] { return ListText(dlg).find("Query returned 2 matching") != std::string::npos; }));
        page = ListText(dlg);
        EXPECT_NE(page.find(std::string("movie ") + kImg + kLink), std::string::npos) << page;
        EXPECT_EQ(ForeignElements(dlg), 0);
        Screenshot(dlg, "local-db-query-list");

        // The hostile row's name link: the details.
        ClickOn(dlg, 2101, "#TorrentListe a[href=\"?infoid=" + std::to_string(hostile) + "\"]");
        ASSERT_TRUE(WaitFor([&] { return ListText(dlg).find("DB ID") != std::string::npos; }));
        page = ListText(dlg);
        EXPECT_NE(page.find(std::string("comment ") + kLink), std::string::npos) << page;
        EXPECT_NE(page.find("<b>creator</b>"), std::string::npos) << page;
        EXPECT_NE(page.find("<i>10.0.0.1</i>:6881"), std::string::npos) << page;
        EXPECT_NE(page.find("..."), std::string::npos) << page; // 22 files: cut after 21
        EXPECT_EQ(ForeignElements(dlg), 0);
        Screenshot(dlg, "local-db-query-details");

        ClickOn(dlg, 2101, "#TorrentListe a[href=\"?loadid=" + std::to_string(hostile) + "\"]");
        ASSERT_TRUE(WaitFor([&] { return !recorder.loads.empty(); }));
        ASSERT_TRUE(WaitFor(
            [&] { return ListText(dlg).find("Adding torrent with database id") != std::string::npos; }));

        // Typed by keys: an exact name finds only its row.
        ClickOn(dlg, 2101, "#TorrentName");
        XTapKey("End");
        XTapKey("BackSpace");
        XTypeText("alpha");
        ASSERT_TRUE(WaitFor([&] { return dlg.GetElementValue(L"TorrentName") == L"alpha"; }));
        ClickOn(dlg, 2101, "#ButtonSearch");
        ASSERT_TRUE(
            WaitFor([&] { return ListText(dlg).find("Query returned 1 matching") != std::string::npos; }));
        EXPECT_EQ(dlg.GetPageUrl(), L"trelvanix-page://page/2101");
        // OK writes the texts, then ends the dialog.
        ClickOn(dlg, 2101, "#ButtonOK");
        EXPECT_TRUE(
            WaitFor([&] { return app.GetProfileStringW(L"Database", L"DBQ Search IH", L"?") != L"?"; }));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(recorder.loads.size(), 1u);
    EXPECT_EQ(DWORD(recorder.loads[0]), hostile);
    // OK keeps the texts of the last search.
    EXPECT_EQ(app.GetProfileStringW(L"Database", L"DBQ Search Name", L""), L"alpha");
}

// A search that lists thousands of torrents: the first screenful comes at
// once with the room of the whole list below it (the list scrolls as far as
// it will reach), the rest follows, and the list ends exactly as the same
// page set in one piece. A click on a row while the rest still follows
// shows that row's details, and no later row lands in them.
TEST_F(LocalDbDialog, ALongListShowsAScreenfulFirstAndEndsAsOnePage) {
    const int count = 2000;
    std::string sql = "INSERT INTO torrent_data (info_hash, name, destination, finished) VALUES ";
    for (int i = 0; i < count; ++i) {
        char hash[41];
        std::snprintf(hash, sizeof(hash), "%040X", i + 1);
        sql += std::string(i ? "," : "") + "('" + hash + "', 'row " + std::to_string(10000 + i) +
               (i == 1500 ? " <b>x</b> &amp;" : "") + "', '/srv/d/', " + std::to_string(i % 2) + ")";
    }
    ASSERT_TRUE(raw->Exec(sql)) << raw->Error();
    app.WriteProfileStringW(L"Database", L"DBQ Search Name", L"row*");

    CLokalerDatenbankDlg dlg(db.get());
    dlg.m_hLoadTarget = recorder.GetSafeHwnd();
    auto rowsShown = [&] {
        return std::atoi(Glue(dlg, "return String(document.querySelectorAll('#TorrentListe a[href^=\"?infoid=\"]')"
                                   ".length);")
                             .c_str());
    };
    auto pageHeight = [&] {
        return std::atoi(Glue(dlg, "return String(document.documentElement.scrollHeight);").c_str());
    };
    const char* listHtml = "return document.getElementById('TorrentListe').innerHTML;";
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        ClickOn(dlg, 2101, "#ButtonSearch");
        ASSERT_TRUE(WaitFor([&] { return dlg.TableStepsShown() > 0; }));
        // The first screenful and the count below the room the rest takes.
        const int early = rowsShown();
        EXPECT_GE(early, 100);
        EXPECT_LT(early, count);
        EXPECT_NE(ListText(dlg).find("Query returned 2000 matching torrents"), std::string::npos);
        const int reserved = pageHeight();
        Screenshot(dlg, "local-db-query-long-list");

        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        EXPECT_EQ(rowsShown(), count);
        const std::string stepwise = Glue(dlg, listHtml);
        const int full = pageHeight();
        // The rows are alike: the room kept for them was their height.
        EXPECT_NEAR(reserved, full, full / 50);
        EXPECT_NE(stepwise.find("row 11500 &lt;b&gt;x&lt;/b&gt; &amp;amp;"), std::string::npos);
        EXPECT_EQ(ForeignElements(dlg), 0);

        // The same list in one piece.
        dlg.SetElementHtml(L"TorrentListe", LokaleSuche(db->m_pTorrentDataTable.get(), "row*", ""));
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        EXPECT_EQ(Glue(dlg, listHtml), stepwise);
        EXPECT_EQ(pageHeight(), full);

        // A row's details while the rest of a new search still follows.
        ClickOn(dlg, 2101, "#ButtonSearch");
        ASSERT_TRUE(WaitFor([&] { return dlg.TableStepsShown() > 0; }));
        ClickOn(dlg, 2101, "#TorrentListe a[href^=\"?infoid=\"]");
        ASSERT_TRUE(WaitFor([&] { return ListText(dlg).find("DB ID") != std::string::npos; }));
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        EXPECT_EQ(rowsShown(), 0);
        EXPECT_EQ(ListText(dlg).find("Query returned"), std::string::npos);
        EXPECT_EQ(Glue(dlg, "return String(document.getElementById('TorrentListe').children.length);"), "1");
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Links with ids the program must not act on: 0 and one above 32 bits post
// nothing; an unknown detail id leaves the list as it was. None navigates.
TEST_F(LocalDbDialog, LinksWithoutALoadableIdDoNothing) {
    CLokalerDatenbankDlg dlg(db.get());
    dlg.m_hLoadTarget = recorder.GetSafeHwnd();
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        dlg.SetElementHtml(L"TorrentListe",
                           std::string("<a id='a' href='?loadid=0'>zero</a><br><br>"
                                       "<a id='b' href='?loadid=4294967296'>too big</a><br><br>"
                                       "<a id='c' href='?infoid=999999'>unknown</a><br><br>"
                                       "<a id='d' href='?loadid=12x'>trailing</a><br><br>"
                                       "<a id='e' href='http://127.0.0.1:1/'>away</a>"));
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        // A link away from the page is dropped without a trace; the click on
        // "#a" after it tells that both clicks have been handled.
        ClickOn(dlg, 2101, "#e");
        int refused = dlg.RefusedNavigations();
        for (const char* id : {"#a", "#b", "#c", "#d"}) {
            ClickOn(dlg, 2101, id);
            ASSERT_TRUE(WaitFor([&] { return dlg.RefusedNavigations() > refused; })) << id;
            refused = dlg.RefusedNavigations();
        }
        // Let the handlers of those clicks run before looking.
        ASSERT_TRUE(WaitFor([&] { return PageSettled(dlg); }));
        EXPECT_NE(ListText(dlg).find("unknown"), std::string::npos);
        EXPECT_EQ(dlg.GetPageUrl(), L"trelvanix-page://page/2101");
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_TRUE(recorder.loads.empty());
}

// ---- the peer dialog

namespace {

class PeerDbDialog : public TestDatabase::DatabaseTest {
protected:
    CWinApp app{L"Trelvanix"};
    void SetUp() override {
        if (!TestSupport::HaveDisplay()) GTEST_SKIP() << "needs a display";
        DatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string dir = TestSupport::MakeTempDir("pdbdlg");
        app.Profile().Open(Wide(dir + "Trelvanix.reg"), L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix");
    }
};

} // namespace

// A second session answers from its database; the answer (hostile names
// included) shows in the dialog as text.
TEST_F(PeerDbDialog, AQueryThroughTwoSessionsShowsTheAnswer) {
    using namespace ExtensionTest;
    using namespace TrelvanixExtension;
    ASSERT_TRUE(raw->Exec("INSERT INTO torrent_data (info_hash, name) VALUES ('" + std::string(40, 'C') +
                          "', 'Ubuntu plain'), ('" + std::string(40, 'D') + "', " +
                          raw->Quote(std::string("Ubuntu ") + kImg + kLink) + ")"))
        << raw->Error();
    const std::string dir = TestSupport::MakeTempDir("pdbsessions");
    TestTorrent torrent = MakeTestTorrent(dir);
    auto search = std::make_shared<CTorrentSuche>(TestDatabase::Host(), TestDatabase::Port(),
                                                  TestDatabase::User(), TestDatabase::Password());
    TestSession answerer(dir + "b/");
    auto answering = std::make_shared<STXDBAbfrageSessionPlugin>(
        answerer.session, answerer.alerts,
        [search](const std::string& name, const std::string& hash, unsigned limit) {
            return search->Search(name, hash, limit);
        });
    answerer.session.add_extension(answering->factory());
    TestSession asker(dir + "a/");
    auto asking = std::make_shared<STXDBAbfrageSessionPlugin>(asker.session, asker.alerts, nullptr);
    asker.session.add_extension(asking->factory());
    answerer.AddTorrent(torrent);
    lt::torrent_handle mine = asker.AddTorrent(torrent);
    asker.Connect(mine, answerer.Endpoint());
    auto pump = [&] {
        asker.Pump();
        answerer.Pump();
    };
    ASSERT_TRUE(WaitUntil([&] { return asking->get_query_peers().size() == 1; }, pump));
    const std::string box = TrelvanixDatenbank::CheckBoxId(asking->get_query_peers().front().serial);

    app.WriteProfileStringW(L"Database", L"PDBQ Search Name", L"Ubuntu*");
    CPeerDatenbankDlg dlg(asking);
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] {
            pump();
            return PageSettled(dlg) && dlg.GetElementChecked(Wide(box));
        }));
        EXPECT_NE(Glue(dlg, "return document.getElementById('PeerListe').textContent;").find(answerer.address),
                  std::string::npos);
        ClickOn(dlg, 2103, "#ButtonSearch");
        ASSERT_TRUE(WaitFor([&] {
            pump();
            return ListText(dlg).find("2 matching torrent(s) found") != std::string::npos;
        })) << ListText(dlg);
        const std::string page = ListText(dlg);
        EXPECT_NE(page.find("Sending query to " + answerer.address), std::string::npos) << page;
        EXPECT_NE(page.find(std::string("Ubuntu ") + kImg + kLink), std::string::npos) << page;
        EXPECT_NE(page.find(std::string(40, 'C')), std::string::npos) << page;
        EXPECT_EQ(ForeignElements(dlg), 0);
        EXPECT_EQ(ForeignElements(dlg, "PeerListe"), 0);
        Screenshot(dlg, "peer-db-query");
        ClickOn(dlg, 2103, "#ButtonOK");
        EXPECT_TRUE(
            WaitFor([&] { return app.GetProfileStringW(L"Database", L"PDBQ Search IH", L"?") != L"?"; }));
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(app.GetProfileStringW(L"Database", L"PDBQ Search Name", L""), L"Ubuntu*");
}

// Four peers are listed and ticked; the first one leaves before "Search":
// it is neither named nor counted, and the three that are still there are
// all asked (no limit text: no entry follows the third one asked).
TEST_F(PeerDbDialog, APeerThatLeftTakesNoneOfTheThreeSlots) {
    using namespace ExtensionTest;
    using namespace TrelvanixExtension;
    DBQueryAsker asker(TestSupport::MakeTempDir("pdbleft"));
    const auto& asking = asker.plugin;
    auto pump = [&] { asker.Pump(); };

    // Raw peers that announce the extension and stay until told, started
    // one after the other so that the list's order is theirs.
    std::vector<std::unique_ptr<TestSupport::CChildProcess>> peers;
    std::vector<std::string> addresses;
    for (size_t i = 0; i < 4; ++i) {
        peers.push_back(asker.AddPeer(TestSupport::RawScenario()
                                          .Handshake(R"({"tx_db_query": 3})")
                                          .Hold()
                                          .UntilExtension("tx_db_query")
                                          .Wait(60)));
        ASSERT_NE(peers.back(), nullptr) << i;
        const lt::tcp::endpoint e = asking->get_query_peers().back().endpoint;
        addresses.push_back(e.address().to_string() + ":" + std::to_string(e.port()));
    }
    const std::string firstBox = CheckBoxId(asking->get_query_peers().front().serial);

    app.WriteProfileStringW(L"Database", L"PDBQ Search Name", L"Ubuntu*");
    CPeerDatenbankDlg dlg(asking);
    std::string page;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] {
            pump();
            return PageSettled(dlg) && dlg.GetElementChecked(Wide(firstBox));
        }));
        for (const std::string& a : addresses)
            EXPECT_NE(Glue(dlg, "return document.getElementById('PeerListe').textContent;").find(a),
                      std::string::npos)
                << a;
        // The first peer goes away while the page still lists it.
        peers.front()->Signal(SIGKILL);
        ASSERT_TRUE(WaitFor([&] {
            pump();
            return asking->get_query_peers().size() == 3;
        }));
        ClickOn(dlg, 2103, "#ButtonSearch");
        ASSERT_TRUE(WaitFor([&] {
            pump();
            return ListText(dlg).find("Sending query to") != std::string::npos;
        })) << ListText(dlg);
        page = ListText(dlg);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(page.find("Sending query to " + addresses[0]), std::string::npos) << page;
    for (size_t i = 1; i < 4; ++i)
        EXPECT_NE(page.find("Sending query to " + addresses[i]), std::string::npos) << page;
    EXPECT_EQ(page.find("limited to 3"), std::string::npos) << page;
    // Each of the three got the query (on the id it announced).
    for (size_t i = 1; i < 4; ++i) {
        const TestSupport::RawResult r = TestSupport::FinishRawPeer(*peers[i], pump);
        int queries = 0;
        for (const auto& m : r.received)
            if (m.id == 3 && m.body.find("4:name7:Ubuntu*") != std::string::npos) ++queries;
        EXPECT_EQ(queries, 1) << addresses[i] << "\n" << r.output.substr(0, 2000);
    }
}

// Two peers answer with entries of the wrong type. The first answer's second
// info hash is an integer: it still comes, with its alert, and shows its
// first pair and then the fault in place of the rest. The second peer's
// first answer has a list for its comment: it is dropped whole, no alert and
// nothing shown, so that peer's next answer is the one shown.
TEST_F(PeerDbDialog, AnswersWithAnEntryOfTheWrongType) {
    using namespace ExtensionTest;
    using namespace TrelvanixExtension;
    DBQueryAsker asker(TestSupport::MakeTempDir("pdbwrong"));
    const auto& asking = asker.plugin;
    auto pump = [&] { asker.Pump(); };

    const std::string hash(40, 'C');
    const std::vector<std::vector<std::string>> answers = {
        {"d6:resultd7:comment9:two found10:info hashsl40:" + hash + "i7ee5:namesl10:first name11:second nameeee"},
        {"d6:resultd7:commentl6:hiddenee10:info hashsl40:" + hash + "e5:namesl6:hiddeneee",
         "d6:resultd7:comment4:doneee"},
    };
    std::vector<std::unique_ptr<TestSupport::CChildProcess>> peers;
    std::vector<std::string> addresses;
    for (const auto& bodies : answers) {
        TestSupport::RawScenario scenario;
        scenario.Handshake(R"({"tx_db_query": 3})").Await("tx_db_query");
        for (const std::string& body : bodies)
            scenario.Send("tx_db_query", body);
        peers.push_back(asker.AddPeer(scenario.Hold()));
        ASSERT_NE(peers.back(), nullptr);
        addresses.push_back(asking->get_query_peers().back().endpoint.address().to_string());
    }
    const std::string lastBox = CheckBoxId(asking->get_query_peers().back().serial);

    CPeerDatenbankDlg dlg(asking);
    std::string page;
    DuringModal(dlg, [&] {
        ASSERT_TRUE(WaitFor([&] {
            pump();
            return PageSettled(dlg) && dlg.GetElementChecked(Wide(lastBox));
        }));
        // Room for the answers in the screenshot.
        CRect place;
        dlg.GetWindowRect(&place);
        dlg.MoveWindow(place.left, place.top, 760, 560);
        ASSERT_TRUE(WaitFor(
            [&] { return std::atoi(Glue(dlg, "return String(window.innerHeight);").c_str()) >= 500; }));
        ClickOn(dlg, 2103, "#ButtonSearch");
        ASSERT_TRUE(WaitFor([&] {
            pump();
            page = ListText(dlg);
            return page.find("is no text") != std::string::npos && page.find("done") != std::string::npos;
        })) << ListText(dlg);
        EXPECT_EQ(ForeignElements(dlg), 0);
        Screenshot(dlg, "peer-db-query-wrong-type");
        dlg.SendMessageW(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    const size_t first = page.find(hash + "first name");
    EXPECT_NE(first, std::string::npos) << page;
    EXPECT_EQ(page.find("the answer's info hash 2 is no text"), first + hash.size() + 10) << page;
    for (const char* dropped : {"second name", "two found", "hidden"})
        EXPECT_EQ(page.find(dropped), std::string::npos) << dropped << "\n" << page;
    EXPECT_EQ(TestSupport::Occurrences(page, "Query results from"), 2u) << page;

    std::vector<std::unique_ptr<extension_alert>> alerts;
    asker.session.alerts->pop_alerts(alerts);
    std::vector<std::string> lines;
    for (const auto& alert : alerts)
        if (auto* q = dynamic_cast<TX_DB_Abfrage_alert*>(alert.get())) lines.push_back(q->text);
    // (The two answers may come in either order.)
    std::sort(lines.begin(), lines.end());
    std::vector<std::string> expected{addresses[0] + ": two found", addresses[1] + ": done"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
    for (auto& peer : peers)
        TestSupport::FinishRawPeer(*peer, pump);
}
