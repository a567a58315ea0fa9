#!/usr/bin/python3
# A TCP relay on 127.0.0.1 in front of a server, for tests that take the
# server away from a client that is connected to it, or that reach it at an
# address of their choosing. Arguments: <host> <port> [<listen address>
# [<listen port>]] (a host that starts with "/" is a Unix socket's path; the
# port is then not used). Prints
#   PORT <relay port>
# then relays every connection to the server. Input lines:
#   cut    closes the listening socket and every relayed connection (new
#          connections are refused from then on); prints "CUT"
#   stall  from now on nothing is passed on, either way, on any connection
#          (new ones are still taken): the server seems to hang. Prints
#          "STALLED", and "HELD" the first time each connection has bytes
#          held back
#   flow   passes on what was held back and relays again; prints "FLOWING"
#   stall-new  from now on new connections are taken and held without a byte
#          either way (each prints "HELD"), as a server that no longer takes
#          new clients; the connections relayed before go on. Prints "STALLED"
# "CLOSED" is printed when a relayed connection ends. Ends when its input
# closes.
import socket
import sys
import threading

host, port = sys.argv[1], int(sys.argv[2])
listen_at = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
listen_port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
lock = threading.Lock()
open_sockets = []
stalled = False
stalled_new = threading.Event()
held = []  # (destination socket, bytes) held back while stalled
holding = set()  # connections that printed HELD in this stall
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind((listen_at, listen_port))
listener.listen(16)


def say(text):
    with lock:
        print(text, flush=True)


def pump(src, dst, connection):
    try:
        while True:
            data = src.recv(65536)
            if not data:
                break
            # Under the lock, so that what "flow" passes on keeps its place
            # before anything newer.
            with lock:
                if stalled:
                    held.append((dst, data))
                    if connection not in holding:
                        holding.add(connection)
                        print("HELD", flush=True)
                else:
                    dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    say("CLOSED")


def accept():
    count = 0
    while True:
        try:
            client, _ = listener.accept()
        except OSError:
            return
        if stalled_new.is_set():
            with lock:
                open_sockets.append(client)
            say("HELD")
            continue
        try:
            if host.startswith("/"):
                server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                server.connect(host)
            else:
                server = socket.create_connection((host, port))
        except OSError:
            client.close()
            continue
        count += 1
        with lock:
            open_sockets.extend([client, server])
        threading.Thread(target=pump, args=(client, server, count), daemon=True).start()
        threading.Thread(target=pump, args=(server, client, count), daemon=True).start()


threading.Thread(target=accept, daemon=True).start()
print("PORT", listener.getsockname()[1], flush=True)
for line in sys.stdin:
    command = line.strip()
    if command == "cut":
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
        say("CUT")
    elif command == "stall":
        with lock:
            stalled = True
            holding.clear()
        say("STALLED")
    elif command == "stall-new":
        stalled_new.set()
        say("STALLED")
    elif command == "flow":
        with lock:
            stalled = False
            for dst, data in held:
                try:
                    dst.sendall(data)
                except OSError:
                    pass
            held.clear()
        say("FLOWING")
