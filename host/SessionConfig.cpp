#include "host/SessionConfig.h"

#include <cstdlib>

#include <libtorrent/alert.hpp>

#include "app/Conversion.h"
#include "host/TorrentLimits.h"

namespace lt = libtorrent;

SEncryptionPolicy EncryptionPolicyFor(int encryption) {
    switch (encryption) {
    case 0:
        return {lt::settings_pack::pe_disabled, lt::settings_pack::pe_disabled, lt::settings_pack::pe_both};
    case 2:
        return {lt::settings_pack::pe_forced, lt::settings_pack::pe_forced, lt::settings_pack::pe_plaintext};
    case 3:
        return {lt::settings_pack::pe_forced, lt::settings_pack::pe_forced, lt::settings_pack::pe_rc4};
    default:
        return {lt::settings_pack::pe_enabled, lt::settings_pack::pe_enabled, lt::settings_pack::pe_both};
    }
}

SActiveLimits ActiveLimitsFor(int n) {
    int seeds = n - n / 2;
    if (unsigned(seeds) == 0) seeds = 1;
    return {n, seeds, n};
}

int SessionUploadSlots(int maxActiveTorrent, int maxUploadsPerTorrent) {
    long long slots = (long long)maxActiveTorrent * maxUploadsPerTorrent;
    if (slots < 1) return -1;
    return slots > 0x7FFFFFFF ? 0x7FFFFFFF : int(slots);
}

std::string MakeUserAgent(int major, unsigned minor) {
    return "Trelvanix " + std::to_string(unsigned(major)) + "." + std::to_string(minor);
}

lt::settings_pack MakeSessionTunables(const STorrentAnzeigeSettings& s, const std::string& userAgent,
                                      std::vector<std::wstring>& ignored) {
    lt::settings_pack pack;
    pack.set_str(lt::settings_pack::user_agent, userAgent);
    pack.set_int(lt::settings_pack::file_pool_size, 1000);
    pack.set_int(lt::settings_pack::max_queued_disk_bytes, 4194304);
    // Metadata from peers no larger than the restore at the next start reads.
    pack.set_int(lt::settings_pack::max_metadata_size, kMaxMetadataSize);
    pack.set_int(lt::settings_pack::metadata_token_limit, kMetadataTokenLimit);
    if (s.nMinPort2 > 0 && s.nMaxPort2 >= s.nMinPort2) {
        pack.set_int(lt::settings_pack::outgoing_port, s.nMinPort2);
        pack.set_int(lt::settings_pack::num_outgoing_ports, s.nMaxPort2 - s.nMinPort2 + 1);
    }
    SActiveLimits active = ActiveLimitsFor(s.nMaxActiveTorrent);
    pack.set_int(lt::settings_pack::active_downloads, active.downloads);
    pack.set_int(lt::settings_pack::active_seeds, active.seeds);
    pack.set_int(lt::settings_pack::active_limit, active.limit);
    // Nothing runs until the settings are applied.
    pack.set_str(lt::settings_pack::listen_interfaces, "");
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_int(lt::settings_pack::alert_mask, ProgramAlertMask());
    // Rate limits count payload and protocol only: counted against the
    // upload limit, the acknowledgements of a fast download would hold the
    // download back to the upload limit's pace.
    pack.set_bool(lt::settings_pack::rate_limit_ip_overhead, false);
    // One connection per peer address (the library's default): one host
    // cannot take every connection slot. A tracker also lists this session
    // itself; the connection to its own listen port is refused and the own
    // address banned for that torrent, so a second program on this host is
    // reached only under an address of its own (as on loopback, where every
    // 127.x.y.z address is this host).
    // Room for the peer log of many connections between two timer runs.
    pack.set_int(lt::settings_pack::alert_queue_size, 20000);
    // The engine keeps no block cache of its own any more (the operating
    // system's page cache does that), sends complete bitfields, has no limit
    // of half-open connections and no automatic extra upload slots. Only a
    // value the user changed from its default is named.
    const STorrentAnzeigeSettings defaults;
    if (s.nDiskCacheSize != defaults.nDiskCacheSize) ignored.push_back(L"Disk Cache Size");
    if (s.bLazyBitFields != defaults.bLazyBitFields) ignored.push_back(L"LazyBitFields");
    if (s.nHalfOpenConnections != defaults.nHalfOpenConnections) ignored.push_back(L"Half Open Connections");
    if (s.bAutoManaged != defaults.bAutoManaged) ignored.push_back(L"automatic upload slots");
    return pack;
}

void SetListenRange(lt::settings_pack& pack, int minPort, int maxPort) {
    std::string port = std::to_string(unsigned(minPort) & 0xFFFF);
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + port + ",[::]:" + port);
    pack.set_int(lt::settings_pack::max_retry_port_bind, maxPort > minPort ? maxPort - minPort : 0);
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
}

lt::alert_category_t ProgramAlertMask(bool peerLog) {
    return (peerLog ? lt::alert_category::peer_log : lt::alert_category_t{}) | lt::alert_category::error | lt::alert_category::peer | lt::alert_category::port_mapping |
           lt::alert_category::storage | lt::alert_category::tracker | lt::alert_category::status |
           lt::alert_category::ip_block | lt::alert_category::performance_warning;
}

namespace {

void SetProxy(lt::settings_pack& pack, const SProxySettings& p) {
    pack.set_int(lt::settings_pack::proxy_type, p.type);
    pack.set_str(lt::settings_pack::proxy_hostname, p.hostname);
    pack.set_int(lt::settings_pack::proxy_port, p.port & 0xFFFF);
    pack.set_str(lt::settings_pack::proxy_username, p.username);
    pack.set_str(lt::settings_pack::proxy_password, p.password);
}

bool SameProxy(const SProxySettings& a, const SProxySettings& b) {
    return a.type == b.type && a.hostname == b.hostname && a.port == b.port && a.username == b.username &&
           a.password == b.password;
}

} // namespace

void SetSessionLimits(lt::settings_pack& pack, const STorrentAnzeigeSettings& s, int uploadLimit, int downloadLimit,
                      std::vector<std::wstring>& ignored) {
    pack.set_int(lt::settings_pack::upload_rate_limit, uploadLimit < 0 ? 0 : uploadLimit);
    pack.set_int(lt::settings_pack::download_rate_limit, downloadLimit < 0 ? 0 : downloadLimit);
    pack.set_int(lt::settings_pack::alert_mask, ProgramAlertMask());
    pack.set_int(lt::settings_pack::connections_limit, s.nMaxConnections);
    pack.set_int(lt::settings_pack::unchoke_slots_limit,
                 SessionUploadSlots(s.nMaxActiveTorrent, s.nMaxUploadsPerTorrent));

    SEncryptionPolicy enc = EncryptionPolicyFor(s.nEncryption);
    pack.set_int(lt::settings_pack::out_enc_policy, enc.outPolicy);
    pack.set_int(lt::settings_pack::in_enc_policy, enc.inPolicy);
    pack.set_int(lt::settings_pack::allowed_enc_level, enc.level);
    pack.set_bool(lt::settings_pack::prefer_rc4, false);

    // One proxy serves the session: the peer proxy, else the tracker proxy
    // for trackers only. Web seeds go through the peer proxy.
    const SProxySettings& peer = s.peerProxy;
    const SProxySettings& tracker = s.trackerProxy;
    if (peer.type != SProxySettings::none) {
        SetProxy(pack, peer);
        pack.set_bool(lt::settings_pack::proxy_peer_connections, true);
        pack.set_bool(lt::settings_pack::proxy_tracker_connections, tracker.type != SProxySettings::none);
        if (tracker.type != SProxySettings::none && !SameProxy(peer, tracker))
            ignored.push_back(L"separate tracker proxy (the peer proxy is used)");
    } else if (tracker.type != SProxySettings::none) {
        SetProxy(pack, tracker);
        pack.set_bool(lt::settings_pack::proxy_peer_connections, false);
        pack.set_bool(lt::settings_pack::proxy_tracker_connections, true);
    } else {
        pack.set_int(lt::settings_pack::proxy_type, lt::settings_pack::none);
    }
    if (s.webProxy.type != SProxySettings::none && !SameProxy(s.webProxy, peer))
        ignored.push_back(L"separate web seed proxy");
}

std::string DhtRouterFromBootstrap(const CStringW& bootstrap) {
    int colon = bootstrap.Find(L':');
    if (bootstrap.IsEmpty() || colon < 0) return {};
    std::string host = WideToUtf8(bootstrap.Left(colon));
    int port = std::wcstol(bootstrap.Mid(colon + 1).GetString(), nullptr, 10) & 0xFFFF;
    return host + ":" + std::to_string(port);
}
