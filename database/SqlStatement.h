// Statement texts and column values of the database tables: printf-style
// statement formats filled with typed values, and the column parsers. Numbers
// are always written and read in the C locale, whatever the user's locale is.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

class COleDateTime;

namespace TrelvanixDatenbank {

// One value for a statement format.
class SqlArg {
public:
    enum class Kind { Unsigned, Signed, Real, Text };
    SqlArg(unsigned char v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    SqlArg(unsigned int v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    SqlArg(unsigned long v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    SqlArg(unsigned long long v) : m_kind(Kind::Unsigned), m_unsigned(v) {}
    SqlArg(int v) : m_kind(Kind::Signed), m_signed(v) {}
    SqlArg(float v) : m_kind(Kind::Real), m_real(v) {}
    SqlArg(double v) : m_kind(Kind::Real), m_real(v) {}
    SqlArg(std::string_view v) : m_kind(Kind::Text), m_text(v) {}
    SqlArg(const std::string& v) : m_kind(Kind::Text), m_text(v) {}
    SqlArg(const char* v) : m_kind(Kind::Text), m_text(v ? v : "") {}

    Kind kind() const { return m_kind; }
    unsigned long long unsignedValue() const { return m_unsigned; }
    long long signedValue() const { return m_signed; }
    double realValue() const { return m_real; }
    std::string_view text() const { return m_text; }

private:
    Kind m_kind;
    unsigned long long m_unsigned = 0;
    long long m_signed = 0;
    double m_real = 0;
    std::string_view m_text;
};

// Fills a statement format as snprintf would into a buffer of bufferSize
// bytes. Directives: %u (unsigned, 32 bits), %d (signed, 32 bits), %I64u
// (unsigned, 64 bits), %f (six decimals with '.'), %s (the text as given:
// callers escape it first) and %%. Returns false, with the reason in
// `problem` and `out` untouched, when a value does not suit its directive
// (another kind, out of range, a float that is not finite) or when the
// statement and its terminating zero would not fit the buffer: such a
// statement must not be sent.
bool FormatStatement(std::string& out, size_t bufferSize, std::string_view format,
                     std::span<const SqlArg> args, std::string& problem);
inline bool FormatStatement(std::string& out, size_t bufferSize, std::string_view format,
                            std::initializer_list<SqlArg> args, std::string& problem) {
    return FormatStatement(out, bufferSize, format, std::span<const SqlArg>(args.begin(), args.size()),
                           problem);
}

// Column parsers. Each takes the column text the client library returns
// (null for NULL) and accepts exactly one number and nothing else.
bool ParseUnsigned(const char* text, std::uint32_t& value);   // "%u"
bool ParseUnsigned8(const char* text, std::uint8_t& value);   // "%u" kept in 8 bits
bool ParseSigned(const char* text, std::int32_t& value);      // "%d"
bool ParseUnsigned64(const char* text, std::uint64_t& value); // "%I64u"
bool ParseFloat(const char* text, float& value);              // "%f", finite values only

// A date and time column ("YYYY-MM-DD HH:MM:SS"); NULL or anything else
// leaves `value` invalid.
void ParseDateTimeColumn(const char* text, COleDateTime& value);
// The text of a date and time for a statement: "%Y-%m-%d %H:%M:%S".
std::string FormatDateTimeColumn(const COleDateTime& value);

// True for exactly 40 hexadecimal digits: the only info-hash text that may
// become part of a file name.
bool IsInfoHashText(std::string_view text);

} // namespace TrelvanixDatenbank
