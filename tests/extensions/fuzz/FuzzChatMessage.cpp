// Chat bodies as a peer may send them.
#include <cstdlib>

#include "extensions/ExtensionMessages.h"
#include "extensions/PlainText.h"

using namespace TrelvanixExtension;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const lt::span<const char> body(reinterpret_cast<const char*>(data), long(size));
    const std::optional<std::string> text = decode_chat_message(body);
    if (!text) return 0;
    const std::string plain = plain_text(*text);
    for (unsigned char c : plain)
        if (c < 0x20 || c == 0x7F) std::abort();
    // What is sent back fits one message and decodes to the same text.
    const std::string_view fitted = fit_chat_text(plain);
    const frame f = encode_chat_message(1, fitted);
    if (frame_body(f).size() > max_chat_body) std::abort();
    const auto again = decode_chat_message(frame_body(f));
    if (!again || *again != fitted) std::abort();
    return 0;
}
