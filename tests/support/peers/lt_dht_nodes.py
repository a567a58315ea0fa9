#!/usr/bin/python3
"""Runs libtorrent DHT nodes (Debian's python3-libtorrent) on loopback
addresses for the DHT node's interoperability test and benchmark.

Usage: lt_dht_nodes.py ADDRESS...   (one node per address, ports chosen by the system)
Prints "ready ADDRESS PORT ..." once every node runs, then answers one line
per command read from standard input:
  add_node I ADDRESS PORT   -> "ok"          node I learns a node
  announce I HEX            -> "ok"          node I gets a torrent of that hash (it announces it)
  get_peers I HEX SECONDS   -> "peers A P ..."  node I looks the hash up; the peers found
  counter I NAME            -> "counter N"   a session counter of node I (e.g. dht.dht_announce_peer_in)
  nodes I                   -> "nodes N"     nodes in node I's routing table
  seed I TORRENT FOLDER     -> "seeding PORT"  node I seeds the torrent (its files in FOLDER) on
                               its address and port; answers once another node got its DHT announce
  quit
The nodes answer as fast as they can: no DHT rate limits, no blocking of
busy senders (the benchmark floods them from many addresses)."""
import select
import sys
import tempfile
import time

import libtorrent as lt


def make_session(address):
    return lt.session({
        "listen_interfaces": address + ":0",
        "enable_dht": True, "enable_lsd": False, "enable_upnp": False, "enable_natpmp": False,
        "dht_bootstrap_nodes": "",
        "dht_restrict_routing_ips": False, "dht_restrict_search_ips": False,
        "dht_ignore_dark_internet": False, "dht_prefer_verified_node_ids": False,
        "dht_upload_rate_limit": 100000000, "dht_block_ratelimit": 100000000,
        "alert_mask": lt.alert.category_t.dht_notification | lt.alert.category_t.status_notification
        | lt.alert.category_t.dht_operation_notification,
    })


def main():
    addresses = sys.argv[1:]
    sessions = [make_session(a) for a in addresses]
    deadline = time.time() + 20
    while time.time() < deadline and not all(s.is_dht_running() and s.listen_port() for s in sessions):
        time.sleep(0.05)
    time.sleep(0.3)
    print("ready " + " ".join("%s %d" % (a, s.listen_port()) for a, s in zip(addresses, sessions)), flush=True)
    save = tempfile.mkdtemp(prefix="lt-dht-nodes-")
    replies = [[] for _ in sessions]   # get_peers replies per node
    stats = [None for _ in sessions]   # last session stats per node
    routing = [None for _ in sessions]
    announced = set()                  # hashes some node was told of by announce_peer

    def wait_for(done, seconds=5):
        end = time.time() + seconds
        while not done() and time.time() < end:
            pump(0.05)

    def pump(seconds):
        end = time.time() + seconds
        while True:
            for i, s in enumerate(sessions):
                for a in s.pop_alerts():
                    if isinstance(a, lt.dht_get_peers_reply_alert):
                        replies[i].append((str(a.info_hash), a.peers()))
                    elif isinstance(a, lt.session_stats_alert):
                        stats[i] = a.values
                    elif isinstance(a, lt.dht_announce_alert):
                        announced.add(str(a.info_hash))
                    elif isinstance(a, lt.dht_stats_alert):
                        routing[i] = sum(b["num_nodes"] for b in a.routing_table)
            left = end - time.time()
            if left <= 0:
                return
            time.sleep(min(0.05, left))

    while True:
        ready, _, _ = select.select([sys.stdin], [], [], 0.1)
        if not ready:
            pump(0)
            continue
        line = sys.stdin.readline()
        if not line:
            return 0
        cmd = line.split()
        if not cmd:
            continue
        if cmd[0] == "quit":
            print("bye", flush=True)
            return 0
        i = int(cmd[1]) if len(cmd) > 1 else 0
        s = sessions[i]
        if cmd[0] == "add_node":
            s.add_dht_node((cmd[2], int(cmd[3])))
            print("ok", flush=True)
        elif cmd[0] == "announce":
            atp = lt.add_torrent_params()
            atp.info_hashes = lt.info_hash_t(lt.sha1_hash(bytes.fromhex(cmd[2])))
            atp.save_path = save
            s.add_torrent(atp)
            print("ok", flush=True)
        elif cmd[0] == "get_peers":
            want = cmd[2].lower()
            replies[i] = []
            s.dht_get_peers(lt.sha1_hash(bytes.fromhex(want)))
            end = time.time() + float(cmd[3])
            found = set()
            while time.time() < end:
                pump(0.1)
                done = [p for h, p in replies[i] if h == want]
                if done:
                    for peers in done:
                        found.update(peers)
                    break
            print("peers " + " ".join("%s %d" % (a, p) for a, p in sorted(found)), flush=True)
        elif cmd[0] == "counter":
            stats[i] = None
            s.post_session_stats()
            wait_for(lambda: stats[i] is not None)
            print("counter %d" % (stats[i].get(cmd[2], -1) if stats[i] else -1), flush=True)
        elif cmd[0] == "seed":
            atp = lt.add_torrent_params()
            atp.ti = lt.torrent_info(cmd[2])
            atp.save_path = cmd[3]
            atp.flags |= lt.torrent_flags.seed_mode
            atp.flags &= ~lt.torrent_flags.auto_managed
            atp.flags &= ~lt.torrent_flags.paused
            # The session announces its torrents every dht_announce_interval
            # seconds (15 minutes by default): here at once and every second.
            s.apply_settings({"dht_announce_interval": 1})
            s.add_torrent(atp)
            want = str(atp.ti.info_hashes().v1)
            wait_for(lambda: want in announced, 25)
            print(("seeding %d" % s.listen_port()) if want in announced else "error not announced", flush=True)
        elif cmd[0] == "nodes":
            routing[i] = None
            s.post_dht_stats()
            wait_for(lambda: routing[i] is not None)
            print("nodes %d" % (routing[i] if routing[i] is not None else -1), flush=True)
        else:
            print("error unknown command", flush=True)


if __name__ == "__main__":
    sys.exit(main())
