// The database query extension's plugin of one torrent: a peer plugin on
// every BitTorrent connection.
#pragma once

#include <memory>

#include <libtorrent/extensions.hpp>
#include <libtorrent/torrent_handle.hpp>

namespace TrelvanixExtension {

class STXDBAbfrageSessionPlugin;

class STXDBAbfrageTorrentPlugin : public lt::torrent_plugin,
                                  public std::enable_shared_from_this<STXDBAbfrageTorrentPlugin> {
public:
    STXDBAbfrageTorrentPlugin(lt::torrent_handle torrent, std::shared_ptr<STXDBAbfrageSessionPlugin> owner);

    std::shared_ptr<lt::peer_plugin> new_connection(const lt::peer_connection_handle& connection) override;

private:
    const lt::torrent_handle m_torrent;
    const std::shared_ptr<STXDBAbfrageSessionPlugin> m_owner;
};

} // namespace TrelvanixExtension
