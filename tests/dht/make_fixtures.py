#!/usr/bin/python3
"""Captures real KRPC datagrams of a libtorrent DHT node (Debian's
python3-libtorrent) on loopback and writes them as fixtures into
tests/dht/data/: the node's answers to our four queries, an error reply,
and the queries it sends to us. Run with /usr/bin/python3."""
import os
import socket
import sys
import tempfile
import time

import libtorrent as lt

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
MY_ID = bytes(range(0x40, 0x54))
HASH = bytes.fromhex("0123456789abcdef0123456789abcdef01234567")


def main():
    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": True, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "dht_restrict_routing_ips": False, "dht_restrict_search_ips": False,
        "dht_ignore_dark_internet": False, "dht_prefer_verified_node_ids": False,
        "dht_bootstrap_nodes": "", "alert_mask": 0,
    })
    deadline = time.time() + 10
    while not (ses.is_dht_running() and ses.listen_port()) and time.time() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    port = ses.listen_port()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(0.2)
    target = ("127.0.0.1", port)
    captured = {}

    def send(msg):
        sock.sendto(lt.bencode(msg), target)

    def answer(q, src):
        t = q.get(b"t", b"")
        name = q.get(b"q", b"")
        r = {b"id": MY_ID}
        if name == b"get_peers":
            r[b"token"] = b"tok-from-fixture"
            r[b"values"] = [bytes([127, 0, 0, 9, 0x1a, 0xe1])]
        elif name == b"find_node":
            r[b"nodes"] = b""
        sock.sendto(lt.bencode({b"t": t, b"y": b"r", b"r": r}), src)

    def pump(seconds, want=None):
        end = time.time() + seconds
        while time.time() < end:
            try:
                data, src = sock.recvfrom(4096)
            except socket.timeout:
                if want and all(k in captured for k in want):
                    return
                continue
            msg = lt.bdecode(data)
            if not isinstance(msg, dict):
                continue
            y = msg.get(b"y")
            if y == b"q":
                key = "lt_query_" + msg.get(b"q", b"x").decode("ascii", "replace")
                captured.setdefault(key, data)
                answer(msg, src)
            elif y in (b"r", b"e"):
                tid = msg.get(b"t", b"")
                key = {b"ap01": "lt_answer_ping", b"ap02": "lt_answer_find_node",
                       b"ap03": "lt_answer_get_peers", b"ap04": "lt_answer_announce_peer",
                       b"ap05": "lt_error_bad_token", b"ap06": "lt_error_unknown",
                       b"ap07": "lt_answer_get_peers_values"}.get(tid)
                if key:
                    captured.setdefault(key, data)
            if want and all(k in captured for k in want):
                return

    send({b"t": b"ap01", b"y": b"q", b"q": b"ping", b"a": {b"id": MY_ID}})
    send({b"t": b"ap02", b"y": b"q", b"q": b"find_node", b"a": {b"id": MY_ID, b"target": HASH}})
    send({b"t": b"ap03", b"y": b"q", b"q": b"get_peers", b"a": {b"id": MY_ID, b"info_hash": HASH}})
    pump(5, ["lt_answer_ping", "lt_answer_find_node", "lt_answer_get_peers"])
    token = lt.bdecode(captured["lt_answer_get_peers"])[b"r"][b"token"]
    send({b"t": b"ap04", b"y": b"q", b"q": b"announce_peer",
          b"a": {b"id": MY_ID, b"info_hash": HASH, b"port": 6881, b"token": token}})
    send({b"t": b"ap05", b"y": b"q", b"q": b"announce_peer",
          b"a": {b"id": MY_ID, b"info_hash": HASH, b"port": 6881, b"token": b"wrong"}})
    send({b"t": b"ap06", b"y": b"q", b"q": b"no_such_query", b"a": {b"id": MY_ID}})
    pump(5, ["lt_answer_announce_peer", "lt_error_bad_token", "lt_error_unknown"])
    # The peer we announced now comes back as "values".
    send({b"t": b"ap07", b"y": b"q", b"q": b"get_peers", b"a": {b"id": MY_ID, b"info_hash": HASH}})
    pump(5, ["lt_answer_get_peers_values"])

    # Now let the libtorrent node query us: it learns our node, searches
    # and announces through it.
    ses.add_dht_node(("127.0.0.1", sock.getsockname()[1]))
    pump(3)
    ses.dht_get_peers(lt.sha1_hash(HASH))
    # A torrent of that hash makes the node announce it (the binding has no
    # usable announce flags); its content folder stays empty.
    atp = lt.add_torrent_params()
    atp.info_hashes = lt.info_hash_t(lt.sha1_hash(HASH))
    atp.save_path = tempfile.mkdtemp(prefix="txdht-")
    ses.add_torrent(atp)
    pump(15, ["lt_query_get_peers", "lt_query_announce_peer", "lt_query_find_node"])

    os.makedirs(OUT, exist_ok=True)
    for name, data in sorted(captured.items()):
        with open(os.path.join(OUT, name + ".bin"), "wb") as f:
            f.write(data)
        print(name, len(data), data)
    missing = [k for k in ("lt_answer_ping", "lt_answer_find_node", "lt_answer_get_peers",
                           "lt_answer_announce_peer", "lt_answer_get_peers_values", "lt_query_get_peers", "lt_query_announce_peer")
               if k not in captured]
    if missing:
        print("missing:", missing, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
