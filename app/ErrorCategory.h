// The program's own error category, used by the peer-protocol extensions.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace TrelvanixErrors {

// Each value indexes the message table in message(). A new value needs its text there and a
// matching upper bound.
enum error_code_enum {
    no_error = 0,
    chat_message_too_large = 1,
    pex_message_too_large = 2,
    invalid_pex_request = 3,
    unknown_pex_message = 4,
    db_query_message_too_large = 5,
    idle_message_flood = 6,
    refused_dial = 7,
};

class trelvanix_error_category : public boost::system::error_category {
public:
    const char* name() const noexcept override;
    std::string message(int value) const override;
};

extern const trelvanix_error_category trelvanix_category;

// When called unqualified with an error_code_enum value, this is found by argument-dependent
// lookup. For example, idle_message_flood gives value 6 in trelvanix_category.
inline boost::system::error_code make_error_code(error_code_enum e) {
    return boost::system::error_code(int(e), trelvanix_category);
}

} // namespace TrelvanixErrors
