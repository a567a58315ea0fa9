#!/usr/bin/python3
"""A listener that records what a dialling program sends it, over TCP and uTP.

Usage: dial_listener.py <address> [utp]

Listens for TCP at <address> on a port of the system's choice and holds the
UDP port of the same number. With "utp" it answers uTP connections there
(a SYN gets its STATE, so the dialler's connection is made) and reads what
comes over them; without, the UDP port takes the packets and answers none.
Runs until standard input closes.

Prints lines:
  PORT <n>              the port, once listening
  tcp accepted          a TCP connection came
  tcp bytes <n>         n bytes read from it
  tcp closed            it ended (the dialler closed it)
  utp syn               a uTP connection request came
  utp data <n>          a data packet with n bytes of payload
  utp closed            the dialler ended the uTP connection (FIN or RESET)
"""
import os
import socket
import struct
import sys
import threading
import time

ST_DATA, ST_FIN, ST_STATE, ST_RESET, ST_SYN = 0, 1, 2, 3, 4


def say(*words):
    print(*words, flush=True)


def serve_tcp(listener):
    while True:
        conn, _ = listener.accept()
        say("tcp accepted")
        threading.Thread(target=read_tcp, args=(conn,), daemon=True).start()


def read_tcp(conn):
    try:
        while True:
            data = conn.recv(65536)
            if not data:
                break
            say("tcp bytes", len(data))
    except OSError:
        pass
    say("tcp closed")
    conn.close()


def payload_length(packet):
    # Header of 20 bytes, then the extensions chain: each extension is its
    # type of the next one, its length and its bytes.
    next_ext = packet[1]
    pos = 20
    while next_ext != 0 and pos + 2 <= len(packet):
        next_ext, length = packet[pos], packet[pos + 1]
        pos += 2 + length
    return max(0, len(packet) - pos)


def serve_utp(sock, answer):
    seq = 1000
    while True:
        packet, peer = sock.recvfrom(65536)
        if len(packet) < 20 or packet[0] & 0x0F != 1:
            continue
        kind = packet[0] >> 4
        conn_id, _, _, _, their_seq, _ = struct.unpack(">HIIIHH", packet[2:20])
        if kind == ST_SYN:
            say("utp syn")
            if answer:
                stamp = int(time.monotonic() * 1e6) & 0xFFFFFFFF
                sock.sendto(struct.pack(">BBHIIIHH", (ST_STATE << 4) | 1, 0, conn_id, stamp, 0,
                                        1 << 20, seq, their_seq), peer)
        elif kind == ST_DATA:
            say("utp data", payload_length(packet))
        elif kind in (ST_FIN, ST_RESET):
            say("utp closed")


def main():
    address = sys.argv[1]
    answer = len(sys.argv) > 2 and sys.argv[2] == "utp"
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((address, 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((address, port))
    threading.Thread(target=serve_tcp, args=(listener,), daemon=True).start()
    threading.Thread(target=serve_utp, args=(udp, answer), daemon=True).start()
    say("PORT", port)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
