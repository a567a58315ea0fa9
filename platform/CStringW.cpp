/*
 * A wide string class over a std::wstring m_s with an MFC-like interface. Out-of-range indexes and
 * null pointers are clamped or treated as empty instead of failing. The buffer methods let callers
 * write into m_s directly and then fix its length. FormatWideV parses printf-style directives
 * itself: it handles strings and characters directly, and it hands numbers to snprintf under the C
 * locale before widening the bytes.
 */
#include "platform/CStringW.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <locale.h>

#include "platform/TextCodec.h"

// A null pointer gives an empty string; other narrow text is decoded through
// TextCodec::DecodeCp1252.
CStringW::CStringW(const char* s) : m_s(s ? TextCodec::DecodeCp1252(s) : std::wstring()) {}

wchar_t* CStringW::GetBuffer(int minLength) {
    // The buffer only grows and is never shrunk here; new characters are L'\0' until the caller
    // writes them and calls ReleaseBuffer.
    if (minLength > GetLength()) m_s.resize(size_t(minLength));
    return m_s.data();
}

wchar_t* CStringW::GetBufferSetLength(int length) {
    // This sets the exact length, and a negative length gives an empty string.
    m_s.resize(size_t(length < 0 ? 0 : length));
    return m_s.data();
}

void CStringW::ReleaseBuffer(int newLength) {
    // -1 cuts at the first NUL. Example: GetBuffer(10), then writing "abc" and a NUL, leaves a
    // length of 3.
    if (newLength < 0) {
        size_t nul = m_s.find(L'\0');
        if (nul != std::wstring::npos) m_s.resize(nul);
    } else if (size_t(newLength) <= m_s.size()) {
        m_s.resize(size_t(newLength));
    }
}

// towlower and towupper follow the current C locale for characters beyond ASCII.
wchar_t ToLowerChar(wchar_t c) { return wchar_t(std::towlower(wint_t(c))); }
wchar_t ToUpperChar(wchar_t c) { return wchar_t(std::towupper(wint_t(c))); }

int CStringW::Compare(const wchar_t* s) const {
    // A null argument compares as the empty string, and the result is reduced to -1, 0 or 1.
    int r = m_s.compare(s ? s : L"");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CStringW::CompareNoCase(const wchar_t* s) const {
    if (!s) s = L"";
    size_t i = 0;
    // Past the end of m_s, L'\0' stands in, so a prefix sorts first. Example: "ab" against "abc"
    // compares L'\0' with 'c' and gives -1; "abc" against "ABD" gives -1 at 'c' against 'd'.
    for (;; ++i) {
        wchar_t a = i < m_s.size() ? ToLowerChar(m_s[i]) : L'\0';
        wchar_t b = ToLowerChar(s[i]);
        if (a != b) return a < b ? -1 : 1;
        if (a == L'\0') return 0;
    }
}

CStringW CStringW::Left(int n) const {
    if (n <= 0) return CStringW();
    // substr clamps, so an n beyond the length returns the whole string.
    return CStringW(m_s.substr(0, size_t(n)));
}

CStringW CStringW::Right(int n) const {
    if (n <= 0) return CStringW();
    // Example: "hello".Right(3) takes substr(2), which is "llo".
    if (size_t(n) >= m_s.size()) return *this;
    return CStringW(m_s.substr(m_s.size() - size_t(n)));
}

// Passing the whole length as count lets substr clamp it to the rest of the string.
CStringW CStringW::Mid(int first) const { return Mid(first, GetLength()); }

CStringW CStringW::Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    // A negative first counts from 0, and a start at or past the end gives an empty result.
    if (size_t(first) >= m_s.size()) return CStringW();
    return CStringW(m_s.substr(size_t(first), size_t(count)));
}

int CStringW::Find(wchar_t c, int start) const {
    // A start equal to the length is allowed and simply finds nothing; every miss is reported as
    // -1.
    if (start < 0 || size_t(start) > m_s.size()) return -1;
    size_t p = m_s.find(c, size_t(start));
    return p == std::wstring::npos ? -1 : int(p);
}

int CStringW::Find(const wchar_t* sub, int start) const {
    if (!sub || start < 0 || size_t(start) > m_s.size()) return -1;
    size_t p = m_s.find(sub, size_t(start));
    return p == std::wstring::npos ? -1 : int(p);
}

int CStringW::ReverseFind(wchar_t c) const {
    size_t p = m_s.rfind(c);
    return p == std::wstring::npos ? -1 : int(p);
}

int CStringW::FindOneOf(const wchar_t* chars) const {
    if (!chars) return -1;
    // This gives the position of the first character that appears anywhere in chars.
    size_t p = m_s.find_first_of(chars);
    return p == std::wstring::npos ? -1 : int(p);
}

CStringW& CStringW::MakeLower() {
    for (auto& c : m_s) c = ToLowerChar(c);
    return *this;
}

CStringW& CStringW::MakeUpper() {
    for (auto& c : m_s) c = ToUpperChar(c);
    return *this;
}

CStringW& CStringW::MakeReverse() {
    // The reversal works on wchar_t units.
    std::wstring r(m_s.rbegin(), m_s.rend());
    m_s.swap(r);
    return *this;
}

// iswspace follows the current C locale.
static bool IsBlank(wchar_t c) { return std::iswspace(wint_t(c)) != 0; }

// Trimming the right first and then the left gives the same result as the other order.
CStringW& CStringW::Trim() { return TrimRight().TrimLeft(); }
CStringW& CStringW::Trim(wchar_t c) { return TrimRight(c).TrimLeft(c); }
CStringW& CStringW::Trim(const wchar_t* chars) { return TrimRight(chars).TrimLeft(chars); }

CStringW& CStringW::TrimLeft() {
    size_t i = 0;
    while (i < m_s.size() && IsBlank(m_s[i])) ++i;
    m_s.erase(0, i);
    return *this;
}

CStringW& CStringW::TrimLeft(wchar_t c) {
    size_t i = 0;
    while (i < m_s.size() && m_s[i] == c) ++i;
    m_s.erase(0, i);
    return *this;
}

CStringW& CStringW::TrimLeft(const wchar_t* chars) {
    if (!chars) return *this;
    // When every character belongs to the set, the whole string is erased.
    size_t i = m_s.find_first_not_of(chars);
    m_s.erase(0, i == std::wstring::npos ? m_s.size() : i);
    return *this;
}

CStringW& CStringW::TrimRight() {
    size_t n = m_s.size();
    while (n > 0 && IsBlank(m_s[n - 1])) --n;
    m_s.resize(n);
    return *this;
}

CStringW& CStringW::TrimRight(wchar_t c) {
    size_t n = m_s.size();
    while (n > 0 && m_s[n - 1] == c) --n;
    m_s.resize(n);
    return *this;
}

CStringW& CStringW::TrimRight(const wchar_t* chars) {
    if (!chars) return *this;
    size_t i = m_s.find_last_not_of(chars);
    // When every character belongs to the set, the string becomes empty.
    m_s.resize(i == std::wstring::npos ? 0 : i + 1);
    return *this;
}

int CStringW::Replace(wchar_t from, wchar_t to) {
    int n = 0;
    for (auto& c : m_s)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

int CStringW::Replace(const wchar_t* from, const wchar_t* to) {
    // An empty pattern would match at every position, so it replaces nothing.
    if (!from || !*from) return 0;
    std::wstring f(from), t(to ? to : L"");
    int n = 0;
    size_t pos = 0;
    while ((pos = m_s.find(f, pos)) != std::wstring::npos) {
        m_s.replace(pos, f.size(), t);
        // The search resumes after the inserted text, so replacement text that contains the
        // pattern is not scanned again. Example: "aa" with "a" replaced by "aa" gives "aaaa" and
        // returns 2.
        pos += t.size();
        ++n;
    }
    return n;
}

int CStringW::Remove(wchar_t c) {
    size_t before = m_s.size();
    std::erase(m_s, c);
    return int(before - m_s.size());
}

int CStringW::Insert(int index, wchar_t c) {
    if (index < 0) index = 0;
    // The index is clamped into 0 to length, so an insert past the end appends; the new length is
    // returned.
    if (size_t(index) > m_s.size()) index = GetLength();
    m_s.insert(size_t(index), 1, c);
    return GetLength();
}

int CStringW::Insert(int index, const wchar_t* s) {
    if (index < 0) index = 0;
    if (size_t(index) > m_s.size()) index = GetLength();
    if (s) m_s.insert(size_t(index), s);
    return GetLength();
}

int CStringW::Delete(int index, int count) {
    if (index < 0) index = 0;
    // erase clamps count to the end of the string.
    if (count > 0 && size_t(index) < m_s.size()) m_s.erase(size_t(index), size_t(count));
    return GetLength();
}

void CStringW::Truncate(int length) {
    // This only shortens; a negative length or one at or beyond the current length changes
    // nothing.
    if (length >= 0 && size_t(length) < m_s.size()) m_s.resize(size_t(length));
}

CStringW CStringW::SpanIncluding(const wchar_t* chars) const {
    // Null chars make the span empty; otherwise this returns the leading run made only of chars.
    size_t i = chars ? m_s.find_first_not_of(chars) : 0;
    return CStringW(m_s.substr(0, i));
}

CStringW CStringW::SpanExcluding(const wchar_t* chars) const {
    // Null chars return the whole string; otherwise this returns the text before the first of
    // chars.
    size_t i = chars ? m_s.find_first_of(chars) : std::wstring::npos;
    return CStringW(m_s.substr(0, i));
}

CStringW CStringW::Tokenize(const wchar_t* delims, int& pos) const {
    if (pos < 0 || !delims) {
        pos = -1;
        return CStringW();
    }
    // Delimiters are skipped from pos; when nothing but delimiters remain, pos becomes -1 and the
    // result is empty. Example: "a,,b" with "," gives "a" (pos 2), then "b" (pos 4), then empty
    // with pos -1.
    size_t start = m_s.find_first_not_of(delims, size_t(pos));
    if (start == std::wstring::npos) {
        pos = -1;
        return CStringW();
    }
    size_t end = m_s.find_first_of(delims, start);
    if (end == std::wstring::npos) end = m_s.size();
    // pos steps past the delimiter that ended the token, or stays at the length for the last
    // token.
    pos = int(end == m_s.size() ? end : end + 1);
    return CStringW(m_s.substr(start, end - start));
}

// ---- formatting ----------------------------------------------------------

namespace {

locale_t CLocale() {
    // The C locale is created once on the first call and kept for the life of the process, so
    // floating output always uses '.' as its decimal point.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return loc;
}

void Pad(std::wstring& out, std::wstring_view body, int width, bool left, wchar_t fill = L' ') {
    size_t len = body.size();
    // Example: width 5 with body "ab" adds three fill characters before the body, or three spaces
    // after it when left-aligned; a width at or below the length adds nothing.
    size_t pad = width > 0 && size_t(width) > len ? size_t(width) - len : 0;
    if (!left) out.append(pad, fill);
    out.append(body);
    if (left) out.append(pad, L' ');
}

} // namespace

std::wstring FormatWideV(const wchar_t* fmt, va_list args) {
    std::wstring out;
    if (!fmt) return out;
    for (const wchar_t* p = fmt; *p;) {
        if (*p != L'%') {
            out.push_back(*p++);
            continue;
        }
        // directiveStart is kept so that a cut-off or unknown directive can be copied out as
        // written.
        const wchar_t* directiveStart = p++;
        if (*p == L'%') {
            out.push_back(L'%');
            ++p;
            continue;
        }
        std::string flags;
        while (*p && std::wcschr(L"-+ #0", *p)) flags.push_back(char(*p++));
        bool left = flags.find('-') != std::string::npos;
        int width = -1;
        if (*p == L'*') {
            width = va_arg(args, int);
            // As in printf, a negative '*' width means left alignment at the absolute width.
            if (width < 0) {
                left = true;
                flags.push_back('-');
                width = -width;
            }
            ++p;
        } else if (*p >= L'0' && *p <= L'9') {
            width = 0;
            while (*p >= L'0' && *p <= L'9') width = width * 10 + int(*p++ - L'0');
        }
        int precision = -1;
        if (*p == L'.') {
            ++p;
            precision = 0;
            if (*p == L'*') {
                // A negative precision from '*' stays negative, and every later check treats that
                // as no precision.
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= L'0' && *p <= L'9') precision = precision * 10 + int(*p++ - L'0');
            }
        }
        // Size prefixes.
        enum { SZ_NONE, SZ_H, SZ_HH, SZ_L, SZ_LL, SZ_64, SZ_Z, SZ_J, SZ_T, SZ_BIGL, SZ_W } size = SZ_NONE;
        if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4') {
            size = SZ_64;
            p += 3;
        } else if (p[0] == L'I' && p[1] == L'3' && p[2] == L'2') {
            p += 3;
        } else if (p[0] == L'I') {
            size = SZ_Z;
            ++p;
        } else if (p[0] == L'h' && p[1] == L'h') {
            size = SZ_HH;
            p += 2;
        } else if (p[0] == L'h') {
            size = SZ_H;
            ++p;
        } else if (p[0] == L'l' && p[1] == L'l') {
            size = SZ_LL;
            p += 2;
        } else if (p[0] == L'l') {
            size = SZ_L;
            ++p;
        } else if (p[0] == L'w') {
            size = SZ_W;
            ++p;
        } else if (p[0] == L'z') {
            size = SZ_Z;
            ++p;
        } else if (p[0] == L'j') {
            size = SZ_J;
            ++p;
        } else if (p[0] == L't') {
            size = SZ_T;
            ++p;
        } else if (p[0] == L'L') {
            size = SZ_BIGL;
            ++p;
        }
        wchar_t conv = *p;
        // A format that ends in the middle of a directive gets that directive copied verbatim, and
        // formatting stops there.
        if (!conv) {
            out.append(directiveStart);
            break;
        }
        ++p;
        switch (conv) {
        case L's':
        case L'S': {
            // %s is wide unless it has h, and %S is narrow unless it has l or w; narrow text goes
            // through DecodeUtf8OrCp1252, and a null pointer prints as (null).
            bool wide = (conv == L's') ? (size != SZ_H) : (size == SZ_L || size == SZ_W);
            std::wstring text;
            if (wide) {
                const wchar_t* s = va_arg(args, const wchar_t*);
                text = s ? s : L"(null)";
            } else {
                const char* s = va_arg(args, const char*);
                text = s ? TextCodec::DecodeUtf8OrCp1252(s) : L"(null)";
            }
            // The precision limits the string to that many characters before padding.
            if (precision >= 0 && size_t(precision) < text.size()) text.resize(size_t(precision));
            Pad(out, text, width, left);
            break;
        }
        case L'c':
        case L'C': {
            bool wide = (conv == L'c') ? (size != SZ_H) : (size == SZ_L || size == SZ_W);
            wchar_t ch;
            // A narrow %c arrives promoted to int, and its one byte is decoded like narrow text.
            if (wide)
                ch = wchar_t(va_arg(args, wint_t));
            else
                ch = TextCodec::DecodeCp1252(std::string(1, char(va_arg(args, int))))[0];
            Pad(out, std::wstring_view(&ch, 1), width, left);
            break;
        }
        case L'n':
            // Never write through a pointer taken from a format.
            (void)va_arg(args, void*);
            break;
        case L'd':
        case L'i':
        case L'u':
        case L'o':
        case L'x':
        case L'X':
        case L'p':
        case L'f':
        case L'F':
        case L'e':
        case L'E':
        case L'g':
        case L'G':
        case L'a':
        case L'A': {
            // The numeric directive is rebuilt in narrow form from the parsed flags, width and
            // precision, then completed with the size prefix and conversion.
            std::string directive = "%" + flags;
            if (width >= 0) directive += std::to_string(width);
            if (precision >= 0) {
                directive += '.';
                directive += std::to_string(precision);
            }
            char buf[512];
            int n = 0;
            bool isFloat = std::wcschr(L"fFeEgGaA", conv) != nullptr;
            if (conv == L'p') {
                directive += 'p';
                n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, void*));
            } else if (isFloat) {
                // uselocale switches only this thread to the C locale for the call, and the old
                // locale is restored right after.
                locale_t old = uselocale(CLocale());
                if (size == SZ_BIGL) {
                    directive += 'L';
                    directive += char(conv);
                    n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, long double));
                } else {
                    directive += char(conv);
                    n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, double));
                }
                uselocale(old);
            } else {
                // d and i read signed types and the rest read unsigned ones; the va_arg type must
                // match what the caller passed.
                bool isSigned = conv == L'd' || conv == L'i';
                switch (size) {
                case SZ_64:
                case SZ_LL:
                case SZ_J:
                    directive += "ll";
                    directive += char(conv);
                    if (isSigned)
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, long long));
                    else
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, unsigned long long));
                    break;
                case SZ_L:
                case SZ_Z:
                case SZ_T:
                    directive += "l";
                    directive += char(conv);
                    if (isSigned)
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, long));
                    else
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, unsigned long));
                    break;
                case SZ_H:
                    directive += "h";
                    directive += char(conv);
                    // h and hh arguments arrive promoted to int, so an int is read and snprintf
                    // narrows it.
                    n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, int));
                    break;
                case SZ_HH:
                    directive += "hh";
                    directive += char(conv);
                    n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, int));
                    break;
                default:
                    directive += char(conv);
                    if (isSigned)
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, int));
                    else
                        n = std::snprintf(buf, sizeof buf, directive.c_str(), va_arg(args, unsigned int));
                    break;
                }
            }
            if (n > 0) {
                // n is the length snprintf wanted, so longer output is cut to the 511 bytes that
                // fit; a negative n adds nothing, and each byte becomes one wchar_t of the same
                // value.
                size_t len = size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1;
                for (size_t k = 0; k < len; ++k) out.push_back(wchar_t(static_cast<unsigned char>(buf[k])));
            }
            break;
        }
        default:
            // Unknown conversion: copy the directive as it stands.
            out.append(directiveStart, p);
            break;
        }
    }
    return out;
}

// FormatV replaces the contents, while AppendFormatV adds to them.
void CStringW::FormatV(const wchar_t* fmt, va_list args) { m_s = FormatWideV(fmt, args); }

void CStringW::AppendFormatV(const wchar_t* fmt, va_list args) { m_s += FormatWideV(fmt, args); }

void CStringW::Format(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    FormatV(fmt, args);
    va_end(args);
}

void CStringW::AppendFormat(const wchar_t* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    AppendFormatV(fmt, args);
    va_end(args);
}
