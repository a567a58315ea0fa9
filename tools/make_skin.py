#!/usr/bin/env python3
"""Draws the skin bitmaps of the main window and the hint popup, and the
program icons, into resources/ (standard library only).

Light neutral greys: the program tints them by channel multiplication, so
the scheme's colours come out of white and light grey. Masks are 1-bit
greyscale PNGs (white = drawn)."""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    c = struct.pack(">I", len(data)) + kind + data
    return c + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png_rgb(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    write(path, struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0), rows)


def png_rgba(path, w, h, pixel):
    rows = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(w)) for y in range(h))
    write(path, struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0), rows)


def png_mask(path, w, h, inside):
    rows = b""
    for y in range(h):
        bits = 0
        row = bytearray()
        for x in range(w):
            bits = (bits << 1) | (1 if inside(x, y) else 0)
            if x % 8 == 7:
                row.append(bits)
                bits = 0
        if w % 8:
            row.append(bits << (8 - w % 8))
        rows += b"\0" + bytes(row)
    write(path, struct.pack(">IIBBBBB", w, h, 1, 0, 0, 0, 0), rows)


def write(path, ihdr, rows):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(rows, 9)) +
                chunk(b"IEND", b""))


def grey(v):
    v = max(0, min(255, int(v)))
    return (v, v, v)


def frame_shade(d):
    """Brightness at distance d (pixels) from the window's outer edge."""
    if d < 1:
        return 120
    if d < 2:
        return 250
    return 235 - min(d, 16) * 2


def corner(w, h, flip_x, flip_y, radius=6):
    def pixel(x, y):
        xx = w - 1 - x if flip_x else x
        yy = h - 1 - y if flip_y else y
        d = min(xx, yy)
        if xx < radius and yy < radius:
            # The rounded outer corner.
            dist = ((radius - xx - 0.5) ** 2 + (radius - yy - 0.5) ** 2) ** 0.5
            d = radius - dist
            if d < 0:
                return grey(120)
        return grey(frame_shade(d))
    return pixel


def bottom_corner(flip_x):
    # 18 x 36: the status line on rows 16..31 (a light band), the bars and
    # lamps below it, the outer edge at the bottom.
    w, h = 18, 36
    edge = corner(w, h, flip_x, True)

    def pixel(x, y):
        xx = w - 1 - x if flip_x else x
        if xx >= 2 and 1 <= y < h - 2:
            return grey(228 - (y // 16) * 10)
        return edge(x, y)
    return pixel


def disc(cx, cy, r):
    return lambda x, y: (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources")
    skin = os.path.join(root, "skin")
    p = lambda n: os.path.join(skin, "%d.png" % n)
    png_rgb(p(3001), 18, 18, corner(18, 18, False, False))
    png_rgb(p(3003), 18, 36, bottom_corner(False))
    png_rgb(p(3005), 18, 18, corner(18, 18, True, False))
    png_rgb(p(3007), 18, 36, bottom_corner(True))
    # Close: a cross; minimise: a bar; pressed images a shade darker.
    cross = lambda x, y: abs(x - y) <= 1 or abs(x + y - 9) <= 1
    bar = lambda x, y: 6 <= y <= 8 and 1 <= x <= 8
    for pressed, released, mask, shape in ((3009, 3010, 3011, cross), (3012, 3013, 3014, bar)):
        png_rgb(p(pressed), 10, 10, lambda x, y, s=shape: grey(200 if s(x, y) else 255))
        png_rgb(p(released), 10, 10, lambda x, y, s=shape: grey(150 if s(x, y) else 250))
        png_mask(p(mask), 10, 10, disc(5, 5, 5))
    thumb = lambda x, y: 1 <= x <= 8 or (2 <= y <= 17)
    png_rgb(p(3015), 10, 20, lambda x, y: grey(255 - abs(x - 4.5) * 8))
    png_rgb(p(3016), 10, 20, lambda x, y: grey(250 - abs(x - 4.5) * 10))
    png_mask(p(3017), 10, 20, lambda x, y: thumb(x, y) and not ((x in (0, 9)) and (y < 2 or y > 17)))
    png_rgb(p(3018), 2, 7, lambda x, y: grey(200 if 1 <= y <= 5 else 150))
    png_rgb(p(3019), 2, 7, lambda x, y: grey(255 if 1 <= y <= 5 else 190))
    png_rgb(p(3020), 7, 7, lambda x, y: grey(255 if disc(3, 3, 2)(x, y) else 210))
    png_rgb(p(3021), 7, 7, lambda x, y: grey(170 if disc(3.5, 3.5, 2)(x, y) else 120))
    png_mask(p(3022), 7, 7, disc(3.5, 3.5, 3.5))
    # Hint corners (9 x 9) and their masks: 3100 top-left, 3102 top-right,
    # 3104 bottom-left, 3106 bottom-right.
    for image, fx, fy in ((3100, False, False), (3102, True, False), (3104, False, True), (3106, True, True)):
        def hint(x, y, fx=fx, fy=fy):
            xx = 8 - x if fx else x
            yy = 8 - y if fy else y
            d = 9 - ((9 - xx - 0.5) ** 2 + (9 - yy - 0.5) ** 2) ** 0.5
            return grey(140 if d < 1.2 else 250)
        png_rgb(p(image), 9, 9, hint)

        def hint_mask(x, y, fx=fx, fy=fy):
            xx = 8 - x if fx else x
            yy = 8 - y if fy else y
            return (9 - xx - 0.5) ** 2 + (9 - yy - 0.5) ** 2 <= 81
        png_mask(p(image + 1), 9, 9, hint_mask)
    # Icons: a dial with a needle.
    for icon, size in ((128, 32), (130, 16)):
        def ico(x, y, s=size):
            c = (s - 1) / 2.0
            r = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
            if r > s / 2.0:
                return (0, 0, 0, 0)
            if r > s / 2.0 - max(1, s // 10):
                return (70, 90, 140, 255)
            if abs((x - c) + (y - c)) < 0.8 and x >= c:
                return (200, 40, 40, 255)
            return (235, 238, 242, 255)
        png_rgba(os.path.join(root, "icons", "%d.png" % icon), size, size, ico)
    # The peer list's icon: two peers joined by a link, on the dial's face.
    def peers(x, y, s=32):
        c = (s - 1) / 2.0
        r = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
        if r > s / 2.0:
            return (0, 0, 0, 0)
        if r > s / 2.0 - 3:
            return (70, 90, 140, 255)
        for px, py in ((10.0, 20.0), (21.0, 11.0)):
            if ((x - px) ** 2 + (y - py) ** 2) ** 0.5 < 4.2:
                return (200, 40, 40, 255)
        # The link: the segment between the two peers.
        ax, ay, bx, by = 10.0, 20.0, 21.0, 11.0
        t = max(0.0, min(1.0, ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)))
        if ((x - ax - t * (bx - ax)) ** 2 + (y - ay - t * (by - ay)) ** 2) ** 0.5 < 1.1:
            return (70, 90, 140, 255)
        return (235, 238, 242, 255)
    png_rgba(os.path.join(root, "icons", "139.png"), 32, 32, peers)
    return 0


if __name__ == "__main__":
    sys.exit(main())
