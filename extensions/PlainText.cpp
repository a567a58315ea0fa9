/*
 * Decodes remote bytes as UTF-8, or as Windows-1252 where that fails, drops every
 * IsRemoteControlCharacter match and re-encodes the rest as UTF-8.
 */
#include "extensions/PlainText.h"

#include "app/Conversion.h"
#include "platform/TextCodec.h"

namespace TrelvanixExtension {

std::string plain_text(std::string_view bytes) {
    std::wstring text = TextCodec::DecodeUtf8OrCp1252(bytes);
    std::erase_if(text, IsRemoteControlCharacter);
    return TextCodec::EncodeUtf8(text);
}

} // namespace TrelvanixExtension
