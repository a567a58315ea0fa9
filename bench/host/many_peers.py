#!/usr/bin/python3
# Many BitTorrent peers behind one listening socket, for the peer dialog
# benchmark: every incoming connection gets a handshake for the given info
# hash, the extension handshake bit and a bitfield of the given number of
# pieces (every other piece set), then only keep-alives. Prints
# "PORT <port>" once it listens and "CONNECTED <n>" as connections come.
# Ends when its standard input closes.
import selectors
import socket
import struct
import sys

info_hash = bytes.fromhex(sys.argv[1])
pieces = int(sys.argv[2])

bits = bytearray((pieces + 7) // 8)
for i in range(0, pieces, 2):
    bits[i // 8] |= 0x80 >> (i % 8)
reserved = bytearray(8)
reserved[5] |= 0x10
handshake = b"\x13BitTorrent protocol" + bytes(reserved) + info_hash
bitfield = struct.pack(">IB", len(bits) + 1, 5) + bytes(bits)

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("0.0.0.0", 0))
server.listen(1024)
server.setblocking(False)
print("PORT", server.getsockname()[1], flush=True)

sel = selectors.DefaultSelector()
sel.register(server, selectors.EVENT_READ, "accept")
sel.register(sys.stdin, selectors.EVENT_READ, "stdin")
count = 0
while True:
    for key, _ in sel.select(timeout=30):
        if key.data == "stdin":
            if not sys.stdin.buffer.read1(4096):
                sys.exit(0)
        elif key.data == "accept":
            conn, _ = server.accept()
            conn.setblocking(True)
            try:
                id_ = b"-BP0001-" + struct.pack(">I", count).hex().encode()[:8] + b"0000"
                conn.sendall(handshake + id_[:20] + bitfield)
            except OSError:
                conn.close()
                continue
            conn.setblocking(False)
            sel.register(conn, selectors.EVENT_READ, "peer")
            count += 1
            print("CONNECTED", count, flush=True)
        else:
            try:
                if not key.fileobj.recv(65536):
                    sel.unregister(key.fileobj)
                    key.fileobj.close()
            except OSError:
                sel.unregister(key.fileobj)
                key.fileobj.close()
