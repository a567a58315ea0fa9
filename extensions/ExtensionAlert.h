// The program's own alerts. libtorrent 2.0 lets no plugin post an alert type
// of its own, so the extensions put these into an extension_alert_queue that
// the main window drains beside the session's alerts.
#pragma once

#include <memory>
#include <string>

#include <libtorrent/alert.hpp>
#include <libtorrent/peer_id.hpp>
#include <libtorrent/socket.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TrelvanixExtension {

class extension_alert {
public:
    virtual ~extension_alert();
    virtual const char* what() const = 0;
    virtual std::string message() const = 0;
    virtual lt::alert_category_t category() const = 0;
    virtual std::unique_ptr<extension_alert> clone() const = 0;
};

// An alert about one peer of one torrent, like libtorrent's peer_alert.
class extension_peer_alert : public extension_alert {
public:
    extension_peer_alert(lt::torrent_handle handle, lt::tcp::endpoint endpoint, lt::peer_id pid,
                         std::string client);

    // The torrent's name (" - " when the torrent is gone), then
    // " peer [ <address:port> client: <client> ]". Asks the session for the
    // name: call it from the user-interface thread, never from a plugin.
    std::string message() const override;

    lt::torrent_handle handle;
    lt::tcp::endpoint endpoint;
    lt::peer_id pid;
    // The peer's client name, plain text.
    std::string client;
};

// "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const lt::tcp::endpoint& endpoint);

} // namespace TrelvanixExtension
