#include "host/TorrentLinks.h"

#include <cwctype>

#include "app/Conversion.h"

namespace {

bool StartsWithNoCase(const CStringW& text, const wchar_t* prefix) {
    CStringW head = text.Left(int(std::wcslen(prefix)));
    return head.CompareNoCase(prefix) == 0;
}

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
