/*
 * Test helpers for the database tests. Server settings come from the TRELVANIX_TEST_DB_*
 * environment variables, with a loopback default for the host. Two kinds of connection share those
 * settings: Connect builds the program's own connection, and CRawConnection talks to the
 * dynamically loaded client library directly to prepare and inspect rows. DatabaseTest::SetUp must
 * run before anything uses `raw`, and ConnectedDatabaseTest adds `db` only after that base step
 * has neither skipped nor failed. A global environment can put the whole run under a comma-decimal
 * locale, and two byte helpers build and print test data.
 */
#include "tests/database/TestDatabase.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/Conversion.h"

namespace TestDatabase {

namespace {
// An unset variable reads as an empty string, so callers treat unset and empty alike.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}
} // namespace

CStringW Host() {
    return Utf8ToWide(Env("TRELVANIX_TEST_DB_HOST").empty() ? "127.0.0.1" : Env("TRELVANIX_TEST_DB_HOST"));
}
std::uint16_t Port() {
    // Unset or non-numeric text gives 0.
    return std::uint16_t(std::atoi(Env("TRELVANIX_TEST_DB_PORT").c_str()));
}
CStringW User() {
    return Utf8ToWide(Env("TRELVANIX_TEST_DB_USER"));
}
CStringW Password() {
    return Utf8ToWide(Env("TRELVANIX_TEST_DB_PASSWORD"));
}
std::string DataDir() {
    return Env("TRELVANIX_TEST_DB_DATADIR");
}
std::string MetadataDir() {
    // The path is joined without a separator, so it relies on DataDir ending in '/'.
    return DataDir() + "Trelvanix/meta_data/";
}

std::unique_ptr<CDatenbankVerbindung> Connect(bool torrentsViaDatabase) {
    return std::make_unique<CDatenbankVerbindung>(Host(), Port(), User(), Password(), torrentsViaDatabase);
}

// Each step stops on failure and leaves m_bConnected false. The character set is set before
// connecting, and the connection opens the Trelvanix database.
CRawConnection::CRawConnection() {
    m_pClient = TrelvanixDatenbank::LoadMySqlClient();
    if (!m_pClient) return;
    m_pHandle = m_pClient->init(nullptr);
    if (!m_pHandle) return;
    m_pClient->options(m_pHandle, m_pClient->optCharsetName, "utf8mb4");
    m_bConnected =
        m_pClient->real_connect(m_pHandle, WideToUtf8(Host()).c_str(), WideToUtf8(User()).c_str(),
                                WideToUtf8(Password()).c_str(), "Trelvanix", Port(), nullptr, 0) != nullptr;
}

// A handle exists only when the client loaded, so m_pClient is set whenever close is called.
CRawConnection::~CRawConnection() {
    if (m_pHandle) m_pClient->close(m_pHandle);
}

// Any result set is fetched and freed, so a statement that returns rows leaves nothing unread to
// block the next query.
bool CRawConnection::Exec(const std::string& sql) {
    if (!m_bConnected || m_pClient->real_query(m_pHandle, sql.data(), (unsigned long)sql.size()) != 0)
        return false;
    if (MYSQL_RES* r = m_pClient->store_result(m_pHandle)) m_pClient->free_result(r);
    return true;
}

// A failed query records a non-fatal test failure and returns no rows. A statement without a
// result set returns no rows and no failure. Column lengths keep values with zero bytes whole.
std::vector<std::vector<std::optional<std::string>>> CRawConnection::Rows(const std::string& sql) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (!m_bConnected || m_pClient->real_query(m_pHandle, sql.data(), (unsigned long)sql.size()) != 0) {
        ADD_FAILURE() << "query failed: " << sql.substr(0, 200) << ": " << Error();
        return rows;
    }
    MYSQL_RES* r = m_pClient->store_result(m_pHandle);
    if (!r) return rows;
    unsigned n = m_pClient->num_fields(r);
    while (MYSQL_ROW row = m_pClient->fetch_row(r)) {
        unsigned long* lengths = m_pClient->fetch_lengths(r);
        std::vector<std::optional<std::string>> values;
        for (unsigned i = 0; i < n; ++i)
            values.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i]))
                                    : std::nullopt);
        rows.push_back(std::move(values));
    }
    m_pClient->free_result(r);
    return rows;
}

// Gives nullopt both for no rows and for a NULL first column.
std::optional<std::string> CRawConnection::Value(const std::string& sql) {
    auto rows = Rows(sql);
    if (rows.empty() || rows[0].empty()) return std::nullopt;
    return rows[0][0];
}

std::string CRawConnection::Error() const {
    return m_pHandle ? m_pClient->error(m_pHandle) : "no client library";
}

// The buffer of 2n+1 bytes covers the case where every byte is escaped, plus a terminator. It is
// then cut to the length the client returns. A handle is required.
std::string CRawConnection::Quote(const std::string& text) const {
    std::string out(text.size() * 2 + 1, '\0');
    out.resize(m_pClient->real_escape_string(m_pHandle, out.data(), text.data(), (unsigned long)text.size()));
    return "'" + out + "'";
}

// USER() is "name@host", so only the part before '@' is compared with the PROCESSLIST user.
std::vector<std::string> OtherConnectionIds(CRawConnection& raw) {
    std::vector<std::string> ids;
    for (auto& row : raw.Rows("SELECT ID FROM information_schema.PROCESSLIST WHERE ID<>CONNECTION_ID() AND "
                              "USER=SUBSTRING_INDEX(USER(),'@',1) ORDER BY ID"))
        if (row[0]) ids.push_back(*row[0]);
    return ids;
}

// In order: a recorded start error fails the test, a missing port variable skips it, then all
// seven tables and the metadata files are emptied. Filesystem errors go into `ec`, so a missing
// folder is not a failure.
void DatabaseTest::SetUp() {
    if (const char* why = std::getenv("TRELVANIX_TEST_DB_ERROR"))
        GTEST_FAIL() << "the test database server did not start: " << why;
    if (Env("TRELVANIX_TEST_DB_PORT").empty())
        GTEST_SKIP() << "no test database server: run tools/test.sh, or start tools/test-services/mariadb.sh "
                        "and export the TRELVANIX_TEST_DB_* variables it prints";
    raw = std::make_unique<CRawConnection>();
    ASSERT_TRUE(raw->Connected()) << raw->Error();
    for (const char* table : {"torrent_data", "unfinished_torrents", "resume_data", "piece_selection",
                              "trackers", "nodes", "ip_filter"})
        ASSERT_TRUE(raw->Exec(std::string("DELETE FROM ") + table)) << raw->Error();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(MetadataDir(), ec))
        std::filesystem::remove(entry.path(), ec);
}

// TorrentsViaDatabase is virtual, so a subclass chooses the connection mode.
void ConnectedDatabaseTest::SetUp() {
    DatabaseTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    db = Connect(TorrentsViaDatabase());
    ASSERT_TRUE(db->IsConnected()) << Error();
}

std::string ConnectedDatabaseTest::Error() const {
    return WideToUtf8(db->GetErrorText());
}

namespace {

// With TRELVANIX_TEST_WHOLE_RUN_COMMA_LOCALE set, every test of the program
// runs under the comma-decimal locale.
class CCommaLocaleRun : public ::testing::Environment {
public:
    // Does nothing unless TRELVANIX_TEST_WHOLE_RUN_COMMA_LOCALE is set. When the locale cannot be
    // made, it records a failure instead of running in the C locale.
    void SetUp() override {
        if (!std::getenv("TRELVANIX_TEST_WHOLE_RUN_COMMA_LOCALE")) return;
        m_locale = std::make_unique<TestSupport::CScopedCommaLocale>();
        // Never a silent run in the C locale: every test of the run fails.
        if (!m_locale->Active())
            ADD_FAILURE() << (m_locale->Problem().empty()
                                  ? std::string("no comma-decimal locale "
                                                "(tools/test-services/comma-locale.sh "
                                                "makes one)")
                                  : m_locale->Problem());
    }
    // Releases the locale object once the whole run ends.
    void TearDown() override { m_locale.reset(); }

private:
    std::unique_ptr<TestSupport::CScopedCommaLocale> m_locale;
};

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment.
[[maybe_unused]] ::testing::Environment* const g_commaLocaleRun =
    ::testing::AddGlobalTestEnvironment(new CCommaLocaleRun);

} // namespace

// Writes the high nibble then the low nibble, so byte 0xAF gives "AF". Empty input gives "".
std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string AwkwardBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += char(i);
    bytes += "\xC3\x28\xE2\x82\xF0\x9F\x98'\\\"\x1A\r\n";
    // The explicit length 4 keeps the leading zero byte, which would otherwise end the literal.
    bytes += std::string("\x00\x27\x5C\xFF", 4);
    return bytes;
}

} // namespace TestDatabase
