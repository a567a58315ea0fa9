#include "host/DestinationLookup.h"

#include <exception>

#include "app/Conversion.h"
#include "database/DatenbankVerbindung.h"
#include "host/TrelvanixMessages.h"
#include "platform/Messages.h"

namespace {

void Lookup(const SDestinationLookupServer& server, const std::string& infoHash, HWND target, UINT message,
            HWND logWindow) {
    auto result = std::make_unique<SDestinationLookupResult>();
    CStringW failure;
    try {
        CDatenbankVerbindung link(server.host, server.port, server.user, server.password,
                                  server.torrentsViaDatabase);
        if (!link.IsConnected()) {
            failure = link.GetErrorText();
        } else {
            CTorrentDataTable& table = *link.m_pTorrentDataTable;
            const DWORD id = table.SelectIdByInfoHash(infoHash);
            if (id == 0) {
                result->outcome = link.LastStatementFailed() ? SDestinationLookupResult::kFailed
                                                             : SDestinationLookupResult::kNotFound;
            } else if (table.SelectById(id)) {
                result->outcome = SDestinationLookupResult::kFound;
                result->lastFinished = L"Last finished: " + table.end_time.Format(L"%#c");
                result->savedTo = L"Saved to: " + Utf8ToWide(table.destination);
                result->name = L"Name: " + Utf8ToWide(table.name);
            } else {
                result->outcome = link.LastStatementFailed() ? SDestinationLookupResult::kFailed
                                                             : SDestinationLookupResult::kUnreadable;
            }
            if (result->outcome == SDestinationLookupResult::kFailed) failure = link.GetErrorText();
        }
    } catch (const std::exception& e) {
        result->outcome = SDestinationLookupResult::kFailed;
        failure = L"DB error: " + Utf8ToWide(e.what());
    } catch (...) {
        result->outcome = SDestinationLookupResult::kFailed;
        failure = L"DB error: the torrent's details could not be read";
    }
    if (!failure.IsEmpty() && logWindow)
        PostMessageOwningWParam(logWindow, TXM_LOG_LINE, std::make_unique<CStringW>(failure), 0);
    PostMessageOwningLParam(target, message, 0, std::move(result));
}

} // namespace

void CDestinationLookups::Start(const SDestinationLookupServer& server, const std::string& infoHash, HWND target,
                                UINT message, HWND logWindow) {
    JoinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([server, infoHash, target, message, logWindow, done] {
        Lookup(server, infoHash, target, message, logWindow);
        done->store(true);
    });
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Running.push_back({std::move(thread), std::move(done)});
}

void CDestinationLookups::JoinFinished() {
    std::vector<SRunning> finished;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        for (auto it = m_Running.begin(); it != m_Running.end();) {
            if (it->done->load()) {
                finished.push_back(std::move(*it));
                it = m_Running.erase(it);
            } else
                ++it;
        }
    }
    for (SRunning& r : finished)
        r.thread.join();
}

void CDestinationLookups::JoinAll() {
    std::vector<SRunning> all;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        all.swap(m_Running);
    }
    for (SRunning& r : all)
        if (r.thread.joinable()) r.thread.join();
}
