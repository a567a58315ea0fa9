// Fetching one web resource with libcurl: http and https only (also after
// a redirect, at most 5 of them), certificates verified, the proxy taken
// from the environment, the agent "Trelvanix"; the caller may refuse any
// address a connection would go to (SHttpFetchHandlers::connecting).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Platform {

struct SHttpResponseHead {
    long status = 0;                 // HTTP status of the final response
    std::int64_t contentLength = -1; // -1: not announced
    std::string contentDisposition;  // header value, empty when absent
    std::string effectiveUrl;        // the address after redirects
};

struct SHttpFetchHandlers {
    // Called once before the first byte of the final response's body (or
    // after the transfer when the body is empty); false ends the transfer.
    std::function<bool(const SHttpResponseHead&)> head;
    // Each piece of the body; false ends the transfer.
    std::function<bool(const char* data, size_t size)> body;
    // Polled while the transfer runs (also while it stalls); true cancels it.
    std::function<bool()> cancelled;
    // Before each connection, with the numeric address it is about to dial
    // (the first server's, then those of redirects, after name resolution;
    // a proxy's when one is used) and the number of redirects followed
    // before it (0 for the first server); false refuses that connection.
    std::function<bool(const std::string& address, long redirects)> connecting;
};

struct SHttpFetchResult {
    bool ok = false;               // the whole body arrived
    bool stoppedByHandler = false; // a handler ended it (head, body or cancel)
    bool noConnection = false;     // the server could not be reached (name or connection)
    bool refused = false;          // it failed because the connecting handler refused a connection
    std::string error;             // the library's text when not ok and not stopped by a handler
};

struct SHttpFetchLimits {
    long connectSeconds = 20;
    long stallSeconds = 60; // no byte for this long ends the transfer
    long totalSeconds = 600;
    long maxRedirects = 5;
};

SHttpFetchResult HttpFetch(const std::string& url, const SHttpFetchHandlers& handlers,
                           const SHttpFetchLimits& limits = {});

// True for an address whose scheme is http or https (case-insensitive).
bool IsHttpUrl(const std::string& url);

// The host part of a web address as HttpFetch reads it (an IPv6 address in
// its brackets); empty when the address does not parse.
std::string UrlHost(const std::string& url);

} // namespace Platform
