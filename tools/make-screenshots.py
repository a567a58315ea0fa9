#!/usr/bin/python3
# Makes the README's pictures again: docs/screenshot.png (the main window
# with four torrents: one seeding to a peer, two downloading from seeds at
# different rates, one waiting for a free slot) and docs/torrent-details.png
# (the torrent details dialog of a download, opened by a double click on its
# gauge).
#
# Everything runs on this machine and goes away at the end: a private X
# server, an opentracker and python3-libtorrent peers on 127.0.0.1, and the
# program with a throw-away home folder (settings, data folder, downloads).
# The program sees that home as /home/alex (a mount namespace of its own,
# where the system lets users make one), so its gauges show the ordinary
# paths a user would see.
#
# Usage: tools/make-screenshots.py [build folder (default build/)] [output folder (default docs/)]
# It builds the program in the build folder first. It needs the packages of
# tools/packages/test.txt (tools/install-packages.sh run test).
import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

import libtorrent as lt

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "build"))
output = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(top, "docs"))
MiB = 1 << 20

# The main window's place and size on the screen.
WINDOW = (40, 40, 600, 420)  # left, top, right, bottom
# The middle of the first gauge, from the window's top left (inside the
# frame's left edge and caption).
GAUGE_CENTRE = (18 + 85, 22 + 45)
# The torrents in the order they are added; with three torrents running
# at most, the fourth waits for a slot.
TORRENTS = [
    # name, files (name, MiB), what the program does with it
    ("Lecture recordings", [("Week %02d.mp4" % (i + 1), 16) for i in range(6)], "download"),
    ("Holiday photos 2023", [("IMG_%04d.jpg" % (2301 + i), 2) for i in range(12)], "seed"),
    ("Garden timelapse 4K.mkv", None, "download"),  # one file of 128 MiB
    ("Family videos", [("Birthday.mp4", 20), ("Summer.mp4", 20), ("Wedding.mp4", 20)], "wait"),
]
SINGLE_FILE_MIB = 128
# Upload limits (bytes per second): of the seeds of the two downloads, and
# of the program (which the peer of the seeding torrent downloads from).
SEED_LIMITS = [600 * 1024, 250 * 1024]
PROGRAM_UPLOAD = 150 * 1024

processes = []


def log(text):
    print(text, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv, **kw):
    p = subprocess.Popen(argv, **kw)
    processes.append(p)
    return p


def wait_for(what, done, timeout=120, must=True):
    deadline = time.monotonic() + timeout
    while not done():
        if time.monotonic() > deadline:
            if must:
                sys.exit("timed out waiting for " + what)
            return False
        time.sleep(0.1)
    return True


def start_xvfb():
    for n in range(90, 161):
        if os.path.exists("/tmp/.X%d-lock" % n) or os.path.exists("/tmp/.X11-unix/X%d" % n):
            continue
        # A white background around the shaped frame.
        xvfb = start(["Xvfb", ":%d" % n, "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset", "-wr"],
                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if subprocess.run(["xdpyinfo", "-display", ":%d" % n], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0:
                return ":%d" % n
            if xvfb.poll() is not None:
                break
            time.sleep(0.1)
        xvfb.kill()
    sys.exit("could not start Xvfb")


def make_content(folder, name, files):
    """The torrent's files under folder; returns the .torrent's bytes."""
    path = os.path.join(folder, name)
    if files is None:
        files = [(None, SINGLE_FILE_MIB)]
    else:
        os.makedirs(path)
    for file, mib in files:
        with open(path if file is None else os.path.join(path, file), "wb") as f:
            for _ in range(mib):
                f.write(os.urandom(MiB))
    return path


def make_torrent(folder, name, announce):
    fs = lt.file_storage()
    lt.add_files(fs, os.path.join(folder, name))
    t = lt.create_torrent(fs)
    t.add_tracker(announce)
    t.set_creator("Trelvanix")
    lt.set_piece_hashes(t, folder)
    data = lt.bencode(t.generate())
    info = lt.torrent_info(lt.bdecode(data))
    return data, str(info.info_hashes().v1)


def reg_text(sections):
    """The settings file (regedit's text format) of the given values."""
    root = "HKEY_CURRENT_USER\\Software\\Brenvolt\\Trelvanix"
    lines = ["Windows Registry Editor Version 5.00", "", "[%s]" % root]
    for section, values in sections.items():
        lines += ["", "[%s\\%s]" % (root, section)]
        for key, value in values.items():
            if isinstance(value, int):
                lines.append('"%s"=dword:%08x' % (key, value & 0xFFFFFFFF))
            else:
                lines.append('"%s"="%s"' % (key, value.replace("\\", "\\\\").replace('"', '\\"')))
    return "\r\n".join(lines) + "\r\n"


def queue_text(data):
    path = os.path.join(data, "TorrentQueue.txt")
    if not os.path.exists(path):
        return ""
    raw = open(path, "rb").read()
    return raw[2:].decode("utf-16-le", "replace") if raw[:2] == b"\xff\xfe" else raw.decode("utf-8", "replace")


class Peer:
    """tests/support/peers/testpeer.py: seeds or downloads one torrent."""

    def __init__(self, torrent, save, options):
        self.process = start(["/usr/bin/python3", os.path.join(top, "tests/support/peers/testpeer.py"), torrent,
                              save, "--seconds", "3600"] + options, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, text=True)
        os.set_blocking(self.process.stdout.fileno(), False)
        self.down = self.up = 0

    def poll(self):
        while True:
            line = self.process.stdout.readline()
            if not line:
                return
            words = line.split()
            if words[0] == "STATUS":
                self.down, self.up = int(words[1]), int(words[2])


def top_windows():
    """(name, x, y, width, height) of each window directly below the root."""
    out = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    windows = []
    for m in re.finditer(r'^\s+0x[0-9a-f]+ "(.*)": .*?(\d+)x(\d+)\+(-?\d+)\+(-?\d+)\s+\+(-?\d+)\+(-?\d+)$', out,
                         re.M):
        windows.append((m.group(1), int(m.group(6)), int(m.group(7)), int(m.group(2)), int(m.group(3))))
    return windows


def window_named(pattern):
    for w in top_windows():
        if re.search(pattern, w[0]) and w[3] > 1 and w[4] > 1:
            return w
    return None


class XInput:
    """Real pointer input through the X server's XTest extension."""

    def __init__(self):
        self.x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)

    def double_click(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        for _ in range(2):
            self.xtst.XTestFakeButtonEvent(self.display, 1, 1, 0)
            self.xtst.XTestFakeButtonEvent(self.display, 1, 0, 0)
        self.x11.XFlush(self.display)


def shot(x, y, width, height, path, settled=None):
    """Saves the screen area once it is painted (and, with settled, once
    settled says the picture shows what it should)."""
    from gi.repository import Gdk

    def grab():
        return Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, width, height)

    # Painted once the picture holds more than the background.
    wait_for("the window to be painted", lambda: len(set(grab().get_pixels()[::97])) > 8, 30)
    if settled:
        first = grab().get_pixels()
        wait_for("the window to show its state", lambda: settled(first, grab().get_pixels()), 10, must=False)
    grab().savev(path, "png", [], [])
    log("wrote " + path)


def main():
    log("building the program ...")
    subprocess.run(["cmake", "-S", top, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "Trelvanix"], check=True)
    program = os.path.join(build, "Trelvanix")

    scratch = tempfile.mkdtemp(prefix="trelvanix-screenshots-")
    try:
        run(program, scratch)
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(scratch, ignore_errors=True)


class Home:
    """The program's throw-away home: seen by the program as /home/alex when
    a mount namespace can put it there, else at its own path."""

    USER = "alex"

    def __init__(self, scratch):
        self.homes = os.path.join(scratch, "homes")
        os.makedirs(os.path.join(self.homes, self.USER))
        self.mounted = subprocess.run(["unshare", "--user", "--map-root-user", "--mount", "true"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
        self.seen = "/home/" + self.USER if self.mounted else os.path.join(self.homes, self.USER)
        if not self.mounted:
            log("no mount namespace: the pictures show the home folder's real path")

    def outside(self, path):
        """Where a path the program sees lies for this script."""
        return os.path.join(self.homes, self.USER) + path[len(self.seen):]

    def argv(self, argv):
        if not self.mounted:
            return argv
        return ["unshare", "--user", "--map-root-user", "--mount", "sh", "-c",
                'mount --bind "$0" /home && exec "$@"', self.homes] + argv


def run(program, scratch):
    home = Home(scratch)
    env = dict(os.environ)
    env.update({"HOME": home.seen, "XDG_CONFIG_HOME": home.seen + "/.config",
                "XDG_DATA_HOME": home.seen + "/.local/share", "XDG_RUNTIME_DIR": os.path.join(scratch, "run")})
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    env.pop("WAYLAND_DISPLAY", None)
    env["NO_AT_BRIDGE"] = "1"
    env["DISPLAY"] = os.environ["DISPLAY"] = start_xvfb()
    import gi
    gi.require_version("Gdk", "3.0")

    # The tracker (opentracker drops its rights: its folder is world-readable).
    tracker_dir = os.path.join(scratch, "tracker")
    os.makedirs(tracker_dir)
    os.chmod(scratch, 0o755)
    os.chmod(tracker_dir, 0o755)
    port = free_port()
    announce = "http://127.0.0.1:%d/announce" % port

    # The program saves every torrent into ~/Downloads without asking.
    downloads = home.seen + "/Downloads/"
    data = home.seen + "/.local/share/Trelvanix/Torrents/"
    os.makedirs(home.outside(downloads))

    log("making the torrents ...")
    content, seeds = os.path.join(scratch, "content"), os.path.join(scratch, "seeds")
    for d in (content, seeds):
        os.makedirs(d)
    torrents, hashes = [], []
    for name, files, role in TORRENTS:
        make_content(content, name, files)
        data_bytes, info_hash = make_torrent(content, name, announce)
        path = os.path.join(seeds, name + ".torrent")
        with open(path, "wb") as f:
            f.write(data_bytes)
        torrents.append(path)
        hashes.append(info_hash)
        if role == "seed":
            # The program finds the whole content in its download folder.
            shutil.copytree(os.path.join(content, name), home.outside(downloads + name))
    with open(os.path.join(tracker_dir, "whitelist.txt"), "w") as f:
        f.write("".join(h + "\n" for h in hashes))
    with open(os.path.join(tracker_dir, "opentracker.conf"), "w") as f:
        f.write("listen.tcp_udp 127.0.0.1:%d\naccess.whitelist whitelist.txt\ntracker.rootdir %s\n" %
                (port, tracker_dir))
    start(["opentracker", "-f", os.path.join(tracker_dir, "opentracker.conf")], cwd=tracker_dir,
          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # The peers: a seed for each download, one peer that downloads the
    # torrent the program seeds.
    peers = []
    limits = iter(SEED_LIMITS)
    for (name, _, role), torrent in zip(TORRENTS, torrents):
        if role == "download":
            peers.append(Peer(torrent, content, ["--upload-limit", str(next(limits))]))
        elif role == "seed":
            leech = os.path.join(scratch, "peer")
            os.makedirs(leech)
            peers.append(Peer(torrent, leech, ["--leech"]))

    # The program's settings: the window's place, ports of its own, at most
    # three torrents running, the file list's columns wide enough for the
    # names and sizes.
    listen = free_port()
    settings = {
        "Configuration": {"Pos Left": WINDOW[0], "Pos Top": WINDOW[1], "Pos Right": WINDOW[2],
                          "Pos Bottom": WINDOW[3], "FL00": 150, "FL01": 80, "FL02": 50},
        "Connection": {"MinPort": listen, "MaxPort": listen, "MinPort2": 0, "MaxPort2": 0,
                       "MaxUploadRate": PROGRAM_UPLOAD, "MaxDownloadRate": -1},
        "DHT": {"DHTPort": free_port()},
        "Paths": {"ASDMode": 0, "ASDSingle": downloads},
        "Torrents": {"MaxActiveTorrent": 3},
    }
    reg = home.outside(env["XDG_CONFIG_HOME"] + "/Brenvolt/Trelvanix.reg")
    os.makedirs(os.path.dirname(reg))
    with open(os.open(reg, os.O_WRONLY | os.O_CREAT, 0o600), "w") as f:
        f.write(reg_text(settings))

    # The program with the first torrent; a second start hands each further
    # one to it, in order.
    log("starting the program ...")
    trelvanix = start(home.argv([program, torrents[0]]), env=env, cwd=scratch, stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL)
    for torrent, info_hash in zip(torrents, hashes):
        if torrent != torrents[0]:
            subprocess.run(home.argv([program, torrent]), env=env, cwd=scratch, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
        wait_for("the torrent " + os.path.basename(torrent),
                 lambda: "[" + info_hash.upper() + "]" in queue_text(home.outside(data)) or
                 trelvanix.poll() is not None)
        if trelvanix.poll() is not None:
            sys.exit("the program ended")

    # Data flows both ways for a while: the gauges show steady rates.
    log("waiting for the transfers ...")

    def flowing():
        for p in peers:
            p.poll()
        return all(max(p.down, p.up) >= 6 * MiB for p in peers)

    wait_for("the transfers", flowing, 300)
    main_window = window_named(r"^Trelvanix")
    if not main_window:
        sys.exit("no main window")
    _, x, y, width, height = main_window
    shot(x, y, width, height, os.path.join(output, "screenshot.png"))

    # The details of the first torrent (a download): a double click on its
    # gauge, the first one at the client area's top left. The dialog shows
    # the torrent's state once its timer has run (the picture changes).
    XInput().double_click(x + GAUGE_CENTRE[0], y + GAUGE_CENTRE[1])
    title = re.escape(TORRENTS[0][0]) + " Properties"
    wait_for("the details dialog", lambda: window_named(title), 60)
    _, x, y, width, height = window_named(title)
    shot(x, y, width, height, os.path.join(output, "torrent-details.png"), lambda first, now: now != first)


if __name__ == "__main__":
    main()
