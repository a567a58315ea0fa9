#!/usr/bin/python3
# A TCP relay on 127.0.0.1 in front of a server, for tests that take the
# server away from a client that is connected to it. Prints
#   PORT <relay port>
# then relays every connection to <host> <port>. The input line "cut" closes
# the listening socket and every relayed connection (new connections are
# refused from then on) and prints "CUT". The input line "stall" prints
# "STALLED"; from then on new connections are accepted and held without a
# byte either way (each prints "HELD"), as a server that no longer answers;
# the connections relayed before go on. Ends when its input closes.
import socket
import sys
import threading

host, port = sys.argv[1], int(sys.argv[2])
lock = threading.Lock()
open_sockets = []
stalled = threading.Event()
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(16)


def pump(src, dst):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def accept():
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        if stalled.is_set():
            with lock:
                open_sockets.append(client)
            print("HELD", flush=True)
            continue
        try:
            server = socket.create_connection((host, port))
        except OSError:
            client.close()
            continue
        with lock:
            open_sockets.extend([client, server])
        threading.Thread(target=pump, args=(client, server), daemon=True).start()
        threading.Thread(target=pump, args=(server, client), daemon=True).start()


threading.Thread(target=accept, daemon=True).start()
print("PORT", listener.getsockname()[1], flush=True)
for line in sys.stdin:
    if line.strip() == "stall":
        stalled.set()
        print("STALLED", flush=True)
    if line.strip() == "cut":
        try:
            listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        listener.close()
        with lock:
            for s in open_sockets:
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
                s.close()
            open_sockets.clear()
        print("CUT", flush=True)
