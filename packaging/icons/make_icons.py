#!/usr/bin/env python3
"""Draws the program's icon for the desktop's icon theme: PNG files at 16, 32,
48, 64 and 128 pixels and one SVG, from the same key-on-a-tile drawing as the
window's own icons (app/icons/make_icons.py).

Run from this folder; the generated files are committed, so the build needs
no Python.
"""

import os
import struct
import sys
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "app", "icons"))
import make_icons as window_icons  # noqa: E402

SIZES = (16, 32, 48, 64, 128)


def rgba(colour):
    if colour == "None":
        return (0, 0, 0, 0)
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5)) + (255,)


def write_png(path, rows):
    raw = b"".join(b"\0" + b"".join(bytes(rgba(window_icons.PALETTE[c])) for c in row)
                   for row in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    size = len(rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_svg(path):
    p = window_icons.PALETTE
    # The shapes of inside_key(), in a 100-unit square, moved down as draw() does.
    shift = 7
    svg = f"""<?xml version="1.0" encoding="UTF-8"?>
<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 100 100">
  <rect x="0.5" y="0.5" width="99" height="99" rx="3" fill="{p['b']}" stroke="{p['n']}"/>
  <rect x="1" y="1" width="98" height="32" rx="2" fill="{p['l']}"/>
  <g fill="{p['g']}" stroke="{p['o']}" stroke-width="2">
    <path fill-rule="evenodd" d="M 5 {42 + shift} a 25 25 0 1 0 50 0 a 25 25 0 1 0 -50 0 Z
             M 19 {42 + shift} a 11 11 0 1 0 22 0 a 11 11 0 1 0 -22 0 Z"/>
    <path d="M 46 {36 + shift} H 94 V {50 + shift} H 93 V {62 + shift} H 85 V {50 + shift}
             H 80 V {68 + shift} H 72 V {50 + shift} H 46 Z"/>
  </g>
</svg>
"""
    with open(path, "w") as f:
        f.write(svg)


if __name__ == "__main__":
    for size in SIZES:
        write_png(f"vtserver_{size}.png", window_icons.draw(size, tile=True))
    write_svg("vtserver.svg")
