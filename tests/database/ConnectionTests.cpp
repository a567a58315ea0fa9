// The connection against the private test server: login failures, the
// keep-alive, reconnection after the server dropped the connection, and the
// lock shared by the table objects.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "platform/Sync.h"
#include "tests/database/TestDatabase.h"

using namespace TestDatabase;

namespace {

class ConnectionTest : public DatabaseTest {
protected:
    void SetUp() override {
        DatabaseTest::SetUp();
        if (raw) m_foreign = OtherConnectionIds(*raw);
    }
    // The connections this test made: the test account's connections that
    // were not there when it began (another test's connection may still be
    // closing on the server; it is not counted).
    std::vector<std::string> OwnConnectionIds() {
        std::vector<std::string> own;
        for (const auto& id : OtherConnectionIds(*raw))
            if (std::find(m_foreign.begin(), m_foreign.end(), id) == m_foreign.end()) own.push_back(id);
        return own;
    }
    // Kills the connection with this id and waits until the server has let
    // it go.
    void KillAndWait(const std::string& id) {
        ASSERT_TRUE(raw->Exec("KILL " + id)) << raw->Error();
        EXPECT_TRUE(TestSupport::WaitUntil([&] {
            auto ids = OtherConnectionIds(*raw);
            return std::find(ids.begin(), ids.end(), id) == ids.end();
        })) << "connection "
            << id << " still there after KILL";
    }

private:
    std::vector<std::string> m_foreign;
};

class CClockedConnection : public CDatenbankVerbindung {
public:
    using CDatenbankVerbindung::CDatenbankVerbindung;
    DWORD now = 0;

protected:
    DWORD CurrentTime() const override { return now; }
};

} // namespace

TEST_F(ConnectionTest, WrongPasswordGivesTheServersAccessDeniedText) {
    CDatenbankVerbindung db(Host(), Port(), User(), Password() + L"-wrong", true);
    EXPECT_FALSE(db.IsConnected());
    EXPECT_EQ(db.m_pTorrentDataTable, nullptr);
    EXPECT_EQ(db.m_pNodesTable, nullptr);
    CStringW text = db.GetErrorText();
    EXPECT_EQ(text.Left(24), CStringW(L"DB error: Access denied ")) << WideToUtf8(text);
    EXPECT_NE(text.Find(User()), -1) << WideToUtf8(text);
}

TEST_F(ConnectionTest, AMissingLibraryIsLookedForAgainByTheNextConnection) {
    const std::vector<std::string> missing = {"libtrelvanix-no-such-client.so.0"};
    CDatenbankVerbindung without(Host(), Port(), User(), Password(), true, &missing);
    EXPECT_EQ(without.GetErrorText(), CStringW(L"No database"));
    EXPECT_EQ(without.m_pTorrentDataTable, nullptr);
    std::vector<std::string> laterInstalled = missing;
    laterInstalled.push_back(TrelvanixDatenbank::LoadMySqlClient()->libraryName);
    CDatenbankVerbindung with(Host(), Port(), User(), Password(), true, &laterInstalled);
    EXPECT_TRUE(with.IsConnected()) << WideToUtf8(with.GetErrorText());
}

TEST_F(ConnectionTest, ConnectsWithUtf8mb4AndTheServersMetadataFolder) {
    auto db = Connect();
    ASSERT_TRUE(db->IsConnected()) << WideToUtf8(db->GetErrorText());
    EXPECT_EQ(db->GetErrorText(), CStringW(L"DB error: "));
    EXPECT_EQ(WideToUtf8(db->m_pTorrentDataTable->GetMetadataFolder()), MetadataDir());
    // A character outside the Basic Multilingual Plane needs utf8mb4 all the way.
    const std::string hash(40, 'A'), name = "\xF0\x9F\x8E\xB5 music";
    ASSERT_TRUE(db->m_pTorrentDataTable->StoreNewTorrent("", 0, hash, "/d/", name))
        << WideToUtf8(db->GetErrorText());
    EXPECT_EQ(raw->Value("SELECT HEX(name) FROM torrent_data WHERE info_hash='" + hash + "'"), Hex(name));
}

TEST_F(ConnectionTest, AKilledConnectionReconnectsOnTheNextStatement) {
    auto db = Connect();
    ASSERT_TRUE(db->IsConnected()) << WideToUtf8(db->GetErrorText());
    auto before = OwnConnectionIds();
    ASSERT_EQ(before.size(), 1u);
    KillAndWait(before[0]);

    // The next statement runs on a new connection with the same settings.
    const std::string hash(40, 'B'), name = "na\xC3\xAFve \xF0\x9F\x8E\xB5";
    EXPECT_TRUE(db->m_pTorrentDataTable->StoreNewTorrent("d8:announce0:e", 14, hash, "/d/", name))
        << WideToUtf8(db->GetErrorText());
    auto after = OwnConnectionIds();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    EXPECT_EQ(raw->Value("SELECT HEX(name) FROM torrent_data WHERE info_hash='" + hash + "'"), Hex(name));

    // And once more for a select.
    KillAndWait(after[0]);
    DWORD id = db->m_pTorrentDataTable->SelectIdByInfoHash(hash);
    EXPECT_NE(id, 0u) << WideToUtf8(db->GetErrorText());
    ASSERT_TRUE(db->m_pTorrentDataTable->SelectById(id));
    EXPECT_EQ(db->m_pTorrentDataTable->name, name);
    EXPECT_EQ(db->m_pTorrentDataTable->metadata, "d8:announce0:e");
}

TEST_F(ConnectionTest, KeepAliveContactsTheServerOnlyEveryFiveMinutes) {
    DWORD start = timeGetTime();
    CClockedConnection db(Host(), Port(), User(), Password(), true);
    ASSERT_TRUE(db.IsConnected()) << WideToUtf8(db.GetErrorText());
    auto ids = OwnConnectionIds();
    ASSERT_EQ(ids.size(), 1u);
    KillAndWait(ids[0]);

    // Less than 300000 ms after construction: true, and the server is not asked.
    db.now = start + 299999;
    EXPECT_TRUE(db.Ping());
    EXPECT_TRUE(OwnConnectionIds().empty());

    // Later: the ping finds the connection gone and the client reconnects.
    db.now = start + 310000;
    EXPECT_TRUE(db.Ping()) << WideToUtf8(db.GetErrorText());
    ids = OwnConnectionIds();
    ASSERT_EQ(ids.size(), 1u);

    // The clock restarts with each ping that asked the server, and wraps
    // like the millisecond timer.
    db.now = 0xFFFFFFF0u;
    EXPECT_TRUE(db.Ping());
    KillAndWait(ids[0]);
    db.now += 299999;
    EXPECT_TRUE(db.Ping());
    EXPECT_TRUE(OwnConnectionIds().empty());
    db.now += 1;
    EXPECT_TRUE(db.Ping());
    EXPECT_EQ(OwnConnectionIds().size(), 1u);
}

TEST_F(ConnectionTest, TableObjectsOfOneConnectionWorkFromSeveralThreads) {
    auto db = Connect();
    ASSERT_TRUE(db->IsConnected()) << WideToUtf8(db->GetErrorText());
    constexpr int kRounds = 60;
    std::atomic<int> failures{0};
    std::thread nodes([&] {
        CNodesTable& t = *db->m_pNodesTable;
        for (int i = 0; i < kRounds; ++i) {
            t.torrent_data_id = 7;
            t.ip = "10.0.0." + std::to_string(i);
            t.port = 1000 + i;
            DWORD port = 0;
            if (!t.Insert() || t.FindNode(7, t.ip, port) == 0 || port != DWORD(1000 + i)) ++failures;
        }
    });
    std::thread resume([&] {
        CResumeDataTable& t = *db->m_pResumeDataTable;
        for (int i = 0; i < kRounds; ++i) {
            t.torrent_data_id = 100 + i;
            t.resume_data = std::string("d1:ai") + std::to_string(i) + "ee";
            std::string expected = t.resume_data;
            if (!t.Insert() || !t.Load(100 + i) || t.resume_data != expected) ++failures;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        CIpFilterTable& t = *db->m_pIpFilterTable;
        t.ip_start = "1.2.3." + std::to_string(i);
        t.ip_end = t.ip_start;
        t.flags = 1;
        if (!t.Insert()) ++failures;
        if (!db->Ping()) ++failures;
    }
    nodes.join();
    resume.join();
    EXPECT_EQ(failures.load(), 0) << WideToUtf8(db->GetErrorText());
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM nodes"), std::to_string(kRounds));
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM resume_data"), std::to_string(kRounds));
    EXPECT_EQ(raw->Value("SELECT COUNT(*) FROM ip_filter"), std::to_string(kRounds));
}
