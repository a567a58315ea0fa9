// The program's own alerts. libtorrent 2.0 lets no plugin post an alert type
// of its own, so the extensions put these into an extension_alert_queue that
// the main window drains beside the session's alerts.
#pragma once

#include <cstdint>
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

    // The torrent's name (" - " when it is not known), then
    // " peer [ <address:port> client: <client> ]". Asks the engine nothing.
    std::string message() const override;

    lt::torrent_handle handle;
    lt::tcp::endpoint endpoint;
    lt::peer_id pid;
    // The peer's client name, plain text.
    std::string client;
    // The torrent's name as the poster read it on the network thread (empty
    // when it did not).
    std::string torrent_name;
};

// The source a peer's log lines count against: its IPv4 address (also when
// it comes v4-mapped), or the /64 of its IPv6 address.
lt::address peer_line_source(const lt::address& address);
// That source as text: the IPv4 address, or "<prefix>/64".
std::string peer_line_source_text(const lt::address& address);

// A peer's messages that made no log line because it had made its lines of
// the window (extension_alert_queue::admit_peer_line).
class peer_lines_dropped_alert : public extension_peer_alert {
public:
    peer_lines_dropped_alert(lt::torrent_handle handle, lt::tcp::endpoint endpoint, std::uint64_t count);

    const char* what() const override;
    // "<count> messages from <source> dropped"
    std::string message() const override;
    lt::alert_category_t category() const override;
    std::unique_ptr<extension_alert> clone() const override;

    std::uint64_t count;
};

// Messages of any peers that made no log line because all peers together
// had made their lines of the window.
class lines_dropped_alert : public extension_alert {
public:
    explicit lines_dropped_alert(std::uint64_t count) : count(count) {}

    const char* what() const override;
    // "<count> messages dropped"
    std::string message() const override;
    lt::alert_category_t category() const override;
    std::unique_ptr<extension_alert> clone() const override;

    std::uint64_t count;
};

// The name of the torrent, read on libtorrent's network thread (where the
// engine answers at once); empty when the torrent is gone.
std::string torrent_name_on_network_thread(const lt::torrent_handle& handle);

// "a.b.c.d:port" or "[v6]:port".
std::string endpoint_text(const lt::tcp::endpoint& endpoint);

} // namespace TrelvanixExtension
