/*
 * Gives the TrelvanixErrors category its name and its message texts, so codes made by
 * make_error_code print readable text.
 */
#include "app/ErrorCategory.h"

namespace TrelvanixErrors {

// The single instance that every code of this category refers to.
const trelvanix_error_category trelvanix_category;

const char* trelvanix_error_category::name() const noexcept { return "Trelvanix Error"; }

std::string trelvanix_error_category::message(int value) const {
    static const char* const texts[] = {
        "no error",
        "trelvanix chat message larger than 1024 bytes",
        "trelvanix peer exchange message larger than 500 kB",
        "invalid peer exchange request",
        "unknown peer exchange extension message",
        "database query message larger than 1M bytes",
        "peer sends messages that serve no transfer",
        "a peer named an address of this host or its network",
    };
    // Valid values are 0 to 7, the indices of texts. Any other int, for example 8 or -1, gives
    // "Unknown error".
    if (value < 0 || value > 7) return "Unknown error";
    return texts[value];
}

} // namespace TrelvanixErrors
