#!/usr/bin/env python3
"""Write the Linux desktop icon from the application's Windows icon.

The .ico in resources/ carries its 256 x 256 entry as a complete PNG file, so
the icon for share/icons/hicolor/256x256/apps is that entry, copied out byte
for byte. Run again after the artwork changes:

    packaging/extract-icon.py
"""

import struct
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "resources" / "4x0-app-icon.ico"
TARGET = ROOT / "packaging" / "rq4x0-updater.png"
SIZE = 256
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def entry(data, size):
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    for i in range(count):
        width, height, _, _, _, _, length, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * i)
        # A width or height byte of 0 stands for 256.
        if (width or 256) == size and (height or 256) == size:
            image = data[offset:offset + length]
            if not image.startswith(PNG_SIGNATURE):
                raise ValueError(f"the {size} px entry is not a PNG")
            return image
    raise ValueError(f"no {size} px entry")


def main():
    try:
        image = entry(SOURCE.read_bytes(), SIZE)
    except ValueError as error:
        sys.exit(f"{SOURCE}: {error}")
    TARGET.write_bytes(image)
    print(f"wrote {TARGET.relative_to(ROOT)} ({len(image)} bytes)")


if __name__ == "__main__":
    main()
