#!/usr/bin/python3
"""A local HTTP server for the version check tests, on 127.0.0.1.

Prints "port <n>" when it listens and "held" when a request to /hold came
in; that request is answered only when the client goes away. Ends when its
standard input closes."""
import http.server
import socketserver
import sys
import threading

FILES = {
    "/v100": b"2.1.0.100\r\nNew gauges\x07 and\x1b[2J a note %s%n\r\nthird line\r\n",
    "/v77": b"2.1.0.77\nnothing new\nthird\n",
    "/v78": b"2.1.0.78\nnext\nthird\n",
    "/garbage": b"<html>not a version</html>\nx\ny\n",
    "/sign": b"2.1.-0.100\nnote\nthird\n",
    "/twolines": b"2.1.0.100\nnote\n",
    "/trailing": b"2.1.0.100 beta\nnote\nthird\n",
}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, body, status=200):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path = self.path
        if path in FILES:
            self.send_body(FILES[path])
        elif path == "/big":
            # 10 MiB without a length: the client has to count.
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = (b"2.1.0.100\n" * 6554)[:65536]
            try:
                for _ in range(160):
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", "/v100")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/loop"):
            n = len(path)
            self.send_response(302)
            self.send_header("Location", "/loop" + "x" * (n - 4))
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/hold":
            print("held", flush=True)
            # Nothing is sent until the client closes the connection.
            self.connection.settimeout(None)
            try:
                while self.connection.recv(1024):
                    pass
            except OSError:
                pass
            self.close_connection = True
        else:
            self.send_body(b"not here\n", 404)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("port %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
