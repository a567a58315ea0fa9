// Helpers of the database tests: the private test server started by
// tools/test-services/mariadb.sh (found through its TRELVANIX_TEST_DB_*
// variables), a plain connection for preparing and checking rows behind the
// program's back, and a comma-decimal locale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/CStringW.h"
#include "database/DatenbankVerbindung.h"
#include "database/MySqlClient.h"
#include "tests/support/TestSupport.h"

namespace TestDatabase {

CStringW Host();
std::uint16_t Port();
CStringW User();
CStringW Password();
// The server's data folder and the metadata folder inside it (trailing '/').
std::string DataDir();
std::string MetadataDir();

// A connection of the program under test to the test server.
std::unique_ptr<CDatenbankVerbindung> Connect(bool torrentsViaDatabase = true);

// A connection of the test account made directly with the client library.
class CRawConnection {
public:
    CRawConnection();
    ~CRawConnection();
    bool Connected() const { return m_bConnected; }
    bool Exec(const std::string& sql);
    // Every row of a select; NULL columns are empty optionals.
    std::vector<std::vector<std::optional<std::string>>> Rows(const std::string& sql);
    // The first column of the first row; empty when there is none or NULL.
    std::optional<std::string> Value(const std::string& sql);
    std::string Error() const;
    std::string Quote(const std::string& text) const; // an escaped '...' literal

private:
    const TrelvanixDatenbank::SMySqlClient* m_pClient = nullptr;
    MYSQL* m_pHandle = nullptr;
    bool m_bConnected = false;
};

// The ids of the test account's connections other than `raw`'s own.
std::vector<std::string> OtherConnectionIds(CRawConnection& raw);

// Base of the tests that need the server: skips them when the test server's
// variables are missing (a plain ctest run), fails them when its start
// failed, and empties every table and the metadata folder before each test.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override;
    std::unique_ptr<CRawConnection> raw;
};

// The same with a connection of the program under test in `db`.
class ConnectedDatabaseTest : public DatabaseTest {
protected:
    void SetUp() override;
    virtual bool TorrentsViaDatabase() const { return true; }
    std::string Error() const; // the connection's error text
    std::unique_ptr<CDatenbankVerbindung> db;
};

// Bytes as upper-case hexadecimal digits (what HEX() returns).
std::string Hex(const std::string& bytes);
// Every byte value 0..255 followed by invalid UTF-8 and the bytes 00 27 5C FF.
std::string AwkwardBytes();

} // namespace TestDatabase
