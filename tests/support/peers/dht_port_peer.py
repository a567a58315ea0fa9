#!/usr/bin/python3
"""A python3-libtorrent peer with its DHT on (no bootstrap nodes, loopback
only) that logs the messages it receives. It connects to the program's
session and prints one line per received BITFIELD, HAVE_ALL, HAVE_NONE or
DHT_PORT message: "in <message> <text>".

Usage: dht_port_peer.py <torrent file> <save folder> <address> <port to connect to>
Prints "ready" once connecting, then runs until its standard input is
closed (at most 120 s).
"""
import re
import select
import sys
import time

import libtorrent as lt

WATCHED = ("BITFIELD", "HAVE_ALL", "HAVE_NONE", "DHT_PORT")


def main():
    torrent_file, save_path, host, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": True,
        "dht_bootstrap_nodes": "",
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "alert_mask": lt.alert.category_t.peer_log_notification | lt.alert.category_t.error_notification,
    })
    h = ses.add_torrent({"ti": lt.torrent_info(torrent_file), "save_path": save_path})
    h.connect_peer((host, port))
    print("ready", flush=True)
    deadline = time.time() + 120
    pattern = re.compile(r"<== (\w+) \[ ?(.*?) ?\]$")
    while time.time() < deadline:
        # The alerts are polled: the alert that session.wait_for_alert()
        # returns lies in the queue the network thread still adds to, and a
        # growing queue moves it; the binding's look at it then crashes.
        if select.select([sys.stdin], [], [], 0.05)[0] and not sys.stdin.readline():
            break
        for a in ses.pop_alerts():
            if isinstance(a, lt.peer_log_alert):
                m = pattern.search(a.message())
                if m and m.group(1) in WATCHED:
                    print("in", m.group(1), m.group(2), flush=True)


if __name__ == "__main__":
    main()
