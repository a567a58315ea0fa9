// Wide text string with the interface the program's code expects.
// Holds wchar_t (UTF-32 on Linux); lengths count code points.
#pragma once

#include <cstdarg>
#include <functional>
#include <string>
#include <string_view>

#include "platform/WinTypes.h"

class CStringW {
public:
    CStringW() = default;
    CStringW(const wchar_t* s) : m_s(s ? s : L"") {}
    CStringW(const wchar_t* s, int n) : m_s(s ? std::wstring(s, size_t(n < 0 ? 0 : n)) : std::wstring()) {}
    CStringW(wchar_t c, int repeat = 1) : m_s(size_t(repeat < 0 ? 0 : repeat), c) {}
    CStringW(const std::wstring& s) : m_s(s) {}
    CStringW(std::wstring&& s) : m_s(std::move(s)) {}
    CStringW(std::wstring_view s) : m_s(s) {}
    // Narrow text is taken as bytes of the system code page (Latin-1 here),
    // byte by byte, as the Windows narrow constructor does with ANSI text.
    explicit CStringW(const char* s);

    int GetLength() const { return int(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    wchar_t GetAt(int i) const { return m_s.at(size_t(i)); }
    void SetAt(int i, wchar_t c) { m_s.at(size_t(i)) = c; }
    wchar_t operator[](int i) const { return m_s.at(size_t(i)); }

    operator const wchar_t*() const { return m_s.c_str(); }
    const wchar_t* GetString() const { return m_s.c_str(); }
    const std::wstring& str() const { return m_s; }
    std::wstring& str() { return m_s; }

    // Buffer access: GetBuffer gives at least n writable characters;
    // ReleaseBuffer(-1) takes the length up to the first NUL.
    wchar_t* GetBuffer(int minLength = 0);
    wchar_t* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    CStringW& operator=(const wchar_t* s) {
        m_s = s ? s : L"";
        return *this;
    }
    CStringW& operator=(wchar_t c) {
        m_s.assign(1, c);
        return *this;
    }
    CStringW& operator+=(const CStringW& s) {
        m_s += s.m_s;
        return *this;
    }
    CStringW& operator+=(const wchar_t* s) {
        if (s) m_s += s;
        return *this;
    }
    CStringW& operator+=(wchar_t c) {
        m_s += c;
        return *this;
    }
    void Append(const wchar_t* s, int n) {
        if (s && n > 0) m_s.append(s, size_t(n));
    }
    void AppendChar(wchar_t c) { m_s += c; }

    int Compare(const wchar_t* s) const;
    int CompareNoCase(const wchar_t* s) const;

    CStringW Left(int n) const;
    CStringW Right(int n) const;
    CStringW Mid(int first) const;
    CStringW Mid(int first, int count) const;

    int Find(wchar_t c, int start = 0) const;
    int Find(const wchar_t* sub, int start = 0) const;
    int ReverseFind(wchar_t c) const;
    int FindOneOf(const wchar_t* chars) const;

    CStringW& MakeLower();
    CStringW& MakeUpper();
    CStringW& MakeReverse();
    CStringW& Trim();
    CStringW& Trim(wchar_t c);
    CStringW& Trim(const wchar_t* chars);
    CStringW& TrimLeft();
    CStringW& TrimLeft(wchar_t c);
    CStringW& TrimLeft(const wchar_t* chars);
    CStringW& TrimRight();
    CStringW& TrimRight(wchar_t c);
    CStringW& TrimRight(const wchar_t* chars);

    int Replace(wchar_t from, wchar_t to);
    int Replace(const wchar_t* from, const wchar_t* to);
    int Remove(wchar_t c);
    int Insert(int index, wchar_t c);
    int Insert(int index, const wchar_t* s);
    int Delete(int index, int count = 1);
    void Truncate(int length);

    CStringW SpanIncluding(const wchar_t* chars) const;
    CStringW SpanExcluding(const wchar_t* chars) const;
    // Tokenize as the ATL string does: skips leading delimiters, returns the
    // next token and advances pos; at the end returns empty and sets pos -1.
    CStringW Tokenize(const wchar_t* delims, int& pos) const;

    // printf-style formatting with the Windows wide-format meaning:
    // %s and %c take wide arguments, %S/%hs/%hc narrow ones, %ls/%lc wide.
    // Floating point is written with the C locale's decimal point.
    void Format(const wchar_t* fmt, ...);
    void AppendFormat(const wchar_t* fmt, ...);
    void FormatV(const wchar_t* fmt, va_list args);
    void AppendFormatV(const wchar_t* fmt, va_list args);

    friend CStringW operator+(const CStringW& a, const CStringW& b) { return CStringW(a.m_s + b.m_s); }
    friend CStringW operator+(const CStringW& a, const wchar_t* b) { return CStringW(a.m_s + (b ? b : L"")); }
    friend CStringW operator+(const wchar_t* a, const CStringW& b) {
        return CStringW(std::wstring(a ? a : L"") + b.m_s);
    }
    friend CStringW operator+(const CStringW& a, wchar_t b) { return CStringW(a.m_s + b); }
    friend CStringW operator+(wchar_t a, const CStringW& b) { return CStringW(std::wstring(1, a) + b.m_s); }
    friend bool operator==(const CStringW& a, const CStringW& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CStringW& a, const wchar_t* b) { return a.m_s == (b ? b : L""); }
    friend bool operator==(const wchar_t* a, const CStringW& b) { return b == a; }
    friend bool operator!=(const CStringW& a, const CStringW& b) { return !(a == b); }
    friend bool operator!=(const CStringW& a, const wchar_t* b) { return !(a == b); }
    friend bool operator!=(const wchar_t* a, const CStringW& b) { return !(b == a); }
    friend bool operator<(const CStringW& a, const CStringW& b) { return a.m_s < b.m_s; }

private:
    std::wstring m_s;
};

using CString = CStringW;

// Formats into a std::wstring with the same rules as CStringW::Format.
std::wstring FormatWideV(const wchar_t* fmt, va_list args);

// Lower-casing of one character as the program's case-insensitive
// comparisons need it (Unicode simple case mapping through the C library).
wchar_t ToLowerChar(wchar_t c);
wchar_t ToUpperChar(wchar_t c);

template <>
struct std::hash<CStringW> {
    size_t operator()(const CStringW& s) const noexcept { return std::hash<std::wstring>()(s.str()); }
};
