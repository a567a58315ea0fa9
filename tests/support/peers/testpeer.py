#!/usr/bin/python3
# An outside BitTorrent peer for the tests: seeds or downloads one torrent
# on --address (OS-chosen port) with Debian's python3-libtorrent, its
# connections and tracker announces made from that address, and reports
# on its standard output:
#   PORT <listen port>            at once
#   READY                         after its first tracker reply
#   STATUS <down> <up> <peers>    twice a second (payload byte totals)
#   FINISHED                      when a download completed
#   LIMIT <bytes per second>      when it took a new upload limit
# It reads commands from its standard input, one a line:
#   limit <bytes per second>      a new upload limit (0: none)
#   connect <port>                connects to a peer on 127.0.0.1 (answers CONNECT <port>)
# It ends when its standard input closes or after --seconds.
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
# Seeds without checking its file: every piece is claimed as had (seed mode
# would hash each piece before its first upload), so a file changed after
# the torrent was made is served with its wrong bytes.
ap.add_argument("--unchecked", action="store_true")
ap.add_argument("--encryption", choices=["disabled", "enabled", "forced"], default="disabled")
ap.add_argument("--upload-limit", type=int, default=0)
# Reads no faster than this (bytes per second; 0: no limit), as a peer on a
# slow link.
ap.add_argument("--download-limit", type=int, default=0)
ap.add_argument("--seconds", type=float, default=600)
# The program under test is 127.0.0.1 to its tracker (and to itself): an
# outside peer has an address of its own, as a peer elsewhere would.
ap.add_argument("--address", default="127.0.0.2")
ap.add_argument("--utp", action="store_true", help="take uTP connections as well")
a = ap.parse_args()

enc = int(getattr(lt.enc_policy, a.encryption))
s = lt.session({
    "listen_interfaces": a.address + ":0",
    "outgoing_interfaces": a.address.strip("[]"),
    "enable_dht": False, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
    "dht_bootstrap_nodes": "",
    "out_enc_policy": enc, "in_enc_policy": enc,
    "allow_multiple_connections_per_ip": True,
    # TCP only unless asked: a peer killed by a test closes its connections
    # at once (a uTP connection would linger until it times out).
    "enable_incoming_utp": a.utp, "enable_outgoing_utp": a.utp,
    "upload_rate_limit": a.upload_limit,
    "download_rate_limit": a.download_limit,
    "alert_mask": int(lt.alert.category_t.status_notification | lt.alert.category_t.tracker_notification
                      | lt.alert.category_t.error_notification),
})
# The limits hold for peers on loopback too (libtorrent puts local
# addresses into a peer class without limits by default).
every = lt.ip_filter()
every.add_rule("0.0.0.0", "255.255.255.255", 1 << lt.session.global_peer_class_id)
every.add_rule("::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 1 << lt.session.global_peer_class_id)
s.set_peer_class_filter(every)
p = lt.add_torrent_params()
# Metadata as large as the program takes (more than the library's default).
p.ti = lt.torrent_info(a.torrent, {"max_buffer_size": 64 << 20})
p.save_path = a.save
if a.unchecked:
    p.have_pieces = [True] * p.ti.num_pieces()
elif not a.leech:
    p.flags |= lt.torrent_flags.seed_mode
p.flags &= ~lt.torrent_flags.auto_managed
p.flags &= ~lt.torrent_flags.paused
h = s.add_torrent(p)
print("PORT", s.listen_port(), flush=True)

ready = False
start = time.time()
last = 0.0
commands = b""
while time.time() - start < a.seconds:
    r, _, _ = select.select([sys.stdin], [], [], 0.1)
    if r:
        got = os.read(sys.stdin.fileno(), 4096)
        if not got:
            break
        commands += got
        while b"\n" in commands:
            line, commands = commands.split(b"\n", 1)
            words = line.decode().split()
            if len(words) == 2 and words[0] == "limit":
                s.apply_settings({"upload_rate_limit": int(words[1])})
                print("LIMIT", int(words[1]), flush=True)
            elif len(words) == 2 and words[0] == "connect":
                h.connect_peer(("127.0.0.1", int(words[1])))
                print("CONNECT", int(words[1]), flush=True)
    for al in s.pop_alerts():
        if isinstance(al, lt.tracker_reply_alert) and not ready:
            ready = True
            print("READY", flush=True)
        elif isinstance(al, lt.torrent_finished_alert) and a.leech:
            print("FINISHED", flush=True)
    if time.time() - last >= 0.5:
        last = time.time()
        st = h.status()
        print("STATUS", st.total_payload_download, st.total_payload_upload, st.num_peers, flush=True)
