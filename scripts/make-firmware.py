#!/usr/bin/env python3
"""Make the two stand-in firmware images embedded in the application.

The program treats a firmware image as opaque bytes: it only reads the
length and sends the content in blocks. These images are therefore filler,
but filler that lets a test notice misplaced, repeated or dropped blocks:
each byte comes from a seeded xorshift32 generator, with a different seed per
image, so no block repeats and the two images differ throughout.

Layout of each image (146656 bytes):
  offset 0     IMAGE_HEADER, ASCII "RQ4x0 firmware image", NUL-padded to 32 bytes
  offset 1024  version label, ASCII, in a 16-byte field padded with NUL bytes:
               "1.0.6" in qml/binary/rq460.bin, "1.0.6S" in qml/binary/rq460S.bin
  everything else: the generator's byte stream

The output is the same on every run.
"""

import struct
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

IMAGE_SIZE = 146656
IMAGE_HEADER = b"RQ4x0 firmware image"
HEADER_FIELD_SIZE = 32
LABEL_OFFSET = 1024
LABEL_FIELD_SIZE = 16

IMAGES = [
    ("qml/binary/rq460.bin", "1.0.6", 0x46C0_1006),
    ("qml/binary/rq460S.bin", "1.0.6S", 0x46C0_5106),
]


def xorshift32_bytes(seed, count):
    """count bytes from a xorshift32 generator, four little-endian bytes per step."""
    state = seed & 0xFFFFFFFF
    assert state != 0, "xorshift32 needs a non-zero seed"
    out = bytearray()
    while len(out) < count:
        state ^= (state << 13) & 0xFFFFFFFF
        state ^= state >> 17
        state ^= (state << 5) & 0xFFFFFFFF
        out += struct.pack("<I", state)
    return out[:count]


def make_image(label, seed):
    image = xorshift32_bytes(seed, IMAGE_SIZE)
    image[0:HEADER_FIELD_SIZE] = IMAGE_HEADER.ljust(HEADER_FIELD_SIZE, b"\0")
    field = label.encode("ascii")
    assert len(field) < LABEL_FIELD_SIZE
    image[LABEL_OFFSET:LABEL_OFFSET + LABEL_FIELD_SIZE] = field.ljust(LABEL_FIELD_SIZE, b"\0")
    assert len(image) == IMAGE_SIZE
    return bytes(image)


def main():
    for relative, label, seed in IMAGES:
        path = ROOT / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        data = make_image(label, seed)
        path.write_bytes(data)
        print(f"wrote {relative} ({len(data)} bytes, label {label!r} at offset {LABEL_OFFSET})")


if __name__ == "__main__":
    main()
