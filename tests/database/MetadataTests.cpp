// Metadata files in the server's data folder, written and read by the server
// (LOAD_FILE, INTO DUMPFILE) or by the program itself.
#include <filesystem>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/Conversion.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/TestSupport.h"

using namespace TestDatabase;

namespace {

// The bool parameter is what TorrentsViaDatabase returns. True runs a test with the server writing
// and reading the metadata files (ThroughTheServer), and false runs it with the program doing so
// (ThroughTheFileSystem).
class MetadataTest : public ConnectedDatabaseTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        ConnectedDatabaseTest::SetUp();
        // t points at the table object that the connection db holds.
        if (db) t = db->m_pTorrentDataTable.get();
    }
    bool TorrentsViaDatabase() const override { return GetParam(); }
    // A metadata file is named by its info hash plus ".Torrent", inside the server's metadata
    // folder.
    std::string FileOf(const std::string& hash) { return MetadataDir() + hash + ".Torrent"; }

    CTorrentDataTable* t = nullptr;
};

const std::string kHash = "0123456789ABCDEF0123456789ABCDEF01234567";

} // namespace

TEST_P(MetadataTest, TheFolderIsInsideTheServersDataFolder) {
    EXPECT_EQ(WideToUtf8(t->GetMetadataFolder()), MetadataDir());
    EXPECT_EQ(t->TorrentsViaDatabase(), GetParam());
}

TEST_P(MetadataTest, EveryByteValueSurvivesTheFileAndTheRow) {
    const std::string bytes = AwkwardBytes();
    ASSERT_TRUE(t->StoreNewTorrent(bytes.data(), bytes.size(), kHash, "/m/", "meta")) << Error();
    EXPECT_EQ(Hex(TestSupport::ReadBytes(FileOf(kHash))), Hex(bytes));
    // Clearing the field first means the select has to refill it from the file and cannot pass on
    // what the store left behind.
    t->metadata.clear();
    ASSERT_TRUE(t->SelectById(t->SelectIdByInfoHash(kHash))) << Error();
    EXPECT_EQ(Hex(t->metadata), Hex(bytes));
}

TEST_P(MetadataTest, StoringTheSameTorrentAgainSucceedsAndKeepsTheFile) {
    const std::string bytes = "d4:infod4:name4:spamee";
    ASSERT_TRUE(t->StoreNewTorrent(bytes.data(), bytes.size(), kHash, "/m/", "first")) << Error();
    // A second store under the same hash must report success and leave the first file's bytes
    // unchanged.
    ASSERT_TRUE(t->StoreNewTorrent(bytes.data(), bytes.size(), kHash, "/m/", "again")) << Error();
    EXPECT_EQ(TestSupport::ReadBytes(FileOf(kHash)), bytes);
}

TEST_P(MetadataTest, EmptyMetadataLoadsAsATorrentKnownByItsHashOnly) {
    ASSERT_TRUE(t->StoreNewTorrent("", 0, kHash, "/m/", "hash only")) << Error();
    // The server writes nothing for no bytes; the program writes an empty file.
    EXPECT_EQ(std::filesystem::exists(FileOf(kHash)), !GetParam());
    // Filled beforehand so the test shows that a row with no metadata bytes loads as empty instead
    // of keeping the earlier value.
    t->metadata = "left over from an earlier row";
    ASSERT_TRUE(t->SelectById(t->SelectIdByInfoHash(kHash))) << Error();
    EXPECT_EQ(t->metadata, "");
}

TEST_P(MetadataTest, AFileWrittenInOneModeIsReadInTheOther) {
    const std::string bytes = AwkwardBytes();
    ASSERT_TRUE(t->StoreNewTorrent(bytes.data(), bytes.size(), kHash, "/m/", "cross")) << Error();
    // The second connection runs in the opposite mode, so a file the server wrote is read by the
    // program, and the reverse.
    auto other = Connect(!GetParam());
    CTorrentDataTable& o = *other->m_pTorrentDataTable;
    ASSERT_TRUE(o.SelectById(o.SelectIdByInfoHash(kHash))) << WideToUtf8(other->GetErrorText());
    EXPECT_EQ(Hex(o.metadata), Hex(bytes));
    // The server reads only files everybody may read.
    struct stat st {};
    ASSERT_EQ(::stat(FileOf(kHash).c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IROTH);
}

INSTANTIATE_TEST_SUITE_P(BothModes, MetadataTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ThroughTheServer" : "ThroughTheFileSystem";
                         });
