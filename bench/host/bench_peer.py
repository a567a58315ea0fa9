#!/usr/bin/python3
# A plain python3-libtorrent client for the download benchmark: seeds or
# downloads one torrent on --address (connecting and announcing from it)
# with the engine settings it is given,
# and reports on its standard output:
#   PORT <listen port>                       once it listens
#   ADDED                                    when the torrent was added
#   FINISHED <seconds since the add>         when a download completed
#   STATS <name>=<value> ...                 the engine's counters after it finished
#   PEER <ip>:<port> <in|out> <tcp|utp> <enc|plain>   its connections then
# Its clock starts right before add_torrent (after its interpreter and
# session started). It ends when its standard input closes.
import argparse
import os
import select
import sys
import time

import libtorrent as lt

ap = argparse.ArgumentParser()
ap.add_argument("torrent")
ap.add_argument("save")
ap.add_argument("--leech", action="store_true")
ap.add_argument("--encryption", choices=["disabled", "enabled", "forced"], default="enabled")
ap.add_argument("--utp", type=int, default=1)
# One connection per peer address, as the program (and the engine by
# default) does: every client of the benchmark has a loopback address of its
# own, since the tracker lists a client to itself and the refused connection
# to its own port bans its own address in it.
ap.add_argument("--multiple-per-ip", type=int, default=0)
ap.add_argument("--address", default="127.0.0.1")
a = ap.parse_args()
# BENCH_VERBOSE=1: every connection's end and its reason on the error output.
VERBOSE = bool(os.environ.get("BENCH_VERBOSE"))

enc = int(getattr(lt.enc_policy, a.encryption))
s = lt.session({
    "listen_interfaces": a.address + ":0",
    "outgoing_interfaces": a.address,
    "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
    "dht_bootstrap_nodes": "",
    "out_enc_policy": enc, "in_enc_policy": enc,
    "allow_multiple_connections_per_ip": bool(a.multiple_per_ip),
    "enable_incoming_utp": bool(a.utp), "enable_outgoing_utp": bool(a.utp),
    "alert_mask": int(lt.alert.category_t.status_notification | lt.alert.category_t.tracker_notification
                      | lt.alert.category_t.error_notification
                      | (lt.alert.category_t.connect_notification if VERBOSE else 0)),
})
p = lt.add_torrent_params()
p.ti = lt.torrent_info(a.torrent)
p.save_path = a.save
if not a.leech:
    p.flags |= lt.torrent_flags.seed_mode
p.flags &= ~lt.torrent_flags.auto_managed
p.flags &= ~lt.torrent_flags.paused
print("PORT", s.listen_port(), flush=True)

t0 = time.monotonic()
h = s.add_torrent(p)
print("ADDED", flush=True)
COUNTERS = ["net.recv_bytes", "net.recv_payload_bytes", "net.sent_bytes", "net.recv_ip_overhead_bytes",
            "net.sent_ip_overhead_bytes", "peer.num_peers_connected", "peer.num_peers_half_open",
            "peer.num_tcp_peers", "peer.num_utp_peers", "peer.num_peers_down_interested",
            "peer.num_peers_down_unchoked", "disk.queued_disk_jobs", "disk.num_write_jobs",
            "disk.num_blocks_written", "peer.perm_peers", "peer.connect_timeouts"]


def print_connections():
    for pi in h.get_peer_info():
        direction = "out" if pi.flags & lt.peer_info.local_connection else "in"
        kind = "utp" if pi.flags & getattr(lt.peer_info, "utp_socket", 0) else "tcp"
        crypt = "enc" if pi.flags & (lt.peer_info.rc4_encrypted | lt.peer_info.plaintext_encrypted) else "plain"
        print("PEER %s:%d %s %s %s" % (pi.ip[0], pi.ip[1], direction, kind, crypt), flush=True)


finished = False
halfway = not a.leech
while True:
    # The alerts are polled often, so the finish is seen within 5 ms of it:
    # the alert that session.wait_for_alert() returns lies in the queue the
    # network thread still adds to, and a growing queue moves it (the
    # binding's look at it then crashes).
    r, _, _ = select.select([sys.stdin], [], [], 0.005 if not finished else 0.2)
    if r and not os.read(sys.stdin.fileno(), 4096):
        break
    if not halfway and h.status(0).progress >= 0.5:
        halfway = True
        print_connections()
    for al in s.pop_alerts():
        if VERBOSE and isinstance(al, lt.peer_disconnected_alert):
            print("bench_peer:", al.message(), file=sys.stderr, flush=True)
        if isinstance(al, lt.torrent_finished_alert) and a.leech and not finished:
            finished = True
            print("FINISHED %.4f" % (time.monotonic() - t0), flush=True)
            s.post_session_stats()
        elif isinstance(al, lt.session_stats_alert) and finished:
            values = al.values
            print("STATS " + " ".join("%s=%d" % (n, values[n]) for n in COUNTERS if n in values), flush=True)
