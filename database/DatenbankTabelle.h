// What every table object of the database connection has in common: the
// connection's lock and handle, its own kept result set, and the way it sends
// statements and reads rows.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/CStringW.h"
#include "database/MySqlClient.h"
#include "database/SqlStatement.h"
#include "platform/WinTypes.h"

namespace TrelvanixDatenbank {

// The state a connection shares with its table objects.
struct SDatenbankShared {
    // Serialises every statement and every use of a kept result set; the
    // thread holding it may take it again.
    std::recursive_mutex lock;
    const SMySqlClient* client = nullptr;
    MYSQL* handle = nullptr;
    // Why the last operation failed when the program itself found the
    // problem (a statement refused before it was sent, an unexpected answer);
    // empty when the server's own error text applies.
    std::string localError;
    // Open transaction scopes on this connection (only the outermost one
    // sends START TRANSACTION and COMMIT), and whether a statement inside
    // the open transaction failed: then nothing more is sent until the
    // outermost scope has rolled back.
    int transactionDepth = 0;
    bool transactionFailed = false;
};

// Called after every statement that succeeded inside a transaction, with the
// statement's text (for tests that break the connection at a known moment).
// Null: nothing is called.
void SetTransactionStatementHook(std::function<void(const std::string&)> hook);

// Where the database code writes what it reports on its own (statements
// refused before they were sent, metadata it could not read). Without a sink
// the lines go to standard error. The sink may be called on any thread.
void SetLogSink(std::function<void(const CStringW&)> sink);
void Log(const CStringW& line);

} // namespace TrelvanixDatenbank

// One transaction on a connection, for a write that is made of several
// statements: it holds the connection's lock from construction to
// destruction, so no other thread's statement falls into it. The outermost
// scope sends START TRANSACTION and switches the client's automatic
// reconnection off, so a connection lost inside never goes on as if the
// earlier statements had been committed; a statement that fails inside ends
// the transaction (nothing more is sent). Without Commit, or when anything
// failed, the destructor rolls back. Scopes nest: an inner one joins the
// outer transaction.
class CDatenbankTransaktion {
public:
    explicit CDatenbankTransaktion(TrelvanixDatenbank::SDatenbankShared* shared);
    ~CDatenbankTransaktion();
    CDatenbankTransaktion(const CDatenbankTransaktion&) = delete;
    CDatenbankTransaktion& operator=(const CDatenbankTransaktion&) = delete;

    // Started, and no statement inside failed so far.
    bool Ok() const;
    // The outermost scope commits; true when every statement inside and the
    // commit succeeded.
    bool Commit();

private:
    void RollBack();
    TrelvanixDatenbank::SDatenbankShared* m_pShared;
    std::unique_lock<std::recursive_mutex> m_Lock;
    bool m_bOutermost = false;
    bool m_bStarted = false;
    bool m_bDone = false;
};

class CDatenbankTabelle {
public:
    virtual ~CDatenbankTabelle();
    // Whether the kept result has a current row (also one that did not
    // parse): a walk skips a bad row and goes on while this is true.
    bool HasCurrentRow() const { return m_Current.row != nullptr; }
    CDatenbankTabelle(const CDatenbankTabelle&) = delete;
    CDatenbankTabelle& operator=(const CDatenbankTabelle&) = delete;

protected:
    explicit CDatenbankTabelle(TrelvanixDatenbank::SDatenbankShared* shared);

    using Args = std::initializer_list<TrelvanixDatenbank::SqlArg>;
    // The columns of one row and their lengths.
    struct SRowView {
        MYSQL_ROW row = nullptr;
        const unsigned long* lengths = nullptr;
        const char* Column(unsigned i) const { return row ? row[i] : nullptr; }
        std::string Bytes(unsigned i) const;
    };

    std::recursive_mutex* Lock() const { return m_pShared ? &m_pShared->lock : nullptr; }
    bool HasHandle() const { return m_pShared && m_pShared->handle && m_pShared->client; }
    // The text escaped for a quoted literal (mysql_real_escape_string).
    std::string Escape(std::string_view text) const;
    // Fills the format and sends the statement; false when it was refused or
    // failed.
    bool Execute(size_t bufferSize, std::string_view format, Args args);
    // A select whose result this object keeps for FetchNextRow-style walks:
    // frees the previous kept result, sends the statement, keeps the new
    // result and checks its column count. The first row, when there is one,
    // is in m_Current; true when the statement ran with that column count.
    bool SelectKept(size_t bufferSize, std::string_view format, Args args, unsigned columns);
    // A kept select of one column: `into` := the first row's bytes (empty
    // for NULL or when there is no row); true when there is a row.
    bool SelectKeptColumn(size_t bufferSize, std::string_view format, Args args, std::string& into);
    // The next row of the kept result into m_Current; false at the end.
    bool NextKeptRow();
    // A lookup whose result is read and freed at once, so that a walk over
    // the kept result is never disturbed. `read` gets the first row (a null
    // row when there is none); its result is the lookup's result.
    bool SelectOnce(size_t bufferSize, std::string_view format, Args args, unsigned columns,
                    const std::function<bool(const SRowView&)>& read);
    // A lookup of one id (first column of the first row, read with "%u");
    // 0 when there is no row or the statement failed.
    DWORD SelectFirstId(size_t bufferSize, std::string_view format, Args args);
    // Records a problem the program found itself (see SDatenbankShared).
    void SetLocalError(const std::string& text);
    void FreeKeptResult();

    TrelvanixDatenbank::SDatenbankShared* m_pShared;
    bool m_bOwnsConnection = false; // table objects never close the handle
    MYSQL_RES* m_pResult = nullptr;
    SRowView m_Current;

private:
    mutable bool m_bEscapeFailed = false; // refuses the next statement
    bool Format(std::string& statement, size_t bufferSize, std::string_view format, Args args);
    bool Send(const std::string& statement);
    MYSQL_RES* Query(size_t bufferSize, std::string_view format, Args args, unsigned columns, bool& ok);
};
