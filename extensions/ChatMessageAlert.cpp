/*
 * Builds the chat alert on top of the peer alert, which carries the torrent, endpoint, peer id and
 * client name; this class adds only the message text and reports in the peer category.
 */
#include "extensions/ChatMessageAlert.h"

#include <utility>

namespace TrelvanixExtension {

chat_message_alert::chat_message_alert(lt::torrent_handle h, lt::tcp::endpoint ep, lt::peer_id id,
                                       std::string clientName, std::string text)
    : extension_peer_alert(std::move(h), ep, id, std::move(clientName)), msg(std::move(text)) {}

const char* chat_message_alert::what() const {
    return "peer chat";
}

std::string chat_message_alert::message() const {
    return extension_peer_alert::message() + " peer chat: " + msg;
}

lt::alert_category_t chat_message_alert::category() const {
    return lt::alert_category::peer;
}

// Copies the whole alert, message included.
std::unique_ptr<extension_alert> chat_message_alert::clone() const {
    return std::make_unique<chat_message_alert>(*this);
}

} // namespace TrelvanixExtension
