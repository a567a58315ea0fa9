/*
 * Derives the file names that torrent copies get in the data folder, and checks hash text and
 * renamed file paths. A source path loses its folder, is percent-decoded, has its underscores
 * removed when the process-wide switch is on, and then has separators, control characters, ".."
 * and a leading dot replaced. The result is cut to 255 bytes of UTF-8, keeping a ".torrent"
 * ending. The underscore switch comes from TorrentSettings.
 */
#include "host/TorrentNames.h"

#include <cwctype>

#include "app/Conversion.h"
#include "host/TorrentSettings.h"

namespace {

// Returns -1 for anything that is not a hexadecimal digit.
int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

} // namespace

// Decoding: "a%41b" gives 'A' (65), and i moves past "41", giving "aAb". A '%' with no digit after
// it is kept as it is. "&amp;" is replaced after decoding, so "%26amp;" also ends up as "&".
CStringW UrlUnescapeFileName(const CStringW& name) {
    const std::wstring& in = name.str();
    std::wstring out;
    for (size_t i = 0; i < in.size() && out.size() < 259; ++i) {
        if (in[i] != L'%') {
            out += in[i];
            continue;
        }
        // As "%2X" reads: blanks skipped, then at most two hexadecimal digits.
        size_t j = i + 1;
        while (j < in.size() && std::iswspace(wint_t(in[j]))) ++j;
        int value = 0, digits = 0;
        while (digits < 2 && j < in.size() && HexValue(in[j]) >= 0) {
            value = value * 16 + HexValue(in[j++]);
            ++digits;
        }
        if (digits == 0) {
            out += L'%';
            continue;
        }
        out += wchar_t(value);
        i += std::min<size_t>(2, in.size() - 1 - i);
    }
    CStringW result(out);
    result.Replace(L"&amp;", L"&");
    return result;
}

CStringW SanitizeStoredFileName(const CStringW& name) {
    std::wstring s = name.str();
    for (wchar_t& c : s)
        if (IsRemoteControlCharacter(c) || c == L'/' || c == L'\\') c = L'-';
    // The search goes on from the replaced position, so "a..b" becomes "a-.b" and "..." becomes
    // "--.".
    for (size_t p = s.find(L".."); p != std::wstring::npos; p = s.find(L"..", p)) s[p] = L'-';
    if (!s.empty() && s[0] == L'.') s[0] = L'-';
    if (s.empty()) s = L"-";
    // At most 255 bytes of UTF-8; a ".torrent" ending survives the cut.
    static const std::wstring suffix = L".torrent";
    bool hasSuffix = s.size() > suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
    std::wstring base = hasSuffix ? s.substr(0, s.size() - suffix.size()) : s;
    size_t limit = 255 - (hasSuffix ? suffix.size() : 0);
    while (!base.empty() && WideToUtf8(CStringW(base)).size() > limit) base.pop_back();
    return CStringW(hasSuffix ? base + suffix : base);
}

CStringW MakeTorrentCopyName(const CStringW& sourcePath) {
    int slash = sourcePath.ReverseFind(L'/');
    CStringW name = slash >= 0 ? sourcePath.Mid(slash + 1) : sourcePath;
    name = RemoveUnderscoresFromFileName(UrlUnescapeFileName(name));
    // The comparison is case-sensitive, so "x.TORRENT" becomes "x.TORRENT.torrent".
    if (name.Right(8) != L".torrent") name += L".torrent";
    return SanitizeStoredFileName(name);
}

std::string InfoHashHex(const unsigned char* bytes20) {
    static const char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (int i = 0; i < 20; ++i) {
        // High nibble first: byte 0xA5 gives "A5".
        hex += digits[bytes20[i] >> 4];
        hex += digits[bytes20[i] & 15];
    }
    return hex;
}

// Accepts digits of either case.
bool IsInfoHashText(const std::string& text) {
    if (text.size() != 40) return false;
    for (char c : text)
        if (HexValue(wchar_t(c)) < 0) return false;
    return true;
}

// Only whole components are compared: "a/../b" is refused, "a/..b" passes. A trailing slash yields
// an empty last component, which passes.
bool StaysInsideSaveFolder(const std::string& path) {
    if (path.empty() || path.front() == '/') return false;
    for (size_t from = 0; from <= path.size();) {
        size_t slash = path.find('/', from);
        if (slash == std::string::npos) slash = path.size();
        if (path.compare(from, slash - from, "..") == 0) return false;
        from = slash + 1;
    }
    return true;
}
