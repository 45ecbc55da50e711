#!/usr/bin/env python3
"""Draws the bundle's icon: renders an SVG to PNGs of every size a Mac shows
with rsvg-convert, and writes them as an .icns file, the same on macOS and
Linux (no iconutil needed).

The .icns form: the type 'icns' and the file's length (4 bytes, big-endian),
then one entry per image: its type, its length with these 8 bytes, and a PNG.

usage: make_icns.py RSVG_CONVERT SVG OUTPUT_ICNS
"""
import os
import struct
import subprocess
import sys
import tempfile

# Entry type and pixel size, one for each size of an iconset (16 to 512 pt,
# each at 1x and 2x), every one a PNG. The types are those of the .icns
# format as Wikipedia's "Apple Icon Image format" lists them (and
# icnsutil's type table): icp4 and icp5 the 1x 16 and 32 px, read from 10.7,
# ic07 to ic14 the rest. Without icp4 and icp5 a screen at 1x scales a larger
# entry down for the Finder's lists.
ENTRIES = [
    (b"icp4", 16),    # 16 pt
    (b"icp5", 32),    # 32 pt
    (b"ic11", 32),    # 16 pt @2x
    (b"ic12", 64),    # 32 pt @2x
    (b"ic07", 128),   # 128 pt
    (b"ic13", 256),   # 128 pt @2x
    (b"ic08", 256),   # 256 pt
    (b"ic14", 512),   # 256 pt @2x
    (b"ic09", 512),   # 512 pt
    (b"ic10", 1024),  # 512 pt @2x
]
RENDER_SECONDS = 60


def png_size(data):
    """(width, height) of a PNG, or None when DATA is no PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def render(rsvg_convert, svg, size, folder):
    path = os.path.join(folder, "%d.png" % size)
    try:
        run = subprocess.run([rsvg_convert, "-w", str(size), "-h", str(size), "-o", path, svg],
                             capture_output=True, text=True, timeout=RENDER_SECONDS)
    except subprocess.TimeoutExpired:
        return None, "rsvg-convert did not finish a %dx%d image in %d s" % (size, size, RENDER_SECONDS)
    if run.returncode != 0:
        return None, "rsvg-convert failed on %s at %dx%d: %s" % (svg, size, size, run.stderr.strip())
    with open(path, "rb") as f:
        data = f.read()
    if png_size(data) != (size, size):
        return None, "rsvg-convert made no %dx%d PNG of %s" % (size, size, svg)
    return data, None


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    rsvg_convert, svg, output = sys.argv[1:]
    images = {}
    with tempfile.TemporaryDirectory(prefix="quorvane-icon-") as folder:
        for _, size in ENTRIES:
            if size not in images:
                images[size], error = render(rsvg_convert, svg, size, folder)
                if error:
                    print("make_icns: " + error, file=sys.stderr)
                    return 1
    body = b"".join(kind + struct.pack(">I", 8 + len(images[size])) + images[size] for kind, size in ENTRIES)
    # Written beside the target and renamed, so a failed run leaves no half file.
    partial = output + ".partial"
    try:
        with open(partial, "wb") as f:
            f.write(b"icns" + struct.pack(">I", 8 + len(body)) + body)
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)
    return 0


if __name__ == "__main__":
    sys.exit(main())
