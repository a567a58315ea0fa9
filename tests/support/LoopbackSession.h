// The settings of a test's own libtorrent session: it listens on 127.0.0.1
// only (a port of the system's choice) or not at all, and finds no peer by
// itself (no DHT, local discovery, UPnP or NAT-PMP). Every session a test
// builds outside the program starts from them.
#pragma once

#include <utility>

#include <libtorrent/session_params.hpp>
#include <libtorrent/settings_pack.hpp>

namespace TestSupport {

inline libtorrent::settings_pack LoopbackSettings(bool listen) {
    namespace lt = libtorrent;
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::listen_interfaces, listen ? "127.0.0.1:0" : "");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    return pack;
}

// Session parameters of pack; with libraryPlugins the library's own
// extensions (metadata exchange, ut_pex, smart ban) are in, otherwise none.
inline libtorrent::session_params LoopbackSessionParams(libtorrent::settings_pack pack, bool libraryPlugins) {
    if (libraryPlugins) return libtorrent::session_params(std::move(pack));
    return libtorrent::session_params(std::move(pack), {});
}

} // namespace TestSupport
