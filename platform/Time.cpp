#include "Time.h"

#include <cwchar>

CTime CTime::GetCurrentTime() { return CTime(std::time(nullptr)); }

static CStringW FormatTm(const std::tm& tm, const wchar_t* format) {
    std::wstring f;
    for (const wchar_t* p = format ? format : L""; *p; ++p) {
        if (p[0] == L'%' && p[1] == L'#') {
            f += L'%';
            ++p; // drop '#'
            continue;
        }
        f += *p;
        if (p[0] == L'%' && p[1] == L'%') f += *++p;
    }
    if (f.empty()) return CStringW();
    std::wstring out(256, L'\0');
    for (int tries = 0; tries < 6; ++tries) {
        size_t n = std::wcsftime(out.data(), out.size(), f.c_str(), &tm);
        if (n > 0) {
            out.resize(n);
            return CStringW(out);
        }
        out.assign(out.size() * 4, L'\0');
    }
    return CStringW();
}

CStringW CTime::Format(const wchar_t* format) const {
    std::tm tm{};
    localtime_r(&m_t, &tm);
    return FormatTm(tm, format);
}

CStringW CTime::FormatGmt(const wchar_t* format) const {
    std::tm tm{};
    gmtime_r(&m_t, &tm);
    return FormatTm(tm, format);
}
