// Byte-level text codecs shared by the string class and the program's
// conversion functions.
#pragma once

#include <string>
#include <string_view>

namespace TextCodec {

// Strict UTF-8 decoding: overlong forms, encoded surrogates, values above
// U+10FFFF, stray continuation bytes and sequences cut off by the end are
// illegal. Returns false (and leaves out partially filled) on the first one.
bool DecodeUtf8Strict(std::string_view bytes, std::wstring& out);

// Windows-1252 decoding, one character per byte (the five undefined bytes
// map to their C1 control values as Windows does).
std::wstring DecodeCp1252(std::string_view bytes);

// UTF-8 if valid, else Windows-1252.
std::wstring DecodeUtf8OrCp1252(std::string_view bytes);

// Encodes code points as UTF-8. Values in the surrogate range are encoded as
// three-byte sequences of their own (the lenient form); values above
// U+10FFFF and negative values become U+FFFD.
std::string EncodeUtf8(std::wstring_view text);

// UTF-16LE bytes (no byte-order mark); characters above U+FFFF become
// surrogate pairs.
std::string EncodeUtf16Le(std::wstring_view text);
// Decodes UTF-16LE bytes, joining surrogate pairs and keeping lone
// surrogates as their own value. A trailing odd byte is ignored.
std::wstring DecodeUtf16Le(std::string_view bytes);

} // namespace TextCodec
