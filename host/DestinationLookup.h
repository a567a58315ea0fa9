// The database lookup of the save-folder browser: what the database knows of
// a torrent (its last finish time, save folder and name), read on a worker
// thread of its own. The thread opens a connection of its own, so that a
// lookup the server stalls never holds the main link's lock (which the
// user-interface thread takes), and touches no window: it posts one result,
// which the message queue owns (a browser that is gone by then drops it),
// and reports a failed lookup to the main log. Before the main window closes
// the database it ends every lookup (EndAll): each is interrupted as the
// peer store's records are (its connection closed at once) and reports
// nothing more; the close waits kEndWait at most for them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // What one lookup does, on its worker thread: the database's answer for
    // the info hash; when it failed, the log line in `failure`. Its waits
    // on the server end at once when the lookup is interrupted (those of a
    // connection opened on that thread do).
    using LookupFunction = std::function<SDestinationLookupResult(
        const SDestinationLookupServer& server, const std::string& infoHash, CStringW& failure)>;
    // How long EndAll waits for the lookups it interrupted: the interruption
    // ends them at once, unless the client library cannot be interrupted
    // (MySQL's own); those end on their own, after the close.
    static constexpr std::chrono::milliseconds kEndWait{2000};

    // lookup: the database's (tests give their own).
    explicit CDestinationLookups(LookupFunction lookup = LookUpInDatabase);
    ~CDestinationLookups() { EndAll(); }
    CDestinationLookups(const CDestinationLookups&) = delete;
    CDestinationLookups& operator=(const CDestinationLookups&) = delete;

    // Looks the info hash (40 upper-case hexadecimal digits) up on the
    // server and posts `message` with the SDestinationLookupResult in lParam
    // to `target`; a failure's text goes to `logWindow` as TXM_LOG_LINE.
    void Start(const SDestinationLookupServer& server, const std::string& infoHash, HWND target, UINT message,
               HWND logWindow);
    // Ends every lookup started so far: each is interrupted and posts
    // nothing from now on. Waits kEndWait at most for them to end; a lookup
    // still running then is left to end on its own.
    void EndAll();

    // The lookup on a connection of its own to the server.
    static SDestinationLookupResult LookUpInDatabase(const SDestinationLookupServer& server,
                                                     const std::string& infoHash, CStringW& failure);

private:
    struct SShared;
    struct SLookup;
    struct SRunning {
        std::thread thread;
        std::shared_ptr<SLookup> lookup;
    };
    void JoinFinished();
    const LookupFunction m_Lookup;
    // What the threads share with this object; a thread left running keeps it.
    const std::shared_ptr<SShared> m_pShared;
    std::mutex m_Mutex; // guards m_Running
    std::vector<SRunning> m_Running;
};
