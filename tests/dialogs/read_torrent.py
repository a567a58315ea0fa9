#!/usr/bin/python3
"""Prints what python3-libtorrent reads from a .torrent file, one fact a line."""
import sys

import libtorrent as lt

data = open(sys.argv[1], "rb").read()
root = lt.bdecode(data)
info = root[b"info"]
ti = lt.torrent_info(data)
fs = ti.files()
print("info-hash", str(ti.info_hashes().v1).upper())
print("name", ti.name())
print("piece-length", ti.piece_length())
print("pieces", ti.num_pieces())
for i in range(fs.num_files()):
    pad = bool(fs.file_flags(i) & lt.file_flags_t.flag_pad_file)
    print("file", fs.file_path(i), fs.file_size(i), "pad" if pad else "data")
print("info-keys", " ".join(sorted(k.decode() for k in info.keys())))
print("private", int(ti.priv()))
for t in ti.trackers():
    print("tracker", t.tier, t.url)
for n in ti.nodes():
    print("node", n[0], n[1])
for w in ti.web_seeds():
    print("webseed", w["url"])
print("comment", ti.comment())
print("creator", ti.creator())
