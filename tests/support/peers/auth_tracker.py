#!/usr/bin/python3
# A small HTTP tracker on 127.0.0.1 (OS-chosen port) that records what each
# announce brings. On its standard output:
#   PORT <port>                          at once
#   ANNOUNCE <path> AUTH <value or ->    per request (the Authorization header)
# Every answer names the peers given so far and asks for the next announce
# in 30 s. It reads commands from its standard input, one a line:
#   peer <IPv4 address> <port>           a peer for the following answers
# It ends when its standard input closes.
import http.server
import socket
import struct
import sys
import threading

peers = b""


def body():
    return b"d8:completei0e10:incompletei0e8:intervali30e5:peers%d:%se" % (len(peers), peers)


class Tracker(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        auth = self.headers.get("Authorization") or "-"
        print("ANNOUNCE", self.path.split("?")[0], "AUTH", auth, flush=True)
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        answer = body()
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Tracker)
print("PORT", server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
for line in sys.stdin:
    words = line.split()
    if len(words) == 3 and words[0] == "peer":
        peers += socket.inet_aton(words[1]) + struct.pack(">H", int(words[2]))
        print("PEER", words[1], words[2], flush=True)
