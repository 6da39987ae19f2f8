#!/usr/bin/env python3
"""Draw the application artwork and write the embedded image files.

The picture is a white bent three-atom molecule (three filled circles joined
by two bonds) on a teal disc (#1c8073); outside the disc the image is
transparent. It is drawn from signed distances to circles and line segments,
so every size is rendered from the same geometry rather than scaled from a
bitmap. Pixels on an edge are anti-aliased with 4 x 4 supersampling.

Writes, relative to the repository root:
  qml/images/64x64.png           64 x 64, 8-bit RGBA PNG
  resources/4x0-app-icon.icns    PNG entries for 16, 32, 64, 128, 256, 512
  resources/4x0-app-icon.ico     PNG entries for eleven sizes, 16 to 256

Only the Python standard library is used; the output is byte-for-byte the
same on every run with the same zlib.
"""

import math
import struct
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

TEAL = (0x1C, 0x80, 0x73)
WHITE = (0xFF, 0xFF, 0xFF)
SUPERSAMPLE = 4

# Geometry in unit coordinates (0..1 across the image, y downwards).
DISC_CENTRE = (0.5, 0.5)
DISC_RADIUS = 0.48

_CENTRE_ATOM = (0.5, 0.60)
_BOND_LENGTH = 0.25
_BOND_HALF_ANGLE = math.radians(55)  # half the angle between the two bonds
_OUTER_ATOMS = [
    (_CENTRE_ATOM[0] + side * _BOND_LENGTH * math.sin(_BOND_HALF_ANGLE),
     _CENTRE_ATOM[1] - _BOND_LENGTH * math.cos(_BOND_HALF_ANGLE))
    for side in (-1, 1)
]
ATOMS = [(_CENTRE_ATOM, 0.115)] + [(c, 0.085) for c in _OUTER_ATOMS]
BONDS = [(_CENTRE_ATOM, c, 0.032) for c in _OUTER_ATOMS]  # (from, to, half-width)

ICNS_TYPES = [(16, b"icp4"), (32, b"icp5"), (64, b"icp6"),
              (128, b"ic07"), (256, b"ic08"), (512, b"ic09")]
ICO_SIZES = [16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 256]


def _circle_distance(x, y, centre, radius):
    return math.hypot(x - centre[0], y - centre[1]) - radius


def _segment_distance(x, y, a, b, half_width):
    ax, ay = a
    dx, dy = b[0] - ax, b[1] - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - ax - t * dx, y - ay - t * dy) - half_width


def disc_distance(x, y):
    return _circle_distance(x, y, DISC_CENTRE, DISC_RADIUS)


def molecule_distance(x, y):
    """Signed distance bound for the union of atoms and bonds (negative inside)."""
    d = min(_circle_distance(x, y, c, r) for c, r in ATOMS)
    for a, b, w in BONDS:
        d = min(d, _segment_distance(x, y, a, b, w))
    return d


def _sample(x, y):
    """Premultiplied (r, g, b, a) of one point, channels 0..1."""
    if disc_distance(x, y) > 0.0:
        return (0.0, 0.0, 0.0, 0.0)
    colour = WHITE if molecule_distance(x, y) <= 0.0 else TEAL
    return (colour[0] / 255.0, colour[1] / 255.0, colour[2] / 255.0, 1.0)


def render(size):
    """Return the picture as size * size * 4 bytes of straight (non-premultiplied) RGBA."""
    pixel = 1.0 / size
    # A pixel whose centre is further than half its diagonal from every edge
    # is entirely on one side of it and needs only one sample.
    margin = pixel * 0.7072
    offsets = [(i + 0.5) / SUPERSAMPLE * pixel for i in range(SUPERSAMPLE)]
    count = SUPERSAMPLE * SUPERSAMPLE
    out = bytearray(size * size * 4)
    for py in range(size):
        y0 = py * pixel
        cy = y0 + 0.5 * pixel
        for px in range(size):
            x0 = px * pixel
            cx = x0 + 0.5 * pixel
            dd = disc_distance(cx, cy)
            dm = molecule_distance(cx, cy)
            if abs(dd) > margin and abs(dm) > margin:
                r, g, b, a = _sample(cx, cy)
            else:
                r = g = b = a = 0.0
                for oy in offsets:
                    for ox in offsets:
                        sr, sg, sb, sa = _sample(x0 + ox, y0 + oy)
                        r += sr
                        g += sg
                        b += sb
                        a += sa
                r, g, b, a = r / count, g / count, b / count, a / count
            i = (py * size + px) * 4
            if a > 0.0:
                out[i] = round(r / a * 255)
                out[i + 1] = round(g / a * 255)
                out[i + 2] = round(b / a * 255)
                out[i + 3] = round(a * 255)
    return bytes(out)


def _png_chunk(kind, data):
    return (struct.pack(">I", len(data)) + kind + data
            + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))


def _paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(rgba, size):
    """Filter each scanline with whichever PNG filter gives the smallest sum of magnitudes."""
    stride = size * 4
    previous = bytes(stride)
    raw = bytearray()
    for y in range(size):
        row = rgba[y * stride:(y + 1) * stride]
        candidates = []
        for kind in range(5):
            filtered = bytearray(stride)
            for i in range(stride):
                left = row[i - 4] if i >= 4 else 0
                up = previous[i]
                upleft = previous[i - 4] if i >= 4 else 0
                if kind == 0:
                    pred = 0
                elif kind == 1:
                    pred = left
                elif kind == 2:
                    pred = up
                elif kind == 3:
                    pred = (left + up) // 2
                else:
                    pred = _paeth(left, up, upleft)
                filtered[i] = (row[i] - pred) & 0xFF
            cost = sum(v if v < 128 else 256 - v for v in filtered)
            candidates.append((cost, kind, filtered))
        cost, kind, filtered = min(candidates, key=lambda c: (c[0], c[1]))
        raw.append(kind)
        raw += filtered
        previous = row
    return bytes(raw)


def encode_png(rgba, size):
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n"
            + _png_chunk(b"IHDR", header)
            + _png_chunk(b"IDAT", zlib.compress(_filter_rows(rgba, size), 9))
            + _png_chunk(b"IEND", b""))


def encode_icns(pngs):
    """Apple icon file: 'icns', total length, then (type, entry length, PNG) entries."""
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png
                    for _, kind, png in pngs)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def encode_ico(pngs):
    """Windows icon file with PNG-compressed images, smallest first."""
    header = struct.pack("<HHH", 0, 1, len(pngs))
    offset = len(header) + 16 * len(pngs)
    entries = b""
    for size, png in pngs:
        side = 0 if size >= 256 else size  # a width or height byte of 0 means 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return header + entries + b"".join(png for _, png in pngs)


def write(relative, data):
    path = ROOT / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    print(f"wrote {relative} ({len(data)} bytes)")


def main():
    cache = {}

    def png(size):
        if size not in cache:
            cache[size] = encode_png(render(size), size)
        return cache[size]

    write("qml/images/64x64.png", png(64))
    write("resources/4x0-app-icon.icns",
          encode_icns([(size, kind, png(size)) for size, kind in ICNS_TYPES]))
    write("resources/4x0-app-icon.ico",
          encode_ico([(size, png(size)) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
