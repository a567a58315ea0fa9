#include "extensions/PlainText.h"

#include "platform/TextCodec.h"

namespace TrelvanixExtension {

std::string plain_text(std::string_view bytes) {
    std::wstring text = TextCodec::DecodeUtf8OrCp1252(bytes);
    std::erase_if(text, [](wchar_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); });
    return TextCodec::EncodeUtf8(text);
}

} // namespace TrelvanixExtension
