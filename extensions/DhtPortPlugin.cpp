/*
 * Sends the own DHT node's port to peers and reads the ports that peers send. dht_port_plugin
 * holds the port callback and gives each torrent a dht_port_torrent_plugin sharing it. That plugin
 * gives each BitTorrent connection a dht_port_peer_plugin, which records the DHT bit at handshake
 * and sends one PORT message from tick. parse_dht_port_log reads incoming ports from peer-log
 * text.
 */
#include "extensions/DhtPortPlugin.h"

#include <charconv>

#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

std::string port_message(std::uint16_t port) {
    // Example: port 6881 (0x1AE1) ends in the bytes 0x1A, 0xE1.
    return std::string{'\0', '\0', '\0', '\x03', '\x09', char(port >> 8), char(port & 0xFF)};
}

std::shared_ptr<lt::torrent_plugin> dht_port_plugin::create_torrent_plugin(const lt::torrent_handle&,
                                                                           lt::client_data_t) {
    return std::make_shared<dht_port_torrent_plugin>(shared_from_this());
}

std::function<std::shared_ptr<lt::torrent_plugin>(const lt::torrent_handle&, lt::client_data_t)>
dht_port_plugin::factory() {
    return bind_torrent_plugin_factory(shared_from_this());
}

std::shared_ptr<lt::peer_plugin>
dht_port_torrent_plugin::new_connection(const lt::peer_connection_handle& connection) {
    // Connections of any other type get no plugin.
    if (connection.type() != lt::connection_type::bittorrent) return {};
    return std::make_shared<dht_port_peer_plugin>(connection, shared_from_this());
}

bool dht_port_peer_plugin::on_handshake(lt::span<char const> reserved) {
    m_supportsDht = reserved.size() > 7 && (reserved[7] & 0x01);
    return true;
}

void dht_port_peer_plugin::tick() {
    if (m_sent || !m_supportsDht || !m_owner->checked()) return;
    if (m_connection.in_handshake() || m_connection.is_disconnecting()) return;
    std::uint16_t port = m_owner->port();
    // With no node running, nothing is sent and m_sent stays false, so a later tick tries again.
    if (port == 0) return;
    std::string message = port_message(port);
    m_connection.send_buffer(message.data(), int(message.size()));
    m_sent = true;
}

std::optional<std::uint16_t> parse_dht_port_log(std::string_view event, std::string_view text) {
    if (event != "DHT_PORT" || text.substr(0, 3) != "p: ") return std::nullopt;
    std::string_view digits = text.substr(3);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Example: "p: 6881" gives 6881; "p: 0", "p: 70000", "p: 68x" or an empty number give nothing.
    if (ec != std::errc() || end != digits.data() + digits.size() || value < 1 || value > 65535)
        return std::nullopt;
    return std::uint16_t(value);
}

} // namespace TrelvanixExtension
