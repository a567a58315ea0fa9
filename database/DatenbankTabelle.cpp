/*
 * Wraps MySQL client calls around a shared connection record holding the handle, a table of client
 * functions, a recursive lock, the transaction depth, a failure flag and the last local error
 * text. CDatenbankTransaktion holds that lock for its whole life. Only the outermost transaction
 * sends START TRANSACTION, turns reconnecting off, and later commits or rolls back, while nested
 * ones only count depth. CDatenbankTabelle formats a statement, sends it with at most one retry
 * outside a transaction, and reads rows either kept across calls (SelectKept, NextKeptRow,
 * FreeKeptResult) or once through a callback (SelectOnce). The log sink and the transaction hook
 * are process-wide slots, each guarded by its own mutex.
 */
#include "database/DatenbankTabelle.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "database/AutoLock.h"
#include "app/Conversion.h"

namespace TrelvanixDatenbank {

namespace {
std::mutex g_sinkMutex;
std::function<void(const CStringW&)>& Sink() {
    // The slot is a function-local static, created on first use.
    static std::function<void(const CStringW&)> sink;
    return sink;
}
} // namespace

void SetLogSink(std::function<void(const CStringW&)> sink) {
    std::lock_guard<std::mutex> guard(g_sinkMutex);
    Sink() = std::move(sink);
}

void Log(const CStringW& line) {
    // The sink runs while g_sinkMutex is held, so it cannot call Log or SetLogSink without
    // deadlocking.
    std::lock_guard<std::mutex> guard(g_sinkMutex);
    if (Sink()) {
        Sink()(line);
        return;
    }
    // Without a sink, lines go to stderr as UTF-8.
    std::fprintf(stderr, "%s\n", WideToUtf8(line).c_str());
}

namespace {
std::mutex g_hookMutex;
std::function<void(const std::string&)>& Hook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}
void CallTransactionHook(const std::string& statement) {
    // The hook is copied under the mutex and called outside it. The hook may then replace itself,
    // and a concurrent replacement cannot destroy the copy that is running.
    std::function<void(const std::string&)> hook;
    {
        std::lock_guard<std::mutex> guard(g_hookMutex);
        hook = Hook();
    }
    if (hook) hook(statement);
}
} // namespace

void SetTransactionStatementHook(std::function<void(const std::string&)> hook) {
    std::lock_guard<std::mutex> guard(g_hookMutex);
    Hook() = std::move(hook);
}

} // namespace TrelvanixDatenbank

using namespace TrelvanixDatenbank;

// ---- transactions ------------------------------------------------------------------

namespace {

bool SendPlain(SDatenbankShared* shared, const char* statement) {
    if (!shared->handle || !shared->client) return false;
    if (shared->client->real_query(shared->handle, statement, (unsigned long)std::strlen(statement)) != 0)
        return false;
    // Any result set is freed so it cannot block the next statement on this connection.
    if (MYSQL_RES* unexpected = shared->client->store_result(shared->handle))
        shared->client->free_result(unexpected);
    return true;
}

void SetReconnect(SDatenbankShared* shared, bool on) {
    char value = on ? 1 : 0;
    shared->client->options(shared->handle, shared->client->optReconnect, &value);
}

} // namespace

// The lock is taken before the handle checks, so even a transaction that never starts holds it
// until destruction.
CDatenbankTransaktion::CDatenbankTransaktion(SDatenbankShared* shared) : m_pShared(shared) {
    if (!m_pShared) return;
    m_Lock = std::unique_lock<std::recursive_mutex>(m_pShared->lock);
    if (!m_pShared->handle || !m_pShared->client) return;
    // A nested transaction sends nothing; it only deepens the count, and its outcome is decided by
    // the outermost one.
    if (m_pShared->transactionDepth > 0) {
        ++m_pShared->transactionDepth;
        m_bStarted = true;
        return;
    }
    m_pShared->localError.clear();
    // The client may reconnect for this statement (nothing is open yet);
    // from here until the end, a lost connection stays lost.
    if (!SendPlain(m_pShared, "START TRANSACTION")) return;
    SetReconnect(m_pShared, false);
    m_pShared->transactionDepth = 1;
    m_pShared->transactionFailed = false;
    m_bOutermost = true;
    m_bStarted = true;
}

bool CDatenbankTransaktion::Ok() const {
    // For a nested transaction this reflects the shared flag, which any failed statement in the
    // whole transaction sets.
    return m_bStarted && !m_bDone && !m_pShared->transactionFailed;
}

bool CDatenbankTransaktion::Commit() {
    if (!m_bStarted || m_bDone) return false;
    // An inner Commit only reports the state and leaves m_bDone unset.
    if (!m_bOutermost) return !m_pShared->transactionFailed;
    // A failure flag or a failed COMMIT both end in a rollback and a false result.
    if (!m_pShared->transactionFailed && SendPlain(m_pShared, "COMMIT")) {
        m_bDone = true;
        m_pShared->transactionDepth = 0;
        SetReconnect(m_pShared, true);
        return true;
    }
    RollBack();
    return false;
}

void CDatenbankTransaktion::RollBack() {
    m_bDone = true;
    // Keep the reason of the failure: the rollback's own result says nothing.
    std::string why = m_pShared->localError;
    // The error number and text are read before ROLLBACK, which replaces them on the connection.
    unsigned int number = m_pShared->client->errno_(m_pShared->handle);
    std::string serverText = number ? m_pShared->client->error(m_pShared->handle) : std::string();
    SendPlain(m_pShared, "ROLLBACK"); // a lost connection has rolled back already
    m_pShared->transactionDepth = 0;
    m_pShared->transactionFailed = false;
    SetReconnect(m_pShared, true);
    // A local reason set before the rollback takes precedence over the server's text.
    m_pShared->localError = !why.empty() ? why : serverText;
}

CDatenbankTransaktion::~CDatenbankTransaktion() {
    if (!m_bStarted) return;
    // Members are destroyed after this body, so the lock is still held while the rollback runs.
    if (!m_bOutermost) {
        --m_pShared->transactionDepth;
        return;
    }
    if (!m_bDone) RollBack();
}

std::string CDatenbankTabelle::SRowView::Bytes(unsigned i) const {
    // A null row or an SQL NULL column gives an empty string. With lengths, binary data containing
    // zero bytes is kept whole.
    if (!row || !row[i]) return std::string();
    return std::string(row[i], lengths ? size_t(lengths[i]) : std::char_traits<char>::length(row[i]));
}

CDatenbankTabelle::CDatenbankTabelle(SDatenbankShared* shared) : m_pShared(shared) {}

CDatenbankTabelle::~CDatenbankTabelle() {
    FreeKeptResult();
}

std::string CDatenbankTabelle::Escape(std::string_view text) const {
    if (!HasHandle()) return std::string();
    // MySQL's escape function needs up to 2n+1 bytes for n input bytes.
    std::string escaped(text.size() * 2 + 1, '\0');
    unsigned long n = m_pShared->client->real_escape_string(m_pShared->handle, escaped.data(), text.data(),
                                                            (unsigned long)text.size());
    // A refusal returns all bits set as unsigned long, which is never below the buffer size.
    if (n >= escaped.size()) {
        // MySQL's client refuses when the server does not take backslash
        // escapes: the statement that was to carry this text is not sent.
        m_bEscapeFailed = true;
        return std::string();
    }
    escaped.resize(n);
    return escaped;
}

void CDatenbankTabelle::SetLocalError(const std::string& text) {
    if (m_pShared) m_pShared->localError = text;
}

bool CDatenbankTabelle::Format(std::string& statement, size_t bufferSize, std::string_view format,
                               Args args) {
    std::string problem;
    // The flag is consumed here, so one escape failure blocks only the next statement formatted.
    bool escapeFailed = m_bEscapeFailed;
    m_bEscapeFailed = false;
    if (escapeFailed)
        problem =
            "the client library could not escape a text for \"" + std::string(format.substr(0, 60)) + "\"";
    else if (FormatStatement(statement, bufferSize, format, args, problem))
        return true;
    SetLocalError("statement not sent: " + problem);
    Log(L"Database: statement not sent: " + Utf8ToWide(problem));
    return false;
}

bool CDatenbankTabelle::Send(const std::string& statement) {
    const SMySqlClient* c = m_pShared->client;
    MYSQL* h = m_pShared->handle;
    // Inside a transaction the hook sees only statements that succeeded.
    if (m_pShared->transactionDepth > 0) {
        // Inside a transaction: a failure ends it, and there is no second
        // try (on a new connection it would run outside the transaction).
        if (m_pShared->transactionFailed) return false;
        m_pShared->localError.clear();
        if (c->real_query(h, statement.data(), (unsigned long)statement.size()) != 0) {
            m_pShared->transactionFailed = true;
            return false;
        }
        CallTransactionHook(statement);
        return true;
    }
    m_pShared->localError.clear();
    if (c->real_query(h, statement.data(), (unsigned long)statement.size()) == 0) return true;
    // The prefix match is case-insensitive but exact, so "select x" counts as read-only and "
    // SELECT x" does not.
    bool readOnly =
        strncasecmp(statement.c_str(), "SELECT ", 7) == 0 || strncasecmp(statement.c_str(), "show ", 5) == 0;
    // The client library reconnects before this second try.
    if (!MaySendAgain(c->errno_(h), readOnly)) return false;
    return c->real_query(h, statement.data(), (unsigned long)statement.size()) == 0;
}

bool CDatenbankTabelle::Execute(size_t bufferSize, std::string_view format, Args args) {
    CAutoLock guard(Lock());
    if (!HasHandle()) return false;
    std::string statement;
    if (!Format(statement, bufferSize, format, args) || !Send(statement)) return false;
    // Statements here return no rows; should one, it must not block the next.
    if (MYSQL_RES* unexpected = m_pShared->client->store_result(m_pShared->handle))
        m_pShared->client->free_result(unexpected);
    return true;
}

// No lock or handle check is made here; each caller holds the lock and has already checked the
// handle.
MYSQL_RES* CDatenbankTabelle::Query(size_t bufferSize, std::string_view format, Args args, unsigned columns,
                                    bool& ok) {
    ok = false;
    std::string statement;
    if (!Format(statement, bufferSize, format, args) || !Send(statement)) return nullptr;
    const SMySqlClient* c = m_pShared->client;
    MYSQL_RES* result = c->store_result(m_pShared->handle);
    if (!result) {
        // A null result with error number 0 means the statement produced no result set at all.
        if (c->errno_(m_pShared->handle) == 0) SetLocalError("the statement returned no rows to read");
        return nullptr;
    }
    unsigned have = c->num_fields(result);
    // For example, with columns 3 and a server answer of 2 columns, the error reads "expected 3
    // columns, the server returned 2" and the result is freed.
    if (have != columns) {
        SetLocalError("expected " + std::to_string(columns) + " columns, the server returned " +
                      std::to_string(have));
        c->free_result(result);
        return nullptr;
    }
    ok = true;
    return result;
}

bool CDatenbankTabelle::SelectKept(size_t bufferSize, std::string_view format, Args args, unsigned columns) {
    CAutoLock guard(Lock());
    // The previous kept result is freed even when this select then fails.
    FreeKeptResult();
    if (!HasHandle()) return false;
    bool ok;
    m_pResult = Query(bufferSize, format, args, columns, ok);
    if (!ok) return false;
    // An empty result still returns true, with m_Current.row null.
    NextKeptRow();
    return true;
}

bool CDatenbankTabelle::SelectKeptColumn(size_t bufferSize, std::string_view format, Args args,
                                         std::string& into) {
    CAutoLock guard(Lock());
    into.clear();
    // The recursive lock lets SelectKept lock again on the same thread.
    if (!SelectKept(bufferSize, format, args, 1) || !m_Current.row) return false;
    into = m_Current.Bytes(0);
    return true;
}

bool CDatenbankTabelle::NextKeptRow() {
    CAutoLock guard(Lock());
    // The view is reset first, so a false return leaves it empty. row and lengths point into
    // m_pResult and stay valid only until the next fetch or free.
    m_Current = SRowView();
    if (!m_pResult || !HasHandle()) return false;
    m_Current.row = m_pShared->client->fetch_row(m_pResult);
    if (!m_Current.row) return false;
    m_Current.lengths = m_pShared->client->fetch_lengths(m_pResult);
    return true;
}

bool CDatenbankTabelle::SelectOnce(size_t bufferSize, std::string_view format, Args args, unsigned columns,
                                   const std::function<bool(const SRowView&)>& read) {
    CAutoLock guard(Lock());
    if (!HasHandle()) return false;
    bool ok;
    MYSQL_RES* result = Query(bufferSize, format, args, columns, ok);
    if (!ok) return false;
    SRowView first;
    first.row = m_pShared->client->fetch_row(result);
    if (first.row) first.lengths = m_pShared->client->fetch_lengths(result);
    // read gets an empty view when there are no rows. The row memory is freed right after read
    // returns.
    bool answer = read(first);
    m_pShared->client->free_result(result);
    return answer;
}

DWORD CDatenbankTabelle::SelectFirstId(size_t bufferSize, std::string_view format, Args args) {
    // A result of 0 also stands for no row, a failed query, or a value ParseUnsigned rejects.
    DWORD found = 0;
    SelectOnce(bufferSize, format, args, 1,
               [&](const SRowView& row) { return row.row && ParseUnsigned(row.Column(0), found); });
    return found;
}

void CDatenbankTabelle::FreeKeptResult() {
    CAutoLock guard(Lock());
    // m_pShared and its client are checked because the destructor calls this on any table.
    if (m_pResult && m_pShared && m_pShared->client) m_pShared->client->free_result(m_pResult);
    m_pResult = nullptr;
    m_Current = SRowView();
}
