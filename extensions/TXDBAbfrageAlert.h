// A line about the database query extension: an answer arrived (the peer's
// address and its comment), or a query without keywords.
#pragma once

#include "extensions/ExtensionAlert.h"

namespace TrelvanixExtension {

class TX_DB_Abfrage_alert : public extension_peer_alert {
public:
    TX_DB_Abfrage_alert(lt::torrent_handle handle, lt::tcp::endpoint endpoint, lt::peer_id pid,
                        std::string client, std::string text);

    const char* what() const override;
    // The peer alert's text, then " peer query: " and the text.
    std::string message() const override;
    lt::alert_category_t category() const override;
    std::unique_ptr<extension_alert> clone() const override;

    // Plain text on one line.
    std::string text;
};

} // namespace TrelvanixExtension
