// A chat message that a peer sent through "LT_chat".
#pragma once

#include "extensions/ExtensionAlert.h"

namespace TrelvanixExtension {

class chat_message_alert : public extension_peer_alert {
public:
    chat_message_alert(lt::torrent_handle handle, lt::tcp::endpoint endpoint, lt::peer_id pid,
                       std::string client, std::string msg);

    const char* what() const override;
    // The peer alert's text, then " peer chat: " and the message.
    std::string message() const override;
    lt::alert_category_t category() const override;
    std::unique_ptr<extension_alert> clone() const override;

    // The received text as plain text: UTF-8 (bytes that are not valid UTF-8
    // are read as Windows-1252) with control characters removed, so that it
    // can go into a log line as it is.
    std::string msg;
};

} // namespace TrelvanixExtension
