/*
 * Builds statement text from a format and typed values, checking each value against its directive
 * before anything is sent. It also parses column texts back into numbers and dates.
 * FormatStatement walks the format once, taking values in order through a helper that checks their
 * count and kind. The parsers accept a whole text or nothing, and leave their target untouched on
 * failure.
 */
#include "database/SqlStatement.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "app/Conversion.h"
#include "platform/NumberText.h"
#include "platform/Time.h"

namespace TrelvanixDatenbank {

namespace {

std::string Describe(std::string_view format) {
    // Error texts show at most the first 60 characters of the format. A 100-character format
    // appears as its first 60 followed by "...".
    constexpr size_t shown = 60;
    std::string s(format.substr(0, shown));
    if (format.size() > shown) s += "...";
    return s;
}

template <class T> void AppendNumber(std::string& out, T value) {
    char buf[32];
    // 32 bytes hold any 64-bit integer in decimal (at most 20 digits and a sign). to_chars writes
    // no terminating zero, so the append is bounded by the returned end pointer.
    auto result = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, result.ptr);
}

} // namespace

bool FormatStatement(std::string& out, size_t bufferSize, std::string_view format,
                     std::span<const SqlArg> args, std::string& problem) {
    std::string text;
    text.reserve(format.size() + 64);
    auto arg = args.begin();
    // Hands out the next value only when one is left and its kind matches the directive. It
    // consumes the value either way, and on failure it sets problem and returns null.
    auto next = [&](SqlArg::Kind kind, const char* directive) -> const SqlArg* {
        if (arg == args.end()) {
            problem = std::string("missing value for ") + directive + " in \"" + Describe(format) + "\"";
            return nullptr;
        }
        const SqlArg* a = &*arg++;
        if (a->kind() != kind) {
            problem =
                std::string("wrong kind of value for ") + directive + " in \"" + Describe(format) + "\"";
            return nullptr;
        }
        return a;
    };
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            text += c;
            continue;
        }
        std::string_view rest = format.substr(i + 1);
        if (rest.starts_with("%")) {
            text += '%';
            // i skips the directive's letters and the loop's ++i steps past the last one. For
            // "%I64u", i advances 4 and then 1, landing just past the five characters starting at
            // '%'.
            i += 1;
        } else if (rest.starts_with("I64u")) {
            const SqlArg* a = next(SqlArg::Kind::Unsigned, "%I64u");
            if (!a) return false;
            AppendNumber(text, a->unsignedValue());
            i += 4;
        } else if (rest.starts_with("u")) {
            const SqlArg* a = next(SqlArg::Kind::Unsigned, "%u");
            if (!a) return false;
            // %u takes at most 4294967295. A larger 64-bit value fails rather than being cut to 32
            // bits.
            if (a->unsignedValue() > std::numeric_limits<std::uint32_t>::max()) {
                problem = "value out of range for %u in \"" + Describe(format) + "\"";
                return false;
            }
            AppendNumber(text, a->unsignedValue());
            i += 1;
        } else if (rest.starts_with("d")) {
            const SqlArg* a = next(SqlArg::Kind::Signed, "%d");
            if (!a) return false;
            long long v = a->signedValue();
            if (v < std::numeric_limits<std::int32_t>::min() ||
                v > std::numeric_limits<std::int32_t>::max()) {
                problem = "value out of range for %d in \"" + Describe(format) + "\"";
                return false;
            }
            AppendNumber(text, v);
            i += 1;
        } else if (rest.starts_with("f")) {
            const SqlArg* a = next(SqlArg::Kind::Real, "%f");
            if (!a) return false;
            if (!std::isfinite(a->realValue())) {
                problem = "a value that is not a finite number for %f in \"" + Describe(format) + "\"";
                return false;
            }
            text += FormatDoubleC(a->realValue(), 6);
            i += 1;
        } else if (rest.starts_with("s")) {
            const SqlArg* a = next(SqlArg::Kind::Text, "%s");
            if (!a) return false;
            text += a->text();
            i += 1;
        } else {
            // Any other character after '%' fails, and so does a '%' at the very end of the
            // format, because rest is then empty.
            problem = "unknown directive in \"" + Describe(format) + "\"";
            return false;
        }
    }
    if (arg != args.end()) {
        problem = "more values than directives in \"" + Describe(format) + "\"";
        return false;
    }
    // The terminating zero counts, as with snprintf. A 1023-character statement fits a 1024-byte
    // buffer; a 1024-character one does not.
    if (text.size() + 1 > bufferSize) {
        problem = "statement of " + std::to_string(text.size() + 1) + " bytes does not fit its buffer of " +
                  std::to_string(bufferSize) + " bytes: \"" + Describe(format) + "\"";
        return false;
    }
    out = std::move(text);
    return true;
}

namespace {

template <class T> bool ParseWhole(const char* text, T& value) {
    if (!text || !*text) return false;
    size_t length = std::strlen(text);
    T v{};
    // from_chars rejects leading spaces and '+', and for unsigned types '-'. An overflow sets ec,
    // and trailing characters leave ptr short of the end, so each of these fails.
    auto result = std::from_chars(text, text + length, v, 10);
    if (result.ec != std::errc() || result.ptr != text + length) return false;
    value = v;
    return true;
}

} // namespace

bool ParseUnsigned(const char* text, std::uint32_t& value) {
    return ParseWhole(text, value);
}

bool ParseUnsigned8(const char* text, std::uint8_t& value) {
    std::uint32_t v;
    if (!ParseWhole(text, v)) return false;
    // Values above 255 parse but keep only their low 8 bits: 300 becomes 44.
    value = std::uint8_t(v);
    return true;
}

bool ParseSigned(const char* text, std::int32_t& value) {
    return ParseWhole(text, value);
}

bool ParseUnsigned64(const char* text, std::uint64_t& value) {
    return ParseWhole(text, value);
}

bool ParseFloat(const char* text, float& value) {
    if (!text || !*text) return false;
    size_t length = std::strlen(text);
    float v = 0;
    // general accepts both fixed and exponent forms such as "1.5" and "1e3". Texts for infinity or
    // NaN parse but fail the isfinite check.
    auto result = std::from_chars(text, text + length, v, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != text + length || !std::isfinite(v)) return false;
    value = v;
    return true;
}

void ParseDateTimeColumn(const char* text, COleDateTime& value) {
    // ParseDateTime takes wide text. A NULL column or a text it refuses leaves the value marked
    // invalid.
    if (!text || !value.ParseDateTime(Utf8ToWide(text))) value.SetStatus(COleDateTime::invalid);
}

std::string FormatDateTimeColumn(const COleDateTime& value) {
    if (value.GetStatus() != COleDateTime::valid) return std::string();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", value.GetYear(), value.GetMonth(),
                  value.GetDay(), value.GetHour(), value.GetMinute(), value.GetSecond());
    return buf;
}

bool IsInfoHashText(std::string_view text) {
    // The length is checked first, and digits of either case pass.
    if (text.size() != 40) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

} // namespace TrelvanixDatenbank
