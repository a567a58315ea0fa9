#include "database/MySqlClient.h"

#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>

namespace TrelvanixDatenbank {

namespace {

std::mutex g_loadMutex;
// Loaded libraries by the list of names asked for; never freed.
std::map<std::vector<std::string>, const SMySqlClient*>& Loaded() {
    static auto* loaded = new std::map<std::vector<std::string>, const SMySqlClient*>;
    return *loaded;
}

template <class F> bool Resolve(void* library, const char* name, F& target) {
    target = reinterpret_cast<F>(dlsym(library, name));
    return target != nullptr;
}

const SMySqlClient* LoadOne(const std::string& name) {
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return nullptr;
    auto client = std::make_unique<SMySqlClient>();
    bool complete =
        Resolve(library, "mysql_free_result", client->free_result) &&
        Resolve(library, "mysql_real_query", client->real_query) &&
        Resolve(library, "mysql_init", client->init) &&
        Resolve(library, "mysql_real_connect", client->real_connect) &&
        Resolve(library, "mysql_close", client->close) && Resolve(library, "mysql_error", client->error) &&
        Resolve(library, "mysql_fetch_lengths", client->fetch_lengths) &&
        Resolve(library, "mysql_store_result", client->store_result) &&
        Resolve(library, "mysql_num_fields", client->num_fields) &&
        Resolve(library, "mysql_fetch_row", client->fetch_row) &&
        Resolve(library, "mysql_real_escape_string", client->real_escape_string) &&
        Resolve(library, "mysql_options", client->options) && Resolve(library, "mysql_ping", client->ping) &&
        Resolve(library, "mysql_errno", client->errno_);
    if (!complete) {
        dlclose(library);
        return nullptr;
    }
    client->get_socket = reinterpret_cast<int (*)(MYSQL*)>(dlsym(library, "mysql_get_socket"));
    // MySQL 8 dropped five options before the one for reconnection; the
    // MariaDB client (which has mariadb_get_infov) and MySQL 5 did not.
    unsigned long (*clientVersion)() = nullptr;
    const bool mariadb = dlsym(library, "mariadb_get_infov") != nullptr;
    if (!mariadb && Resolve(library, "mysql_get_client_version", clientVersion) && clientVersion() >= 80000)
        client->optReconnect = 15;
    if (mariadb) client->optIoWait = 7024; // MARIADB_OPT_IO_WAIT among MariaDB Connector/C's options
    // The library's global set-up, which mysql_init would otherwise do
    // unguarded when two threads make their first connection at once.
    int (*libraryInit)(int, char**, char**) = nullptr;
    if (Resolve(library, "mysql_server_init", libraryInit) && libraryInit(0, nullptr, nullptr) != 0) {
        dlclose(library);
        return nullptr;
    }
    client->libraryName = name;
    return client.release();
}

} // namespace

const std::vector<std::string>& DefaultClientLibraryNames() {
    static const std::vector<std::string> names = {
        "libmariadb.so.3",      "libmysqlclient.so.24", "libmysqlclient.so.23",
        "libmysqlclient.so.22", "libmysqlclient.so.21", "libmysqlclient.so",
    };
    return names;
}

const SMySqlClient* LoadMySqlClient(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(g_loadMutex);
    auto found = Loaded().find(names);
    if (found != Loaded().end()) return found->second;
    for (const std::string& name : names) {
        if (const SMySqlClient* client = LoadOne(name)) {
            Loaded().emplace(names, client);
            return client;
        }
    }
    return nullptr;
}

bool MaySendAgain(unsigned int errorNumber, bool readOnly) {
    switch (errorNumber) {
    case 2006: // CR_SERVER_GONE_ERROR: not sent
    case 1927: // ER_CONNECTION_KILLED: interrupted and rolled back
    case 4031: // ER_CLIENT_INTERACTION_TIMEOUT: closed while idle
        return true;
    case 2013: // CR_SERVER_LOST: sent, outcome unknown
    case 2055: // CR_SERVER_LOST_EXTENDED
        return readOnly;
    default:
        return false;
    }
}

} // namespace TrelvanixDatenbank
