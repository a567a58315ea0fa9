// Fetching a .torrent file by its web address on a worker thread. The file
// lands in a private temporary folder of its own; the main window gets it
// as TXM_ADD_TORRENT_FILE (wParam 1: delete after copying) whose payload
// owns that folder, and every progress or failure line as TXM_LOG_LINE.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/HttpFetch.h"
#include "platform/TempFolder.h"
#include "platform/WinTypes.h"

// Larger downloads are refused.
constexpr std::int64_t kMaxTorrentDownload = 5242880;

// The file name of a download: the quoted name of a Content-Disposition
// "filename=" without any of : \ < > ?, else the last part of the address
// (after its last '=', then after its last '?'); percent-decoded, made safe
// as one file name, "download.torrent" when nothing is left, ".torrent"
// appended unless it ends so.
CStringW TorrentDownloadFileName(const std::string& contentDisposition, const std::string& url);

// Where a download reports to.
struct STorrentDownloadSink {
    std::function<void(const CStringW&)> log;
    std::function<void(std::unique_ptr<CPathInPrivateFolder>)> finished;
};

// One download, run on the calling thread. Returns 1 after success and after
// every reported failure, -2 after a transfer failure, -1 after any other.
int RunTorrentDownload(const CStringW& url, const std::atomic<bool>& cancel, const STorrentDownloadSink& sink,
                       const Platform::SHttpFetchLimits& limits = {});

// The downloads of one main window, each on its own thread.
class CTorrentDownloadWorker {
public:
    explicit CTorrentDownloadWorker(HWND target) : m_hTarget(target) {}
    ~CTorrentDownloadWorker();
    CTorrentDownloadWorker(const CTorrentDownloadWorker&) = delete;
    CTorrentDownloadWorker& operator=(const CTorrentDownloadWorker&) = delete;

    void Start(const CStringW& url);
    // Cancels every download and waits up to ms for them to end; a download
    // still running then is left to end by itself. True when all ended.
    bool CancelAll(DWORD ms);
    size_t Running();

private:
    struct SState {
        std::atomic<bool> cancel{false};
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };
    struct SDownload {
        std::thread thread;
        std::shared_ptr<SState> state;
    };
    void JoinEnded();

    HWND m_hTarget;
    std::list<SDownload> m_Downloads;
};
