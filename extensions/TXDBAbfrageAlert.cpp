/*
 * Alert for the database query extension. The constructor hands the peer details to
 * extension_peer_alert and stores the text through plain_text, so message() appends only
 * control-free UTF-8. clone copies the whole alert, which is reported in the peer category.
 */
#include "extensions/TXDBAbfrageAlert.h"

#include "extensions/PlainText.h"

namespace TrelvanixExtension {

TX_DB_Abfrage_alert::TX_DB_Abfrage_alert(lt::torrent_handle handle, lt::tcp::endpoint endpoint,
                                         lt::peer_id pid, std::string client, std::string text_)
    : extension_peer_alert(std::move(handle), endpoint, pid, std::move(client)), text(plain_text(text_)) {}

const char* TX_DB_Abfrage_alert::what() const {
    return "peer database query";
}

std::string TX_DB_Abfrage_alert::message() const {
    return extension_peer_alert::message() + " peer query: " + text;
}

lt::alert_category_t TX_DB_Abfrage_alert::category() const {
    return lt::alert_category::peer;
}

std::unique_ptr<extension_alert> TX_DB_Abfrage_alert::clone() const {
    return std::make_unique<TX_DB_Abfrage_alert>(*this);
}

} // namespace TrelvanixExtension
