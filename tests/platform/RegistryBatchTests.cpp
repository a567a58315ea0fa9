/*
 * Tests CRegistryStore batching, where a CRegistryBatch scope holds back writes to the .reg file
 * and only the outermost scope's Commit writes, so nested scopes fold into the outer one.
 * Comparing stat inode numbers before and after tells a replaced file from an untouched one. The
 * last test checks ExportTo: the target ends up mode 0600, and when the write fails the existing
 * target and its directory are left as they were, with no temporary beside them.
 */
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

using TestSupport::Wide;

namespace {
const wchar_t kBatchRoot[] = L"HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix";
}

TEST(RegistryBatch, OneScopeWritesTheFileOnceWithEveryChange) {
    std::string dir = TestSupport::MakeTempDir("batch");
    std::string file = dir + "Trelvanix.reg";
    CRegistryStore store;
    store.Open(Wide(file), kBatchRoot);
    store.SetDword(L"Connection", L"MinPort", 1500);
    const std::string before = TestSupport::ReadBytes(file);
    struct stat st0 {};
    // The inode is taken before any batch, so a later change of inode proves the file was
    // replaced.
    ASSERT_EQ(::stat(file.c_str(), &st0), 0);
    {
        CRegistryBatch outer(store);
        store.SetDword(L"Connection", L"MinPort", 2000);
        {
            CRegistryBatch inner(store);
            store.SetString(L"DHT", L"DHT Bootstrap", L"127.0.0.1:7000");
            // The inner Commit reports success but writes nothing; the file check below shows the
            // bytes are unchanged.
            EXPECT_TRUE(inner.Commit());
        }
        store.DeleteValue(L"Connection", L"MaxPort");
        // Nothing reached the file yet, the inner scope's end included; the
        // store itself answers with the new values.
        EXPECT_EQ(TestSupport::ReadBytes(file), before);
        // Reads inside the batch come from the store's memory, so they already see 2000.
        EXPECT_EQ(*store.GetDword(L"Connection", L"MinPort"), 2000u);
        EXPECT_TRUE(outer.Commit());
    }
    struct stat st1 {};
    ASSERT_EQ(::stat(file.c_str(), &st1), 0);
    // A different inode means a new file was renamed over the old one rather than rewritten in
    // place.
    EXPECT_NE(st0.st_ino, st1.st_ino); // replaced by one rename
    CRegistryStore again;
    again.Open(Wide(file), kBatchRoot);
    EXPECT_EQ(*again.GetDword(L"Connection", L"MinPort"), 2000u);
    EXPECT_EQ(*again.GetString(L"DHT", L"DHT Bootstrap"), L"127.0.0.1:7000");
}

TEST(RegistryBatch, ScopeWithoutChangesLeavesTheFileUntouched) {
    std::string dir = TestSupport::MakeTempDir("batch");
    std::string file = dir + "Trelvanix.reg";
    CRegistryStore store;
    store.Open(Wide(file), kBatchRoot);
    store.SetDword(L"Torrents", L"AutoManaged", 1);
    struct stat st0 {};
    ASSERT_EQ(::stat(file.c_str(), &st0), 0);
    { CRegistryBatch batch(store); }
    struct stat st1 {};
    ASSERT_EQ(::stat(file.c_str(), &st1), 0);
    EXPECT_EQ(st0.st_ino, st1.st_ino);
}

TEST(RegistryBatch, FailedWriteIsReportedByTheScope) {
    std::string dir = TestSupport::MakeTempDir("batch");
    std::string file = dir + "Trelvanix.reg";
    CRegistryStore store;
    store.Open(Wide(file), kBatchRoot);
    // A directory at the file's path makes the write fail. Commit must report that, and the
    // directory must not be replaced.
    std::filesystem::create_directory(file); // a folder where the file belongs
    CRegistryBatch batch(store);
    store.SetDword(L"Torrents", L"AutoManaged", 1);
    EXPECT_FALSE(batch.Commit());
    EXPECT_TRUE(std::filesystem::is_directory(file));
}

TEST(RegistryExport, WritesThePrivateRegTextAndKeepsTheOldFileOnFailure) {
    std::string dir = TestSupport::MakeTempDir("export");
    CRegistryStore store;
    store.Open(Wide(dir + "Trelvanix.reg"), kBatchRoot);
    store.SetDword(L"Connection", L"MinPort", 1500);

    const std::string target = dir + "settings.reg";
    TestSupport::WriteBytes(target, "old");
    ::chmod(target.c_str(), 0644);
    ASSERT_TRUE(store.ExportTo(Wide(target)));
    // The exported bytes equal Serialize's output exactly.
    EXPECT_EQ(TestSupport::ReadBytes(target), store.Serialize());
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A folder in the target's place: the export fails and the folder with
    // its content stays as it was.
    const std::string blocked = dir + "blocked.reg";
    std::filesystem::create_directory(blocked);
    TestSupport::WriteBytes(blocked + "/inside", "keep");
    // ExportTo refuses to put the file where a directory with content stands.
    EXPECT_FALSE(store.ExportTo(Wide(blocked)));
    EXPECT_EQ(TestSupport::ReadBytes(blocked + "/inside"), "keep");
    // And no temporary file is left beside it.
    int entries = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) {
        (void)e;
        ++entries;
    }
    // Exactly three entries means no temporary file from either export was left in dir.
    EXPECT_EQ(entries, 3); // Trelvanix.reg, settings.reg, blocked.reg
}
