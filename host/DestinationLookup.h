// The database lookup of the save-folder browser: what the database knows of
// a torrent (its last finish time, save folder and name), read on a worker
// thread of its own. The thread opens a connection of its own, so that a
// lookup the server stalls never holds the main link's lock (which the
// user-interface thread takes), and touches no window: it posts one result,
// which the message queue owns (a browser that is gone by then drops it),
// and reports a failed lookup to the main log. The main window joins every
// lookup before it closes the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CStringW.h"
#include "platform/WinTypes.h"

// Where the lookups connect to: the main link's settings.
struct SDestinationLookupServer {
    CStringW host;
    std::uint16_t port = 0;
    CStringW user, password;
    bool torrentsViaDatabase = false;
};

struct SDestinationLookupResult {
    enum EOutcome {
        kNotFound,   // no row has the info hash
        kFound,      // the texts below hold the row's details
        kUnreadable, // the row is there but could not be read
        kFailed,     // the lookup itself failed (logged)
    };
    EOutcome outcome = kFailed;
    CStringW lastFinished, savedTo, name; // the item texts when found
};

class CDestinationLookups {
public:
    CDestinationLookups() = default;
    ~CDestinationLookups() { JoinAll(); }
    CDestinationLookups(const CDestinationLookups&) = delete;
    CDestinationLookups& operator=(const CDestinationLookups&) = delete;

    // Looks the info hash (40 upper-case hexadecimal digits) up on the
    // server and posts `message` with the SDestinationLookupResult in lParam
    // to `target`; a failure's text goes to `logWindow` as TXM_LOG_LINE.
    void Start(const SDestinationLookupServer& server, const std::string& infoHash, HWND target, UINT message,
               HWND logWindow);
    // Waits for every lookup started so far.
    void JoinAll();

private:
    struct SRunning {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    void JoinFinished();
    std::mutex m_Mutex;
    std::vector<SRunning> m_Running;
};
