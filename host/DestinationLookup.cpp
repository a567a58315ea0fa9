/*
 * Runs each database lookup on a thread of its own and hands the result back by posting a message.
 * Start first reaps finished threads, then launches one that runs the lookup function inside an
 * interruption scope and posts its result and any failure text. EndAll marks every running lookup
 * abandoned, interrupts it, waits up to kEndWait, then joins or detaches each thread. Threads and
 * this object coordinate through SLookup's done and abandoned flags, both used under SShared's
 * mutex, while SShared's condition variable signals each end. SShared and each SLookup are held
 * through shared pointers, so a detached thread can outlive the object.
 */
#include "host/DestinationLookup.h"

#include <condition_variable>
#include <exception>

#include "app/Conversion.h"
#include "database/DatenbankUnterbrechung.h"
#include "database/DatenbankVerbindung.h"
#include "host/TrelvanixMessages.h"
#include "platform/Messages.h"

struct CDestinationLookups::SShared {
    std::mutex mutex; // guards every SLookup's flags
    std::condition_variable ended;
};

struct CDestinationLookups::SLookup {
    CDatenbankUnterbrechung interruption;
    bool done = false;      // the thread posts nothing more
    bool abandoned = false; // EndAll: the thread is to post nothing
};

SDestinationLookupResult CDestinationLookups::LookUpInDatabase(const SDestinationLookupServer& server,
                                                               const std::string& infoHash,
                                                               CStringW& failure) {
    SDestinationLookupResult result;
    try {
        CDatenbankVerbindung link(server.host, server.port, server.user, server.password,
                                  server.torrentsViaDatabase);
        // A failed connection returns the default result, whose outcome is kFailed, with the
        // connection's error text.
        if (!link.IsConnected()) {
            failure = link.GetErrorText();
            return result;
        }
        CTorrentDataTable& table = *link.m_pTorrentDataTable;
        const DWORD id = table.SelectIdByInfoHash(infoHash);
        // An id of 0 covers both a missing row and a failed statement; LastStatementFailed tells
        // them apart.
        if (id == 0) {
            result.outcome = link.LastStatementFailed() ? SDestinationLookupResult::kFailed
                                                        : SDestinationLookupResult::kNotFound;
        } else if (table.SelectById(id)) {
            result.outcome = SDestinationLookupResult::kFound;
            result.lastFinished = L"Last finished: " + table.end_time.Format(L"%#c");
            result.savedTo = L"Saved to: " + Utf8ToWide(table.destination);
            result.name = L"Name: " + Utf8ToWide(table.name);
        } else {
            result.outcome = link.LastStatementFailed() ? SDestinationLookupResult::kFailed
                                                        : SDestinationLookupResult::kUnreadable;
        }
        // Only kFailed carries a failure text, so only failed lookups reach the log.
        if (result.outcome == SDestinationLookupResult::kFailed) failure = link.GetErrorText();
    } catch (const std::exception& e) {
        result.outcome = SDestinationLookupResult::kFailed;
        failure = L"DB error: " + Utf8ToWide(e.what());
    } catch (...) {
        result.outcome = SDestinationLookupResult::kFailed;
        failure = L"DB error: the torrent's details could not be read";
    }
    return result;
}

CDestinationLookups::CDestinationLookups(LookupFunction lookup)
    : m_Lookup(std::move(lookup)), m_pShared(std::make_shared<SShared>()) {}

void CDestinationLookups::Start(const SDestinationLookupServer& server, const std::string& infoHash,
                                HWND target, UINT message, HWND logWindow) {
    // Finished threads are joined here, so m_Running does not grow with every browser that is
    // opened.
    JoinFinished();
    auto lookup = std::make_shared<SLookup>();
    std::thread thread(
        [server, infoHash, target, message, logWindow, lookup, shared = m_pShared, run = m_Lookup] {
            CStringW failure;
            std::unique_ptr<SDestinationLookupResult> result;
            {
                // The connections opened here end their waits when interrupted.
                CDatenbankUnterbrechung::CScope scope(lookup->interruption);
                try {
                    result = std::make_unique<SDestinationLookupResult>(run(server, infoHash, failure));
                } catch (...) {
                    // A throwing lookup function yields a default result (kFailed), with whatever
                    // failure text it had already set.
                    result = std::make_unique<SDestinationLookupResult>();
                }
            }
            // The abandoned check and the posts happen under the shared mutex; once EndAll has set
            // abandoned under the same mutex, nothing more is posted.
            std::lock_guard<std::mutex> lock(shared->mutex);
            if (!lookup->abandoned) {
                if (!failure.IsEmpty() && logWindow)
                    PostMessageOwningWParam(logWindow, TXM_LOG_LINE, std::make_unique<CStringW>(failure), 0);
                PostMessageOwningLParam(target, message, 0, std::move(result));
            }
            // done is set for abandoned lookups too, so EndAll's wait and JoinFinished see every
            // end.
            lookup->done = true;
            shared->ended.notify_all();
        });
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Running.push_back({std::move(thread), std::move(lookup)});
}

void CDestinationLookups::JoinFinished() {
    std::vector<SRunning> finished;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // Lock order is m_Mutex, then the shared mutex; the threads take only the shared one.
        std::lock_guard<std::mutex> lock(m_pShared->mutex);
        for (auto it = m_Running.begin(); it != m_Running.end();) {
            if (it->lookup->done) {
                finished.push_back(std::move(*it));
                it = m_Running.erase(it);
            } else
                ++it;
        }
    }
    // The joins run outside both locks; each thread sets done just before it returns, so they
    // return promptly.
    for (SRunning& r : finished)
        r.thread.join();
}

void CDestinationLookups::EndAll() {
    std::vector<SRunning> all;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        // The swap empties m_Running at once, so a later JoinFinished or EndAll never sees these
        // lookups again.
        all.swap(m_Running);
    }
    if (all.empty()) return;
    std::unique_lock<std::mutex> lock(m_pShared->mutex);
    for (SRunning& r : all) {
        r.lookup->abandoned = true;
        r.lookup->interruption.Interrupt();
    }
    // The predicate holds once every lookup has set done; the wait ends then or after kEndWait.
    m_pShared->ended.wait_for(lock, kEndWait, [&] {
        for (const SRunning& r : all)
            if (!r.lookup->done) return false;
        return true;
    });
    // The flags are copied while the lock is held, because a thread still running may set its done
    // later.
    std::vector<bool> done;
    for (const SRunning& r : all)
        done.push_back(r.lookup->done);
    lock.unlock();
    // A lookup the interruption did not end (a client library that cannot
    // be interrupted) runs to its own time-outs on what it shares with this
    // object; it posts nothing.
    for (size_t i = 0; i < all.size(); ++i)
        if (done[i])
            all[i].thread.join();
        else
            all[i].thread.detach();
}
