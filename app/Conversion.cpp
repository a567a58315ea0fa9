/*
 * Converts between wide text and UTF-8 through TextCodec. WideToUtf8 joins UTF-16 surrogate pairs
 * into single code points before encoding. The other functions decode UTF-8 and drop the
 * characters IsRemoteControlCharacter names.
 */
#include "app/Conversion.h"

#include "platform/TextCodec.h"

std::string WideToUtf8(const wchar_t* text) {
    if (!text) return std::string();
    std::wstring joined;
    for (const wchar_t* p = text; *p; ++p) {
        long c = long(*p);
        if (c < 0 || c > 0x10FFFF) return "-TX-";
        if (c >= 0xD800 && c <= 0xDBFF) {
            long next = long(p[1]);
            if (next == 0) return "-TX-"; // a high surrogate cut off by the end
            if (next >= 0xDC00 && next <= 0xDFFF) {
                // Example: 0xD83D followed by 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600. The ++p then skips the low half.
                joined.push_back(wchar_t(0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00)));
                ++p;
                continue;
            }
        }
        joined.push_back(wchar_t(c));
    }
    return TextCodec::EncodeUtf8(joined);
}

CStringW Utf8ToWide(const char* text) {
    if (!text) return CStringW();
    return CStringW(TextCodec::DecodeUtf8OrCp1252(text));
}

CStringW Utf8ToShownText(const std::string& text) {
    CStringW wide = Utf8ToWide(text);
    std::erase_if(wide.str(), IsRemoteControlCharacter);
    return wide;
}

CStringW CleanRemoteText(std::string_view text, int maxLength) {
    // A UTF-8 character takes at most four bytes, so maxLength * 4 bytes (800 for the default 200)
    // still hold maxLength characters while bounding the decoding work.
    return Utf8ToShownText(std::string(text.substr(0, size_t(maxLength) * 4))).Left(maxLength);
}
