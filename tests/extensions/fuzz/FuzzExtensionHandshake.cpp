// Extension handshakes as a peer may send them: the ids the plugins read and
// the extension-names text.
#include <cstdlib>

#include "extensions/ExtensionMessages.h"

using namespace TrelvanixExtension;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lt::error_code ec;
    const lt::bdecode_node handshake =
        lt::bdecode(lt::span<const char>(reinterpret_cast<const char*>(data), long(size)), ec);
    if (ec) return 0;
    for (const char* name : {chat_extension_name, tx_pex_extension_name, ut_pex_extension_name}) {
        const int id = find_extension_id(handshake, name);
        if (id < -1 || id > 255) std::abort();
        if (id >= 0 && !has_extension_key(handshake, name)) std::abort();
    }
    std::string names;
    append_extension_names(handshake, names);
    append_extension_names(handshake, names); // a second handshake appends
    if (names.size() > max_extension_names_text) std::abort();
    for (unsigned char c : names)
        if (c < 0x20 || c == 0x7F) std::abort();
    if (!names.empty() && (names.front() == '/' && names.size() == 1)) std::abort();
    return 0;
}
