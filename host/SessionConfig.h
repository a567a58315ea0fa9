// How the main window's settings become libtorrent session settings.
#pragma once

#include <string>
#include <vector>

#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

#include "host/TorrentSettings.h"

struct SEncryptionPolicy {
    int outPolicy; // settings_pack::enc_policy
    int inPolicy;
    int level;     // settings_pack::enc_level
};
// "Encryption": 0 off, 1 enabled, 2 forced with plaintext payload, 3 forced
// RC4; any other value as 1.
SEncryptionPolicy EncryptionPolicyFor(int encryption);

struct SActiveLimits {
    int downloads, seeds, limit;
};
// "MaxActiveTorrent" N: N downloads, half of N rounded up as seeds (at
// least 1), N in all.
SActiveLimits ActiveLimitsFor(int maxActiveTorrent);

// Upload slots of the session: torrents x slots per torrent, below 1 unlimited (-1).
int SessionUploadSlots(int maxActiveTorrent, int maxUploadsPerTorrent);

// "Trelvanix <major>.<minor>".
std::string MakeUserAgent(int major, unsigned minor);

// The tunables set once per run when the session is created: user agent,
// file pool, disk queue, outgoing ports, active limits, rate limits without
// the TCP/IP overhead; nothing listens, no
// DHT, LSD, UPnP or NAT-PMP. ignored collects the settings this engine
// version has no counterpart for.
libtorrent::settings_pack MakeSessionTunables(const STorrentAnzeigeSettings& s, const std::string& userAgent,
                                              std::vector<std::wstring>& ignored);

// The listen sockets for the port range, IPv4 and IPv6 on all interfaces,
// retrying upwards through the range, never falling back to a system port.
void SetListenRange(libtorrent::settings_pack& pack, int minPort, int maxPort);

// Rate and connection limits, alert mask, encryption and proxy.
// ignored collects what this engine version cannot do.
void SetSessionLimits(libtorrent::settings_pack& pack, const STorrentAnzeigeSettings& s, int uploadLimit,
                      int downloadLimit, std::vector<std::wstring>& ignored);

// The alerts the program handles; with `peerLog` also the peer log, which
// carries the PORT messages peers send and the lines of received v2 hash
// requests the peer guard looks at.
libtorrent::alert_category_t ProgramAlertMask(bool peerLog = false);

// "host:port" of the DHT bootstrap text, or empty when it has no ':'.
std::string DhtRouterFromBootstrap(const CStringW& bootstrap);
