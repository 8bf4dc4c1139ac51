#!/usr/bin/env python3
"""Writes velkokds_background.png next to this script: the picture the empty
order board shows, faintly, above the station name. A plate between a fork
and a knife, drawn from plain shapes with 4 x 4 supersampling, on a
transparent ground, in RGBA. Only the standard library is used (zlib for the
PNG's image data).

Run it again after changing a shape: python3 assets/images/make_background.py
"""
import math
import os
import struct
import zlib

WIDTH, HEIGHT = 360, 200
SUPER = 4

GREEN = (76, 175, 80)
LIGHT_GREEN = (129, 199, 132)
GREY = (158, 158, 158)


def capsule(px, py, x0, y0, x1, y1, radius):
    """Inside the rounded segment from (x0, y0) to (x1, y1)."""
    dx, dy = x1 - x0, y1 - y0
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / length))
    cx, cy = x0 + t * dx, y0 + t * dy
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius


def rounded_rect(px, py, x0, y0, x1, y1, radius):
    cx = min(max(px, x0 + radius), x1 - radius)
    cy = min(max(py, y0 + radius), y1 - radius)
    return (px - cx) ** 2 + (py - cy) ** 2 <= radius * radius


def colour_at(px, py):
    """The shape colour at a point, or None for the transparent ground."""
    d = math.hypot(px - 180, py - 100)
    if 70 <= d <= 84:
        return GREEN
    if d <= 56:
        return LIGHT_GREEN
    # Fork: three tines, a bridge and a handle.
    for x in (46, 60, 74):
        if capsule(px, py, x, 26, x, 84, 4):
            return GREY
    if rounded_rect(px, py, 42, 78, 78, 98, 8):
        return GREY
    if capsule(px, py, 60, 96, 60, 174, 6):
        return GREY
    # Knife: a blade rounded at its tip, and a handle.
    if rounded_rect(px, py, 290, 22, 316, 112, 12):
        return GREY
    if capsule(px, py, 300, 108, 300, 174, 6):
        return GREY
    return None


def render():
    rows = []
    step = 1.0 / SUPER
    for y in range(HEIGHT):
        row = bytearray([0])  # filter type none
        for x in range(WIDTH):
            r = g = b = hits = 0
            for sy in range(SUPER):
                for sx in range(SUPER):
                    c = colour_at(x + (sx + 0.5) * step, y + (sy + 0.5) * step)
                    if c:
                        r += c[0]
                        g += c[1]
                        b += c[2]
                        hits += 1
            if hits:
                row += bytes((r // hits, g // hits, b // hits, 255 * hits // (SUPER * SUPER)))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    header = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)  # 8-bit RGBA
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(render(), 9)) + chunk(b"IEND", b"")
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "velkokds_background.png")
    with open(path, "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
