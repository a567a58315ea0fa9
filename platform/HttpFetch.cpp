/*
 * Fetches one http or https resource with libcurl's easy interface and streams it to the caller's
 * handlers. HttpFetch sets up the transfer and runs it. A Transfer on its stack holds the state
 * shared by the header, body, progress and socket callbacks. OnHeader keeps the
 * Content-Disposition of the response being read, and OnBody hands over the head before the first
 * body piece. Any handler that returns false or cancels sets stoppedByHandler, and the callback
 * then reports failure so libcurl stops. The flags left in Transfer decide the fields of the
 * result.
 */
#include "platform/HttpFetch.h"

#include <cctype>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <curl/curl.h>

namespace Platform {

namespace {

// libcurl's global setup runs once per process, even when several threads fetch at the same time.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Only the text is lowered, so the prefix must be written in lower case: "HTTP/1.1 200" matches
// "http/".
bool StartsWithNoCase(const std::string& text, const char* prefix) {
    for (size_t i = 0; prefix[i]; ++i)
        if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

struct Transfer {
    CURL* curl = nullptr;
    const SHttpFetchHandlers* handlers = nullptr;
    std::string disposition; // of the response whose headers are being read
    bool headDelivered = false;
    bool stoppedByHandler = false;
    bool refusedConnection = false;

    // headDelivered is set first, so the head goes out at most once, even when the handler refuses
    // it. Status and length come from the last response read; the length stays -1 when the server
    // did not announce it.
    bool DeliverHead() {
        headDelivered = true;
        SHttpResponseHead head;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
        curl_off_t length = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0)
            head.contentLength = std::int64_t(length);
        head.contentDisposition = disposition;
        char* url = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) head.effectiveUrl = url;
        if (handlers->head && !handlers->head(head)) {
            stoppedByHandler = true;
            return false;
        }
        return true;
    }
};

// libcurl passes one header line per call; returning the full byte count keeps the transfer going.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string line(data, size * count);
    // A new response (after a redirect) starts with its status line.
    if (StartsWithNoCase(line, "http/")) t->disposition.clear();
    if (StartsWithNoCase(line, "content-disposition:")) {
        // 20 is the length of "content-disposition:". The line ending is trimmed and leading
        // blanks are skipped, so "Content-Disposition:  inline\r\n" keeps "inline".
        std::string value = line.substr(20);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        size_t start = value.find_first_not_of(" \t");
        t->disposition = start == std::string::npos ? std::string() : value.substr(start);
    }
    return size * count;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    // Returning fewer bytes than given makes libcurl end the transfer with a write error.
    if (!t->headDelivered && !t->DeliverHead()) return 0;
    if (n && t->handlers->body && !t->handlers->body(data, n)) {
        t->stoppedByHandler = true;
        return 0;
    }
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->handlers->cancelled && t->handlers->cancelled()) {
        t->stoppedByHandler = true;
        // A nonzero return makes libcurl abort the transfer.
        return 1;
    }
    return 0;
}

// Every connection the transfer opens passes the connecting handler first.
curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* target) {
    auto* t = static_cast<Transfer*>(user);
    // Only connections for the transfer itself are checked. The handler gets the address as text
    // and the number of redirects followed so far.
    if (purpose == CURLSOCKTYPE_IPCXN && t->handlers->connecting) {
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (target->family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(&target->addr)->sin_addr;
        else if (target->family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(&target->addr)->sin6_addr;
        long redirects = 0;
        curl_easy_getinfo(t->curl, CURLINFO_REDIRECT_COUNT, &redirects);
        // An address family other than IPv4 or IPv6, or an address that cannot be written as text,
        // is refused as well.
        if (!raw || !inet_ntop(target->family, raw, text, sizeof text) ||
            !t->handlers->connecting(text, redirects)) {
            t->refusedConnection = true;
            return CURL_SOCKET_BAD;
        }
    }
    // SOCK_CLOEXEC keeps the socket from being inherited by programs started later.
    return socket(target->family, target->socktype | SOCK_CLOEXEC, target->protocol);
}

} // namespace

bool IsHttpUrl(const std::string& url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

// Uses libcurl's own URL parser. curl_free and curl_url_cleanup accept null, so the failing paths
// need no checks.
std::string UrlHost(const std::string& url) {
    std::string host;
    CURLU* parsed = curl_url();
    char* part = nullptr;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part)
        host = part;
    curl_free(part);
    curl_url_cleanup(parsed);
    return host;
}

SHttpFetchResult HttpFetch(const std::string& url, const SHttpFetchHandlers& handlers,
                           const SHttpFetchLimits& limits) {
    SHttpFetchResult result;
    // The scheme is checked before libcurl starts, so any other scheme fails with no transfer at
    // all.
    if (!IsHttpUrl(url)) {
        result.error = "Unsupported protocol";
        return result;
    }
    GlobalInit();
    Transfer t;
    t.handlers = &handlers;
    t.curl = curl_easy_init();
    if (!t.curl) {
        result.error = "cannot start a transfer";
        return result;
    }
    // libcurl fills errorText while the transfer runs, and it stays in scope until the result is
    // built.
    char errorText[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(t.curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(t.curl, CURLOPT_ERRORBUFFER, errorText);
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters when fetches run
    // off the main thread.
    curl_easy_setopt(t.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(t.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(t.curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.curl, CURLOPT_MAXREDIRS, limits.maxRedirects);
    curl_easy_setopt(t.curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
    // Works together with LOW_SPEED_TIME: fewer than 1 byte per second for stallSeconds ends the
    // transfer.
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(t.curl, CURLOPT_LOW_SPEED_TIME, limits.stallSeconds);
    curl_easy_setopt(t.curl, CURLOPT_TIMEOUT, limits.totalSeconds);
    curl_easy_setopt(t.curl, CURLOPT_USERAGENT, "Trelvanix");
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(t.curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(t.curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(t.curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(t.curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(t.curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(t.curl, CURLOPT_OPENSOCKETFUNCTION, OnOpenSocket);
    curl_easy_setopt(t.curl, CURLOPT_OPENSOCKETDATA, &t);

    CURLcode code = curl_easy_perform(t.curl);
    // A response with no body never calls OnBody, so the head is delivered here. If that handler
    // refuses, stoppedByHandler makes ok false.
    if (code == CURLE_OK && !t.headDelivered) t.DeliverHead(); // an empty body
    result.stoppedByHandler = t.stoppedByHandler;
    result.ok = code == CURLE_OK && !t.stoppedByHandler;
    result.noConnection = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                          code == CURLE_COULDNT_RESOLVE_PROXY;
    // Another address of the same name may have been dialled instead.
    result.refused = t.refusedConnection && code != CURLE_OK && !t.stoppedByHandler;
    // A stop by a handler leaves error empty. For example, a head handler that returns false makes
    // OnBody return 0: the code is a write error, but error stays empty and ok is false.
    if (code != CURLE_OK && !t.stoppedByHandler)
        result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    while (!result.error.empty() && (result.error.back() == '\n' || result.error.back() == '\r'))
        result.error.pop_back();
    curl_easy_cleanup(t.curl);
    return result;
}

} // namespace Platform
