/*
 * Implements the program's own alert classes and the text helpers their messages use. The two
 * dropped-line alerts report counts that extension_alert_queue gathers. peer_line_source maps an
 * address to the key those counts are kept under. clone copies an alert as its dynamic type.
 */
#include "extensions/ExtensionAlert.h"

#include <algorithm>
#include <utility>

#include <libtorrent/torrent_status.hpp>

namespace TrelvanixExtension {

extension_alert::~extension_alert() = default;

extension_peer_alert::extension_peer_alert(lt::torrent_handle h, lt::tcp::endpoint ep, lt::peer_id id,
                                           std::string clientName)
    : handle(std::move(h)), endpoint(ep), pid(id), client(std::move(clientName)) {}

std::string extension_peer_alert::message() const {
    return (torrent_name.empty() ? std::string(" - ") : torrent_name) + " peer [ " + endpoint_text(endpoint) +
           " client: " + client + " ]";
}

peer_lines_dropped_alert::peer_lines_dropped_alert(lt::torrent_handle h, lt::tcp::endpoint ep, std::uint64_t n)
    : extension_peer_alert(std::move(h), ep, lt::peer_id(), std::string()), count(n) {}

const char* peer_lines_dropped_alert::what() const {
    return "peer lines dropped";
}

std::string peer_lines_dropped_alert::message() const {
    // Example: count 3 for [2001:db8:1:2:3::4]:6881 reads "3 messages from 2001:db8:1:2::/64
    // dropped".
    return std::to_string(count) + " messages from " + peer_line_source_text(endpoint.address()) + " dropped";
}

lt::alert_category_t peer_lines_dropped_alert::category() const {
    return lt::alert_category::peer;
}

std::unique_ptr<extension_alert> peer_lines_dropped_alert::clone() const {
    return std::make_unique<peer_lines_dropped_alert>(*this);
}

const char* lines_dropped_alert::what() const {
    return "lines dropped";
}

std::string lines_dropped_alert::message() const {
    return std::to_string(count) + " messages dropped";
}

lt::alert_category_t lines_dropped_alert::category() const {
    return lt::alert_category::peer;
}

std::unique_ptr<extension_alert> lines_dropped_alert::clone() const {
    return std::make_unique<lines_dropped_alert>(*this);
}

lt::address peer_line_source(const lt::address& address) {
    // IPv4 comes back unchanged.
    if (!address.is_v6()) return address;
    const lt::address_v6 v6 = address.to_v6();
    if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
    lt::address_v6::bytes_type bytes = v6.to_bytes();
    // Zeroing bytes 8 to 15 keeps the /64 prefix, so every address in one /64 maps to the same
    // key.
    std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t(0));
    return lt::address_v6(bytes);
}

std::string peer_line_source_text(const lt::address& address) {
    const lt::address source = peer_line_source(address);
    // Only IPv6 sources get the "/64" suffix, because only they were widened to a prefix.
    return source.is_v6() ? source.to_string() + "/64" : source.to_string();
}

std::string torrent_name_on_network_thread(const lt::torrent_handle& handle) {
    try {
        // query_name asks only for the name. status throws when the handle no longer refers to a
        // torrent.
        return handle.status(lt::torrent_handle::query_name).name;
    } catch (const std::exception&) {
        return {}; // the torrent went away meanwhile
    }
}

std::string endpoint_text(const lt::tcp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    // The brackets keep the port's colon apart from the colons of an IPv6 address, for example
    // "[::1]:6881".
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

} // namespace TrelvanixExtension
