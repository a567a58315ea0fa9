#!/usr/bin/python3
"""A BitTorrent peer made of a plain socket, for testing extension messages.

Usage: raw_peer.py <scenario.json>

The scenario (a JSON object):
  host, port    the listen endpoint of the session under test (host 127.0.0.1
                when missing)
  bind          the loopback address this peer connects from (default: the
                system's choice)
  unread        stop reading once the session's extension handshake is in
                (with a small receive buffer), as a peer that never reads
                its answers; reading goes on after "hold"
  read_rate     once the session's extension handshake is in, read no more
                than this many bytes a second (with a small receive buffer),
                as a peer on a slow link or one that reads just enough to
                look alive; reading goes on at full speed after "hold"
  hold          after the steps, wait until standard input closes
  info_hash     the torrent's info hash, 40 hex digits
  ext_bit       announce the extension protocol in the handshake (default true)
  dht_bit       announce DHT support in the handshake (default false)
  v2_bit        announce the v2 protocol in the handshake (default false)
  fast_bit      announce the fast extension in the handshake (default false)
  m             the dictionary "m" of the extension handshake; null sends a
                handshake without "m"; missing sends no extension handshake
  m_on_input    send the extension handshake only when a line comes on
                standard input (after printing "attached" once the
                session's handshake is in)
  listen_port   the "p" (listen port) of its extension handshakes, any
                integer; none when missing
  steps         list of actions, in order:
                  {"send": NAME-OR-ID, "body_hex": "...", "body_file": path,
                   "declared": n, "split": k, "pause": s}
                      an extended message for the id the session announced for
                      NAME (or the id itself); "declared" overrides the body
                      length written in the frame (the body is cut to it),
                      "split" sends the first k bytes, waits "pause" seconds
                      (default 0.3) and sends the rest; "repeat" sends the
                      frame n times in one write; "chunk": k writes the
                      frame k bytes at a time, "pause" seconds apart (a
                      slow link)
                  {"handshake": {...}}  another extension handshake with this "m"
                  {"dht_port": p, "repeat": n}  n PORT messages (default 1), the
                      first for port p, each next one for the port after it
                      (wrapping from 65535 to 0), sent as one write
                  {"raw_hex": "...", "repeat": n, "for": s, "pause": p}
                      the bytes as they are (whole messages of any kind), n
                      times in one write; the write again and again for s
                      seconds (default 0: once), p seconds apart (default
                      0), or until the session closes the connection;
                      "chunk": k makes each write k bytes at a time, "pause"
                      seconds apart (a slow link)
                  {"sleep": s}
                  {"await": NAME, "count": n}  wait (at most 60 s) until n
                      extended messages (default 1) for the id this peer
                      announced for NAME have arrived from the session
  wait          seconds to keep reading after the steps (default 1)
  until_ext     stop waiting early once an extended message for this name
                (the id this peer announced for it in "m") has arrived

Prints lines:
  attached                         (with m_on_input) the session's handshake is in
  local <address> <port>           this peer's end of the connection
  their_m <name>=<id> ...          the session's "m"
  received <id> <length> <hex>     each extended message that arrived (the id
                                   is the one this peer announced; the body
                                   up to 64 KiB, else "-")
  closed <0|1>                     the session closed the connection
"""
import json
import os
import socket
import struct
import sys
import threading
import time


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode()
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    if isinstance(value, list):
        return b"l" + b"".join(bencode(v) for v in value) + b"e"
    if isinstance(value, dict):
        items = sorted((k.encode() if isinstance(k, str) else k, v) for k, v in value.items())
        return b"d" + b"".join(bencode(k) + bencode(v) for k, v in items) + b"e"
    raise TypeError(type(value))


def bdecode(data, pos=0):
    c = data[pos:pos + 1]
    if c == b"i":
        end = data.index(b"e", pos)
        return int(data[pos + 1:end]), end + 1
    if c == b"l":
        pos += 1
        out = []
        while data[pos:pos + 1] != b"e":
            v, pos = bdecode(data, pos)
            out.append(v)
        return out, pos + 1
    if c == b"d":
        pos += 1
        out = {}
        while data[pos:pos + 1] != b"e":
            k, pos = bdecode(data, pos)
            v, pos = bdecode(data, pos)
            out[k.decode("latin-1")] = v
        return out, pos + 1
    colon = data.index(b":", pos)
    n = int(data[pos:colon])
    return data[colon + 1:colon + 1 + n], colon + 1 + n


class Reader(threading.Thread):
    def __init__(self, sock, unread, read_rate=0):
        super().__init__(daemon=True)
        self.read_rate = read_rate
        self.sock = sock
        self.buffer = b""
        self.closed = False
        self.their_m = None
        self.received = []
        self.cond = threading.Condition()
        self.unread = unread
        self.resume = threading.Event()

    def run(self):
        try:
            while True:
                if self.unread and self.their_m is not None:
                    self.resume.wait()
                    self.unread = False
                if self.read_rate and self.their_m is not None and not self.resume.is_set():
                    # The pace of the link itself, not a wait for an event.
                    time.sleep(0.25)
                    data = self.sock.recv(max(1, self.read_rate // 4))
                else:
                    data = self.sock.recv(65536)
                if not data:
                    break
                with self.cond:
                    self.buffer += data
                    self.parse()
                    self.cond.notify_all()
        except OSError:
            pass
        with self.cond:
            self.closed = True
            self.cond.notify_all()

    def parse(self):
        # The first 68 bytes are the session's handshake.
        if not hasattr(self, "got_handshake"):
            if len(self.buffer) < 68:
                return
            self.buffer = self.buffer[68:]
            self.got_handshake = True
        # Whole messages from the front; what is left waits for more (cut
        # once: a read can bring thousands of small messages).
        pos = 0
        while len(self.buffer) - pos >= 4:
            n = struct.unpack_from(">I", self.buffer, pos)[0]
            if len(self.buffer) - pos < 4 + n:
                break
            msg = self.buffer[pos + 4:pos + 4 + n]
            pos += 4 + n
            if n >= 2 and msg[0] == 20:
                if msg[1] == 0:
                    hs, _ = bdecode(msg[2:])
                    m = hs.get("m", {})
                    self.their_m = {k: v for k, v in m.items() if isinstance(v, int)}
                else:
                    entry = {"id": msg[1], "len": n - 2}
                    if n - 2 <= 65536:
                        entry["body_hex"] = msg[2:].hex()
                    self.received.append(entry)
        self.buffer = self.buffer[pos:]

    def wait_for(self, predicate, timeout):
        deadline = time.time() + timeout
        with self.cond:
            while not predicate() and not self.closed:
                left = deadline - time.time()
                if left <= 0:
                    break
                self.cond.wait(left)
            return predicate()


def main():
    with open(sys.argv[1]) as f:
        scenario = json.load(f)
    unread = scenario.get("unread", False)
    read_rate = scenario.get("read_rate", 0)
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if unread or read_rate:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    if scenario.get("bind"):
        sock.bind((scenario["bind"], 0))
    sock.settimeout(10)
    sock.connect((scenario.get("host", "127.0.0.1"), scenario["port"]))
    sock.settimeout(None)
    reader = Reader(sock, unread, read_rate)
    reader.start()

    reserved = bytearray(8)
    if scenario.get("ext_bit", True):
        reserved[5] |= 0x10
    if scenario.get("dht_bit", False):
        reserved[7] |= 0x01
    if scenario.get("v2_bit", False):
        reserved[7] |= 0x10
    if scenario.get("fast_bit", False):
        reserved[7] |= 0x04
    peer_id = b"-RW0001-" + os.urandom(12)
    sock.sendall(b"\x13BitTorrent protocol" + bytes(reserved) + bytes.fromhex(scenario["info_hash"]) + peer_id)

    def send_handshake(m):
        hs = {"v": "raw test peer"}
        if m is not None:
            hs["m"] = m
        if "listen_port" in scenario:
            hs["p"] = scenario["listen_port"]
        body = bencode(hs)
        sock.sendall(struct.pack(">IBB", len(body) + 2, 20, 0) + body)

    if "m" in scenario:
        if scenario.get("m_on_input"):
            reader.wait_for(lambda: hasattr(reader, "got_handshake"), 10)
            print("attached", flush=True)
            sys.stdin.readline()
        send_handshake(scenario["m"])
        reader.wait_for(lambda: reader.their_m is not None, 10)

    def ext_id(name):
        if isinstance(name, int):
            return name
        return (reader.their_m or {}).get(name, 0)

    def write(data, step):
        chunk = step.get("chunk")
        if not chunk:
            sock.sendall(data)
            return
        for start in range(0, len(data), chunk):
            if reader.closed:
                return
            sock.sendall(data[start:start + chunk])
            # The pace of a slow link, not a wait for an event.
            time.sleep(step.get("pause", 0))

    try:
        for step in scenario.get("steps", []):
            if "sleep" in step:
                time.sleep(step["sleep"])
            elif "await" in step:
                awaited = (scenario.get("m") or {}).get(step["await"], 0)
                count = step.get("count", 1)
                reader.wait_for(lambda: awaited != 0 and
                                sum(1 for r in reader.received if r["id"] == awaited) >= count, 60)
            elif "handshake" in step:
                send_handshake(step["handshake"])
            elif "raw_hex" in step:
                chunk = bytes.fromhex(step["raw_hex"]) * step.get("repeat", 1)
                end = time.time() + step.get("for", 0)
                while True:
                    write(chunk, step)
                    if reader.closed or time.time() >= end:
                        break
                    # The pace of the traffic itself (a peer sending so
                    # many messages a second), not a wait for an event.
                    time.sleep(step.get("pause", 0))
            elif "dht_port" in step:
                first = step["dht_port"]
                sock.sendall(b"".join(struct.pack(">IBH", 3, 9, (first + i) % 65536)
                                      for i in range(step.get("repeat", 1))))
            elif "send" in step:
                if "body_file" in step:
                    with open(step["body_file"], "rb") as f:
                        body = f.read()
                else:
                    body = bytes.fromhex(step.get("body_hex", ""))
                declared = step.get("declared", len(body))
                body = body[:declared]
                frame = struct.pack(">IBB", declared + 2, 20, ext_id(step["send"])) + body
                frame *= step.get("repeat", 1)
                split = step.get("split")
                if split:
                    sock.sendall(frame[:split])
                    time.sleep(step.get("pause", 0.3))
                    sock.sendall(frame[split:])
                else:
                    write(frame, step)
    except OSError:
        pass

    if scenario.get("hold"):
        sys.stdin.read()
    reader.resume.set()

    wanted = scenario.get("until_ext")
    own_id = (scenario.get("m") or {}).get(wanted, 0) if wanted is not None else 0
    reader.wait_for(lambda: own_id != 0 and any(r["id"] == own_id for r in reader.received),
                    scenario.get("wait", 1))

    with reader.cond:
        print("local %s %d" % sock.getsockname()[:2])
        print("their_m " + " ".join("%s=%d" % kv for kv in sorted((reader.their_m or {}).items())))
        for r in reader.received:
            print("received %d %d %s" % (r["id"], r["len"], r.get("body_hex", "-") or "-"))
        print("closed %d" % (1 if reader.closed else 0))
    sock.close()


if __name__ == "__main__":
    main()
