#!/usr/bin/python3
"""Draw the application artwork and write the embedded image files.

The picture is a white bent three-atom molecule (three filled circles joined
by two bonds) on a teal disc (#1c8073); outside the disc the image is
transparent. Every size is drawn afresh from the same geometry, at eight
times its size, and reduced by averaging, so that edges are anti-aliased
rather than scaled from another bitmap.

Writes, relative to the repository root:
  qml/images/64x64.png           64 x 64, 8-bit RGBA PNG
  resources/4x0-app-icon.icns    PNG entries for 16, 32, 64, 128, 256, 512
  resources/4x0-app-icon.ico     PNG entries for eleven sizes, 16 to 256

Drawing, PNG and ICO are Pillow's (Debian: python3-pil, which scripts/setup
installs); hence Debian's own Python in the first line. Pillow's ICNS writer
leaves out the 16 and 32 px entries that the window's title bar and task
switcher use, so the ICNS file is put together here from Pillow's PNG files
(a list of type, length, data) and then read back with Pillow's ICNS reader.
"""

import io
import math
import struct
import sys
from pathlib import Path

try:
    from PIL import Image, ImageDraw
except ImportError:
    sys.exit("make-artwork.py needs Pillow: run scripts/setup (Debian package python3-pil)")

ROOT = Path(__file__).resolve().parent.parent

TEAL = (0x1C, 0x80, 0x73, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
SUPERSAMPLE = 8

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


def _circle(draw, centre, radius, scale, fill):
    x, y = centre[0] * scale, centre[1] * scale
    r = radius * scale
    draw.ellipse((x - r, y - r, x + r, y + r), fill=fill)


def _bond(draw, a, b, half_width, scale, fill):
    """A bar of the given half-width from a to b; both ends lie inside an atom."""
    dx, dy = b[0] - a[0], b[1] - a[1]
    length = math.hypot(dx, dy)
    nx, ny = -dy / length * half_width, dx / length * half_width
    corners = [(a[0] + nx, a[1] + ny), (b[0] + nx, b[1] + ny),
               (b[0] - nx, b[1] - ny), (a[0] - nx, a[1] - ny)]
    draw.polygon([(x * scale, y * scale) for x, y in corners], fill=fill)


def render(size):
    """The picture at size x size pixels, RGBA."""
    scale = size * SUPERSAMPLE
    canvas = Image.new("RGBA", (scale, scale), (0, 0, 0, 0))
    draw = ImageDraw.Draw(canvas)
    _circle(draw, DISC_CENTRE, DISC_RADIUS, scale, TEAL)
    for a, b, half_width in BONDS:
        _bond(draw, a, b, half_width, scale, WHITE)
    for centre, radius in ATOMS:
        _circle(draw, centre, radius, scale, WHITE)
    # Averaged with alpha premultiplied, so the transparent outside does not darken the rim.
    return canvas.convert("RGBa").resize((size, size), Image.Resampling.BOX).convert("RGBA")


def encoded(images, fmt, **options):
    first, *rest = images
    out = io.BytesIO()
    first.save(out, fmt, append_images=rest, **options)
    return out.getvalue()


def icns(pngs):
    """Apple icon file: 'icns', total length, then (type, entry length, PNG) entries."""
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in pngs)
    data = b"icns" + struct.pack(">I", len(body) + 8) + body
    with Image.open(io.BytesIO(data)) as image:
        found = {size for size, _, _ in image.info["sizes"]}
        expected = {size for size, _ in ICNS_TYPES}
        if found != expected:
            sys.exit(f"the icon file came out with sizes {sorted(found)}, not {sorted(expected)}")
        for size in expected:
            image.size = (size, size)
            image.load()
    return data


def write(relative, data):
    path = ROOT / relative
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    print(f"wrote {relative} ({len(data)} bytes)")


def main():
    cache = {}

    def picture(size):
        if size not in cache:
            cache[size] = render(size)
        return cache[size]

    def png(size):
        return encoded([picture(size)], "PNG", optimize=True)

    write("qml/images/64x64.png", png(64))
    write("resources/4x0-app-icon.icns",
          icns([(kind, png(size)) for size, kind in ICNS_TYPES]))
    # Every entry is given at its own size, so none is scaled from another.
    write("resources/4x0-app-icon.ico",
          encoded([picture(size) for size in reversed(ICO_SIZES)], "ICO",
                  sizes=[(size, size) for size in ICO_SIZES]))


if __name__ == "__main__":
    main()
