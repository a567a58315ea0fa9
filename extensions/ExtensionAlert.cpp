#include "extensions/ExtensionAlert.h"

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
    return std::to_string(count) + " messages from " + endpoint.address().to_string() + " dropped";
}

lt::alert_category_t peer_lines_dropped_alert::category() const {
    return lt::alert_category::peer;
}

std::unique_ptr<extension_alert> peer_lines_dropped_alert::clone() const {
    return std::make_unique<peer_lines_dropped_alert>(*this);
}

std::string torrent_name_on_network_thread(const lt::torrent_handle& handle) {
    try {
        return handle.status(lt::torrent_handle::query_name).name;
    } catch (const std::exception&) {
        return {}; // the torrent went away meanwhile
    }
}

std::string endpoint_text(const lt::tcp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

} // namespace TrelvanixExtension
