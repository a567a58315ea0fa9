/*
 * Fetches a .torrent file over HTTP into a private temporary folder and runs such fetches on
 * worker threads for a main window. TorrentDownloadFileName picks the stored name from the
 * response header or from the address. RunTorrentDownload drives Platform::HttpFetch through head,
 * body, cancel and redirect handlers, reports through the sink and returns 1, -1 or -2. Each
 * CTorrentDownloadWorker thread shares an SState with the worker: the thread sets done under its
 * mutex and notifies, JoinEnded and CancelAll join threads whose done is set, and CancelAll
 * detaches the rest after its deadline.
 */
#include "host/TorrentDownloadWorker.h"

#include <chrono>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "platform/File.h"
#include "platform/Messages.h"
#include "platform/Sync.h"
#include "host/TorrentNames.h"
#include "host/TrelvanixMessages.h"

namespace {

CStringW Text(const std::string& bytes) {
    return Utf8ToWide(bytes);
}

} // namespace

CStringW TorrentDownloadFileName(const std::string& contentDisposition, const std::string& url) {
    std::string raw;
    bool fromHeader = false;
    size_t at = contentDisposition.find("filename=");
    // at + 10 skips the nine characters of "filename=" and one opening quote. Example: attachment;
    // filename="a.torrent" gives raw "a.torrent"; with no closing quote after that point the
    // address is used instead.
    if (at != std::string::npos && at + 10 <= contentDisposition.size()) {
        size_t start = at + 10; // after filename= and the opening quote
        size_t end = contentDisposition.find('"', start);
        if (end != std::string::npos) {
            raw = contentDisposition.substr(start, end - start);
            fromHeader = raw.find_first_of(":\\<>?") == std::string::npos;
        }
    }
    if (!fromHeader) {
        std::string object = url.substr(0, url.find('#'));
        size_t scheme = object.find("://");
        size_t pathStart = object.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        object = pathStart == std::string::npos ? std::string() : object.substr(pathStart);
        size_t query = object.find('?');
        size_t slash = object.rfind('/', query == std::string::npos ? std::string::npos : query);
        raw = slash == std::string::npos ? object : object.substr(slash + 1);
        if (size_t eq = raw.rfind('='); eq != std::string::npos) raw = raw.substr(eq + 1);
        if (size_t q = raw.rfind('?'); q != std::string::npos) raw = raw.substr(q + 1);
    }
    CStringW name = UrlUnescapeFileName(Text(raw));
    name.Trim();
    if (name.IsEmpty()) return L"download.torrent";
    if (name.Right(8) != L".torrent") name += L".torrent";
    return SanitizeStoredFileName(name);
}

int RunTorrentDownload(const CStringW& url, const std::atomic<bool>& cancel, const STorrentDownloadSink& sink,
                       const Platform::SHttpFetchLimits& limits) {
    try {
        sink.log(L"Connecting to server ...");
        // Held by unique_ptr so that on success it moves into the CPathInPrivateFolder, and on
        // every failure path it is destroyed on return.
        auto folder = std::make_unique<Platform::CPrivateTempFolder>();
        if (!folder->IsValid()) {
            sink.log(L"Download failed.");
            return -1;
        }
        const std::string address = WideToUtf8(url);
        long badStatus = 0;
        bool tooBig = false, fileError = false, headSeen = false;
        std::int64_t length = -1;
        std::uint64_t received = 0;
        CStringW path;
        CFile file;
        DWORD lastProgress = timeGetTime();

        Platform::SHttpFetchHandlers handlers;
        handlers.head = [&](const Platform::SHttpResponseHead& head) {
            headSeen = true;
            // Returning false from a handler stops the fetch; the flags it sets choose the failure
            // line reported after HttpFetch returns.
            if (head.status < 200 || head.status > 299) {
                badStatus = head.status;
                return false;
            }
            length = head.contentLength;
            // An unknown length (-1) passes here; the body handler then enforces the limit as
            // bytes arrive.
            if (length > kMaxTorrentDownload) {
                tooBig = true;
                return false;
            }
            path = folder->Path() + TorrentDownloadFileName(head.contentDisposition, head.effectiveUrl);
            CFileException error;
            if (!file.Open(path, CFile::modeCreate | CFile::modeWrite | CFile::typeBinary, &error)) {
                fileError = true;
                return false;
            }
            return true;
        };
        handlers.body = [&](const char* data, size_t size) {
            // Checked before writing, so the file never grows past kMaxTorrentDownload bytes even
            // when the server sent no length.
            if (received + size > std::uint64_t(kMaxTorrentDownload)) {
                tooBig = true;
                return false;
            }
            try {
                file.Write(data, UINT(size));
            } catch (const CFileException&) {
                fileError = true;
                return false;
            }
            received += size;
            // At most one progress line per 250 ms; the DWORD difference stays right across a
            // timeGetTime wrap.
            if (DWORD(timeGetTime() - lastProgress) > 250) {
                CStringW line;
                if (length >= 0)
                    line.Format(L"Downloading ... %llu/%llu bytes", (unsigned long long)received,
                                (unsigned long long)length);
                else
                    line.Format(L"Downloading ... %llu bytes", (unsigned long long)received);
                sink.log(line);
                lastProgress = timeGetTime();
            }
            return true;
        };
        handlers.cancelled = [&] { return cancel.load(); };
        CRedirectRule redirects(Platform::UrlHost(address));
        handlers.connecting = [&](const std::string& next, long hops) { return redirects.Allow(next, hops); };

        Platform::SHttpFetchResult result = Platform::HttpFetch(address, handlers, limits);
        // Closed before DeleteFileW so that a partly written file from any failure can be removed.
        if (file.IsOpen()) file.Close();
        if (!path.IsEmpty() && !result.ok) DeleteFileW(path);

        if (result.ok) {
            CStringW line;
            line.Format(L"Download finished, %llu KBytes",
                        (unsigned long long)std::max<std::uint64_t>(1, received / 1024));
            sink.log(line);
            sink.finished(std::make_unique<CPathInPrivateFolder>(path, std::move(folder)));
            return 1;
        }
        // The first matching cause is reported: HTTP status, size, file error, cancel, refused
        // redirect, then no connection. Causes named with a reason return 1, a file error -1,
        // anything else -2 with the error text cut to 8192 characters.
        if (badStatus) {
            CStringW line;
            line.Format(L" download failed (http code %u)", unsigned(badStatus));
            sink.log(url + line);
            return 1;
        }
        if (tooBig) {
            sink.log(url + L" torrent file is to big.");
            return 1;
        }
        if (fileError) {
            sink.log(L"Download failed.");
            return -1;
        }
        if (cancel.load()) {
            sink.log(url + L" download cancelled");
            return 1;
        }
        if (result.refused) {
            sink.log(url + L" download failed (redirect to a local address refused)");
            return 1;
        }
        // Counts as "no server connection" only when no response head arrived.
        if (!headSeen && result.noConnection) {
            sink.log(url + L" download failed (no server connection)");
            return 1;
        }
        sink.log(L"Download failed. " + Text(result.error).Left(8192));
        return -2;
    } catch (const std::exception&) {
        sink.log(L"Download failed.");
        return -1;
    }
}

// ---- the main window's downloads ------------------------------------------

CTorrentDownloadWorker::~CTorrentDownloadWorker() {
    // Gives running downloads up to 5 seconds before the worker goes away.
    CancelAll(5000);
}

void CTorrentDownloadWorker::Start(const CStringW& url) {
    // Finished threads are joined first so the list holds only live downloads.
    JoinEnded();
    auto state = std::make_shared<SState>();
    HWND target = m_hTarget;
    SDownload download;
    download.state = state;
    // The thread holds its own shared_ptr to the state, so a detached thread can still write done
    // after the worker has cleared its list.
    download.thread = std::thread([state, target, url] {
        STorrentDownloadSink sink;
        sink.log = [target](const CStringW& text) {
            PostMessageOwningWParam(target, TXM_LOG_LINE, std::make_unique<CStringW>(text), 0);
        };
        sink.finished = [target](std::unique_ptr<CPathInPrivateFolder> file) {
            // lParam is the address of the path viewed as a CStringW; the same object is passed to
            // the post call as a shared_ptr along with the message.
            LPARAM lp = reinterpret_cast<LPARAM>(static_cast<CStringW*>(file.get()));
            PostMessageW(target, TXM_ADD_TORRENT_FILE, 1, lp,
                         std::shared_ptr<CPathInPrivateFolder>(std::move(file)));
        };
        RunTorrentDownload(url, state->cancel, sink);
        // done is set under the mutex before notifying, so a waiter checking its predicate cannot
        // miss the change.
        std::lock_guard<std::mutex> lock(state->mutex);
        state->done = true;
        state->ended.notify_all();
    });
    m_Downloads.push_back(std::move(download));
}

void CTorrentDownloadWorker::JoinEnded() {
    for (auto it = m_Downloads.begin(); it != m_Downloads.end();) {
        bool done;
        {
            std::lock_guard<std::mutex> lock(it->state->mutex);
            done = it->state->done;
        }
        if (done) {
            it->thread.join();
            it = m_Downloads.erase(it);
        } else {
            ++it;
        }
    }
}

size_t CTorrentDownloadWorker::Running() {
    JoinEnded();
    return m_Downloads.size();
}

bool CTorrentDownloadWorker::CancelAll(DWORD ms) {
    // Every download is told to cancel first, and one shared deadline bounds the whole wait to ms
    // rather than ms per download.
    for (SDownload& d : m_Downloads)
        d.state->cancel = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    bool all = true;
    for (SDownload& d : m_Downloads) {
        std::unique_lock<std::mutex> lock(d.state->mutex);
        if (!d.state->ended.wait_until(lock, deadline, [&] { return d.state->done; })) all = false;
    }
    for (SDownload& d : m_Downloads) {
        bool done;
        {
            std::lock_guard<std::mutex> lock(d.state->mutex);
            done = d.state->done;
        }
        // A thread still running must be detached: clearing the list with a joinable std::thread
        // in it would call std::terminate.
        if (done)
            d.thread.join();
        else
            d.thread.detach(); // it keeps its state and ends at its next check
    }
    m_Downloads.clear();
    return all;
}
