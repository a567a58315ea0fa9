#!/usr/bin/python3
# A web server on 127.0.0.1 for the .torrent download tests. Prints
#   PORT <http port>
#   TLSPORT <https port, self-signed certificate>
#   TRICKLE          when /trickle has sent its first byte
# and ends when its standard input closes.
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

folder = sys.argv[1]      # holds payload.torrent and the key pair
torrent = open(os.path.join(folder, "payload.torrent"), "rb").read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, body, status=200, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        p = self.path
        if p.startswith("/cd/"):
            # /cd/<name as it goes into the header>
            name = urllib.parse.unquote(p[4:])
            self.send(torrent, headers=[("Content-Disposition", 'attachment; filename="%s"' % name)])
        elif p.startswith("/agent"):
            self.send(self.headers.get("User-Agent", "").encode())
        elif p.startswith("/get.php") or p.startswith("/files/"):
            self.send(torrent)
        elif p.startswith("/size/"):
            self.send(b"x" * int(p[6:]))
        elif p.startswith("/chunked/"):
            n = int(p[9:])
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            block = b"y" * 65536
            while n > 0:
                part = block[:min(n, len(block))]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                n -= len(part)
            self.wfile.write(b"0\r\n\r\n")
        elif p == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"z" * 500)
            self.wfile.flush()
            self.close_connection = True
        elif p == "/redirect":
            self.redirect("/files/moved.torrent")
        elif p.startswith("/to?"):
            # /to?<absolute address>: a redirect there
            self.redirect(urllib.parse.unquote(p[4:]))
        elif p == "/loop":
            self.redirect("/loop")
        elif p == "/tofile":
            self.redirect("file:///etc/hostname")
        elif p == "/trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"d")
            self.wfile.flush()
            print("TRICKLE", flush=True)
            try:
                while True:
                    time.sleep(0.2)
                    self.wfile.write(b"1")
                    self.wfile.flush()
            except OSError:
                pass
        else:
            self.send(b"not here", status=404)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that go away early are part of the tests


plain = Server(("127.0.0.1", 0), Handler)
tls = Server(("127.0.0.1", 0), Handler)
key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, capture_output=True)
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
tls.socket = ctx.wrap_socket(tls.socket, server_side=True)
for s in (plain, tls):
    threading.Thread(target=s.serve_forever, daemon=True).start()
print("PORT", plain.server_address[1], flush=True)
print("TLSPORT", tls.server_address[1], flush=True)
sys.stdin.read()
