/*
 * Builds the version-check log line and runs the check on a worker thread. Start fetches the file
 * through HttpFetch with size and time limits, passes the body to VersionCheckLine and posts any
 * non-empty line to the window. m_bRunning refuses overlapping checks, and m_bAbort lets the
 * destructor cancel a fetch before it joins the thread.
 */
#include "host/UpdateCheck.h"

#include <charconv>
#include <vector>

#include "app/Conversion.h"
#include "app/PeerAddress.h"
#include "host/TrelvanixMessages.h"
#include "platform/HttpFetch.h"
#include "platform/Messages.h"

const wchar_t* const kDefaultVersionUrl = L"https://trelvanix.example/currentversion.txt";

namespace {

// The file's lines: "\n" ends a line (a "\r" before it is dropped); text
// after the last "\n" is a line of its own.
std::vector<std::string> Lines(const std::string& file) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < file.size()) {
        size_t end = file.find('\n', start);
        const bool last = end == std::string::npos;
        if (last) end = file.size();
        std::string line = file.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // Example: "a\r\nb\n" gives "a" and "b"; a trailing "\n" adds no empty line, and an empty
        // file gives no lines.
        start = last ? end : end + 1;
    }
    return lines;
}

bool ParseVersion(const std::string& line, unsigned (&numbers)[4]) {
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return false;
            ++p;
        }
        // Digits only: no sign, no blanks.
        if (p == end || *p < '0' || *p > '9') return false;
        auto [next, ec] = std::from_chars(p, end, numbers[i]);
        if (ec != std::errc()) return false;
        p = next;
    }
    return p == end;
}

} // namespace

CStringW VersionCheckLine(const std::string& file, unsigned runningBuild) {
    if (file.size() > kMaxVersionFile) return CStringW();
    const std::vector<std::string> lines = Lines(file);
    if (lines.size() < 3 || lines[0].size() > 100) return CStringW();
    unsigned v[4];
    if (!ParseVersion(lines[0], v)) return CStringW();
    // Only the fourth number, the build, is compared; an equal or lower build counts as up to
    // date.
    if (runningBuild >= v[3]) return L"Trelvanix is up to date!";
    // The note is shown as it is, without its control characters.
    CStringW note = Utf8ToWide(lines[1].substr(0, 100).c_str());
    std::wstring clean;
    for (wchar_t c : note.str())
        if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0)) clean += c;
    CStringW line;
    line.Format(L"Trelvanix Version %u.%u.%u Build %u is available. (", v[0], v[1], v[2], v[3]);
    return line + CStringW(clean) + L")";
}

CUpdateCheck::~CUpdateCheck() {
    // This is set before joining, so the fetch's cancelled handler stops the transfer and the
    // thread can end.
    m_bAbort = true;
    Join();
}

void CUpdateCheck::Join() {
    if (m_Thread.joinable()) m_Thread.join();
}

bool CUpdateCheck::Start(HWND window, const std::string& url, unsigned runningBuild) {
    if (m_bRunning) return false;
    // m_bRunning is false here, and the thread clears it as its last statement, so this join waits
    // at most for the thread to return.
    Join(); // the thread of the last check has ended
    m_bAbort = false;
    m_bRunning = true;
    m_Thread = std::thread([this, window, url, runningBuild] {
        std::string body;
        long status = 0;
        Platform::SHttpFetchHandlers handlers;
        handlers.head = [&](const Platform::SHttpResponseHead& head) {
            status = head.status;
            // A length header above kMaxVersionFile refuses the answer up front; a missing header
            // (negative length) is left to the body check.
            return status >= 200 && status <= 299 &&
                   (head.contentLength < 0 || head.contentLength <= std::int64_t(kMaxVersionFile));
        };
        handlers.body = [&](const char* data, size_t size) {
            // The body never exceeds kMaxVersionFile; a larger answer is refused at the chunk that
            // would cross the limit.
            if (body.size() + size > kMaxVersionFile) return false;
            body.append(data, size);
            return true;
        };
        handlers.cancelled = [this] { return m_bAbort.load(); };
        // Each connection, redirects included, is checked by a rule built from the first address's
        // host.
        CRedirectRule redirects(Platform::UrlHost(url));
        handlers.connecting = [&](const std::string& next, long hops) { return redirects.Allow(next, hops); };
        Platform::SHttpFetchLimits limits;
        limits.connectSeconds = 5;
        limits.stallSeconds = 15;
        limits.totalSeconds = 15;
        limits.maxRedirects = 3;
        const Platform::SHttpFetchResult result = Platform::HttpFetch(url, handlers, limits);
        if (result.ok && !m_bAbort && status >= 200 && status <= 299) {
            CStringW line = VersionCheckLine(body, runningBuild);
            if (!line.IsEmpty())
                PostMessageOwningWParam(window, TXM_LOG_LINE, std::make_unique<CStringW>(line), 0);
        }
        // This is cleared only after the post, so a new Start cannot begin while this check is
        // still posting.
        m_bRunning = false;
    });
    return true;
}
