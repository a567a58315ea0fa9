#include "extensions/ExtensionAlert.h"

#include <utility>

#include <libtorrent/torrent_status.hpp>

namespace TrelvanixExtension {

extension_alert::~extension_alert() = default;

extension_peer_alert::extension_peer_alert(lt::torrent_handle h, lt::tcp::endpoint ep, lt::peer_id id,
                                           std::string clientName)
    : handle(std::move(h)), endpoint(ep), pid(id), client(std::move(clientName)) {}

std::string extension_peer_alert::message() const {
    std::string name = " - ";
    try {
        if (handle.is_valid()) name = handle.status(lt::torrent_handle::query_name).name;
    } catch (const std::exception&) {
        // The torrent went away meanwhile.
    }
    return name + " peer [ " + endpoint_text(endpoint) + " client: " + client + " ]";
}

std::string endpoint_text(const lt::tcp::endpoint& endpoint) {
    std::string address = endpoint.address().to_string();
    if (endpoint.address().is_v6()) address = "[" + address + "]";
    return address + ":" + std::to_string(endpoint.port());
}

} // namespace TrelvanixExtension
