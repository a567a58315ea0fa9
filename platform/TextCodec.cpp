/*
 * Converts between bytes and wide strings holding one code point per wchar_t: strict UTF-8
 * decoding with a Windows-1252 fallback, UTF-8 encoding, and UTF-16LE both ways.
 * DecodeUtf8OrCp1252 runs the strict decoder first and, when it refuses, decodes the whole input
 * again as Windows-1252, so one bad byte changes how every character is read.
 */
#include "platform/TextCodec.h"

namespace TextCodec {

bool DecodeUtf8Strict(std::string_view bytes, std::wstring& out) {
    out.clear();
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        unsigned c = p[i];
        if (c < 0x80) {
            out.push_back(wchar_t(c));
            ++i;
            continue;
        }
        int extra;
        unsigned cp;
        unsigned minimum;
        // C0 and C1 are left out because they could only start overlong two-byte forms; F5 and
        // above would start values past U+10FFFF.
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
            minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
            minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
            minimum = 0x10000;
        } else {
            return false; // continuation byte, C0/C1 or F5..FF
        }
        // The lead needs extra more bytes after it; for E2 82 at the end, n - i = 2 and extra = 2,
        // so the cut-off sequence is refused.
        if (n - i <= size_t(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            unsigned cc = p[i + size_t(k)];
            if ((cc & 0xC0) != 0x80) return false;
            // Each continuation adds 6 bits: for E2 82 AC, cp goes 0x2, then 0x82, then 0x20AC.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // minimum catches overlong forms the lead ranges let through: E0 80 80 gives 0, below
        // 0x800. F4 90 80 80 passes the lead test but exceeds U+10FFFF; ED A0 80 is a surrogate.
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        out.push_back(wchar_t(cp));
        i += size_t(extra) + 1;
    }
    return true;
}

std::wstring DecodeCp1252(std::string_view bytes) {
    static const wchar_t high[32] = {
        0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    std::wstring out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        unsigned c = static_cast<unsigned char>(ch);
        // Only bytes 0x80 to 0x9F go through the table; every other byte equals its own code
        // point.
        out.push_back(c >= 0x80 && c < 0xA0 ? high[c - 0x80] : wchar_t(c));
    }
    return out;
}

std::wstring DecodeUtf8OrCp1252(std::string_view bytes) {
    std::wstring out;
    if (DecodeUtf8Strict(bytes, out)) return out;
    return DecodeCp1252(bytes);
}

std::string EncodeUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        long cp = long(wc);
        // wchar_t may be signed, hence the negative test.
        if (cp < 0 || cp > 0x10FFFF) cp = 0xFFFD;
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            // For U+00E9: 0xC0 | 3 = C3, then 0x80 | 0x29 = A9.
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::string EncodeUtf16Le(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2);
    auto put = [&out](unsigned u) {
        out.push_back(char(u & 0xFF));
        out.push_back(char((u >> 8) & 0xFF));
    };
    for (wchar_t wc : text) {
        unsigned long c = static_cast<unsigned long>(wc);
        // For U+1F600: 0xF600 after the subtraction, high unit 0xD800 + 0x3D = 0xD83D, low unit
        // 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            c -= 0x10000;
            put(unsigned(0xD800 + (c >> 10)));
            put(unsigned(0xDC00 + (c & 0x3FF)));
        } else {
            put(unsigned(c > 0x10FFFF ? 0xFFFD : c));
        }
    }
    return out;
}

std::wstring DecodeUtf16Le(std::string_view bytes) {
    std::wstring out;
    size_t n = bytes.size() / 2;
    out.reserve(n);
    auto unit = [&bytes](size_t i) {
        return unsigned(static_cast<unsigned char>(bytes[2 * i])) |
               (unsigned(static_cast<unsigned char>(bytes[2 * i + 1])) << 8);
    };
    for (size_t i = 0; i < n; ++i) {
        unsigned u = unit(i);
        // A high surrogate joins only a low one right after it; i + 1 < n makes sure that unit
        // exists. Otherwise both lone halves are kept as they are.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            unsigned v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                out.push_back(wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(wchar_t(u));
    }
    return out;
}

} // namespace TextCodec
