// The standard peer exchange "ut_pex" in the program's form: it stays silent
// towards peers that also speak "TX_peer_exchange" (and ignores their ut_pex
// messages), and takes at most 10 IPv4 peers from each message, spread over
// the message. The session is built without the library's plugins; the main
// window adds this one instead of the library's when "uT Pex" is on:
//
//     session.add_extension(&TrelvanixExtension::create_ut_pex_plugin);
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <libtorrent/client_data.hpp>
#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

#include "extensions/ExtensionMessages.h"
#include "extensions/PluginSupport.h"

namespace TrelvanixExtension {

// No plugin (an empty pointer) for a private torrent.
std::shared_ptr<lt::torrent_plugin> create_ut_pex_plugin(const lt::torrent_handle& torrent,
                                                         lt::client_data_t);

// Everything runs on libtorrent's network thread.
class ut_pex_plugin : public lt::torrent_plugin, public std::enable_shared_from_this<ut_pex_plugin> {
public:
    explicit ut_pex_plugin(lt::torrent_handle torrent);

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;
    // Builds the difference message every 60 ticks (the first after 5).
    void tick() override;

    std::string full_body();
    const ut_pex_diff& diff() const { return m_diff; }
    const lt::torrent_handle& handle() const { return m_torrent; }
    // A torrent added by a magnet link learns only from its metadata that it
    // is private: from then on no peers are exchanged.
    bool is_private() { return m_privacy.is_private(); }

private:
    // The peers this side connected to, with their flags.
    std::vector<ut_pex_peer> current_peers();

    const lt::torrent_handle m_torrent;
    connection_list m_connections;
    std::set<lt::tcp::endpoint> m_previous;
    ut_pex_diff m_diff;
    int m_ticks = 55;
    torrent_privacy m_privacy{m_torrent};
};

class ut_pex_peer_plugin : public lt::peer_plugin {
public:
    // A connection's ut_pex messages are taken at most once per interval; the
    // others are claimed and ignored. Senders (the library's and this
    // program's) send once a minute; the interval leaves a few seconds for a
    // message that a delay of the one before brings in early.
    static constexpr std::chrono::seconds receive_interval{55};

    ut_pex_peer_plugin(lt::bt_peer_connection_handle connection, std::shared_ptr<ut_pex_plugin> owner);

    void add_handshake(lt::entry& handshake) override;
    bool on_extension_handshake(const lt::bdecode_node& handshake) override;
    bool on_extended(int length, int msg, lt::span<const char> body) override;
    // Sends the full list at the 6th tick after the handshake, then the
    // torrent's difference (when there is one) every 61 ticks.
    void tick() override;

private:
    const lt::bt_peer_connection_handle m_connection;
    const std::shared_ptr<ut_pex_plugin> m_owner;
    int m_ticks = 55;
    int m_extensionId = 0; // the peer's id for "ut_pex"
    bool m_firstTime = true;
    bool m_speaksTxPex = false; // the peer announced "TX_peer_exchange"
    interval_gate m_received{receive_interval};
};

} // namespace TrelvanixExtension
