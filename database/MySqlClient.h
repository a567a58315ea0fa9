// The MySQL C client library, loaded at run time: the MariaDB client
// (libmariadb.so.3) or, when that is missing, MySQL's libmysqlclient. The
// program needs no headers of either; the few types it passes around are
// opaque here.
#pragma once

#include <string>
#include <vector>

struct MYSQL;
struct MYSQL_RES;
using MYSQL_ROW = char**;

namespace TrelvanixDatenbank {

// The entry points the program calls, resolved once per library and kept
// until the process ends (the library is never unloaded).
struct SMySqlClient {
    void (*free_result)(MYSQL_RES* result) = nullptr;
    int (*real_query)(MYSQL* mysql, const char* query, unsigned long length) = nullptr;
    MYSQL* (*init)(MYSQL* mysql) = nullptr;
    MYSQL* (*real_connect)(MYSQL* mysql, const char* host, const char* user, const char* password,
                           const char* database, unsigned int port, const char* socket,
                           unsigned long clientFlags) = nullptr;
    void (*close)(MYSQL* mysql) = nullptr;
    const char* (*error)(MYSQL* mysql) = nullptr;
    unsigned long* (*fetch_lengths)(MYSQL_RES* result) = nullptr;
    MYSQL_RES* (*store_result)(MYSQL* mysql) = nullptr;
    unsigned int (*num_fields)(MYSQL_RES* result) = nullptr;
    MYSQL_ROW (*fetch_row)(MYSQL_RES* result) = nullptr;
    unsigned long (*real_escape_string)(MYSQL* mysql, char* to, const char* from,
                                        unsigned long length) = nullptr;
    int (*options)(MYSQL* mysql, int option, const void* value) = nullptr;
    int (*ping)(MYSQL* mysql) = nullptr;
    // The error number of the last call: tells a lost connection from a
    // refused statement.
    unsigned int (*errno_)(MYSQL* mysql) = nullptr;
    // The descriptor of the connection's socket (-1 without one): tells
    // which address the connection reached. Null when the library has none
    // (MySQL's own client).
    int (*get_socket)(MYSQL* mysql) = nullptr;

    // Option numbers: the same in every client library except the one for
    // automatic reconnection (20 in MariaDB's and MySQL 5's, 15 in MySQL 8's).
    int optConnectTimeout = 0;
    int optCharsetName = 7;
    int optReadTimeout = 11;
    int optWriteTimeout = 12;
    int optReconnect = 20;
    // MariaDB's option that replaces the client's wait for its socket
    // (MARIADB_OPT_IO_WAIT); 0 when the library has none.
    int optIoWait = 0;

    std::string libraryName; // the file that was loaded
};

// The names tried in this order when no name is given.
const std::vector<std::string>& DefaultClientLibraryNames();

// The loaded library with all its entry points, or nullptr when none of the
// names loads or one of the entry points is missing (a later call tries
// again). Thread-safe; each library is loaded once per process.
const SMySqlClient* LoadMySqlClient(const std::vector<std::string>& names = DefaultClientLibraryNames());

// True when a statement that failed with this error number may be sent once
// more (the client library reconnects first): the connection was gone before
// the statement ran (the server went away, killed the connection or closed it
// as idle), or it was lost during a statement that only reads.
bool MaySendAgain(unsigned int errorNumber, bool readOnly);

} // namespace TrelvanixDatenbank
