#!/usr/bin/env python3
"""Draws the mark burnt into karaoke videos: a disc with a Z cut out of it and a row of level bars,
white on transparent, 903 x 256 RGBA. Run it to rebuild logo.png: python3 draw_logo.py logo.png"""
import math
import struct
import sys
import zlib

W, H = 903, 256


def capsule(px, py, ax, ay, bx, by, r):
    """Signed distance to a segment of thickness 2r."""
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - r


def box(px, py, x0, y0, x1, y1):
    qx = max(x0 - px, px - x1)
    qy = max(y0 - py, py - y1)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0)


def coverage(d):
    return max(0.0, min(1.0, 0.5 - d))


BARS = [(300 + 56 * i, 18 + 84 * abs(math.sin(0.62 * i + 0.4))) for i in range(11)]


def alpha(x, y):
    px, py = x + 0.5, y + 0.5
    disc = math.hypot(px - 128, py - 128) - 112
    z = min(box(px, py, 70, 66, 186, 94), box(px, py, 70, 162, 186, 190), capsule(px, py, 168, 84, 88, 172, 15))
    mark = max(disc, -z)
    bars = min(capsule(px, py, bx, 128 - h, bx, 128 + h, 14) for bx, h in BARS)
    return max(coverage(mark), 0.9 * coverage(bars))


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main(out):
    rows = bytearray()
    for y in range(H):
        rows.append(0)
        for x in range(W):
            a = round(255 * alpha(x, y))
            rows += bytes((255, 255, 255, a)) if a else b"\0\0\0\0"
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
