#!/usr/bin/python3
"""Write the Linux desktop icon from the application's Windows icon.

The icon for share/icons/hicolor/256x256/apps is the 256 x 256 entry of the
.ico in resources/, read and written as PNG by Pillow (Debian: python3-pil,
which scripts/setup installs; hence Debian's own Python in the first line).
Run again after the artwork changes:

    packaging/extract-icon.py
"""

import sys
from pathlib import Path

try:
    from PIL import Image
except ImportError:
    sys.exit("extract-icon.py needs Pillow: run scripts/setup (Debian package python3-pil)")

ROOT = Path(__file__).resolve().parent.parent
SOURCE = ROOT / "resources" / "4x0-app-icon.ico"
TARGET = ROOT / "packaging" / "rq4x0-updater.png"
SIZE = (256, 256)


def main():
    with Image.open(SOURCE) as icon:
        if SIZE not in icon.info.get("sizes", set()):
            sys.exit(f"{SOURCE}: no {SIZE[0]} px entry")
        icon.size = SIZE
        icon.load()
        icon.save(TARGET, "PNG", optimize=True)
    print(f"wrote {TARGET.relative_to(ROOT)} ({TARGET.stat().st_size} bytes)")


if __name__ == "__main__":
    main()
