/*
 * Reads text the user pastes, drops or types. It sorts a link into magnet, web, file, other URI or
 * other kinds, reads a 40-digit hex info hash into 20 bytes, and turns a typed save folder into a
 * full path ending in '/'. It also splits a tracker's or web seed's URL into host and port and
 * asks whether that host can be contacted outside. The functions share no state and can be called
 * in any order.
 */
#include "host/TorrentLinks.h"

#include <algorithm>
#include <cstdlib>
#include <cwctype>

#include "app/Conversion.h"
#include "app/PeerAddress.h"

namespace {

bool StartsWithNoCase(const CStringW& text, const wchar_t* prefix) {
    // A text shorter than the prefix gives a shorter head, which never compares equal.
    CStringW head = text.Left(int(std::wcslen(prefix)));
    return head.CompareNoCase(prefix) == 0;
}

// Gives -1 for anything that is not a hex digit; callers test for it before use.
int Hex(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

} // namespace

ETorrentLinkKind ClassifyTorrentLink(const CStringW& text) {
    CStringW t = text;
    t.Remove(L'"');
    t.Trim();
    if (StartsWithNoCase(t, L"magnet:")) return ETorrentLinkKind::Magnet;
    if (StartsWithNoCase(t, L"http://") || StartsWithNoCase(t, L"https://")) return ETorrentLinkKind::Web;
    if (StartsWithNoCase(t, L"file:")) return ETorrentLinkKind::File;
    const std::wstring& w = t.str();
    size_t colon = w.find(L"://");
    if (colon != std::wstring::npos && colon > 0) {
        bool scheme = std::iswalpha(wint_t(w[0])) != 0;
        for (size_t i = 1; i < colon && scheme; ++i)
            scheme =
                (w[i] < 0x80 && std::iswalnum(wint_t(w[i]))) || w[i] == L'+' || w[i] == L'-' || w[i] == L'.';
        if (scheme) return ETorrentLinkKind::OtherUri;
    }
    CStringW suffix = t.Right(8);
    if (suffix.MakeLower() == L".torrent") return ETorrentLinkKind::File;
    return ETorrentLinkKind::Other;
}

// Only the first 40 characters are checked, and any text after them is ignored. "ab…" gives byte
// 0xab (171). On failure, hash is left untouched.
bool ParseInfoHashText(const CStringW& text, std::array<std::uint8_t, 20>& hash) {
    CStringW t = text;
    t.Trim();
    const std::wstring& s = t.str();
    if (s.size() < 40) return false;
    for (size_t i = 0; i < 40; ++i)
        if (Hex(s[i]) < 0) return false;
    for (size_t i = 0; i < 20; ++i)
        hash[i] = std::uint8_t(Hex(s[2 * i]) * 16 + Hex(s[2 * i + 1]));
    return true;
}

// "~/dl" with home "/home/u" gives "/home/u/dl/". Only the "~/" prefix expands, so "~" or "~user"
// is rejected as not a full path. problem is emptied first and filled only on failure.
bool TypedSaveFolder(const CStringW& text, const CStringW& home, CStringW& folder, CStringW& problem) {
    folder = text;
    folder.Trim();
    problem.Empty();
    if (folder.IsEmpty()) {
        problem = L"No save folder was given.";
        return false;
    }
    if (folder.Left(2) == L"~/") {
        if (home.IsEmpty() || home[0] != L'/') {
            problem = L"The home folder is not known, so \"" + folder + L"\" names no folder.";
            return false;
        }
        folder = home + (home[home.GetLength() - 1] == L'/' ? L"" : L"/") + folder.Mid(2);
    } else if (folder[0] != L'/') {
        problem = L"The save folder \"" + folder + L"\" is no full path: it must begin with / or ~/.";
        return false;
    }
    if (folder[folder.GetLength() - 1] != L'/') folder += L"/";
    return true;
}

bool IsOutsideLinkUrl(const std::string& url) {
    // Step by step as the engine splits a tracker's or web seed's address.
    auto start =
        std::find_if(url.begin(), url.end(), [](char c) { return c != ' ' && (c < '\t' || c > '\r'); });
    auto at = std::find(start, url.end(), ':');
    // Without "://" after the first colon, the URL counts as not outside.
    if (url.end() - at < 3 || at[1] != '/' || at[2] != '/') return false;
    start = at + 3;
    const auto atSign = std::find(start, url.end(), '@');
    const auto colon = std::find(start, url.end(), ':');
    const auto end = std::min({std::find(start, url.end(), '/'), std::find(start, url.end(), '?'),
                               std::find(start, url.end(), '#')});
    if (atSign != url.end() && colon != url.end() && colon < atSign && atSign < end) start = atSign + 1;
    std::string host;
    std::string::const_iterator portAt;
    if (start != url.end() && *start == '[') {
        const auto close = std::find(start, url.end(), ']');
        if (close == url.end()) return false;
        host.assign(start + 1, close);
        portAt = std::find(close, url.end(), ':');
    } else {
        portAt = std::find(start, url.end(), ':');
        host.assign(start, std::min(portAt, end));
    }
    // Without a port the scheme's own applies, which is never 0.
    unsigned port = 80;
    // "h:" gives empty digits and therefore port 0. "h:70000" becomes 65536, and any non-digit in
    // the port makes the result false.
    if (portAt < end) {
        const std::string digits(portAt + 1, end);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        // As the engine reads it: no digits are port 0. One past the last
        // port stands for every larger number.
        const unsigned long value = digits.size() > 9 ? 0x10000ul : std::strtoul(digits.c_str(), nullptr, 10);
        port = unsigned(std::min(value, 0x10000ul));
    }
    return IsContactableOutsideHost(host, port);
}
