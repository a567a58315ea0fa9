#!/usr/bin/python3
"""A stock libtorrent peer: Debian's python3-libtorrent with the library's own
default plugins (its ut_pex among them). It connects to `count` plain-socket
peers listening on 127.0.0.10, 127.0.0.11, ... so that the ut_pex lists it
sends hold exactly those peers, in the order the library chooses.

Usage: stock_peer.py <torrent file> <save folder> <count>
Prints "ready <listen port>" once every peer is connected (or "error <text>"),
then runs until its standard input is closed (at most 120 s).
"""
import os
import select
import socket
import sys
import threading
import time

import libtorrent as lt


def serve_plain_peer(address, info_hash, ready):
    """Accepts connections on address, answers the BitTorrent handshake and
    then reads and discards whatever arrives."""
    listener = socket.socket()
    listener.bind((address, 0))
    listener.listen(8)
    ready.append((address, listener.getsockname()[1]))

    def talk(conn):
        try:
            data = b""
            while len(data) < 68:
                chunk = conn.recv(68 - len(data))
                if not chunk:
                    return
                data += chunk
            conn.sendall(b"\x13BitTorrent protocol" + bytes(8) + info_hash + b"-PL0001-" + os.urandom(12))
            while conn.recv(65536):
                pass
        except OSError:
            pass
        finally:
            conn.close()

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=talk, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()


def main():
    torrent_file, save_path, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    info = lt.torrent_info(torrent_file)
    info_hash = bytes.fromhex(str(info.info_hash()))

    helpers = []
    for i in range(count):
        serve_plain_peer("127.0.0.%d" % (10 + i), info_hash, helpers)

    ses = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        "out_enc_policy": int(lt.enc_policy.disabled),
    })
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = save_path
    params.flags &= ~(lt.torrent_flags.paused | lt.torrent_flags.auto_managed)
    handle = ses.add_torrent(params)

    deadline = time.time() + 30
    while handle.status().state != lt.torrent_status.downloading and time.time() < deadline:
        time.sleep(0.05)
    for address, port in helpers:
        handle.connect_peer((address, port))

    def connected():
        return [p for p in handle.get_peer_info()
                if not p.flags & (lt.peer_info.connecting | lt.peer_info.handshake)]

    while len(connected()) < count and time.time() < deadline:
        time.sleep(0.05)
    if len(connected()) < count:
        print("error only %d of %d peers connected" % (len(connected()), count), flush=True)
        return
    print("ready %d" % ses.listen_port(), flush=True)

    end = time.time() + 120
    while time.time() < end:
        readable, _, _ = select.select([sys.stdin], [], [], 1)
        if readable and not sys.stdin.read(1):
            break


if __name__ == "__main__":
    main()
